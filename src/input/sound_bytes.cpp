// Byte sources of libsndfile's virtual I/O, the Ogg page follower and the
// declared lengths of the sized containers.
#include "input/sound_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vantrel {

// ---- Reads that survive signals --------------------------------------------

size_t read_retrying(std::FILE* f, void* dst, size_t n, const volatile sig_atomic_t* stop,
                     int* error) {
    size_t done = 0;
    // Once the caller asked to stop, a pipe is not waited on again.
    while (done < n && !(stop && *stop)) {
        // Cleared first, so that a failure that sets no errno is reported as EIO and not as some
        // older error.
        errno = 0;
        const size_t got = std::fread(static_cast<uint8_t*>(dst) + done, 1, n - done, f);
        done += got;
        if (done == n || !std::ferror(f)) break;
        const int why = errno;
        if (why == EINTR && !(stop && *stop)) {
            // The error flag stays set until cleared, and a later end of input would then pass for
            // a failure.
            std::clearerr(f);
            continue;
        }
        // A signal the caller ends on ends the input as its end would.
        if (why != EINTR && error) *error = why != 0 ? why : EIO;
        break;
    }
    return done;
}

std::FILE* temporary_file() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = dir && dir[0] ? dir : "/tmp";
    path += "/vantrel-XXXXXX";
    // mkstemp writes the real name over the X's in path itself, so unlink gets that name; the open
    // descriptor keeps the file alive.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return nullptr;
    ::unlink(path.c_str());
    std::FILE* f = ::fdopen(fd, "w+b");
    if (!f) {
        const int why = errno;
        ::close(fd);
        errno = why;
    }
    return f;
}

// ---- Ogg pages -----------------------------------------------------------------

void OggPages::pass(const uint8_t* p, size_t n) {
    // Each turn takes header or body bytes, as the state expects, so a page may be split between
    // calls at any byte and one call may hold several pages.
    while (n > 0) {
        switch (state_) {
            case State::other:
            case State::junk:
                return;
            case State::unknown:
            case State::header: {
                const size_t take = std::min(n, need_ - have_);
                std::memcpy(header_ + have_, p, take);
                have_ += take;
                p += take;
                n -= take;
                // Checked as soon as four bytes are in. A mismatch at the very first page means
                // the stream is not Ogg; after a finished page it means trailing bytes. Both
                // states are final.
                if (have_ >= 4 && std::memcmp(header_, "OggS", 4) != 0) {
                    // Bytes after the last page are not ours to judge.
                    state_ = state_ == State::unknown ? State::other : State::junk;
                    return;
                }
                if (have_ < need_) break;
                if (need_ == 27) {
                    // Byte 26 counts the entries of the segment table that follows, so a header
                    // has 27 to 282 bytes, and 282 is the size of header_. With no entries the
                    // header is complete already.
                    need_ = 27 + size_t(header_[26]);
                    if (have_ < need_) {
                        state_ = State::header;
                        break;
                    }
                }
                body_ = 0;
                // The table's entries add up to the body length: 255, 255 and 10 give 520 bytes.
                for (size_t i = 27; i < need_; ++i) body_ += header_[i];
                last_eos_ = false;
                state_ = State::body;
                // A page without a body ends with its header; left in the body state, it would
                // look cut if no byte came after it.
                if (body_ == 0) {
                    last_eos_ = (header_[5] & 0x04) != 0;
                    state_ = State::header;
                    have_ = 0;
                    need_ = 27;
                }
                break;
            }
            case State::body: {
                const size_t take = size_t(std::min<uint64_t>(n, body_));
                body_ -= take;
                p += take;
                n -= take;
                if (body_ == 0) {
                    last_eos_ = (header_[5] & 0x04) != 0;
                    state_ = State::header;
                    have_ = 0;
                    need_ = 27;
                }
                break;
            }
        }
    }
}

bool OggPages::cut() const {
    if (!ended_ || !ogg()) return false;
    // Trailing bytes leave have_ above zero, so here the last page's flag alone decides.
    if (state_ == State::junk) return !last_eos_;
    return have_ != 0 || state_ == State::body || !last_eos_;
}

// ---- Byte sources ----------------------------------------------------------------

