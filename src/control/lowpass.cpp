#include "control/lowpass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "base/report.h"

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

// The cutoff template: by the VBR quality, the average bitrate's own, or
// the frame's bitrate.
int cutoff_template_index(const EncoderSettings& st, int bitrate_index) {
    if (st.abr_kbps > 0) return std::clamp(st.abr_cutoff_index, 0, 15);
    if (st.vbr) return kVbrTemplateIndex[std::clamp(st.vbr_quality, 0, 9)];
    return std::clamp(bitrate_index, 0, 15);
}

// A cosine fade from a to b (fractions of the Nyquist frequency), on the
// long blocks' 576 lines and on the 192 of each short window.
void build_fade(Lowpass& lp, float a, float b) {
    const double half_pi = std::numbers::pi / 2.0;
    const float al = float(kGranuleLines) * a;
    const float bl = std::max(al, float(kGranuleLines) * b);
    lp.long_first = std::clamp(static_cast<int>(al), 0, kGranuleLines);
    for (int i = lp.long_first; i < kGranuleLines; ++i) {
        if (al == bl || static_cast<float>(i) > bl)
            lp.long_gain[i] = 0.0f;
        else
            lp.long_gain[i] = static_cast<float>(std::cos((i - al) * half_pi / (bl - al)));
    }
    const int as = static_cast<int>(192.0f * a);
    const int bs = std::max(as, static_cast<int>(192.0f * b));
    lp.short_first = std::clamp(as, 0, 192);
    for (int j = lp.short_first; j < 192; ++j) {
        if (as == bs || j > bs)
            lp.short_gain[j] = 0.0f;
        else
            lp.short_gain[j] = static_cast<float>(std::cos((j - as) * half_pi / (bs - as)));
    }
}

}  // namespace

void set_lowpass_edge(EncoderSettings& s, int edge_hz, int output_rate, float fade) {
    const float stop = float(edge_hz) / (float(output_rate) * 0.5f);
    s.lowpass = 0;
    s.lowpass_stop = stop;
    s.lowpass_start = stop * fade;
}

namespace {

// -hq low-passes at the low constant bitrates, by channels, bitrate per
// channel and output rate, chosen by listening-model measurements
// (bench/CORPUS.md): wider than the default's, the band above its top
// scoring better coded coarsely than not at all.
struct HqLowpass {
    int32_t channels;
    int32_t kbps_per_channel;
    int32_t max_output_rate;
    int32_t min_output_rate;
    int32_t min_input_rate;
    int32_t lowpass_hz;  // upper band edge; 0 keeps the whole band
    float fade;          // share of the band edge the fade-out starts at
};
// Two channels at 64 kbit/s and 22.05 or 24 kHz: 9.5 kHz in place of the
// default's fade from 0.55 to 0.7 of the band (6.6-8.4 kHz at 24 kHz, where
// a sweep lost 8 dB at 7 kHz); at 16 kHz the whole band, as the other
// encoder keeps it (music -2.73 to -1.88).
// Music resampled to 24 kHz for 64 kbit/s keeps 11 kHz, as at 32 kHz: 9.5
// kHz scored 0.1 lower there.
// Two channels at 128 kbit/s and 32 to 48 kHz keep the whole band in place
// of the 17.5 kHz cut: sweeps lost 0.25 to it, music nothing to the top's
// coarse coding (+0.02 on average over two corpora).
constexpr HqLowpass kHqLowpasses[] = {
    {2, 32, 32000, 32000, 0, 11000, 0.85f}, {2, 32, 24000, 24000, 28000, 11000, 0.85f},
    {2, 32, 24000, 22050, 0, 9500, 0.9f},   {2, 32, 16000, 16000, 0, 0, 0.0f},
    {1, 32, 24000, 16000, 0, 7800, 0.9f},   {2, 64, 48000, 32000, 32000, 0, 0.0f},
};

// True when the -hq table sets the low-pass.
bool hq_lowpass(EncoderSettings& s, int channels) {
    for (const HqLowpass& h : kHqLowpasses) {
        if (h.channels != channels || h.kbps_per_channel != s.bitrate_kbps / channels ||
            s.output_rate > h.max_output_rate || s.output_rate < h.min_output_rate ||
            s.input_rate < h.min_input_rate)
            continue;
        if (h.lowpass_hz == 0) {
            s.lowpass = 0;
            s.lowpass_start = s.lowpass_stop = 0.0f;
        } else {
            set_lowpass_edge(s, h.lowpass_hz, s.output_rate, h.fade);
        }
        return true;
    }
    return false;
}

// The low-pass when the caller set none. An average bitrate takes the
// constant bitrate's rules at its mean.
void automatic_lowpass(EncoderSettings& s, int channels) {
    const bool quality_vbr = s.vbr && s.abr_kbps == 0;
    const int kbps = s.abr_kbps > 0 ? s.abr_kbps : s.bitrate_kbps;
    // -hq VBR keeps the whole band: the qualities' cut costs the top octave's
    // detail for a few kbit/s.
    if (quality_vbr && s.high_quality) {
        s.lowpass_start = s.lowpass_stop = 0.0f;
        s.lowpass = 0;
        return;
    }
    if (quality_vbr) {
        // The quality picks the cutoff template (none for the best ones), so
        // a low minimum bitrate never band-limits the stream.
        s.lowpass_start = s.lowpass_stop = 0.0f;
        s.lowpass = 1;
        return;
    }
    const int p = kbps / channels;
    if (p <= 32) {
        s.lowpass = 0;
        const float r = float(s.output_rate) * float(channels) * 16.0f / (float(kbps) * 1000.0f);
        if (r > 15.5f) {
            s.lowpass_start = 0.35f;
            s.lowpass_stop = 0.5f;
        } else if (r > 14.0f) {
            s.lowpass_start = 0.4f;
            s.lowpass_stop = 0.55f;
        } else {
            s.lowpass_start = 0.55f;
            s.lowpass_stop = 0.7f;
        }
    } else {
        s.lowpass = p <= 64 ? 1 : 0;
    }
}

}  // namespace

