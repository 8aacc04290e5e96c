// The bytes libsndfile reads, through its virtual I/O: a regular file read
// by position, or a pipe read once from its first byte, of which only the
// first bytes stay at hand for the header parsers to go back to. Every read
// retries a call cut short by a signal (unless the caller asked to stop) and
// keeps the reason of one that failed, so that a failed read is never taken
// for the end of the input.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

// Follows the Ogg pages of a stream passed to it in order, to tell a stream
// that ends with its end-of-stream page from one cut short.
class OggPages {
  public:
    void pass(const uint8_t* p, size_t n);
    void at_end() { ended_ = true; }
    // The bytes begin an Ogg stream.
    bool ogg() const { return state_ != State::unknown && state_ != State::other; }
    // An Ogg stream seen to its end that ends inside a page or without its
    // end-of-stream page.
    bool cut() const;

  private:
    enum class State { unknown, other, header, body, junk };
    State state_ = State::unknown;
    uint8_t header_[27 + 255] = {};
    size_t have_ = 0;        // header bytes gathered
    size_t need_ = 27;       // header bytes of the page being gathered
    uint64_t body_ = 0;      // body bytes of the page still to come
    bool last_eos_ = false;  // the last complete page ends a logical stream
    bool ended_ = false;
};

class SoundBytes {
  public:
    virtual ~SoundBytes() = default;
    // The file's length; a stream of unknown length reports a huge one,
    // which makes the header parsers stop at the audio.
    virtual int64_t length() const = 0;
    // The new position, or -1 when it cannot be reached.
    virtual int64_t seek(int64_t to) = 0;
    // Fewer bytes than asked at the end of the input or after a failed read.
    int64_t read(void* dst, int64_t n);
    int64_t tell() const { return pos_; }
    // A pipe: it cannot go back to its start once its audio is read.
    virtual bool streamed() const = 0;
    // Up to `max` bytes from the first, of those read so far for a pipe;
    // the position stays.
    virtual std::vector<uint8_t> first_bytes(size_t max) = 0;

    int error = 0;  // errno of the read that failed
    OggPages pages;

  protected:
    explicit SoundBytes(const volatile sig_atomic_t* stop) : stop_(stop) {}
    // Reads at pos_ without moving it; fewer bytes at the end or on an error.
    virtual int64_t read_at(uint8_t* dst, int64_t n) = 0;
    bool stopped() const { return stop_ && *stop_; }

    int64_t pos_ = 0;
    const volatile sig_atomic_t* stop_;

  private:
    int64_t frontier_ = 0;  // bytes passed to `pages`, in order from the first
};

// A regular file from `base` (its descriptor is taken over).
std::unique_ptr<SoundBytes> file_sound_bytes(int fd, int64_t base,
                                             const volatile sig_atomic_t* stop);
// A pipe whose first bytes were read already: `head` (or all of `spill`, a
// temporary file holding them), then the rest of `source`, closed with the
// bytes when `owns_source`.
std::unique_ptr<SoundBytes> stream_sound_bytes(std::vector<uint8_t> head, std::FILE* spill,
                                               std::FILE* source, bool owns_source,
                                               const volatile sig_atomic_t* stop);

// The sample frames the header of a sized container declares (WAVE, RF64,
// Wave64, AIFF and AIFF-C, AU, CAF), or -1 when it declares none or is another
// format.
int64_t declared_frames(const uint8_t* bytes, size_t size);

// An unlinked temporary file in $TMPDIR (else /tmp), or NULL with errno set.
std::FILE* temporary_file();

// Reads n bytes, retrying reads cut by a signal unless `stop` is set; the
// bytes read. A failed read leaves its errno in *error when given.
size_t read_retrying(std::FILE* f, void* dst, size_t n, const volatile sig_atomic_t* stop,
                     int* error);

}  // namespace vantrel