int64_t SoundBytes::read(void* dst, int64_t n) {
    if (n <= 0 || error != 0) return 0;
    const int64_t got = read_at(static_cast<uint8_t*>(dst), n);
    // The page follower sees every byte once, in order from the first.
    const int64_t end = pos_ + got;
    // After a seek past frontier_ the bytes between were not seen, so nothing is passed on until a
    // read starts at or before frontier_ again.
    const bool in_order = pos_ <= frontier_;
    if (in_order && end > frontier_) {
        // Only the new part is passed: with frontier_ at 100, a read of 100 bytes from 60 ends at
        // 160, and the last 60 bytes, from dst + 40, go to the follower.
        pages.pass(static_cast<const uint8_t*>(dst) + (frontier_ - pos_), size_t(end - frontier_));
        frontier_ = end;
    }
    // A short read is the real end only without an error or a stop; otherwise cut() would blame
    // the stream for an interrupted read.
    if (in_order && got < n && error == 0 && !stopped()) pages.at_end();
    pos_ = end;
    return got;
}

namespace {

// Reads with pread at base_ plus the position, so neither seek nor first_bytes moves the
// descriptor's own offset.
class FileBytes final : public SoundBytes {
  public:
    FileBytes(int fd, int64_t base, int64_t size, const volatile sig_atomic_t* stop)
        : SoundBytes(stop), fd_(fd), base_(base), size_(size) {}
    ~FileBytes() override { ::close(fd_); }
    int64_t length() const override { return size_; }
    int64_t seek(int64_t to) override {
        if (to < 0) return -1;
        pos_ = to;
        return pos_;
    }
    bool streamed() const override { return false; }
    std::vector<uint8_t> first_bytes(size_t max) override {
        std::vector<uint8_t> b(size_t(std::min<int64_t>(int64_t(max), size_)));
        size_t done = 0;
        while (done < b.size()) {
            const ssize_t got = ::pread(fd_, b.data() + done, b.size() - done, off_t(base_ + done));
            if (got > 0) {
                done += size_t(got);
            } else if (got == 0 || errno != EINTR) {
                if (got < 0 && error == 0) error = errno;
                break;
            }
        }
        b.resize(done);
        return b;
    }

  protected:
    int64_t read_at(uint8_t* dst, int64_t n) override {
        int64_t done = 0;
        while (done < n) {
            const ssize_t got =
                ::pread(fd_, dst + done, size_t(n - done), off_t(base_ + pos_ + done));
            if (got > 0) {
                done += got;
                continue;
            }
            if (got == 0) break;
            // Once a stop is asked for, an interrupted call ends the read short with error left at
            // 0; read() tells this from the end by stopped().
            if (errno == EINTR && !stopped()) continue;
            if (errno != EINTR) error = errno;
            break;
        }
        return done;
    }

  private:
    int fd_;
    int64_t base_;
    int64_t size_;
};

constexpr int64_t kStreamKept = int64_t(1) << 20;  // first bytes a pipe keeps for going back
constexpr int64_t kStreamLength = int64_t(1) << 62;

// Serves two stretches: bytes below kept_, which can be read again from head_ or spill_, and the
// pipe, which goes on at taken_. kept_ never exceeds taken_; once they differ, the bytes between
// them are gone.
class StreamBytes final : public SoundBytes {
  public:
    StreamBytes(std::vector<uint8_t> head, std::FILE* spill, std::FILE* source, bool owns,
                const volatile sig_atomic_t* stop)
        : SoundBytes(stop), head_(std::move(head)), spill_(spill), source_(source), owns_(owns) {
        // The position of spill_ is taken as its byte count, so it must arrive positioned after
        // its last byte, and flushed, since pread does not see stdio's buffer.
        kept_ = spill_ ? int64_t(ftello(spill_)) : int64_t(head_.size());
        if (kept_ < 0) kept_ = 0;
        taken_ = kept_;
    }
    ~StreamBytes() override {
        if (spill_) std::fclose(spill_);
        if (owns_ && source_) std::fclose(source_);
    }
    int64_t length() const override { return kStreamLength; }
    // Back into the kept first bytes, or to where the pipe is; never ahead.
    int64_t seek(int64_t to) override {
        // With kept_ at 1 MiB and taken_ at 5 MiB, going to 3 MiB is refused, while 5 MiB resumes
        // the pipe.
        if (to < 0 || (to > kept_ && to != taken_)) return -1;
        pos_ = to;
        return pos_;
    }
    bool streamed() const override { return true; }
    std::vector<uint8_t> first_bytes(size_t max) override {
        std::vector<uint8_t> b(size_t(std::min<int64_t>(int64_t(max), kept_)));
        if (spill_) {
            const ssize_t got = ::pread(fileno(spill_), b.data(), b.size(), 0);
            b.resize(size_t(std::max<ssize_t>(0, got)));
        } else {
            std::copy(head_.begin(), head_.begin() + long(b.size()), b.begin());
        }
        return b;
    }

