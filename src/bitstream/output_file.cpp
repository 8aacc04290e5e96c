#include "bitstream/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantrel {

namespace {

constexpr int kMaxLinkHops = 40;       // as the kernel's own limit
constexpr size_t kMaxBaseBytes = 200;  // leaves room in a 255-byte name for the marks
constexpr int kCreateAttempts = 100;
// A write to a stalled reader looks at the interrupt flag this often, and
// once the flag is set waits this long in all for the reader before it fails.
constexpr int kStallPollMs = 100;
constexpr int64_t kInterruptGraceMs = 500;

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash + 1);  // keeps the slash; "/" for the root
}

// The file a name finally stands for: renaming over a symbolic link would
// replace the link instead of the file it points to.
std::string follow_links(const char* name) {
    std::string path = name;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) return path;
        target[n] = '\0';
        path = target[0] == '/' ? std::string(target) : directory_of(path) + target;
    }
    return name;  // a loop: opening the name reports it
}

// A name of the regular file `st` that a rename can replace: the links
// followed by hand (relative names stay relative), else the canonical name;
// empty when neither leads to that very file.
std::string real_name_of(const char* name, const struct stat& st) {
    auto same = [&](const std::string& p) {
        struct stat other;
        return stat(p.c_str(), &other) == 0 && other.st_dev == st.st_dev &&
               other.st_ino == st.st_ino;
    };
    std::string path = follow_links(name);
    if (same(path)) return path;
    char* real = realpath(name, nullptr);
    path = real ? real : "";
    std::free(real);
    return !path.empty() && same(path) ? path : "";
}

// Six letters that differ between processes and between calls.
std::string unique_mark() {
    static std::atomic<uint64_t> counter{0};
    uint64_t x = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull;
    x ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= (counter.fetch_add(1) + 1) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string mark(6, 'a');
    for (char& c : mark) {
        c = kLetters[x % 36];
        x /= 36;
    }
    return mark;
}

std::string temp_name_for(const std::string& path) {
    const std::string dir = directory_of(path);
    std::string base = path.substr(dir.size());
    if (base.size() > kMaxBaseBytes) base.resize(kMaxBaseBytes);
    return dir + "." + base + "." + unique_mark() + ".part";
}

void sync_directory_of(const std::string& path) {
    const std::string dir = directory_of(path);
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);  // not every file system syncs directories
    close(fd);
}

enum class Placement { placed, name_taken, failed };

// Renames the finished temporary file to the final name; with keep_existing
// only while that name is free.
Placement put_in_place(const std::string& temp, const std::string& path, bool keep_existing) {
    if (!keep_existing)
        return std::rename(temp.c_str(), path.c_str()) == 0 ? Placement::placed : Placement::failed;
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return Placement::placed;
    if (errno == EEXIST) return Placement::name_taken;
    if (errno != EINVAL && errno != ENOSYS) return Placement::failed;
#endif
    // A link refuses an existing name too; file systems without links fall
    // back to a test that leaves a small window.
    if (link(temp.c_str(), path.c_str()) == 0) {
        unlink(temp.c_str());
        return Placement::placed;
    }
    if (errno == EEXIST) return Placement::name_taken;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return Placement::name_taken;
    return std::rename(temp.c_str(), path.c_str()) == 0 ? Placement::placed : Placement::failed;
}

void close_fd(OutputFile& out) {
    if (out.fd >= 0 && out.kind != OutputKind::standard_output) close(out.fd);
    out.fd = -1;
}

}  // namespace

OutputTarget output_target(const char* name) {
    OutputTarget t;
    struct stat st;
    if (std::strcmp(name, "-") == 0) {
        t.kind = OutputKind::standard_output;
        t.path = name;
        if (fstat(STDOUT_FILENO, &st) == 0) {
            t.exists = true;
            t.device = st.st_dev;
            t.inode = st.st_ino;
            t.regular = S_ISREG(st.st_mode);
        }
        return t;
    }
    if (stat(name, &st) != 0) {
        // A new file, or the missing target of a dangling link.
        t.kind = OutputKind::new_file;
        t.path = follow_links(name);
        return t;
    }
    t.exists = true;
    t.device = st.st_dev;
    t.inode = st.st_ino;
    t.regular = S_ISREG(st.st_mode);
    t.mode = st.st_mode & 07777;
    t.owner = st.st_uid;
    t.group = st.st_gid;
    t.path = name;
    if (S_ISDIR(st.st_mode)) {
        t.kind = OutputKind::unusable;
    } else if (!t.regular) {
        t.kind = OutputKind::direct;  // opened by its name, as /dev/stdout must be
    } else if (const std::string real = real_name_of(name, st); !real.empty()) {
        t.kind = OutputKind::replaced_file;
        t.path = real;
    } else {
        t.kind = OutputKind::direct;  // no name to rename onto: rewritten in place
    }
    return t;
}

