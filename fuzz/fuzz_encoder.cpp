// Fuzz target: the whole encoder through its public interface. The first
// kSettingsBytes bytes of the input choose the settings (mode, bitrate,
// rates, VBR quality and range, model on or off, low-pass, kernel variants,
// sample format, byte budget, what the source claims about its length, sink
// type, RIFF type, tag and INFO bytes); the rest is the PCM the caller source
// delivers. The stream the sink receives is walked frame by frame: every
// frame must parse, the main-data chain must hold, and the frame count must
// be the one the encoder reported.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/frame_walker.h"
#include "vantrel/encoder.h"

namespace {

constexpr size_t kSettingsBytes = 16;
// Enough for tens of frames after a sixfold rate conversion, small enough to
// keep one run well under a second with the sanitizers.
constexpr size_t kMaxPcmBytes = 8192;

constexpr int32_t kBitrates[] = {8,   16,  24,  32,  40,  48,  56,  64,  80, 96, 112,
                                 128, 144, 160, 192, 224, 256, 320, 0,   -1, 999};
constexpr int32_t kRates[] = {8000,  11025, 12000, 16000, 22050, 24000, 32000,
                              44100, 48000, 96000, 9000,  0,     -5,    -1};
constexpr int32_t kLegalMpeg1[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

template <typename T, size_t N>
T pick(const T (&table)[N], uint8_t b) {
    return table[b % N];
}

struct Run {
    const uint8_t* pcm = nullptr;
    size_t pcm_size = 0;
    size_t read = 0;
    int source_calls_after_close = 0;
    int source_closes = 0;
    std::vector<uint8_t> out;
    std::vector<uint8_t> header;
    int sink_end_calls = 0;
    int sink_calls_after_done = 0;
};

Run* g_run = nullptr;

int fuzz_source(void* buffer, int bytes) {
    Run& r = *g_run;
    if (buffer == nullptr) {
        ++r.source_closes;
        return 0;
    }
    if (r.source_closes > 0) ++r.source_calls_after_close;
    if (bytes <= 0) std::abort();
    if (r.read >= r.pcm_size) return 1;
    const size_t n = std::min(size_t(bytes), r.pcm_size - r.read);
    std::memcpy(buffer, r.pcm + r.read, n);
    std::memset(static_cast<uint8_t*>(buffer) + n, 0, size_t(bytes) - n);
    r.read += n;
    return 0;
}

int fuzz_sink(const void* bytes, int count) {
    Run& r = *g_run;
    if (bytes == nullptr) {
        ++r.sink_end_calls;
        if (r.sink_end_calls > 3) ++r.sink_calls_after_done;
        return r.sink_end_calls == 2 ? static_cast<int>(r.out.size()) : 0;
    }
    if (count <= 0) std::abort();  // never called empty with bytes
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (r.sink_end_calls == 0)
        r.out.insert(r.out.end(), p, p + count);
    else if (r.sink_end_calls == 2 && r.header.empty())
        r.header.assign(p, p + count);
    else
        ++r.sink_calls_after_done;
    return 0;
}

void fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "fuzz_encoder: %s %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kSettingsBytes) return 0;
    const uint8_t* s = data;
    Run run;
    run.pcm = data + kSettingsBytes;
    run.pcm_size = std::min(size - kSettingsBytes, kMaxPcmBytes);
    g_run = &run;

    if (encoder_init() != ST_OK) return 0;
    encoder_set(CFG_LANGUAGE, 3, nullptr);

    const int bits = (s[5] & 1) ? 8 : 16;
    const int channels = (s[5] & 2) ? 1 : 2;
    PcmSourceDesc src{};
    src.callback = fuzz_source;
    src.bits = (s[5] & 0xC0) == 0xC0 ? 24 : bits;  // an occasional refused format
    src.channels = channels;
    src.rate = pick(kRates, s[2]);
    switch (s[12] % 6) {
        case 0: src.total_bytes = int32_t(run.pcm_size); break;
        case 1: src.total_bytes = -1; break;
        case 2: src.total_bytes = int32_t(run.pcm_size) * 3 + 1; break;  // claims more
        case 3: src.total_bytes = int32_t(run.pcm_size / 3); break;      // claims less
        case 4: src.total_bytes = INT32_MAX; break;
        default: src.total_bytes = 0; break;
    }
    if (encoder_set(CFG_INPUT, 2, &src) != ST_OK) fail("source refused");
    const int sink_type = (s[5] & 4) ? 3 : 2;
    if (encoder_set(CFG_OUTPUT, sink_type, reinterpret_cast<const void*>(&fuzz_sink)) != ST_OK)
        fail("sink refused");

    if (s[0] % 6 != 5) encoder_set(CFG_MODE, s[0] % 6, nullptr);
    encoder_set(CFG_BITRATE, pick(kBitrates, s[1]), nullptr);
    if (s[3] & 0x80) encoder_set(CFG_OUTPUT_RATE, pick(kRates, s[3]), nullptr);
    if (s[4] & 0x80) encoder_set(CFG_VBR, int32_t(s[4] & 15) - 2, nullptr);  // -2 .. 13
    if (s[4] & 0x40) {
        const intptr_t hi = pick(kLegalMpeg1, s[13] >> 4);
        encoder_set(CFG_VBR_RANGE, pick(kLegalMpeg1, s[13] & 15), reinterpret_cast<const void*>(hi));
    }
    if (s[5] & 8) encoder_set(CFG_PSYCHO, 0, nullptr);
    if (s[5] & 16) encoder_set(CFG_LOWPASS, (s[5] >> 5) & 1, nullptr);
    encoder_set(CFG_RIFF, s[15] % 3, nullptr);  // a sink writes no container
    static constexpr int kFeatureKeys[6] = {CFG_USE_MMX,    CFG_USE_3DNOW, CFG_USE_SSE,
                                            CFG_USE_E3DNOW, CFG_SPC1,      CFG_SPC2};
    for (int k = 0; k < 6; ++k)
        if (s[6] & (1 << k)) encoder_set(kFeatureKeys[k], (s[15] >> k) & 1 & (s[15] >> 7), nullptr);
    if (s[6] & 0x40) encoder_set(CFG_BUFFERED_OUTPUT, 0, nullptr);
    if (s[6] & 0x80) encoder_set(CFG_EMPHASIS, (s[15] >> 3) & 3, nullptr);
    if (s[7] & 0x80)
        encoder_set(CFG_LOWPASS_RATIO, s[7] & 0x7F,
                    reinterpret_cast<const void*>(intptr_t(s[8] & 0x7F)));
    if (s[9] & 0x80)
        encoder_set(CFG_MS_THRESHOLD, s[9] & 0x7F,
                    reinterpret_cast<const void*>(intptr_t(s[10] & 0x7F)));
    if (s[11] == 1) encoder_set(CFG_INPUT_BYTES, -2, nullptr);
    else if (s[11] > 1) encoder_set(CFG_INPUT_BYTES, int32_t(s[11]) * 97, nullptr);
    // Tag bytes that cannot be taken for a frame header.
    static const uint8_t kTag[16] = {'T', 'A', 'G', 'f', 'u', 'z', 'z', 0, 1, 2, 3, 4, 5, 6, 7, 8};
    if (s[14] & 15) encoder_set(CFG_ID3_TAG, s[14] & 15, kTag);
    static const char kInfo[16] = "INAMfuzzed info";
    if (s[14] >> 4) encoder_set(CFG_RIFF_INFO, s[14] >> 4, kInfo);

    const int st = encoder_start();
    if (st != ST_OK) {
        if (st == ST_END || st == ST_INTERNAL) fail("unexpected start status");
        if (run.source_closes > 1) fail("source closed twice");
        encoder_end();
        return 0;
    }
    int version = -1, frame_samples = 0;
    encoder_get(INFO_MPEG_VERSION, &version);
    encoder_get(INFO_FRAME_SAMPLES, &frame_samples);
    if (frame_samples != (version == 1 ? 1152 : 576)) fail("frame samples");

    int frames = 0;
    int rc;
    while ((rc = encoder_encode_frame()) == ST_OK) ++frames;
    if (rc != ST_END) fail("encoding did not end cleanly");
    if (encoder_encode_frame() != ST_BAD_PARAM) fail("encoder still running after the end");
    encoder_end();

    if (run.source_closes != 1) fail("source not closed exactly once");
    if (run.source_calls_after_close) fail("source read after close");
    if (run.sink_calls_after_done) fail("sink called after the end");
    if (run.sink_end_calls < 1) fail("sink never told the end");

    std::vector<uint8_t> stream = run.out;
    if (!run.header.empty()) {
        if (run.header.size() > stream.size()) fail("header frame larger than the stream");
        for (size_t i = 0; i < run.header.size(); ++i)
            if (stream[i] != 0) fail("header frame would overwrite audio");
        std::memcpy(stream.data(), run.header.data(), run.header.size());
    }
    size_t start = 0;
    while (start < stream.size() && stream[start] == 0) ++start;  // unfilled placeholder
    if (frames == 0) return 0;
    const vantrel::test::WalkResult w = vantrel::test::walk_frames(stream, start);
    if (!w.ok) fail("stream does not parse:", w.error);
    if (w.audio_frames() != size_t(frames)) fail("frame count differs from the frames encoded");
    return 0;
}
