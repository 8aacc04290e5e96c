// Opening and closing of the PCM input, the hand-over to libsndfile of what
// the native reader does not take, budgeted block reads and the conversion
// of every accepted sample form to native 16-bit samples.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "input/pcm_input.h"
#include "input/sound_bytes.h"

namespace vantrel {

namespace {

// Each way of opening or closing an input starts here, so nothing of the previous one carries
// over. kind, bits and the frame settings are left alone; the callers set kind themselves.
void reset_stream_state(PcmInput& in) {
    in.owned.reset();  // a recording stream takes its recorder along
    in.recorder = nullptr;
    in.start_offset = 0;
    in.sound.reset();
    in.file = nullptr;
    in.callback = nullptr;
    in.callback_user = nullptr;
    in.fifo = nullptr;
    in.budget = kUnlimited;
    in.data_left = kUnlimited;
    in.ended = false;
    in.declared_bytes = kUnlimited;
    in.declared_by_header = false;
    in.bytes_read = 0;
    in.samples_read = 0;
    in.read_error = false;
    in.failure.clear();
    in.pending.clear();
    in.pending_used = 0;
}

bool interrupted(const PcmInput& in) {
    return in.interrupt_flag && *in.interrupt_flag;
}

// The first failure wins: a later one changes neither the flag nor the stored reason.
void fail_read(PcmInput& in, const std::string& why) {
    if (in.read_error) return;
    in.read_error = true;
    in.failure = why;
}

// Bytes of the file, the ones read ahead first; a failed read is recorded.
size_t take_bytes(PcmInput& in, void* dst, size_t n) {
    // With 10 bytes pending and n = 16, 10 come from pending and up to 6 from the file; with n = 4
    // the file is not touched.
    size_t done = 0;
    if (in.pending_used < in.pending.size()) {
        done = std::min(n, in.pending.size() - in.pending_used);
        std::memcpy(dst, in.pending.data() + in.pending_used, done);
        in.pending_used += done;
        if (in.pending_used == in.pending.size()) {
            // Swapping with an empty vector gives the memory back, which clear() would not do.
            std::vector<uint8_t>().swap(in.pending);
            in.pending_used = 0;
        }
    }
    if (done == n) return done;
    int error = 0;
    done += read_retrying(in.file, static_cast<uint8_t*>(dst) + done, n - done, in.interrupt_flag,
                          &error);
    // Bytes that arrived before the error still count in the result, so the caller gets a short
    // read with read_error set.
    if (error != 0) fail_read(in, std::strerror(error));
    return done;
}

// Bytes taken from the input count against the declared audio.
void count_taken(PcmInput& in, int64_t bytes) {
    in.bytes_read += bytes;
    // kUnlimited is a marker, not an amount: subtracting from it would turn "no limit" into a
    // limit.
    if (in.data_left != kUnlimited) in.data_left -= bytes;
}

// The caller's byte budget bounds file reads only.
bool budget_spent(const PcmInput& in) {
    return in.kind != InputKind::caller && in.budget != kUnlimited && in.budget <= 0;
}

int16_t saturate16(int64_t v) {
    return int16_t(std::clamp<int64_t>(v, -32768, 32767));
}

// Round to nearest (halves upward) with saturation.
int16_t from24(const uint8_t* p) {
    // The three bytes, lowest first, go into the upper end of a 32-bit word, so that the shift
    // back down by 8 extends the sign. A value of 128 gives (128 + 128) >> 8 = 1 and -128 gives 0;
    // the largest, 8388607, rounds to 32768 and is clipped to 32767.
    const int32_t v =
        int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
    return saturate16((int64_t(v) + 128) >> 8);
}

int16_t from32(const uint8_t* p) {
    const int32_t v =
        int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    // The sum is formed in 64 bits because adding 32768 to a value near the top of the 32-bit
    // range would overflow.
    return saturate16((int64_t(v) + 32768) >> 16);
}

int16_t from8(uint8_t b, bool towns) {
    // In this form the top bit set means positive: 127 becomes -32512, 255 becomes 32512, and both
    // 0 and 128 are silence. The other form is plain offset binary, where 0 is -32768.
    if (towns && b < 128) return int16_t(-(int(b) * 256));
    return int16_t((int(b) - 128) * 256);
}

// A declared total ends a caller source there: the last call asks only for
// the rest, so a source need not pad, and nothing past it is requested.
int read_caller(PcmInput& in, int16_t* buffer, int n) {
    if (in.ended || !in.callback) return 0;
    const int width = in.bits == 16 ? 2 : 1;
    int want = n;
    // The division rounds down to whole samples: with 5 bytes left at 16 bits, 2 samples are
    // requested.
    if (in.data_left != kUnlimited) want = int(std::min<int64_t>(n, in.data_left / width));
    if (want <= 0) {
        in.ended = true;
        return 0;
    }
    if (width == 2) {
        // The block is zeroed first because the callback reports no length: whatever it leaves
        // unwritten is silence, and the whole request still counts as taken.
        std::memset(buffer, 0, size_t(want) * 2);
        // A nonzero result ends the input and discards this block, even if the callback wrote part
        // of it; nothing is counted.
        if (in.callback(in.callback_user, buffer, want * 2) != 0) {
            std::memset(buffer, 0, size_t(want) * 2);
            in.ended = true;
            return 0;
        }
        count_taken(in, int64_t(want) * 2);
        return want;
    }
    int done = 0;
    while (done < want) {
        const int chunk = std::min<int>(want - done, int(in.bytes.size()));
        std::memset(in.bytes.data(), 0, size_t(chunk));
        // Only the chunk being asked for is lost here; chunks converted earlier in this call are
        // still returned.
        if (in.callback(in.callback_user, in.bytes.data(), chunk) != 0) {
            in.ended = true;
            break;
        }
        for (int i = 0; i < chunk; ++i) buffer[done + i] = from8(in.bytes[size_t(i)], false);
        count_taken(in, chunk);
        done += chunk;
    }
    return done;
}

int read_file_16(PcmInput& in, int16_t* buffer, int n) {
    const int got = int(read_bytes_budgeted(in, buffer, 2, size_t(n)));
    // File samples are taken as little-endian unless byte_swap is set, so the bytes are exchanged
    // when exactly one of the two conditions holds. On a big-endian machine with byte_swap set,
    // they already fit.
    const bool swap = (in.byte_swap != 0) != (std::endian::native == std::endian::big);
    if (swap) {
        for (int i = 0; i < got; ++i) {
            const uint16_t u = uint16_t(buffer[i]);
            buffer[i] = int16_t(uint16_t(u << 8 | u >> 8));
        }
    }
    return got;
}

int read_file_packed(PcmInput& in, int16_t* buffer, int n) {
    const int width = in.bits / 8;
    // A chunk holds whole samples, so a sample is never split across two reads of the scratch
    // buffer.
    const int per_chunk = int(in.bytes.size()) / width;
    int done = 0;
    while (done < n) {
        const int want = std::min(n - done, per_chunk);
        const int got = int(read_bytes_budgeted(in, in.bytes.data(), size_t(width), size_t(want)));
        const uint8_t* p = in.bytes.data();
        int16_t* out = buffer + done;
        switch (width) {
            case 1:
                for (int i = 0; i < got; ++i) out[i] = from8(p[i], in.raw_towns != 0);
                break;
            case 3:
                for (int i = 0; i < got; ++i) out[i] = from24(p + 3 * i);
                break;
            default:
                for (int i = 0; i < got; ++i) out[i] = from32(p + 4 * i);
                break;
        }
        done += got;
        // A short chunk means the input, the budget or the declared audio has run out, so another
        // read would bring nothing more.
        if (got < want) break;
    }
    return done;
}

// Whole sample frames of libsndfile's output, within the byte budget.
int read_sound(PcmInput& in, int16_t* buffer, int n) {
    if (in.ended || !in.sound) return 0;
    SndfileInput& sound = *in.sound;
    const int ch = sound.channels;
    // n counts samples, while libsndfile is asked for frames. A frame costs 2 * ch bytes of
    // budget: with 10 bytes left in stereo, 10 / 4 allows 2 frames and 2 bytes stay unspent.
    const int asked = n / ch;
    int want = asked;
    if (in.budget != kUnlimited)
        want = int(std::min<int64_t>(want, std::max<int64_t>(0, in.budget) / (2 * ch)));
    int done = 0;
    bool at_end = false;
    while (done < want) {
        const int got = sndfile_read(sound, buffer + size_t(done) * size_t(ch), want - done);
        if (got <= 0) {
            at_end = true;
            break;
        }
        done += got;
    }
    // This covers a spent budget as well as the end of the sound; at_end is set just for the
    // latter, so a budget cut is not checked for a fault.
    if (done < asked) in.ended = true;
    // A signal the caller ends on cuts the input short without a fault.
    if (at_end && !interrupted(in)) {
        const std::string fault = sndfile_end_fault(sound);
        if (!fault.empty()) fail_read(in, fault);
    }
    // Budget and totals are charged for the 16-bit output, whatever sample form the sound file
    // stores.
    const int64_t bytes = int64_t(done) * ch * 2;
    if (in.budget != kUnlimited) in.budget -= bytes;
    count_taken(in, bytes);
    return done * ch;
}

}  // namespace

// ---- Header recording for pipes -------------------------------------------

struct HeaderRecorder {
    std::FILE* source = nullptr;
    bool owns_source = false;  // a pipe opened by name, closed with the recording stream
    const volatile sig_atomic_t* stop = nullptr;
    int error = 0;  // errno of a read that failed
    bool recording = true;
    bool lost = false;           // no room was left to keep the bytes
    std::vector<uint8_t> head;   // the bytes read so far
    std::FILE* spill = nullptr;  // or, past kHeaderInMemory, all of them here