  protected:
    int64_t read_at(uint8_t* dst, int64_t n) override {
        int64_t done = 0;
        int64_t at = pos_;
        if (at < kept_) {
            const int64_t take = std::min(n, kept_ - at);
            if (spill_) {
                const ssize_t got = ::pread(fileno(spill_), dst, size_t(take), off_t(at));
                // The spill held these bytes when kept_ was set, so fewer than asked is a failure
                // and not an end.
                if (got != take) {
                    error = got < 0 ? errno : EIO;
                    return std::max<int64_t>(0, got);
                }
            } else {
                std::memcpy(dst, head_.data() + at, size_t(take));
            }
            done += take;
            at += take;
        }
        // Past the kept bytes, reading goes on only if the pipe stands right there; otherwise the
        // next bytes are gone, and later ones must not be joined on in their place.
        if (done == n || at != taken_) return done;
        const size_t got = read_retrying(source_, dst + done, size_t(n - done), stop_, &error);
        // Below the limit kept_ equals taken_, so appending to head_ leaves no gap. With taken_ at
        // 1048000, 4096 new bytes add only their first 576. A spill is not extended.
        if (!spill_ && taken_ < kStreamKept) {
            const size_t keep = size_t(std::min<int64_t>(int64_t(got), kStreamKept - taken_));
            head_.insert(head_.end(), dst + done, dst + done + keep);
            kept_ += int64_t(keep);
        }
        taken_ += int64_t(got);
        return done + int64_t(got);
    }

  private:
    std::vector<uint8_t> head_;
    std::FILE* spill_;
    std::FILE* source_;
    bool owns_;
    int64_t kept_ = 0;   // bytes from the first one that can be read again
    int64_t taken_ = 0;  // bytes taken from the pipe (the kept ones included)
};

}  // namespace

// A failed fstat or a base past the end gives length 0; the source is still made and owns fd.
std::unique_ptr<SoundBytes> file_sound_bytes(int fd, int64_t base,
                                             const volatile sig_atomic_t* stop) {
    struct stat st;
    const int64_t size = fstat(fd, &st) == 0 ? std::max<int64_t>(0, st.st_size - base) : 0;
    return std::make_unique<FileBytes>(fd, base, size, stop);
}

std::unique_ptr<SoundBytes> stream_sound_bytes(std::vector<uint8_t> head, std::FILE* spill,
                                               std::FILE* source, bool owns_source,
                                               const volatile sig_atomic_t* stop) {
    return std::make_unique<StreamBytes>(std::move(head), spill, source, owns_source, stop);
}

// ---- Declared lengths --------------------------------------------------------------

