// The file an encoded stream goes to. A regular file is written as a hidden
// temporary file beside its final name and renamed into place only when the
// stream is complete, so an existing file survives any failure; devices,
// pipes and standard output are written directly and cannot be rewritten.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

enum class OutputKind : int32_t {
    none = 0,
    standard_output,  // the name "-"
    direct,           // an existing device, pipe or socket
    new_file,         // no file of that name yet
    replaced_file,    // an existing regular file, replaced at the end
    unusable,         // a directory: nothing can be created under its name
};

// What the output name stands for, learned before anything is opened.
struct OutputTarget {
    OutputKind kind = OutputKind::none;
    std::string path;     // where the stream ends up, symbolic links followed
    bool exists = false;  // something of that name exists (device and inode valid)
    dev_t device = 0;
    ino_t inode = 0;
    bool regular = false;  // the existing thing is a regular file
    mode_t mode = 0;       // its permission bits
    uid_t owner = 0;       // its owner and group, kept by a replacement
    gid_t group = 0;
};

OutputTarget output_target(const char* name);

// Headers can be written over the start of the stream at the end.
inline bool output_seekable(const OutputTarget& t) {
    return t.kind != OutputKind::standard_output && t.kind != OutputKind::direct;
}

// True when the output would be the same regular file as the one open on
// `input_fd` (names differ for links; device and inode do not).
bool output_is_input(const OutputTarget& t, int input_fd);

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // an unfinished stream is discarded

    int fd = -1;
    OutputKind kind = OutputKind::none;
    std::string path;  // final name
    std::string temp;  // the temporary file, empty when written directly

    // The caller's interrupt flag (nullptr: none). While it is set, a write
    // to a pipe, socket or terminal waits for the reader only a short grace
    // time, then fails; the commit reads it a last time just before the
    // stream is put in place.
    const volatile sig_atomic_t* interrupt = nullptr;
    bool may_stall = false;          // a pipe, socket or terminal: the reader sets the pace
    int64_t interrupt_seen_ms = -1;  // when a write first found the flag set
    // Set by the commit: the flag was set when the stream was put in place,
    // so a file that existed under the name was kept.
    bool ended_by_interrupt = false;
    // What a replacement could not keep of the file it replaces (false
    // also for a new file): its owner, its group.
    bool owner_lost = false;
    bool group_lost = false;
};

// Opens the output of `t`: a fresh temporary file (mode as any new file, or
// that of the file it replaces), the device or pipe itself, or standard
// output. False, with errno set, when it cannot be created.
bool output_open(OutputFile& out, const OutputTarget& t);
inline bool output_is_open(const OutputFile& out) {
    return out.fd >= 0;
}
// Written from its first byte into a file of its own: headers can go over it.
inline bool output_rewritable(const OutputFile& out) {
    return out.fd >= 0 && !out.temp.empty();
}

// All n bytes or false.
bool output_write(OutputFile& out, const void* bytes, size_t n);
bool output_write_at(OutputFile& out, uint64_t offset, const void* bytes, size_t n);
int64_t output_size(const OutputFile& out);  // -1 when unknown

// Ends a complete stream: written to disk and renamed over the final name.
// With `keep_existing`, or with the interrupt flag set when the stream is on
// disk and about to be renamed, a file of the final name that exists by then
// stays untouched and the temporary file is removed instead; after that
// point the flag changes nothing. False when the stream could not be put in
// place; nothing is left behind then.
bool output_commit(OutputFile& out, bool keep_existing);

// Drops an unfinished stream: the temporary file is removed, a direct output
// closed. Safe to call more than once.
void output_discard(OutputFile& out);

}  // namespace vantrel
