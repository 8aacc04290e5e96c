// Encoder start: derives the stream parameters from what the layer above
// learned of the input, begins the stream on the output it chose and
// initializes the later stages in their fixed order. Nothing here opens,
// names or looks at a file.
#include "control/start.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/report.h"
#include "bitstream/bitwriter.h"
#include "bitstream/header_frame.h"
#include "control/finish.h"
#include "control/lowpass.h"
#include "control/push.h"
#include "control/replaygain.h"
#include "control/stages.h"
#include "control/tag_stream.h"
#include "cpu/detect.h"
#include "input/pcm_input.h"
#include "model/granule.h"
#include "quantize/hq.h"

namespace vantrel {

namespace {

constexpr int kWriterCapacity = 16384;
constexpr int kTopBitrateIndex = 14;

// Bitrates in kbit/s by [version][layer - 1][index]; version 0 is MPEG-2.
constexpr int16_t kBitrates[2][3][15] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
};

struct RateEntry {
    int32_t rate;
    int32_t version;
    int32_t index;
};
constexpr RateEntry kRateTable[9] = {{44100, 1, 0}, {48000, 1, 1}, {32000, 1, 2},
                                     {22050, 0, 0}, {24000, 0, 1}, {16000, 0, 2},
                                     {11025, 0, 3}, {12000, 0, 4}, {8000, 0, 5}};

// Sampling rates in kHz by [version][sfreq_index], for the frame sizes.
constexpr float kRateKhz[2][6] = {{22.05f, 24.0f, 16.0f, 11.025f, 12.0f, 8.0f},
                                  {44.1f, 48.0f, 32.0f, 44.1f, 44.1f, 44.1f}};

bool is_mpeg25_rate(int rate) {
    return rate == 8000 || rate == 11025 || rate == 12000;
}

void set_mode(EncoderSettings& s, SideInfo& side, int mode, int ms_forced) {
    s.mode = mode;
    s.ms_forced = ms_forced;
    side.mode_extension = 0;
}

// The output rate when none was set; low bitrates per channel go to 32 kHz
// with forced mid/side and narrower bands.
int automatic_output_rate(EncoderSettings& s, SideInfo& side, int channels) {
    // An input at an MPEG-2.5 rate keeps it where MPEG-2.5 has the bitrate.
    if (is_mpeg25_rate(s.input_rate) &&
        (s.vbr ||
         (s.bitrate_kbps > 0 && s.bitrate_kbps <= kLayer3KbpsMpeg2[kMpeg25TopBitrateIndex])))
        return s.input_rate;
    if (s.vbr && s.high_quality && s.abr_kbps == 0) {
        const int rate = hq_vbr_level(s.vbr_quality).output_rate;
        return s.input_rate >= 28000 && rate > 0 && rate < s.input_rate ? rate : s.input_rate;
    }
    if (s.vbr) {
        if (s.vbr_quality >= 7) return s.input_rate < 28000 ? 16000 : 32000;
        return s.input_rate;
    }
    int p = s.bitrate_kbps <= 0 ? 128 : s.bitrate_kbps;
    if (channels == 2) p /= 2;
    if (s.input_rate < 28000) return p <= 16 ? 16000 : s.input_rate;
    if (p > 56) return s.input_rate;
    if (s.mode == -1) {
        // -hq codes two channels at 64 kbit/s as an MPEG-2 stream at 24 kHz:
        // twice the granules' bits per line of a 32 kHz frame, for a band
        // that still reaches 11 kHz (bench/CORPUS.md: +0.07 and +0.17 mean
        // ODG over the two corpora, no item more than 0.2 lower).
        if (s.high_quality && channels == 2 && p == 32) {
            set_mode(s, side, MODE_JOINT, 1);
            return 24000;
        }
        // Above that -hq keeps left/right open: it codes each frame both ways
        // and keeps the better (control/stereo_trial.h), which takes the
        // analysis; without it mid/side stays forced.
        const bool by_trial = s.high_quality && !s.psycho_off && channels == 2 && p > 32;
        set_mode(s, side, MODE_JOINT, by_trial ? 0 : 1);
        s.ms_by_trial = by_trial ? 1 : 0;
        if (p <= 32) {
            if (s.lowpass_start >= 0.0f || s.lowpass_stop >= 0.0f) {
                s.lowpass = 1;
            } else if (s.high_quality && s.lowpass == 0) {
                // -hq takes "-lpf off" at its word here too: the whole band.
            } else {
                s.lowpass = 0;
                s.lowpass_start = 0.4f;
                s.lowpass_stop = 0.5f;
            }
        } else if (s.lowpass_start < 0.0f && s.lowpass_stop < 0.0f && s.lowpass == -1) {
            s.lowpass = 0;
            s.lowpass_start = 0.63f;
            s.lowpass_stop = 0.7f;
        }
    }
    return 32000;
}

// Bitrates below the lowest of MPEG-1 (8 to 24 kbit/s at 32 kHz and above)
// are served by an MPEG-2 stream: by the channels and the bitrate of each,
// the output rate and the low-pass that scored best in listening-model
// measurements (bench/RATES.md); two channels stayed joint stereo,
// which scored above a downmix at every one of these bitrates.
struct LowBitrateChoice {
    int32_t channels;
    int32_t max_kbps_per_channel;
    int32_t output_rate;
    int32_t lowpass_hz;  // upper band edge; the band fades out over the last 15%
};
constexpr LowBitrateChoice kLowBitrateChoices[] = {
    {1, 8, 16000, 5500}, {1, 16, 16000, 5500}, {1, 24, 16000, 5500},
    {2, 4, 16000, 4500}, {2, 8, 22050, 4500},  {2, 12, 24000, 5500},
};

const LowBitrateChoice& low_bitrate_choice(int channels, int kbps_per_channel) {
    const LowBitrateChoice* last = nullptr;
    for (const LowBitrateChoice& c : kLowBitrateChoices) {
        if (c.channels != channels) continue;
        if (kbps_per_channel <= c.max_kbps_per_channel) return c;
        last = &c;
    }
    return *last;
}

int lowest_kbps(int version) {
    return kBitrates[version ? 1 : 0][2][1];
}

int highest_kbps(int version, int sfreq_index = 0) {
    if (is_mpeg25(version, sfreq_index)) return kLayer3KbpsMpeg2[kMpeg25TopBitrateIndex];
    return kBitrates[version ? 1 : 0][2][kTopBitrateIndex];
}

// One more clause of the start report's line of choices.
__attribute__((format(printf, 2, 3))) void add_choice(StartResults& r, const char* format, ...) {
    size_t n = std::strlen(r.rate_choice);
    if (n > 0 && n + 2 < sizeof r.rate_choice) {
        std::memcpy(r.rate_choice + n, "; ", 3);
        n += 2;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(r.rate_choice + n, sizeof r.rate_choice - n, format, args);
    va_end(args);
}

// Says why the output rate is not the input's when the settings did not
// name it: the bitrate or quality rules chose it, or the rate named (or the
// input's) is none of MPEG's and the nearest was taken.
void note_rate_choice(const EncoderSettings& s, StartResults& r, int asked_rate, int rule_rate) {
    const double out_khz = s.output_rate * 0.001;
    if (asked_rate != -1) {
        if (s.output_rate != asked_rate)
            add_choice(r, "-d %g: %g kHz, the nearest MPEG rate", asked_rate * 0.001, out_khz);
        return;
    }
    if (rule_rate != s.input_rate) {
        if (s.vbr && s.abr_kbps == 0)
            add_choice(r, "-v %d: resampled to %g kHz", s.vbr_quality, out_khz);
        else if (s.vbr)
            add_choice(r, "-abr %d: resampled to %g kHz", s.abr_kbps, out_khz);
        else
            add_choice(r, "-b %d: resampled to %g kHz", s.bitrate_kbps, out_khz);
        return;
    }
    if (s.output_rate != s.input_rate)
        add_choice(r, "%g kHz is no MPEG rate: resampled to %g kHz, the nearest",
                   s.input_rate * 0.001, out_khz);
}

// What the settings held before the rate rules wrote defaults into them.
struct UserChoices {
    int mode;
    int lowpass_flag;
    bool lowpass;  // any low-pass setting of the caller's own
};

// A constant bitrate below the lowest of MPEG-1: the rules' defaults for
// 32 kHz are undone and the low-bitrate table picks an MPEG-2 stream, its
// channel mode and its low-pass. Returns the output rate and writes the
// start report's line.
int serve_low_bitrate(Encoder& enc, const UserChoices& user, int channels) {
    EncoderSettings& s = enc.settings;
    StartResults& r = enc.start;
    const int kbps = s.bitrate_kbps;
    if (user.mode == -1) {
        s.mode = -1;
        s.ms_forced = 0;
        s.ms_by_trial = 0;
    }
    const LowBitrateChoice& choice = low_bitrate_choice(channels, kbps / channels);
    s.lowpass = user.lowpass_flag;
    if (!user.lowpass) set_lowpass_edge(s, choice.lowpass_hz, choice.output_rate, 0.85f);
    std::snprintf(r.rate_choice, sizeof r.rate_choice, "-b %d: resampled to %g kHz %s", kbps,
                  choice.output_rate * 0.001, channels == 1 ? "mono" : "stereo");
    if (!user.lowpass) {
        const size_t n = std::strlen(r.rate_choice);
        std::snprintf(r.rate_choice + n, sizeof r.rate_choice - n, ", low-pass %g kHz",
                      choice.lowpass_hz * 0.001);
    }
    return choice.output_rate;
}

// The frames of the whole stream, the flush after the input
// included; 0 when the input length is unknown. A caller's byte budget
// shortens a file input.
// Samples per channel at the output rate, -1 when the length is unknown.
int64_t estimate_samples(const InputFacts& in, const PcmInput& input) {
    int64_t bytes = in.byte_count;
    if (bytes < 0) return -1;
    if (input.kind != InputKind::caller && input.budget != kUnlimited)
        bytes = std::min(bytes, input.budget);
    const int64_t samples = bytes / std::max(1, in.bits / 8);
    const int64_t channels = in.channels == 1 ? 1 : 2;
    const int64_t input_frames = (samples + channels - 1) / channels;
    return resampled_length(input.rs, input_frames);
}

int64_t estimate_frames(const InputFacts& in, const PcmInput& input, int frame_samples) {
    return frames_for_samples(estimate_samples(in, input), frame_samples);
}

int vbr_max_for_quality(int q) {
    if (q <= 0) return 14;
    if (q <= 4) return 13;
    if (q <= 7) return 12;
    return 9;
}

// The VBR range as indexes of the stream's own table: a -vb range given in
// kbit/s, else from `min_index` up to the quality's maximum (the table's top
// for an average bitrate, which needs room on both sides of its mean).
int vbr_range(EncoderSettings& s, const Reporter& report, int version, int min_index) {
    if (s.vbr_min_kbps >= 0 && s.vbr_max_kbps >= 0) {
        const int lo = bitrate_index_of(3, s.vbr_min_kbps, version, &report);
        if (lo < 0) return ST_BAD_BITRATE;
        const int hi = bitrate_index_of(3, s.vbr_max_kbps, version, &report);
        if (hi < 0) return ST_BAD_BITRATE;
        s.vbr_min_index = lo;
        s.vbr_max_index = hi;
    } else if (s.vbr_min_index < 0 || s.vbr_max_index < 0) {
        s.vbr_min_index = min_index;
        s.vbr_max_index = s.abr_kbps > 0   ? kTopBitrateIndex
                          : s.high_quality ? hq_vbr_level(s.vbr_quality).max_index[version ? 1 : 0]
                                           : vbr_max_for_quality(s.vbr_quality);
    }
    return ST_OK;
}

// An average bitrate must lie within its range; its low-pass template is
// that of the highest table bitrate not above it.
int check_abr(EncoderSettings& s, const Reporter& report, int version) {
    const int lo = layer3_kbps(s.vbr_min_index, version);
    const int hi = layer3_kbps(s.vbr_max_index, version);
    if (s.abr_kbps < lo || s.abr_kbps > hi) {
        report.sayf(VANTREL_MSG_ERROR,
                    "-abr %d: the mean must lie within the bitrate range, %d to %d kbps\n",
                    s.abr_kbps, lo, hi);
        return ST_BAD_BITRATE;
    }
    s.abr_cutoff_index = 1;
    for (int i = 1; i <= kTopBitrateIndex; ++i)
        if (layer3_kbps(i, version) <= s.abr_kbps) s.abr_cutoff_index = i;
    return ST_OK;
}

}  // namespace

int nearest_output_rate(int rate, bool mpeg25) {
    int best = -1;
    int64_t best_diff = 0;
    for (int r : kOutputRates) {
        if (!mpeg25 && is_mpeg25_rate(r)) continue;
        if (best < 0) {
            best = r;
            best_diff = std::llabs(int64_t(rate) - r);
        }
        const int64_t d = std::llabs(int64_t(rate) - r);
        if (d < best_diff) {
            best = r;
            best_diff = d;
        }
    }
    return best;
}

int sfreq_index_of(int rate, int32_t* version) {
    for (const RateEntry& e : kRateTable) {
        if (e.rate == rate) {
            if (version) *version = e.version;
            return e.index;
        }
    }
    return -1;
}

int bitrate_index_of(int layer, int kbps, int version, const Reporter* report) {
    if (layer >= 1 && layer <= 3) {
        const auto& row = kBitrates[version ? 1 : 0][layer - 1];
        for (int i = 0; i < 15; ++i)
            if (row[i] == kbps) return i;
    }
    if (report != nullptr)
        report->sayf(VANTREL_MSG_ERROR, "BitrateIndex: %d (layer %d) is not a legal bitrate\n",
                     kbps, layer);
    return -1;
}

int layer3_kbps(int index, int version) {
    if (index < 0 || index > 14) return 0;
    return kBitrates[version ? 1 : 0][2][index];
}

void frame_size_tables(const StreamParams& p, FrameSizeTables& out) {
    const int v = p.version ? 1 : 0;
    const float khz = kRateKhz[v][std::clamp(p.sfreq_index, 0, v ? 2 : 5)];
    const int side_bits = v ? (p.channels == 1 ? 136 : 256) : (p.channels == 1 ? 72 : 136);
    const int granules = p.granules > 0 ? p.granules : (v ? 2 : 1);
    for (int i = 0; i < 15; ++i) {
        for (int pad = 0; pad < 2; ++pad) {
            const float bytes_f = float(p.frame_samples) / khz * float(layer3_kbps(i, v)) * 0.125f;
            const int bits = 8 * (int(bytes_f) + pad);
            out.frame_bits[i][pad] = bits;
            out.granule_bits[i][pad] = (bits - 32 - side_bits) / granules;
        }
    }
}

void apply_input_channels(Encoder& enc, const InputFacts& in) {
    EncoderSettings& s = enc.settings;
    enc.start.downmix_to_mono = 0;
    if (in.channels == 1)
        set_mode(s, enc.side, MODE_MONO, 0);
    else if (s.mode == MODE_MONO)
        enc.start.downmix_to_mono = 1;
}

// The highest frequency the stream codes, for the resampler's filter (0: the
// whole band). Only MPEG-1 constant bitrates take it, where it scored better
// (bench/RATES.md): VBR sizes its frames from the band above the cut too (-v 9
// lost 2% of its bitrate and 0.03 of quality), and the MPEG-2 and 2.5 rates
// scored 0.01 lower.
int resampler_band_hz(const EncoderSettings& s, const StreamParams& p) {
    if (s.vbr || p.version != 1 || p.lowpass.shape == LOWPASS_NONE) return 0;
    if (p.lowpass.shape == LOWPASS_FADE) return p.lowpass.edge_hz;
    // A cut's short windows may keep a little more than its long blocks.
    const int64_t short_edge =
        int64_t(p.lowpass.short_first) * p.output_rate / (2 * kShortWindowLines);
    return std::max(p.lowpass.edge_hz, static_cast<int>(short_edge));
}

int derive_stream(Encoder& enc, const InputFacts& in) {
    EncoderSettings& s = enc.settings;
    StartResults& r = enc.start;
    const int c = s.mode == MODE_MONO ? 1 : 2;  // channels to code
    const UserChoices user{s.mode, s.lowpass,
                           s.lowpass != -1 || s.lowpass_start >= 0.0f || s.lowpass_stop >= 0.0f};
    r.rate_choice[0] = '\0';

    if (s.input_rate == -1) s.input_rate = 44100;
    const int asked_rate = s.output_rate;  // -1: automatic
    s.ms_by_trial = 0;
    const int rule_rate = asked_rate == -1 ? automatic_output_rate(s, enc.side, c) : asked_rate;
    // Left to choose, an MPEG-2.5 rate only where that version has the
    // bitrate; an MPEG-2.5 rate asked for takes the bitrate to its highest.
    const bool mpeg25_serves =
        s.vbr || (s.bitrate_kbps > 0 && s.bitrate_kbps <= kLayer3KbpsMpeg2[kMpeg25TopBitrateIndex]);
    s.output_rate = nearest_output_rate(rule_rate, asked_rate != -1 || mpeg25_serves);
    note_rate_choice(s, r, asked_rate, rule_rate);
    int32_t version = 0;
    if (sfreq_index_of(s.output_rate, &version) < 0) return ST_BAD_RATE;
    if (!s.vbr && s.bitrate_kbps > 0 && version == 1 && s.bitrate_kbps < lowest_kbps(1)) {
        s.output_rate = serve_low_bitrate(enc, user, c);
    }
    // A rate of 0 or less would never advance the resampler.
    if (!resampler_init(enc.input.rs, s.input_rate, s.output_rate, in.channels == 1 ? 1 : 2))
        return ST_BAD_RATE;

    const int sfreq = sfreq_index_of(s.output_rate, &version);
    if (sfreq < 0) return ST_BAD_RATE;
    const int frame_samples = version ? 1152 : kGranuleLines;

    if (s.mode == -1) set_mode(s, enc.side, MODE_JOINT, 0);
    r.total_frames = estimate_frames(in, enc.input, frame_samples);

    // Without a bitrate, VBR still starts from 128 kbit/s as its base but
    // may fall to the version's lowest bitrate.
    const bool bitrate_given = s.bitrate_kbps > 0;
    if (!bitrate_given) s.bitrate_kbps = 128;
    const bool mpeg25 = is_mpeg25(version, sfreq);
    const int top_kbps = highest_kbps(version, sfreq);
    if (s.bitrate_kbps > top_kbps && (bitrate_given || s.vbr || mpeg25)) {
        if (bitrate_given)
            add_choice(r, "-b %d: %d kbps, the highest at %g kHz", s.bitrate_kbps, top_kbps,
                       s.output_rate * 0.001);
        else if (!s.vbr)
            add_choice(r, "%d kbps, the highest at %g kHz", top_kbps, s.output_rate * 0.001);
        s.bitrate_kbps = top_kbps;
    } else if (s.vbr && s.bitrate_kbps < lowest_kbps(version)) {
        s.bitrate_kbps = lowest_kbps(version);
    }
    const int index = bitrate_index_of(3, s.bitrate_kbps, version, &enc.report);
    if (index < 0) return ST_BAD_BITRATE;
    enc.side.bitrate_index = index;

    // -hq keeps joint stereo: it chooses mid/side frame by frame.
    if (s.bitrate_kbps >= 192 && s.mode != MODE_MONO && s.mode != MODE_DUAL && !s.high_quality)
        set_mode(s, enc.side, MODE_STEREO, 0);
    default_lowpass(s, c, user.lowpass);

    if (s.sink) s.riff_type = 0;
    switch (s.riff_type) {
        case 0:
            r.riff_reserved_bytes = 0;
            break;
        case 1:
            r.riff_reserved_bytes = 70;
            break;
        case 2:
            r.riff_reserved_bytes = 20;
            break;
        default:
            return ST_INTERNAL;
    }

    StreamParams& p = enc.params;
    p.channels = s.mode == MODE_MONO ? 1 : 2;
    p.granules = version ? 2 : 1;
    p.version = version;
    p.frame_samples = frame_samples;
    p.sfreq_index = sfreq;
    p.input_rate = s.input_rate;
    p.output_rate = s.output_rate;
    p.bitrate_kbps = s.bitrate_kbps;
    p.private_bit = s.private_bit;
    p.mode = s.mode;
    p.copyright_bit = s.copyright_bit;
    p.original_bit = s.original_bit;
    p.emphasis = s.emphasis;

    if (!version || !s.vbr) r.xing_enabled = 0;
    if (index == kTopBitrateIndex && s.abr_kbps == 0) {
        s.vbr = 0;
        r.xing_enabled = 0;
    } else if (s.vbr) {
        if (const int st = vbr_range(s, enc.report, version, bitrate_given ? index : 1);
            st != ST_OK)
            return st;
        // MPEG-2.5 codes the bitrates up to 64 kbit/s only.
        if (mpeg25) {
            s.vbr_min_index = std::min(s.vbr_min_index, kMpeg25TopBitrateIndex);
            s.vbr_max_index = std::min(s.vbr_max_index, kMpeg25TopBitrateIndex);
        }
        if (s.abr_kbps > 0)
            if (const int st = check_abr(s, enc.report, version); st != ST_OK) return st;
        s.psycho_off = 0;
    }

    p.lowpass = derive_lowpass(s, p, index);
    report_lowpass(enc.report, p.lowpass);
    resampler_set_lowpass(enc.input.rs, resampler_band_hz(s, p));
    pcm_input_set_frame(enc.input, frame_samples, p.channels, r.downmix_to_mono);
    return ST_OK;
}

void clear_stream_records(Encoder& enc) {
    enc.input_tags = InputTags{};
    enc.stream_tags = TagSet{};
    enc.downmix_note.clear();
    enc.loudness = LoudnessMeter{};
}

bool use_caller_input(Encoder& enc) {
    PcmInput& in = enc.input;
    if (enc.push.enabled) {
        push_prepare_start(enc);
        pcm_input_use_push(in, &enc.push.fifo);
        return true;
    }
    push_forget_sink(enc);
    if (!enc.settings.source.callback) return false;
    pcm_input_use_source(in, enc.settings.source.callback, enc.settings.source.user);
    return true;
}

int caller_input_facts(Encoder& enc, InputFacts& facts) {
    EncoderSettings& s = enc.settings;
    PcmInput& in = enc.input;
    if (in.kind == InputKind::push) {
        facts.byte_count = -1;
        facts.bits = 16;
        facts.channels = in.fifo->channels;
        return ST_OK;
    }
    const VantrelSource& d = s.source;
    if ((d.bits != 8 && d.bits != 16) || (d.channels != 1 && d.channels != 2)) return ST_BAD_PARAM;
    facts.byte_count = d.total_bytes >= 0 ? d.total_bytes : -1;
    // Whole samples only: a source cannot be asked for part of one.
    const int width = d.bits / 8;
    in.data_left = in.declared_bytes =
        d.total_bytes >= 0 ? d.total_bytes / width * width : kUnlimited;
    facts.bits = d.bits;
    facts.channels = d.channels;
    s.input_rate = d.rate;
    return ST_OK;
}

int settle_stream(Encoder& enc, const InputFacts& facts) {
    EncoderSettings& s = enc.settings;
    PcmInput& in = enc.input;
    auto close_and_fail = [&](int status) {
        pcm_input_close(in);
        return status;
    };
    // Rates no recording uses (1 Hz would be resampled into a huge stream)
    // are refused before the output is touched; -1 becomes 44100 later.
    if (s.input_rate != -1 && (s.input_rate < kMinInputRate || s.input_rate > kMaxInputRate))
        return close_and_fail(ST_BAD_RATE);
    // A budget taken from the input only repeats the input's own length.
    const bool caller_budget = s.input_bytes >= 0;
    if (s.input_bytes == -2) s.input_bytes = facts.byte_count;
    in.budget = caller_budget ? s.input_bytes : kUnlimited;
    in.bits = facts.bits;
    in.byte_swap = s.byte_swap;
    in.raw_towns = s.raw_towns;
    enc.start.input_8bit = facts.bits == 8 ? 1 : 0;

    // Channels.
    apply_input_channels(enc, facts);

    // Stream parameters. Every check is done before the
    // output is opened, so a refused start leaves an existing file alone.
    if (const int st = derive_stream(enc, facts); st != ST_OK) return close_and_fail(st);
    return ST_OK;
}

int start_encoder(Encoder& enc, const InputFacts& facts, const OutputPlan& out) {
    EncoderSettings& s = enc.settings;
    PcmInput& in = enc.input;
    auto close_and_fail = [&](int status) {
        pcm_input_close(in);
        return status;
    };
    enc.output_plan = out;
    if (const int st = settle_stream(enc, facts); st != ST_OK) return st;
    // Plain streams start with a header frame whatever the bitrate mode;
    // nothing can go back over the start of a non-seekable one.
    if (s.riff_type == 0) enc.start.xing_enabled = 1;
    if (!out.seekable) enc.start.xing_enabled = 0;
    // A constant bitrate whose frame cannot hold even the frame count goes
    // without one: a frame of another bitrate would make it two streams.
    if (enc.start.xing_enabled && s.riff_type == 0 &&
        header_frame_layout(header_frame_fields(enc)).length == 0)
        enc.start.xing_enabled = 0;
    enc.start.expected_samples = estimate_samples(facts, in);
    if (s.riff_type != 0 && tags_requested(s)) {
        enc.report.say(VANTREL_MSG_ERROR, "ID3 tags cannot go into a RIFF wrapped output\n");
        return close_and_fail(ST_BAD_PARAM);
    }
    enc.stream_tags = stream_tag_set(s, enc.input_tags);
    // ReplayGain is known only at the end: the tag and the header frame are
    // rewritten then, which only a file can take.
    if (s.replaygain) {
        if (s.sink || !out.seekable || s.riff_type != 0) {
            enc.report.say(VANTREL_MSG_ERROR,
                           "ReplayGain needs an output file that can be rewritten when the "
                           "stream is complete (not a pipe, standard output, a sink or RIFF)\n");
            return close_and_fail(ST_BAD_PARAM);
        }
        if (const int st = begin_replaygain(enc); st != ST_OK) return close_and_fail(st);
    }

    // The operating system must save the SSE state. The SSE mode is
    // the encoder's from here on, for every later call too.
    if (s.features & CPU_SSE) {
        s.features = sse_os_check(s.features, enc.report);
        if (s.features & CPU_SSE) {
            enc.mxcsr = kEncoderMxcsr;
            write_mxcsr(enc.mxcsr);
        }
    }

    // The output, opened last by the layer that chose it.
    if (!s.sink) {
        const int st = out.open != nullptr ? out.open(enc, out.open_user) : ST_OPEN_OUTPUT;
        if (st != ST_OK) {
            pcm_input_release(in);
            return st;
        }
    }
    // From here a failure (a status or a fault thrown by a stage) leaves no
    // output behind.
    auto drop_output = [&] {
        enc.writer = BitWriter{};
        discard_output(enc);
        pcm_input_close(in);
    };
    const bool opened = s.sink
                            ? bitwriter_open_sink(enc.writer, s.sink, s.sink_user, kWriterCapacity)
                            : bitwriter_open_file(enc.writer, enc.output, kWriterCapacity);
    if (!opened) {
        enc.report.sayf(VANTREL_MSG_ERROR, "malloc err [%d]byte.\n",
                        static_cast<int>(bitwriter_buffer_bytes(kWriterCapacity)));
        drop_output();
        return ST_NO_MEMORY;
    }
    try {
        // Room for the container header, filled in at the end.
        for (int i = 0; i < enc.start.riff_reserved_bytes; ++i) putbits(enc.writer, 0, 8);

        // The ID3v2 tag and the placeholder of the header frame.
        if (const int st = begin_stream_headers(enc); st != ST_OK) {
            drop_output();
            return st;
        }

        // The later stages, in the order their tables depend on each other.
        enc.start.driver_first_frame = 1;
        frame_size_tables(enc.params, enc.start.sizes);
        init_stages(enc);
    } catch (...) {
        drop_output();
        throw;
    }
    enc.started = true;
    if (enc.push.enabled) push_started(enc);
    return ST_OK;
}

}  // namespace vantrel