namespace {

// Built byte by byte, so neither the host's byte order nor the alignment of p matters.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) {
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// RIFF/WAVE and RF64/BW64: the data size (RF64 keeps it in ds64) over the
// block size of the fmt chunk.
int64_t riff_frames(const uint8_t* b, size_t n) {
    const bool rf64 = std::memcmp(b, "RF64", 4) == 0 || std::memcmp(b, "BW64", 4) == 0;
    uint64_t data = 0, block = 0;
    bool have_data = false;
    size_t at = 12;
    while (at + 8 <= n) {
        const uint8_t* c = b + at;
        const uint32_t size = le32(c + 4);
        if (std::memcmp(c, "ds64", 4) == 0 && at + 8 + 16 <= n) {
            data = le64(c + 16);
        } else if (std::memcmp(c, "fmt ", 4) == 0 && at + 8 + 14 <= n) {
            block = le16(c + 8 + 12);
        } else if (std::memcmp(c, "data", 4) == 0) {
            // In RF64 a size of all ones defers to the one from ds64; any other value replaces it.
            if (!rf64 || size != 0xFFFFFFFFu) data = size;
            have_data = true;
            break;
        }
        // An odd chunk has a pad byte that its size leaves out: size 5 moves on by 8 + 5 + 1 = 14.
        at += 8 + size_t(size) + (size & 1u);
    }
    // The block size must have come before the data chunk, where the walk ends. A data size of 0
    // counts as not declared.
    if (!have_data || block == 0 || data == 0 || (!rf64 && data == 0xFFFFFFFFu)) return -1;
    return int64_t(data / block);
}

// Wave64: chunks named by GUIDs whose sizes count their own 24-byte header.
int64_t w64_frames(const uint8_t* b, size_t n) {
    static const uint8_t kTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                      0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    uint64_t block = 0;
    size_t at = 40;
    while (at + 24 <= n) {
        const uint8_t* c = b + at;
        const uint64_t size = le64(c + 16);
        // A size under 24 cannot cover the chunk's own header, and 0 would keep the walk in place
        // for ever.
        if (std::memcmp(c + 4, kTail, 12) != 0 || size < 24) return -1;
        if (std::memcmp(c, "fmt ", 4) == 0 && at + 24 + 14 <= n) {
            block = le16(c + 24 + 12);
        } else if (std::memcmp(c, "data", 4) == 0) {
            return block ? int64_t((size - 24) / block) : -1;
        }
        // Adding 7 to a size near 2^64 would wrap it to a small one. The data chunk returns before
        // this test, as its audio may well be longer than n.
        if (size > n) return -1;
        at += size_t((size + 7) & ~uint64_t(7));
    }
    return -1;
}

// AIFF and AIFF-C: the frame count of the COMM chunk.
int64_t aiff_frames(const uint8_t* b, size_t n) {
    size_t at = 12;
    while (at + 8 <= n) {
        const uint8_t* c = b + at;
        const uint32_t size = be32(c + 4);
        if (std::memcmp(c, "COMM", 4) == 0) {
            // The COMM body begins with a 2-byte channel count and the 4-byte frame count, so six
            // bytes are enough.
            if (at + 8 + 6 > n) return -1;
            return be16(c + 8) ? int64_t(be32(c + 10)) : -1;
        }
        at += 8 + size_t(size) + (size & 1u);
    }
    return -1;
}

// AU: the data size of the header (all ones: unknown) over the frame size
// of its encoding.
int64_t au_frames(const uint8_t* b, size_t n) {
    if (n < 24) return -1;
    const uint32_t data = be32(b + 8), encoding = be32(b + 12), channels = be32(b + 20);
    // Bytes per sample of the listed encodings; for the others no frame count is worked out.
    int width = 0;
    switch (encoding) {
        case 1:
        case 2:
        case 27:
            width = 1;
            break;
        case 3:
            width = 2;
            break;
        case 4:
            width = 3;
            break;
        case 5:
        case 6:
            width = 4;
            break;
        case 7:
            width = 8;
            break;
        default:
            return -1;
    }
    if (data == 0xFFFFFFFFu || channels == 0) return -1;
    // Multiplied in 64 bits, so that a huge channel count cannot wrap the divisor to 0. 352800
    // bytes of 2-byte stereo are 88200 frames.
    return int64_t(data / (uint64_t(width) * channels));
}

uint64_t be64(const uint8_t* p) {
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}

// CAF: the data chunk's size (all ones: unknown) less its edit count, over
// the bytes per packet of the desc chunk, for formats of one frame a packet.
int64_t caf_frames(const uint8_t* b, size_t n) {
    uint64_t bytes_per_packet = 0, frames_per_packet = 0;
    size_t at = 8;
    while (at + 12 <= n) {
        const uint8_t* c = b + at;
        const uint64_t size = be64(c + 4);
        if (std::memcmp(c, "desc", 4) == 0 && at + 12 + 32 <= n) {
            // The 8-byte sample rate, the format and its flags come first, which puts this field
            // at byte 16.
            bytes_per_packet = be32(c + 12 + 16);
            frames_per_packet = be32(c + 12 + 20);
        } else if (std::memcmp(c, "data", 4) == 0) {
            if (size == ~uint64_t(0) || size < 4 || bytes_per_packet == 0 || frames_per_packet != 1)
                return -1;
            // The edit count takes the first 4 bytes of the chunk: 400004 bytes at 4 a packet are
            // 100000 frames.
            return int64_t((size - 4) / bytes_per_packet);
        }
        // Keeps a huge size from wrapping the position back to an earlier chunk.
        if (size > n) return -1;
        at += 12 + size_t(size);
    }
    return -1;
}

}  // namespace

int64_t declared_frames(const uint8_t* b, size_t n) {
    if (n < 12) return -1;
    if ((std::memcmp(b, "RIFF", 4) == 0 || std::memcmp(b, "RF64", 4) == 0 ||
         std::memcmp(b, "BW64", 4) == 0) &&
        std::memcmp(b + 8, "WAVE", 4) == 0)
        return riff_frames(b, n);
    if (std::memcmp(b, "FORM", 4) == 0 &&
        (std::memcmp(b + 8, "AIFF", 4) == 0 || std::memcmp(b + 8, "AIFC", 4) == 0))
        return aiff_frames(b, n);
    if (std::memcmp(b, ".snd", 4) == 0) return au_frames(b, n);
    if (std::memcmp(b, "caff", 4) == 0) return caf_frames(b, n);
    // The second name stands at byte 24, after a 16-byte GUID and an 8-byte size, and the chunks
    // start at byte 40, hence the larger minimum.
    if (n >= 40 && std::memcmp(b, "riff", 4) == 0 && std::memcmp(b + 24, "wave", 4) == 0)
        return w64_frames(b, n);
    return -1;
}

}  // namespace vantrel
