// Opening and closing of the PCM input, budgeted block reads and the
// conversion of every accepted sample form to native 16-bit samples.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "input/pcm_input.h"

namespace vantrel {

namespace {

void reset_stream_state(PcmInput& in) {
    in.owned.reset();
    in.file = nullptr;
    in.callback = nullptr;
    in.callback_user = nullptr;
    in.budget = kUnlimited;
    in.data_left = kUnlimited;
    in.ended = false;
    in.declared_bytes = kUnlimited;
    in.declared_by_wave = false;
    in.bytes_read = 0;
    in.samples_read = 0;
    in.read_error = false;
}

// Bytes taken from the input count against the declared audio.
void count_taken(PcmInput& in, int64_t bytes) {
    in.bytes_read += bytes;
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
    const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
    return saturate16((int64_t(v) + 128) >> 8);
}

int16_t from32(const uint8_t* p) {
    const int32_t v =
        int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    return saturate16((int64_t(v) + 32768) >> 16);
}

int16_t from8(uint8_t b, bool towns) {
    if (towns && b < 128) return int16_t(-(int(b) * 256));
    return int16_t((int(b) - 128) * 256);
}

// A declared total ends a caller source there: the last call asks only for
// the rest, so a source need not pad, and nothing past it is requested.
int read_caller(PcmInput& in, int16_t* buffer, int n) {
    if (in.ended || !in.callback) return 0;
    const int width = in.bits == 16 ? 2 : 1;
    int want = n;
    if (in.data_left != kUnlimited) want = int(std::min<int64_t>(n, in.data_left / width));
    if (want <= 0) {
        in.ended = true;
        return 0;
    }
    if (width == 2) {
        std::memset(buffer, 0, size_t(want) * 2);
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
        if (got < want) break;
    }
    return done;
}

}  // namespace

bool pcm_input_open_file(PcmInput& in, const char* name) {
    reset_stream_state(in);
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return false;
    }
    in.owned.reset(f);
    in.file = f;
    in.kind = InputKind::file;
    return true;
}

void pcm_input_use_stdin(PcmInput& in) {
    reset_stream_state(in);
    in.file = stdin;
    in.kind = InputKind::standard_input;
}

int plain_source_adapter(void* user, void* buffer, int bytes) {
    return reinterpret_cast<PcmSourceFn>(user)(buffer, bytes);
}

void pcm_input_use_source(PcmInput& in, VantrelSourceFn callback, void* user) {
    reset_stream_state(in);
    in.callback = callback;
    in.callback_user = user;
    in.kind = InputKind::caller;
}

int64_t pcm_input_remaining(PcmInput& in) {
    if (!in.file) return -1;
    struct stat st;
    if (fstat(fileno(in.file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const off_t here = ftello(in.file);
    if (here < 0) return -1;
    return std::max<int64_t>(0, int64_t(st.st_size) - int64_t(here));
}

bool pcm_input_skip(PcmInput& in, int64_t n) {
    if (!in.file) return n <= 0;
    while (n > 0) {
        const size_t chunk = size_t(std::min<int64_t>(n, int64_t(in.bytes.size())));
        if (std::fread(in.bytes.data(), 1, chunk, in.file) != chunk) return false;
        n -= int64_t(chunk);
    }
    return true;
}

void pcm_input_set_frame(PcmInput& in, int frame_samples, int channels, int downmix_to_mono) {
    in.frame_samples = std::clamp(frame_samples, 1, kMaxFrameSamples / 2);
    in.channels = channels == 1 ? 1 : 2;
    in.downmix_to_mono = in.channels == 1 && downmix_to_mono ? 1 : 0;
}

void pcm_input_close(PcmInput& in) {
    if (in.kind == InputKind::caller && in.callback) in.callback(in.callback_user, nullptr, 0);
    reset_stream_state(in);
    in.kind = InputKind::none;
}

void pcm_input_release(PcmInput& in) {
    reset_stream_state(in);
    in.kind = InputKind::none;
}

size_t read_bytes_budgeted(PcmInput& in, void* buffer, size_t size, size_t count) {
    if (size == 0 || !in.file || in.ended) return 0;
    int64_t total = int64_t(size * count);
    if (in.budget != kUnlimited) total = std::min(total, in.budget);
    if (in.data_left != kUnlimited) total = std::min(total, in.data_left);
    if (total <= 0) return 0;
    const size_t got = std::fread(buffer, 1, size_t(total), in.file);
    if (in.budget != kUnlimited) in.budget -= int64_t(got);
    count_taken(in, int64_t(got));
    // A short read is the end of input, whether end of file or error.
    if (got < size_t(total)) {
        in.ended = true;
        if (std::ferror(in.file)) in.read_error = true;
    }
    return got / size;
}

int read_samples(PcmInput& in, int16_t* buffer, int n) {
    if (n <= 0) return 0;
    int got = 0;
    if (in.kind == InputKind::caller)
        got = read_caller(in, buffer, n);
    else if (in.bits == 16)
        got = read_file_16(in, buffer, n);
    else
        got = read_file_packed(in, buffer, n);
    std::fill(buffer + got, buffer + n, int16_t(0));
    in.samples_read += got;
    return got;
}

bool pcm_input_complete(const PcmInput& in) {
    if (in.read_error) return false;
    if (in.declared_bytes != kUnlimited) return in.bytes_read >= in.declared_bytes;
    return !budget_spent(in);
}

bool pcm_input_ended_early(const PcmInput& in) {
    return in.declared_by_wave && in.bytes_read < in.declared_bytes && !budget_spent(in);
}

}  // namespace vantrel