void default_lowpass(EncoderSettings& s, int channels, bool caller_set) {
    const bool hq_cut = s.high_quality && !s.vbr && !caller_set && hq_lowpass(s, channels);
    if (!hq_cut && s.lowpass == -1 && s.lowpass_start < 0.0f && s.lowpass_stop < 0.0f)
        automatic_lowpass(s, channels);
}

void report_lowpass(const Reporter& report, const Lowpass& lp) {
    if (!report.debug) return;
    if (lp.shape == LOWPASS_NONE || lp.fade_hz == 0)
        report.sayf(VANTREL_MSG_DEBUG, "low-pass: none\n");
    else if (lp.shape == LOWPASS_CUT)
        report.sayf(VANTREL_MSG_DEBUG, "low-pass: cut at %d Hz\n", lp.edge_hz);
    else if (lp.edge_hz == 0)
        report.sayf(VANTREL_MSG_DEBUG,
                    "low-pass: fade from %d Hz to the top of the band, half power at %d Hz\n",
                    lp.fade_hz, lp.cutoff_hz);
    else
        report.sayf(VANTREL_MSG_DEBUG, "low-pass: fade from %d Hz to %d Hz, half power at %d Hz\n",
                    lp.fade_hz, lp.edge_hz, lp.cutoff_hz);
}

Lowpass derive_lowpass(const EncoderSettings& st, const StreamParams& sp, int bitrate_index) {
    Lowpass lp;
    const int rate = sp.output_rate;
    if (st.lowpass_start > 0.0f) {
        lp.shape = LOWPASS_FADE;
        build_fade(lp, st.lowpass_start, st.lowpass_stop);
        // Fractions of the Nyquist frequency: the cosine's square is at half
        // power midway.
        const float start = st.lowpass_start;
        const float stop = std::max(start, st.lowpass_stop);
        const float half = 0.5f * (start + stop);
        auto hz = [rate](float f) {
            return f >= 1.0f ? 0 : static_cast<int>(f * 0.5f * float(rate));
        };
        lp.fade_hz = hz(start);
        lp.cutoff_hz = hz(half);
        lp.edge_hz = hz(stop);
        return lp;
    }
    if (st.lowpass == 0) return lp;
    const int kind = (sp.version == 1 ? 0 : 2) + (sp.mode == MODE_MONO ? 1 : 0);
    const int v = kCutoffTemplate[kind][cutoff_template_index(st, bitrate_index)];
    if (v < 0) return lp;
    const BandTable& bt = select_band_table(sp.version, sp.sfreq_index);
    lp.shape = LOWPASS_CUT;
    lp.long_first = bt.l[21 - v];
    lp.short_first = bt.s[12 - v];
    const int hq_cut = st.high_quality && sp.granules == 2 && rate > 0
                           ? static_cast<int>(kHqLowpassHz * 1152.0f / static_cast<float>(rate))
                           : kGranuleLines;
    if (hq_cut < kGranuleLines) {
        lp.long_first = hq_cut;
        lp.short_first = hq_cut / 3;
    }
    lp.edge_hz = lp.cutoff_hz = lp.fade_hz = static_cast<int>(int64_t(lp.long_first) * rate / 1152);
    return lp;
}

}  // namespace vantrel