    void keep(const char* bytes, size_t n) {
        if (!recording) return;
        // Once the limit would be passed, the bytes held in memory move to the temporary file
        // first and the new ones follow below, so the spill holds the input from its first
        // recorded byte in order.
        if (!spill && head.size() + n > kHeaderInMemory) {
            spill = temporary_file();
            if (!spill || std::fwrite(head.data(), 1, head.size(), spill) != head.size()) {
                lost = true;
                recording = false;
            }
            std::vector<uint8_t>().swap(head);
            if (lost) return;
        }
        if (spill) {
            if (std::fwrite(bytes, 1, n, spill) != n) {
                lost = true;
                recording = false;
            }
        } else {
            head.insert(head.end(), bytes, bytes + n);
        }
    }
};

namespace {

ssize_t recorder_read(void* cookie, char* buffer, size_t size) {
    HeaderRecorder& r = *static_cast<HeaderRecorder*>(cookie);
    // A failed read ends the input, as it would read directly.
    if (r.error != 0) {
        errno = r.error;
        return -1;
    }
    // An error can come with some bytes. Those are delivered now, and the stored error is reported
    // by the next call; zero bytes without an error is the end of the stream.
    const size_t got = read_retrying(r.source, buffer, size, r.stop, &r.error);
    r.keep(buffer, got);
    if (got == 0 && r.error != 0) {
        errno = r.error;
        return -1;
    }
    return ssize_t(got);
}

// Runs when the recording stream is closed, which is how resetting in.owned frees the recorder.
// Whatever has been handed to another owner must be cleared in the recorder before that.
int recorder_close(void* cookie) {
    HeaderRecorder* r = static_cast<HeaderRecorder*>(cookie);
    if (r->spill) std::fclose(r->spill);
    if (r->owns_source) std::fclose(r->source);
    delete r;
    return 0;
}

}  // namespace

void pcm_input_begin_header(PcmInput& in) {
    if ((in.kind != InputKind::file && in.kind != InputKind::standard_input) || !in.file) return;
    struct stat st;
    // A regular file can be read again from its start, so remembering the position is enough.
    // Other inputs are wrapped in a stream that records what the header's look consumes, which
    // must happen before the first read.
    if (fstat(fileno(in.file), &st) == 0 && S_ISREG(st.st_mode)) {
        in.start_offset = std::max<int64_t>(0, int64_t(ftello(in.file)));
        return;
    }
    auto* r = new HeaderRecorder;
    r->source = in.file;
    r->stop = in.interrupt_flag;
    cookie_io_functions_t io = {recorder_read, nullptr, nullptr, recorder_close};
    std::FILE* f = fopencookie(r, "rb", io);
    if (!f) {
        delete r;
        return;
    }
    // Ownership has to be noted before owned is released. For standard input owned is empty, so
    // closing the recording stream leaves stdin open.
    r->owns_source = in.owned != nullptr;
    (void)in.owned.release();
    in.owned.reset(f);
    in.file = f;
    in.recorder = r;
}

// Ends the recording once the native reader takes the input. The recording stream stays in place
// and just passes bytes through. header receives the recorded bytes if they are still in memory;
// after a spill it is left unchanged.
void pcm_input_keep_native(PcmInput& in, std::vector<uint8_t>* header) {
    HeaderRecorder* r = in.recorder;
    if (!r) return;
    if (header && !r->spill) *header = std::move(r->head);
    r->recording = false;
    std::vector<uint8_t>().swap(r->head);
    if (r->spill) std::fclose(r->spill);
    // Cleared so that recorder_close does not close it a second time.
    r->spill = nullptr;
}

SndfileStatus pcm_input_open_sound(PcmInput& in, std::string& why) {
    if (!in.file) {
        why = "there is nothing to read";
        return SndfileStatus::cannot_open;
    }
    std::unique_ptr<SoundBytes> bytes;
    if (HeaderRecorder* r = in.recorder) {
        if (r->error != 0) {
            why = std::strerror(r->error);
            return SndfileStatus::read_failed;
        }
        if (r->lost) {
            why = "no room was left to keep its first bytes for another reader";
            return SndfileStatus::cannot_open;
        }
        // The pipe is read on from where the header's look left it.
        std::FILE* spill = r->spill;
        // Bytes still in the stdio buffer have to reach the file before the spill is handed on; a
        // failure here means the start of the input is incomplete.
        if (spill && std::fflush(spill) != 0) {
            why = std::string("its first bytes cannot be kept (") + std::strerror(errno) + ")";
            return SndfileStatus::cannot_open;
        }
        r->spill = nullptr;
        r->recording = false;
        bytes = stream_sound_bytes(std::move(r->head), spill, r->source, r->owns_source,
                                   in.interrupt_flag);
        // The duty to close the pipe went along with the call above. Without this, closing the
        // recording stream below would close the pipe under its new reader.
        r->owns_source = false;
    } else {
        // The duplicate descriptor stays open when the original stream is closed below.
        const int fd = ::dup(fileno(in.file));
        if (fd < 0) {
            why = std::string("it cannot be read again from its start (") + std::strerror(errno) +
                  ")";
            return SndfileStatus::cannot_open;
        }
        bytes = file_sound_bytes(fd, in.start_offset, in.interrupt_flag);
    }
    // The recording stream (and a file opened by name) is no longer needed.
    in.owned.reset();
    // Both pointers referred to what was just closed. From here the input cannot go back to the
    // native reader, even if libsndfile then refuses it.
    in.recorder = nullptr;
    in.file = nullptr;
    in.kind = InputKind::sound;
    // read_sound delivers 16-bit samples, whatever the file's own width.
    in.bits = 16;
    in.sound = std::make_unique<SndfileInput>();
    SndfileStatus st = sndfile_open_bytes(*in.sound, std::move(bytes));
    if (st == SndfileStatus::ok) st = sndfile_check(*in.sound);
    if (st != SndfileStatus::ok) why = in.sound->error;
    return st;
}

bool pcm_input_open_file(PcmInput& in, const char* name) {
    reset_stream_state(in);
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    struct stat st;
    // On Linux, opening a directory for reading succeeds and the reads then fail, so it is turned
    // down here.
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return false;
    }
    in.owned.reset(f);
    in.file = f;
    in.kind = InputKind::file;
    return true;
}

