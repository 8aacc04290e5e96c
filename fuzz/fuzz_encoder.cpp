// Fuzz target: the whole encode path through the public interface, fast
// enough to be worth running (a few granules per input, nothing read from or
// written to files).
//
// The first kSettingsBytes bytes choose the settings: output rate (and with
// it the MPEG version), input rate (a different one resamples), mode,
// CBR bitrate or VBR quality and range, model on or off, low-pass, kernel
// variants, sample format, byte budget, what the source claims about its
// length, sink type, tag and INFO bytes. The rest is the PCM the caller
// source delivers, cut to a few output granules.
//
// Checked on every input: every status is one the call may return, and a
// start with nothing but legal settings succeeds; the stream walks frame by
// frame (every header valid and as configured, the main-data chain holds);
// the frame count is the one reported and fits the audio delivered; the tag
// follows the last frame; libmpg123 decodes the stream with no error and no
// message, to the frames and format encoded.
#include <fcntl.h>
#include <mpg123.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/frame_walker.h"
#include "vantrel/encoder.h"

namespace {

constexpr size_t kSettingsBytes = 16;
// Output granules of PCM an input may deliver; more only adds time per input.
constexpr int64_t kMaxGranules = 3;

constexpr int32_t kOutputRates[] = {44100, 48000, 32000, 22050, 24000, 16000};
// The extension's rates: a stream of its own when asked for (among the odd
// rates below) or when the input is at one of them.
constexpr int32_t kMpeg25Rates[] = {8000, 11025, 12000};
constexpr int32_t kOddRates[] = {8000, 11025, 12000, 96000, 9000, 0, -5, 30000};
constexpr int32_t kBitrates[] = {8,   16,  24,  32,  40,  48,  56,  64, 80, 96,  112,
                                 128, 144, 160, 192, 224, 256, 320, 0,  -1, 999, 384};
constexpr int32_t kLegalMpeg1[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int32_t kLegalMpeg2[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr int kFeatureKeys[6] = {CFG_USE_MMX,    CFG_USE_3DNOW, CFG_USE_SSE,
                                 CFG_USE_E3DNOW, CFG_SPC1,      CFG_SPC2};
// Tag bytes that cannot be taken for a frame header.
constexpr uint8_t kTag[16] = {'T', 'A', 'G', 'f', 'u', 'z', 'z', 0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr char kInfo[16] = "INAMfuzzed info";

template <typename T, size_t N>
T pick(const T (&table)[N], uint8_t b) {
    return table[b % N];
}

template <typename T, size_t N>
bool contains(const T (&table)[N], T v) {
    return std::find(table, table + N, v) != table + N;
}

[[noreturn]] void die(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "fuzz_encoder: %s %s\n", what, detail.c_str());
    std::abort();
}

// The encoder under test: the process-wide default instance. An encoder
// handle takes its place by changing the alias below to a record with the
// same members.
struct DefaultInstance {
    int init() { return encoder_init(); }
    int set(int key, int32_t value, const void* pointer) {
        return encoder_set(key, value, pointer);
    }
    int start() { return encoder_start(); }
    int get(int key, void* out) { return encoder_get(key, out); }
    int encode_frame() { return encoder_encode_frame(); }
    int end() { return encoder_end(); }
};
using Instance = DefaultInstance;

// What one input asked for and what the callbacks saw of it.
struct Run {
    const uint8_t* pcm = nullptr;
    size_t pcm_size = 0;
    size_t read = 0;
    size_t delivered = 0;  // bytes of the source calls that returned audio
    int source_calls_after_close = 0;
    int source_closes = 0;
    int sink_end_calls = 0;
    int sink_calls_after_done = 0;
};

// Everything the harness keeps: the decoder, opened once per process, the
// buffers reused from input to input, and the state of the current input.
struct Harness {
    mpg123_handle* decoder = nullptr;
    int message_fd = -1;  // takes the decoder's messages in place of stderr
    std::vector<uint8_t> out;
    std::vector<uint8_t> header;
    std::vector<uint8_t> stream;
    Run run;

    Harness() {
        mpg123_init();
        int err = MPG123_OK;
        decoder = mpg123_new(nullptr, &err);
        if (decoder == nullptr) die("mpg123_new:", mpg123_plain_strerror(err));
        // Gapless trimming off: every sample of every frame comes out. Not
        // quiet: a message is a finding.
        mpg123_param(decoder, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
        mpg123_format_none(decoder);
        const long* rates = nullptr;
        size_t nrates = 0;
        mpg123_rates(&rates, &nrates);
        for (size_t i = 0; i < nrates; ++i)
            mpg123_format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        message_fd = memfd_create("fuzz_encoder_messages", 0);
        if (message_fd < 0) die("memfd_create failed");
        out.reserve(1 << 16);
        stream.reserve(1 << 16);
    }
};

Harness& harness() {
    static Harness h;
    return h;
}

// A finding. FUZZ_ENCODER_DUMP=name writes the stream (or what the sink has
// received so far) to that file for a closer look.
[[noreturn]] void fail(const char* what, const std::string& detail = "") {
    const Harness& h = harness();
    const std::vector<uint8_t>& bytes = h.stream.empty() ? h.out : h.stream;
    if (const char* name = std::getenv("FUZZ_ENCODER_DUMP")) {
        if (std::FILE* f = std::fopen(name, "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    die(what, detail);
}

int fuzz_source(void* buffer, int bytes) {
    Run& r = harness().run;
    if (buffer == nullptr) {
        ++r.source_closes;
        return 0;
    }
    if (r.source_closes > 0) ++r.source_calls_after_close;
    if (bytes <= 0) fail("source asked for", std::to_string(bytes) + " bytes");
    if (r.read >= r.pcm_size) return 1;
    const size_t n = std::min(size_t(bytes), r.pcm_size - r.read);
    std::memcpy(buffer, r.pcm + r.read, n);
    std::memset(static_cast<uint8_t*>(buffer) + n, 0, size_t(bytes) - n);
    r.read += n;
    r.delivered += size_t(bytes);
    return 0;
}

int fuzz_sink(const void* bytes, int count) {
    Harness& h = harness();
    Run& r = h.run;
    if (bytes == nullptr) {
        ++r.sink_end_calls;
        if (r.sink_end_calls > 3) ++r.sink_calls_after_done;
        return r.sink_end_calls == 2 ? static_cast<int>(h.out.size()) : 0;
    }
    if (count <= 0) fail("sink handed", std::to_string(count) + " bytes");
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (r.sink_end_calls == 0)
        h.out.insert(h.out.end(), p, p + count);
    else if (r.sink_end_calls == 2 && h.header.empty())
        h.header.assign(p, p + count);
    else
        ++r.sink_calls_after_done;
    return 0;
}

// Decodes the stream with libmpg123 and returns the audio frames decoded;
// any error code or message aborts.
size_t decode_or_fail(Harness& h, const std::vector<uint8_t>& stream, int rate, int channels) {
    mpg123_handle* d = h.decoder;
    std::fflush(stderr);
    const int saved = dup(2);
    if (saved < 0 || ftruncate(h.message_fd, 0) != 0 || lseek(h.message_fd, 0, SEEK_SET) != 0 ||
        dup2(h.message_fd, 2) < 0)
        fail("cannot redirect the decoder's messages");
    std::string error;
    size_t frames = 0, samples = 0;
    if (mpg123_open_feed(d) != MPG123_OK) error = "mpg123_open_feed failed";
    if (error.empty() && mpg123_feed(d, stream.data(), stream.size()) != MPG123_OK)
        error = std::string("mpg123_feed: ") + mpg123_strerror(d);
    while (error.empty()) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int err = mpg123_decode_frame(d, &num, &audio, &bytes);
        if (err == MPG123_NEW_FORMAT) {
            long r = 0;
            int c = 0, enc = 0;
            mpg123_getformat(d, &r, &c, &enc);
            if (r != rate || c != channels)
                error =
                    "decoded as " + std::to_string(r) + " Hz, " + std::to_string(c) + " channels";
            continue;
        }
        if (err == MPG123_NEED_MORE || err == MPG123_DONE) break;
        if (err != MPG123_OK) {
            error = std::string("mpg123_decode_frame: ") + mpg123_strerror(d);
            break;
        }
        ++frames;
        samples += bytes / sizeof(int16_t);
    }
    mpg123_close(d);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    struct stat st {};
    if (fstat(h.message_fd, &st) != 0) fail("fstat failed");
    if (st.st_size > 0) {
        std::string text(size_t(std::min<off_t>(st.st_size, 4096)), '\0');
        if (pread(h.message_fd, text.data(), text.size(), 0) < 0) text = "(unreadable)";
        fail("decoder message:", text);
    }
    if (!error.empty()) fail("decoder error:", error);
    if (frames > 0 && samples != frames * size_t(channels) * (rate >= 32000 ? 1152 : 576))
        fail("decoded sample count differs from the frames");
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kSettingsBytes) return 0;
    const uint8_t* s = data;
    Harness& h = harness();
    h.run = Run{};
    h.out.clear();
    h.header.clear();
    h.stream.clear();
    Run& run = h.run;
    Instance enc;

    // s[0]: output rate (low 3 bits; 6 leaves it automatic, 7 asks for an
    // odd one), bit 3 resamples from the input rate in bits 4..7.
    const bool rate_auto = (s[0] & 7) == 6;
    const bool rate_odd = (s[0] & 7) == 7;
    const int32_t out_rate = rate_odd ? pick(kOddRates, s[0] >> 4) : kOutputRates[(s[0] & 7) % 6];
    int32_t in_rate = rate_auto ? 44100 : out_rate;
    if (s[0] & 8) {
        const uint8_t k = s[0] >> 4;
        in_rate = k < 6 ? kOutputRates[k] : pick(kOddRates, uint8_t(k - 6));
        // The resampler reads whole blocks of 2304 values whatever the
        // length of the audio, so a sixfold rise would encode a dozen
        // frames: rises are kept to 1.5 here (any odd rate will do) and
        // the WAVE target covers the steep ones.
        if (in_rate > 0 && out_rate > 0 && int64_t(in_rate) * 3 < int64_t(out_rate) * 2)
            in_rate = out_rate * 2 / 3 + (in_rate & 7);
    }
    // s[1]: sample format and sink type.
    const int bits = (s[1] & 1) ? 8 : 16;
    const int channels = (s[1] & 2) ? 1 : 2;
    const bool odd_format = (s[1] & 0xC0) == 0xC0;  // 24 bits, refused
    const int sink_type = (s[1] & 4) ? 3 : 2;
    // s[2]: mode, 5 leaves it automatic; s[3]: bitrate.
    const int mode = s[2] % 6;
    int32_t bitrate = pick(kBitrates, s[3]);

    if (enc.init() != ST_OK) fail("init failed");
    enc.set(CFG_LANGUAGE, 3, nullptr);

    // The PCM: a few output granules at most, at the rates asked for here
    // and again at the rates the start settles on.
    const int frame_bytes_in = channels * bits / 8;
    auto granule_cap = [&](int64_t from, int64_t to) {
        int64_t samples = kMaxGranules * 576;
        if (from > 0 && to > 0) samples = samples * from / to + 1;
        return size_t(samples * frame_bytes_in);
    };
    run.pcm = data + kSettingsBytes;
    run.pcm_size = std::min(size - kSettingsBytes, granule_cap(in_rate, out_rate));

    PcmSourceDesc src{};
    src.callback = fuzz_source;
    src.bits = odd_format ? 24 : bits;
    src.channels = channels;
    src.rate = in_rate;
    switch (s[12] % 6) {
        case 0:
            src.total_bytes = int32_t(run.pcm_size);
            break;
        case 1:
            src.total_bytes = -1;
            break;
        case 2:
            src.total_bytes = int32_t(run.pcm_size) * 3 + 1;
            break;  // claims more
        case 3:
            src.total_bytes = int32_t(run.pcm_size / 3);
            break;  // claims less
        case 4:
            src.total_bytes = INT32_MAX;
            break;
        default:
            src.total_bytes = 0;
            break;
    }
    if (enc.set(CFG_INPUT, 2, &src) != ST_OK) fail("source refused");
    if (enc.set(CFG_OUTPUT, sink_type, reinterpret_cast<const void*>(&fuzz_sink)) != ST_OK)
        fail("sink refused");

    if (mode != 5 && enc.set(CFG_MODE, mode, nullptr) != ST_OK) fail("mode refused");
    enc.set(CFG_BITRATE, bitrate, nullptr);
    if (!rate_auto) enc.set(CFG_OUTPUT_RATE, out_rate, nullptr);

    // s[4]: VBR (bit 7, quality -2..13 in the low bits), range (bit 6, s[13]).
    const bool vbr = s[4] & 0x80;
    if (vbr) enc.set(CFG_VBR, int32_t(s[4] & 15) - 2, nullptr);
    int32_t range_lo = 0, range_hi = 0;
    if (s[4] & 0x40) {
        const int32_t lo = pick(kLegalMpeg1, s[13] & 15);
        const intptr_t hi = pick(kLegalMpeg1, s[13] >> 4);
        range_lo = lo;
        range_hi = int32_t(hi);
        if (enc.set(CFG_VBR_RANGE, lo, reinterpret_cast<const void*>(hi)) != ST_OK)
            fail("legal VBR range refused");
        bitrate = lo;  // the range sets the bitrate to its minimum
    }
    // s[5]: model off, low-pass, flushing, emphasis.
    if (s[5] & 1) enc.set(CFG_PSYCHO, 0, nullptr);
    if (s[5] & 2) enc.set(CFG_LOWPASS, (s[5] >> 2) & 1, nullptr);
    if (s[5] & 8) enc.set(CFG_BUFFERED_OUTPUT, 0, nullptr);
    const int emphasis = (s[5] & 0x10) ? (s[5] >> 5) & 3 : 0;
    if (s[5] & 0x10) enc.set(CFG_EMPHASIS, emphasis, nullptr);
    if (s[5] & 0x80) enc.set(CFG_RIFF, s[15] % 3, nullptr);  // a sink writes no container
    // s[6]: which kernel-variant keys are set; s[7]: their values.
    for (int k = 0; k < 6; ++k)
        if (s[6] & (1 << k)) enc.set(kFeatureKeys[k], (s[7] >> k) & 1, nullptr);
    if (s[8] & 0x80)
        if (enc.set(CFG_LOWPASS_RATIO, s[8] & 0x7F,
                    reinterpret_cast<const void*>(intptr_t(s[9] & 0x7F))) != ST_OK &&
            (s[8] & 0x7F) <= 100 && (s[9] & 0x7F) <= 100)
            fail("legal low-pass ratio refused");
    if (s[10] & 0x80)
        if (enc.set(CFG_MS_THRESHOLD, s[10] & 0x7F,
                    reinterpret_cast<const void*>(intptr_t(s[9] & 0x7F))) != ST_OK &&
            (s[10] & 0x7F) <= 100 && (s[9] & 0x7F) <= 100)
            fail("legal mid/side threshold refused");
    const bool budget = s[11] != 0;
    if (s[11] == 1)
        enc.set(CFG_INPUT_BYTES, -2, nullptr);
    else if (s[11] > 1)
        enc.set(CFG_INPUT_BYTES, int32_t(s[11]) * 97, nullptr);
    const int tag_bytes = s[14] & 15;
    if (tag_bytes) enc.set(CFG_ID3_TAG, tag_bytes, kTag);
    if (s[14] >> 4) enc.set(CFG_RIFF_INFO, s[14] >> 4, kInfo);

    const int st = enc.start();
    if (st != ST_OK) {
        if (st != ST_BAD_PARAM && st != ST_BAD_RATE && st != ST_BAD_BITRATE)
            fail("unexpected start status", status_text(st));
        // Legal settings only: a start must succeed.
        const bool legal_rate = !rate_odd && in_rate > 0;
        const bool mpeg1 = rate_auto || out_rate >= 32000;
        const bool legal_bitrate =
            bitrate <= 0 || (!rate_auto && (mpeg1 ? contains(kLegalMpeg1, bitrate)
                                                  : contains(kLegalMpeg2, bitrate)));
        // A VBR range is looked up in the table of the stream's own version.
        const auto in_version = [&](int32_t kbps) {
            return mpeg1 ? contains(kLegalMpeg1, kbps) : contains(kLegalMpeg2, kbps);
        };
        const bool legal_range = range_lo == 0 || (in_version(range_lo) && in_version(range_hi));
        if (!odd_format && legal_rate && legal_bitrate && legal_range)
            fail("start refused legal settings:", status_text(st));
        if (run.source_closes > 1) fail("source closed twice");
        enc.end();
        return 0;
    }
    if (odd_format) fail("24-bit caller source accepted");
    int version = -1, frame_samples = 0, rate = 0, kbps = 0, info_mode = -1;
    enc.get(INFO_MPEG_VERSION, &version);
    enc.get(INFO_FRAME_SAMPLES, &frame_samples);
    enc.get(INFO_OUTPUT_RATE, &rate);
    enc.get(INFO_BITRATE, &kbps);
    enc.get(INFO_MODE, &info_mode);
    if (version != (rate >= 32000 ? 1 : 0)) fail("version does not follow the rate");
    if (frame_samples != (version == 1 ? 1152 : 576)) fail("frame samples");
    // A set rate is kept unless the bitrate does not exist in its version:
    // below the lowest, an MPEG-2 rate serves it; above the highest, the
    // highest bitrate is used at the set rate.
    const bool bitrate_in_version =
        bitrate <= 0 || (out_rate >= 32000 ? contains(kLegalMpeg1, bitrate) || bitrate > 320
                                           : contains(kLegalMpeg2, bitrate) || bitrate > 160);
    if (!rate_auto && !rate_odd && bitrate_in_version && rate != out_rate)
        fail("output rate not the one set");
    if (!contains(kOutputRates, rate) && !contains(kMpeg25Rates, rate)) fail("illegal output rate");
    run.pcm_size = std::min(run.pcm_size, granule_cap(in_rate, rate));
    const int out_channels = info_mode == 0 ? 1 : 2;
    if (channels == 1 && out_channels != 1) fail("mono input encoded as two channels");

    // A bound far above any legal count stops an encoder that never ends.
    const int64_t frame_limit = 64 + int64_t(run.pcm_size) * 8;
    int frames = 0;
    int rc;
    while ((rc = enc.encode_frame()) == ST_OK)
        if (++frames > frame_limit) fail("encoding does not end");
    if (rc != ST_END) fail("encoding ended with", status_text(rc));
    if (enc.encode_frame() != ST_BAD_PARAM) fail("encoder still running after the end");
    enc.end();

    if (run.source_closes != 1) fail("source not closed exactly once");
    if (run.source_calls_after_close) fail("source read after close");
    if (run.sink_calls_after_done) fail("sink called after the end");
    if (run.sink_end_calls < 1) fail("sink never told the end");

    // Every delivered sample is encoded, and no more than a frame beyond it
    // comes out (without a byte budget, which may cut the audio short).
    const int64_t in_samples = int64_t(run.delivered) / frame_bytes_in;
    const int64_t out_samples = in_samples * rate / in_rate;
    if (!budget && int64_t(frames) * frame_samples < out_samples - 1)
        fail("audio dropped:",
             std::to_string(frames) + " frames for " + std::to_string(out_samples) + " samples");
    // The stream ends with the frames that carry the last sample out of the
    // encoder's delay, and with no frame after those.
    int delay = 0;
    enc.get(INFO_ENCODER_DELAY, &delay);
    if (int64_t(frames - 1) * frame_samples > out_samples + 1 + delay)
        fail("frames beyond the audio:",
             std::to_string(frames) + " frames for " + std::to_string(out_samples) + " samples");

    std::vector<uint8_t>& stream = h.stream;
    stream = h.out;
    if (!h.header.empty()) {
        if (h.header.size() > stream.size()) fail("header frame larger than the stream");
        for (size_t i = 0; i < h.header.size(); ++i)
            if (stream[i] != 0) fail("header frame would overwrite audio");
        std::memcpy(stream.data(), h.header.data(), h.header.size());
    }
    size_t start = 0;
    while (start < stream.size() && stream[start] == 0) ++start;  // unfilled placeholder
    if (frames == 0) {
        if (stream.size() - start != size_t(tag_bytes)) fail("no frames but more than the tag");
        return 0;
    }
    const vantrel::test::WalkResult w = vantrel::test::walk_frames(stream, start);
    if (!w.ok) fail("stream does not parse:", w.error);
    if (w.audio_frames() != size_t(frames)) fail("frame count differs from the frames encoded");
    if (w.trailing_bytes != size_t(tag_bytes)) fail("bytes after the last frame are not the tag");
    const int expected_index = w.frames.back().bitrate_index;
    for (const vantrel::test::WalkedFrame& f : w.frames) {
        if (f.is_xing) continue;
        if (f.sample_rate != rate || f.version != version) fail("frame rate differs");
        if (f.channels != out_channels) fail("frame channel count differs");
        if (f.emphasis != emphasis) fail("frame emphasis differs");
        if (!vbr && f.bitrate_kbps != kbps) fail("CBR frame at another bitrate");
        if (!vbr && f.bitrate_index != expected_index) fail("CBR bitrate changed");
    }

    // libmpg123 confirms the first frame by the header after it: alone, a
    // frame is not taken for one, and sync-like bytes in its main data may
    // be taken for another layer.
    if (w.audio_frames() < 2) return 0;
    // libmpg123 (1.31) misreads some valid granules of frames with less than
    // four bytes of main data (24 kHz, 8 kbit/s, two channels: three bytes):
    // hand-built frames of nothing but zero pairs fail there alike.
    for (const vantrel::test::WalkedFrame& f : w.frames)
        if (f.frame_bytes - 4 - f.side_info_bytes < 4) return 0;
    const size_t decoded = decode_or_fail(h, stream, rate, out_channels);
    if (decoded != w.audio_frames())
        fail("decoded frames:",
             std::to_string(decoded) + " of " + std::to_string(w.audio_frames()));
    return 0;
}
