// The spectrum as the quantizer codes it: the low-pass cut, the frame's
// mid/side flags and the band counts of every granule.
#include "quantize/frame_spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "model/granule.h"
#include "quantize/hq.h"

namespace vantrel {

namespace {

// Top scalefactor bands removed by the 16 kHz low-pass, by bitrate index
// (-1 = none): MPEG-1 two channels, MPEG-1 mono, MPEG-2 two channels, MPEG-2 mono.
constexpr int8_t kCutoffTemplate[4][16] = {
    {5, 5, 5, 4, 4, 3, 2, 1, 1, 0, -1, -1, -1, -1, -1, -1},
    {3, 3, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {5, 5, 5, 4, 4, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1},
    {3, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
};
// Template index used by VBR quality 0..9 in place of the bitrate index.
constexpr int8_t kVbrTemplateIndex[10] = {12, 12, 11, 11, 10, 9, 8, 7, 6, 5};

void build_lowpass(QuantizerState& q, float a, float b) {
    const double half_pi = std::numbers::pi / 2.0;
    const float al = float(kGranuleLines) * a;
    const float bl = std::max(al, float(kGranuleLines) * b);
    q.lowpass_long_first = std::clamp(static_cast<int>(al), 0, kGranuleLines);
    for (int i = q.lowpass_long_first; i < kGranuleLines; ++i) {
        if (al == bl || static_cast<float>(i) > bl)
            q.lowpass_long[i] = 0.0f;
        else
            q.lowpass_long[i] = static_cast<float>(std::cos((i - al) * half_pi / (bl - al)));
    }
    const int as = static_cast<int>(192.0f * a);
    const int bs = std::max(as, static_cast<int>(192.0f * b));
    q.lowpass_short_first = std::clamp(as, 0, 192);
    for (int j = q.lowpass_short_first; j < 192; ++j) {
        if (as == bs || j > bs)
            q.lowpass_short[j] = 0.0f;
        else
            q.lowpass_short[j] = static_cast<float>(std::cos((j - as) * half_pi / (bs - as)));
    }
}

void apply_lowpass(const QuantizerState& q, float* x, int block_type) {
    if (block_type == SHORT) {
        for (int j = q.lowpass_short_first; j < 192; ++j)
            for (int w = 0; w < 3; ++w) x[3 * j + w] *= q.lowpass_short[j];
    } else {
        for (int i = q.lowpass_long_first; i < kGranuleLines; ++i) x[i] *= q.lowpass_long[i];
    }
}

// The cutoff template: by the VBR quality, the average bitrate's own, or
// the frame's bitrate.
int cutoff_template_index(const EncoderSettings& st, int bitrate_index) {
    if (st.abr_kbps > 0) return std::clamp(st.abr_cutoff_index, 0, 15);
    if (st.vbr) return kVbrTemplateIndex[std::clamp(st.vbr_quality, 0, 9)];
    return std::clamp(bitrate_index, 0, 15);
}

}  // namespace

int lowpass_frequency(const EncoderSettings& st, const StreamParams& sp, int bitrate_index) {
    if (st.lowpass_start > 0.0f) {
        const float stop = std::max(st.lowpass_start, st.lowpass_stop);
        return stop >= 1.0f ? 0 : static_cast<int>(stop * 0.5f * float(sp.output_rate));
    }
    if (st.lowpass == 0) return 0;
    const int kind = (sp.version == 1 ? 0 : 2) + (sp.mode == MODE_MONO ? 1 : 0);
    const int n = cutoff_template_index(st, bitrate_index);
    const int v = kCutoffTemplate[kind][n];
    if (v < 0) return 0;
    const BandTable& bt = select_band_table(sp.version, sp.sfreq_index);
    return static_cast<int>(int64_t(bt.l[21 - v]) * sp.output_rate / 1152);
}

FrameFlags prepare_frame_spectrum(QuantizerState& q, const QuantizerConfig& cfg,
                                  float xr[2][2][kGranuleLines], SideInfo& side,
                                  const PsyRatio (*ratio)[2], float* ms_ratio) {
    const EncoderSettings& st = cfg.settings;
    const StreamParams& sp = cfg.params;
    if (q.first_frame) {
        side.main_data_begin = 0;
        q.noise.bands = &select_band_table(sp.version, sp.sfreq_index);
        compute_band_thresholds(q.noise, sp.version, sp.sfreq_index);
        if (st.lowpass_start > 0.0f) build_lowpass(q, st.lowpass_start, st.lowpass_stop);
        q.first_frame = 0;
    }

    const BandTable& bt = *q.noise.bands;
    if (st.lowpass_start > 0.0f) {
        for (int g = 0; g < sp.granules; ++g)
            for (int c = 0; c < sp.channels; ++c)
                apply_lowpass(q, xr[g][c], side.gr[g][c].block_type);
    } else if (st.lowpass != 0) {
        const int kind = (sp.version == 1 ? 0 : 2) + (sp.mode == MODE_MONO ? 1 : 0);
        const int n = cutoff_template_index(st, side.bitrate_index);
        const int v = kCutoffTemplate[kind][n];
        // -hq moves an MPEG-1 cut up to kHqLowpassHz when that is below the top.
        const int hq_cut =
            st.high_quality && sp.granules == 2 && sp.output_rate > 0
                ? static_cast<int>(kHqLowpassHz * 1152.0f / static_cast<float>(sp.output_rate))
                : kGranuleLines;
        if (v >= 0 && hq_cut < kGranuleLines) {
            for (int g = 0; g < sp.granules; ++g) {
                const int start = side.gr[g][0].block_type == SHORT ? 3 * (hq_cut / 3) : hq_cut;
                for (int c = 0; c < sp.channels; ++c)
                    std::fill(xr[g][c] + start, xr[g][c] + kGranuleLines, 0.0f);
            }
        } else if (v >= 0) {
            for (int g = 0; g < sp.granules; ++g) {
                const int start =
                    side.gr[g][0].block_type == SHORT ? 3 * bt.s[12 - v] : bt.l[21 - v];
                for (int c = 0; c < sp.channels; ++c)
                    std::fill(xr[g][c] + start, xr[g][c] + kGranuleLines, 0.0f);
            }
        }
    }

    // The -hq stereo decision sees the spectrum as it will be coded.
    if (st.high_quality && ratio && ms_ratio && sp.channels == 2 && sp.mode == MODE_JOINT &&
        !st.ms_forced && !st.psycho_off) {
        const float analysed[2] = {ms_ratio[0], ms_ratio[1]};
        side.mode_extension =
            hq_choose_mid_side(xr, ratio, side, sp.granules, bt, q.noise, ms_ratio) ? 2 : 0;
        // Constant bitrate at the MPEG-1 rates, where the analysis measures the
        // side's share, splits the bits by that share as the default mode does:
        // the entropy share gave the side of reverberant and wide mixes too many
        // (orchestra at 48 kHz, -b 192: -1.81 to -0.48). VBR budgets each channel
        // from the entropy share, which scores better there.
        if (side.mode_extension == 2 && !st.vbr && sp.version == 1)
            for (int g = 0; g < sp.granules; ++g) ms_ratio[g] = std::min(analysed[g], 0.5f);
    }

    FrameFlags f;
    if (side.mode_extension == 2 && sp.channels == 2) {
        f.use_pair_search = f.use_side_reduction = f.convert_to_mid_side = 1;
    }
    if (st.ms_forced && sp.channels == 2) {
        f.use_pair_search = 0;
        f.use_side_reduction = 1;
        f.convert_to_mid_side = 0;
    }
    q.flags = f;

    for (int g = 0; g < sp.granules; ++g) {
        for (int c = 0; c < sp.channels; ++c) {
            GranuleInfo& gi = side.gr[g][c];
            const bool short_block = gi.block_type == SHORT;
            gi.long_band_count = short_block ? 0 : 21;
            gi.short_band_first = short_block ? 0 : 12;
        }
    }
    return f;
}

}  // namespace vantrel