bool output_is_input(const OutputTarget& t, int input_fd) {
    if (!t.exists || !t.regular || input_fd < 0) return false;
    struct stat st;
    return fstat(input_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == t.device &&
           st.st_ino == t.inode;
}

OutputFile::~OutputFile() {
    output_discard(*this);
}

namespace {

// The replacement keeps the owner, group and permissions of the file it
// replaces, as rewriting that file in place would have; what the process may
// not set is noted. The owner first: a change of owner may clear mode bits.
void take_over_identity(OutputFile& out, int fd, const OutputTarget& t) {
    struct stat mine;
    if (fstat(fd, &mine) == 0) {
        const bool owner_differs = mine.st_uid != t.owner;
        const bool group_differs = mine.st_gid != t.group;
        if ((owner_differs || group_differs) && fchown(fd, t.owner, t.group) != 0) {
            // Who may not give a file away may still pick one of its groups.
            out.owner_lost = owner_differs;
            out.group_lost = group_differs && fchown(fd, static_cast<uid_t>(-1), t.group) != 0;
        }
    }
    (void)fchmod(fd, t.mode & 0777);
}

// A fresh temporary file beside the final name; -1 with errno set.
int create_temp(OutputFile& out, const OutputTarget& t) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        out.temp = temp_name_for(t.path);
        const int fd = open(out.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (t.kind == OutputKind::replaced_file) take_over_identity(out, fd, t);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    out.temp.clear();
    return -1;
}

// Pipes, sockets and terminals take bytes only as fast as their reader.
bool can_stall(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
}

}  // namespace

bool output_open(OutputFile& out, const OutputTarget& t) {
    output_discard(out);
    out.path = t.path;
    out.may_stall = false;
    out.interrupt_seen_ms = -1;
    out.ended_by_interrupt = false;
    out.owner_lost = false;
    out.group_lost = false;
    int fd = -1;
    switch (t.kind) {
        case OutputKind::standard_output:
            fd = STDOUT_FILENO;
            break;
        case OutputKind::direct:
            // A named pipe blocks here until its reader opens it.
            fd = open(t.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            break;
        case OutputKind::new_file:
        case OutputKind::replaced_file:
            fd = create_temp(out, t);
            break;
        case OutputKind::unusable:
            errno = EISDIR;
            break;
        default:
            errno = EINVAL;
            break;
    }
    if (fd < 0) return false;
    out.fd = fd;
    out.kind = t.kind;
    out.may_stall = out.temp.empty() && can_stall(fd);
    return true;
}

namespace {

// Repeats io(done), one write or pwrite of the bytes from `done` on, until all
// n are through; an interrupted call is retried, an error or a call that moves
// nothing fails.
template <class Io>
bool transfer_all(size_t n, Io&& io) {
    size_t done = 0;
    while (done < n) {
        const ssize_t k = io(done);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (k == 0) return false;
        done += static_cast<size_t>(k);
    }
    return true;
}

int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool interrupt_set(const OutputFile& out) {
    return out.interrupt != nullptr && *out.interrupt != 0;
}

// Waits until the output takes bytes. False (errno EINTR) once the interrupt
// flag has been set for the grace time with the reader still not reading: a
// stalled reader must not hold the program past a signal.
bool wait_for_reader(OutputFile& out) {
    for (;;) {
        pollfd p = {out.fd, POLLOUT, 0};
        const int ready = poll(&p, 1, kStallPollMs);
        if (ready > 0 || (ready < 0 && errno != EINTR)) return true;  // the write tells how
        if (!interrupt_set(out)) continue;
        const int64_t now = monotonic_ms();
        if (out.interrupt_seen_ms < 0) out.interrupt_seen_ms = now;
        if (now - out.interrupt_seen_ms >= kInterruptGraceMs) {
            errno = EINTR;
            return false;
        }
    }
}

// Writes of at most PIPE_BUF bytes, each after the output was seen ready: a
// pipe then takes the whole piece at once, and a write that blocks anyway is
// cut short by the signal's handler.
bool write_watched(OutputFile& out, const uint8_t* p, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (!wait_for_reader(out)) return false;
        const ssize_t k = write(out.fd, p + done, std::min(n - done, size_t(PIPE_BUF)));
        if (k < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        if (k == 0) return false;
        done += static_cast<size_t>(k);
    }
    return true;
}

}  // namespace

bool output_write(OutputFile& out, const void* bytes, size_t n) {
    // A signal only asks to end after this frame: interrupted writes go on,
    // unless the reader of a pipe keeps the program waiting past the signal.
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (out.may_stall && out.interrupt != nullptr) return write_watched(out, p, n);
    return transfer_all(n, [&](size_t done) { return write(out.fd, p + done, n - done); });
}

bool output_write_at(OutputFile& out, uint64_t offset, const void* bytes, size_t n) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    return transfer_all(n, [&](size_t done) {
        return pwrite(out.fd, p + done, n - done, static_cast<off_t>(offset + done));
    });
}

int64_t output_size(const OutputFile& out) {
    struct stat st;
    if (out.fd < 0 || fstat(out.fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool output_commit(OutputFile& out, bool keep_existing) {
    if (out.fd < 0) return false;
    if (out.temp.empty()) {
        // Every byte has gone out already; the flag only tells what it was.
        out.ended_by_interrupt = interrupt_set(out);
        const bool ok = out.kind == OutputKind::standard_output || close(out.fd) == 0;
        out.fd = -1;
        out.kind = OutputKind::none;
        return ok;
    }
    bool ok = fsync(out.fd) == 0;
    ok = close(out.fd) == 0 && ok;
    out.fd = -1;
    // The last look at the flag: a signal up to here keeps an existing file,
    // one from here on finds the new stream being put in place.
    out.ended_by_interrupt = interrupt_set(out);
    const Placement placed =
        ok ? put_in_place(out.temp, out.path, keep_existing || out.ended_by_interrupt)
           : Placement::failed;
    if (placed == Placement::placed)
        sync_directory_of(out.path);
    else
        unlink(out.temp.c_str());
    out.temp.clear();
    out.kind = OutputKind::none;
    return placed != Placement::failed;
}

void output_discard(OutputFile& out) {
    close_fd(out);
    if (!out.temp.empty()) {
        unlink(out.temp.c_str());
        out.temp.clear();
    }
    out.kind = OutputKind::none;
}

}  // namespace vantrel