// owned stays empty, so closing the input does not close stdin.
void pcm_input_use_stdin(PcmInput& in) {
    reset_stream_state(in);
    in.file = stdin;
    in.kind = InputKind::standard_input;
}

// Lets a source without a user pointer serve as a callback with one: user carries the function's
// own address.
int plain_source_adapter(void* user, void* buffer, int bytes) {
    return reinterpret_cast<PcmSourceFn>(user)(buffer, bytes);
}

void pcm_input_use_source(PcmInput& in, VantrelSourceFn callback, void* user) {
    reset_stream_state(in);
    in.callback = callback;
    in.callback_user = user;
    in.kind = InputKind::caller;
}

void pcm_input_use_push(PcmInput& in, PushFifo* fifo) {
    reset_stream_state(in);
    in.fifo = fifo;
    in.kind = InputKind::push;
}

// Returns -1 when the length cannot be known, as for a pipe or the recording stream, which has no
// descriptor. Bytes already read ahead into pending lie behind the position and are not included.
int64_t pcm_input_remaining(PcmInput& in) {
    if (!in.file) return -1;
    struct stat st;
    if (fstat(fileno(in.file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const off_t here = ftello(in.file);
    if (here < 0) return -1;
    return std::max<int64_t>(0, int64_t(st.st_size) - int64_t(here));
}

// Reads and discards instead of seeking, so it works on pipes and uses up pending bytes first. The
// contents of in.bytes are overwritten, and neither the budget nor bytes_read changes.
bool pcm_input_skip(PcmInput& in, int64_t n) {
    if (!in.file) return n <= 0;
    while (n > 0) {
        const size_t chunk = size_t(std::min<int64_t>(n, int64_t(in.bytes.size())));
        if (take_bytes(in, in.bytes.data(), chunk) != chunk) return false;
        n -= int64_t(chunk);
    }
    return true;
}

bool pcm_input_peek(PcmInput& in, size_t n) {
    if (!in.file) return n == 0;
    std::vector<uint8_t> ahead(n);
    const size_t got = take_bytes(in, ahead.data(), n);
    ahead.resize(got);
    // Still unread bytes ahead stay in front of the new ones.
    ahead.insert(ahead.begin(), in.pending.begin() + long(in.pending_used), in.pending.end());
    in.pending = std::move(ahead);
    in.pending_used = 0;
    return got == n;
}

void pcm_input_set_frame(PcmInput& in, int frame_samples, int channels, int downmix_to_mono) {
    // Half the maximum, because stereo and downmixed frames read two samples per position.
    in.frame_samples = std::clamp(frame_samples, 1, kMaxFrameSamples / 2);
    in.channels = channels == 1 ? 1 : 2;
    // Downmixing applies to mono output alone: read_frame_pcm then reads pairs and averages them.
    in.downmix_to_mono = in.channels == 1 && downmix_to_mono ? 1 : 0;
}

void pcm_input_close(PcmInput& in) {
    // A null buffer with 0 bytes tells the source that it is finished. It has to come before the
    // reset, which forgets the callback; pcm_input_release leaves this call out.
    if (in.kind == InputKind::caller && in.callback) in.callback(in.callback_user, nullptr, 0);
    reset_stream_state(in);
    in.kind = InputKind::none;
}

void pcm_input_release(PcmInput& in) {
    reset_stream_state(in);
    in.kind = InputKind::none;
}

// Works like fread but within the budget and the declared audio. With size 2, count 10 and a
// budget of 7, it takes 7 bytes, charges all 7 and returns 3 whole items.
size_t read_bytes_budgeted(PcmInput& in, void* buffer, size_t size, size_t count) {
    if (size == 0 || !in.file || in.ended) return 0;
    int64_t total = int64_t(size * count);
    if (in.budget != kUnlimited) total = std::min(total, in.budget);
    if (in.data_left != kUnlimited) total = std::min(total, in.data_left);
    // An exhausted limit returns 0 without setting ended, which is kept for a read that came up
    // short.
    if (total <= 0) return 0;
    const size_t got = take_bytes(in, buffer, size_t(total));
    if (in.budget != kUnlimited) in.budget -= int64_t(got);
    count_taken(in, int64_t(got));
    // A short read is the end of input; a failed read is recorded as such.
    if (got < size_t(total)) in.ended = true;
    return got / size;
}

int read_samples(PcmInput& in, int16_t* buffer, int n) {
    if (n <= 0) return 0;
    int got = 0;
    if (in.kind == InputKind::caller)
        got = read_caller(in, buffer, n);
    else if (in.kind == InputKind::sound)
        got = read_sound(in, buffer, n);
    else if (in.kind == InputKind::push)
        got = read_push(in, buffer, n);
    else if (in.bits == 16)
        got = read_file_16(in, buffer, n);
    else
        got = read_file_packed(in, buffer, n);
    // The rest of the block becomes silence, so a caller can use all n samples; the return value
    // and samples_read count just the real ones.
    std::fill(buffer + got, buffer + n, int16_t(0));
    in.samples_read += got;
    return got;
}

bool pcm_input_complete(const PcmInput& in) {
    if (in.read_error) return false;
    // A declared total decides on its own, even if the budget is spent. Without one, a spent
    // budget counts as incomplete, since more input may follow.
    if (in.declared_bytes != kUnlimited) return in.bytes_read >= in.declared_bytes;
    return !budget_spent(in);
}

bool pcm_input_ended_early(const PcmInput& in) {
    // A stop caused by the byte budget or by a failed read is not the input's own early end.
    return in.declared_by_header && !in.read_error && in.bytes_read < in.declared_bytes &&
           !budget_spent(in);
}

}  // namespace vantrel
