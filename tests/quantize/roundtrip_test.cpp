// The loops' output written by the real frame formatter must decode cleanly
// with an independent decoder (libmpg123), in CBR and VBR, at the extremes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bitwriter.h"
#include "bitstream/formatter.h"
#include "quant_fixture.h"
#include "quantize/cbr_loop.h"
#include "quantize/vbr_loop.h"
#include "support/decoder.h"

namespace vantrel {
namespace {

// Each case feeds 30 frames of synthetic spectra through one of the two quantizer loops, formats
// them and decodes the result. The formatted bytes arrive through the sink callback in a static
// vector shared by the cases, so the test empties it before opening the writer. Quantizer,
// formatter and writer keep their state over the whole stream, so each frame is encoded and then
// formatted in stream order, and the flush and close come before decoding.
std::vector<uint8_t>& sink_bytes() {
    static std::vector<uint8_t> bytes;
    return bytes;
}
int sink(const void* p, int n) {
    const auto* b = static_cast<const uint8_t*>(p);
    if (n > 0) sink_bytes().insert(sink_bytes().end(), b, b + n);
    return 0;
}

// A nonzero vbr selects encode_frame_vbr. The mode extension applies from the second frame on, and
// level is the amplitude argument of the spectrum generators.
struct Case {
    const char* name;
    int version, sfi, channels, mode, bitrate_index;
    int vbr;
    int mode_extension;
    int block_pattern;  // 0 long only, 1 long/start/short/stop cycle
    float level;
};

// GoogleTest finds this by argument lookup and prints the name in place of a dump of the struct's
// bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class LoopRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(LoopRoundTrip, DecodesWithoutComplaint) {
    const Case& c = GetParam();
    EncoderSettings st;
    st.lowpass = 1;
    st.vbr = c.vbr;
    st.vbr_quality = 4;
    // Indices 1 to 14 are the tabulated bitrates of an MP3 header; 0 means free format and 15 is
    // not allowed.
    st.vbr_min_index = 1;
    st.vbr_max_index = 14;
    StreamParams sp = test::stream(c.version, c.sfi, c.channels, c.mode);
    sp.bitrate_kbps = 0;
    const FrameSizeTables sizes = test::frame_sizes(c.version, c.sfi, c.channels);
    QuantizerState q;
    quantizer_init(q);
    reservoir_init(q.reservoir, c.channels, sp.granules);
    const KernelTable kt = test::quant_kernels();
    const QuantizerConfig cfg{st, sp, sizes};
    quantizer_choose_policy(q, cfg);

    sink_bytes().clear();
    BitWriter w;
    ASSERT_TRUE(bitwriter_open_sink(w, sink, 1 << 16));
    FormatterState fs;
    formatter_reset(fs);

    SideInfo side{};
    PsyRatio ratio[2][2];
    for (auto& g : ratio)
        for (PsyRatio& r : g) {
            for (float& v : r.l) v = 0.03f;
            for (auto& b : r.s)
                for (float& v : b) v = 0.03f;
        }
    float pe[2][2] = {{900, 900}, {900, 900}};
    alignas(16) static float xr[2][2][576];
    alignas(16) static int32_t quantized[2][2][576];
    ScalefactorSet sf;
    // The fixed seed, renewed for each case, makes a failing case repeatable on its own.
    std::mt19937 rng(12);
    const int sequence[4] = {NORM, START, SHORT, STOP};
    const int frames = 30;
    for (int frame = 0; frame < frames; ++frame) {
        for (int g = 0; g < sp.granules; ++g) {
            // The cycle counts granules, not frames: with two per frame, frame 0 gets NORM and
            // START, frame 1 SHORT and STOP. A short block is thus reached through a start window
            // and left through a stop window.
            const int bt = c.block_pattern ? sequence[(frame * sp.granules + g) % 4] : NORM;
            for (int ch = 0; ch < c.channels; ++ch) {
                side.gr[g][ch].block_type = bt;
                // The side information carries a block type only when this flag is set, so the two
                // must agree.
                side.gr[g][ch].window_switching_flag = bt != NORM;
                side.gr[g][ch].mixed_block_flag = 0;
                if (frame % 3)
                    test::random_spectrum(xr[g][ch], rng, c.level);
                else
                    test::tonal_spectrum(xr[g][ch], rng, c.level);
            }
        }
        side.bitrate_index = c.bitrate_index;
        side.padding = 0;
        // Frame 0 goes out with extension 0, so the joint cases change from 0 to 2 inside the
        // stream.
        side.mode_extension = frame == 0 ? 0 : c.mode_extension;
        float ms_ratio[2] = {0.3f, 0.3f};
        if (c.vbr)
            encode_frame_vbr(q, cfg, kt, test::plan_as_set(q, cfg, side, ms_ratio), pe, xr, ratio,
                             side, quantized, sf);
        else
            encode_frame_cbr(q, cfg, kt, test::plan_as_set(q, cfg, side, ms_ratio), pe, xr, ratio,
                             side, quantized, sf);
        // The size is looked up after the loop has run, from the bitrate index that side holds by
        // then.
        format_frame(fs, w, sp, *q.noise.bands, sizes.frame_bits[side.bitrate_index][side.padding],
                     quantized, side, sf);
    }
    // Frames the formatter still holds must reach the sink before the writer closes, or the
    // decoder would count fewer than 30.
    flush_pending_frames(fs, w, sp);
    bitwriter_close(w, nullptr, 0);

    const test::DecodeResult r = test::decode_mp3_bytes(sink_bytes());
    EXPECT_TRUE(r.ok) << r.diagnostics;
    EXPECT_EQ(r.frames, static_cast<size_t>(frames));
    EXPECT_EQ(r.channels, c.channels);
    // A stream of pure silence could decode without an error, so some nonzero sample is required
    // too.
    double energy = 0;
    for (int16_t s : r.pcm) energy += double(s) * s;
    EXPECT_GT(energy, 0.0);
}

const Case kCases[] = {
    {"mpeg1_stereo_128", 1, 0, 2, MODE_STEREO, 9, 0, 0, 0, 0.05f},
    {"mpeg1_joint_ms", 1, 0, 2, MODE_JOINT, 9, 0, 2, 0, 0.05f},
    {"mpeg1_block_switching", 1, 1, 2, MODE_STEREO, 11, 0, 0, 1, 0.05f},
    {"mpeg1_ms_block_switching", 1, 1, 2, MODE_JOINT, 11, 0, 2, 1, 0.05f},
    {"mpeg1_mono_32", 1, 2, 1, MODE_MONO, 1, 0, 0, 0, 0.05f},
    {"mpeg1_stereo_320", 1, 0, 2, MODE_STEREO, 14, 0, 0, 0, 0.05f},
    {"mpeg1_loud_step_cap", 1, 0, 2, MODE_STEREO, 9, 0, 0, 0, 3e9f},
    {"mpeg2_stereo_64", 0, 0, 2, MODE_STEREO, 8, 0, 0, 1, 0.05f},
    {"mpeg2_mono_8", 0, 2, 1, MODE_MONO, 1, 0, 0, 0, 0.05f},
    {"mpeg1_vbr_joint", 1, 0, 2, MODE_JOINT, 9, 1, 2, 0, 0.05f},
    {"mpeg1_vbr_block_switching", 1, 0, 2, MODE_STEREO, 9, 1, 0, 1, 0.05f},
    {"mpeg1_vbr_mono", 1, 1, 1, MODE_MONO, 9, 1, 0, 0, 0.05f},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LoopRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel
