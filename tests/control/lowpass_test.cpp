// The stream's low-pass record as start derives it from the settings, and
// the cut it makes on a frame's spectra.
#include "control/lowpass.h"

#include <gtest/gtest.h>

#include <cmath>

#include "model/granule.h"
#include "model/settings.h"
#include "model/stream_params.h"
#include "quantize/frame_spectrum.h"

namespace vantrel {
namespace {

StreamParams stream(int version, int sfreq_index, int channels, int rate) {
    StreamParams sp;
    sp.version = version;
    sp.granules = version ? 2 : 1;
    sp.channels = channels;
    sp.mode = channels == 1 ? MODE_MONO : MODE_JOINT;
    sp.sfreq_index = sfreq_index;
    sp.output_rate = rate;
    return sp;
}

struct Spectrum {
    alignas(16) float xr[2][2][kGranuleLines];
    SideInfo side{};
    explicit Spectrum(int block_type) {
        for (auto& g : xr)
            for (auto& c : g)
                for (float& v : c) v = 1.0f;
        for (auto& g : side.gr)
            for (GranuleInfo& gi : g) gi.block_type = block_type;
    }
};

TEST(Lowpass, CutoffTemplateCutsTheTopBands) {
    struct Case {
        int bitrate_index;
        int high_quality;
        int first_line;  // of a long block at 44.1 kHz
    };
    // 128 kbit/s (index 9) removes no band: the lines from 418, above the last
    // scalefactor band, go (16 kHz). 64 kbit/s (index 5) removes three, from
    // l[18]. -hq moves either cut to 17.5 kHz (line 457).
    const BandTable& bt = band_tables[3];
    for (const Case c : {Case{9, 0, 418}, Case{5, 0, bt.l[18]}, Case{9, 1, 457}, Case{5, 1, 457}}) {
        EncoderSettings st;
        st.lowpass = 1;
        st.high_quality = c.high_quality;
        const StreamParams sp = stream(1, 0, 2, 44100);
        const Lowpass lp = derive_lowpass(st, sp, c.bitrate_index);
        EXPECT_EQ(lp.shape, LOWPASS_CUT);
        EXPECT_EQ(lp.long_first, c.first_line);
        EXPECT_EQ(lp.edge_hz, c.first_line * 44100 / 1152);
        EXPECT_EQ(lp.cutoff_hz, lp.edge_hz);
        Spectrum f(NORM);
        apply_lowpass(lp, f.xr, f.side, sp.granules, sp.channels);
        for (int g = 0; g < 2; ++g)
            for (int ch = 0; ch < 2; ++ch) {
                EXPECT_EQ(f.xr[g][ch][c.first_line - 1], 1.0f);
                EXPECT_EQ(f.xr[g][ch][c.first_line], 0.0f);
                EXPECT_EQ(f.xr[g][ch][575], 0.0f);
            }
    }
    // Without the low-pass, at a bitrate the template spares, or off: nothing.
    EncoderSettings st;
    st.lowpass = 1;
    EXPECT_EQ(derive_lowpass(st, stream(1, 0, 2, 44100), 10).shape, LOWPASS_NONE);
    st.lowpass = 0;
    EXPECT_EQ(derive_lowpass(st, stream(1, 0, 2, 44100), 5).shape, LOWPASS_NONE);
}

TEST(Lowpass, ShortBlocksAreCutOnTheirOwnLines) {
    EncoderSettings st;
    st.lowpass = 1;
    const StreamParams sp = stream(1, 0, 2, 44100);
    const Lowpass lp = derive_lowpass(st, sp, 5);
    Spectrum f(SHORT);
    apply_lowpass(lp, f.xr, f.side, sp.granules, sp.channels);
    const int start = 3 * band_tables[3].s[9];
    EXPECT_EQ(f.xr[0][1][start - 1], 1.0f);
    EXPECT_EQ(f.xr[0][1][start], 0.0f);
}

TEST(Lowpass, ConfiguredFade) {
    // 0.5 .. 0.5: everything from the edge up goes, on the 192-line scale for
    // short blocks.
    for (int bt : {NORM, SHORT}) {
        EncoderSettings st;
        st.lowpass_start = st.lowpass_stop = 0.5f;
        const StreamParams sp = stream(1, 0, 1, 44100);
        const Lowpass lp = derive_lowpass(st, sp, 9);
        EXPECT_EQ(lp.shape, LOWPASS_FADE);
        EXPECT_EQ(lp.edge_hz, 11025);
        Spectrum f(bt);
        apply_lowpass(lp, f.xr, f.side, sp.granules, sp.channels);
        EXPECT_EQ(f.xr[0][0][287], 1.0f);
        EXPECT_EQ(f.xr[0][0][288], 0.0f);  // line 96 of window 0 for short blocks: 3 * 96
        EXPECT_EQ(f.xr[0][0][575], 0.0f);
    }
    // A cosine ramp between distinct edges.
    EncoderSettings st;
    st.lowpass_start = 0.25f;
    st.lowpass_stop = 0.5f;
    const StreamParams sp = stream(1, 0, 1, 44100);
    const Lowpass lp = derive_lowpass(st, sp, 9);
    EXPECT_EQ(lp.fade_hz, 5512);
    EXPECT_EQ(lp.cutoff_hz, 8268);  // half power midway
    EXPECT_EQ(lp.edge_hz, 11025);
    Spectrum f(NORM);
    apply_lowpass(lp, f.xr, f.side, sp.granules, sp.channels);
    EXPECT_EQ(f.xr[0][0][143], 1.0f);
    EXPECT_NEAR(f.xr[0][0][216], std::cos((216 - 144) * M_PI / 2 / 144), 1e-6);
    EXPECT_EQ(f.xr[0][0][289], 0.0f);
    // A fade that ends at the top has no edge, but still its half-power point.
    st.lowpass_stop = 1.0f;
    EXPECT_EQ(derive_lowpass(st, sp, 9).edge_hz, 0);
    EXPECT_EQ(derive_lowpass(st, sp, 9).cutoff_hz, 13781);
}

}  // namespace
}  // namespace vantrel
