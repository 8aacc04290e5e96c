#include "control/replaygain.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "input/libraries.h"

namespace vantrel {

namespace {

// The header frame's 9-bit field in tenths of a dB.
constexpr double kMaxGainDb = 51.1;

// 51.1 dB is 511 tenths, the largest number nine bits hold. The tag text and the header field
// share this limit, so a gain of 60 dB reads 51.1 in both.
double clamped_gain(double gain_db) {
    return std::clamp(gain_db, -kMaxGainDb, kMaxGainDb);
}

// Ignores case, unlike set_user_text and remove_user_text, which match the exact spelling.
bool is_replaygain_name(const std::string& name) {
    for (const char* n : {kTrackGainName, kTrackPeakName, kAlbumGainName, kAlbumPeakName})
        if (strcasecmp(name.c_str(), n) == 0) return true;
    return false;
}

void set_user_text(TagSet& t, const char* name, const std::string& value) {
    for (auto& [description, text] : t.user_text) {
        if (description == name) {
            text = value;
            return;
        }
    }
    t.user_text.emplace_back(name, value);
}

void remove_user_text(TagSet& t, const char* name) {
    t.user_text.erase(std::remove_if(t.user_text.begin(), t.user_text.end(),
                                     [name](const auto& f) { return f.first == name; }),
                      t.user_text.end());
}

}  // namespace

std::string replaygain_gain_text(double gain_db) {
    char text[32];
    // No "-0.00": a gain that rounds to zero is written as 0.
    double g = std::round(clamped_gain(gain_db) * 100.0) / 100.0;
    // A gain of -0.004 rounds to -0.0, which compares equal to 0.0 and is replaced by the positive
    // zero, giving "0.00 dB".
    if (g == 0.0) g = 0.0;
    std::snprintf(text, sizeof text, "%.2f dB", g);
    return text;
}

std::string replaygain_peak_text(double peak) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", std::clamp(peak, 0.0, 1.0));
    return text;
}

int begin_replaygain(Encoder& e) {
    const EncoderSettings& s = e.settings;
    // The meter's library is opened at first use: a system without it gets
    // told so, not an out-of-memory report.
    if (std::string why; ebur128_library(&why) == nullptr) {
        e.report.sayf(VANTREL_MSG_ERROR, "ReplayGain needs libebur128, and %s\n", why.c_str());
        return ST_BAD_PARAM;
    }
    // Takes the coded channels and the output rate, so the stream parameters must be derived
    // before this call.
    if (!loudness_begin(e.loudness, e.params.channels, e.params.output_rate)) return ST_NO_MEMORY;
    e.track_loudness = LoudnessResult{};
    e.album_loudness = s.replaygain_album ? album_result(*s.replaygain_album) : LoudnessResult{};
    // The measured values replace any the caller or the input gave.
    TagSet& t = e.stream_tags;
    // Clears every spelling first; a frame named in lower case would otherwise stay beside the one
    // added below.
    t.user_text.erase(std::remove_if(t.user_text.begin(), t.user_text.end(),
                                     [](const auto& f) { return is_replaygain_name(f.first); }),
                      t.user_text.end());
    // "-51.10 dB" takes 9 characters and "1.000000" takes 8; clamping keeps a measured text from
    // being longer.
    set_user_text(t, kTrackGainName, replaygain_gain_text(-kMaxGainDb));
    set_user_text(t, kTrackPeakName, replaygain_peak_text(1.0));
    if (e.album_loudness.measured) {
        set_user_text(t, kAlbumGainName, replaygain_gain_text(e.album_loudness.gain_db));
        set_user_text(t, kAlbumPeakName, replaygain_peak_text(e.album_loudness.peak));
    }
    return ST_OK;
}

void replaygain_measure_frame(Encoder& e, const int16_t* pcm) {
    loudness_add_read(e.loudness, e.input, pcm, e.params.frame_samples);
}

void end_replaygain(Encoder& e) {
    // Without a meter state there is nothing to evaluate, and the track's result stays as it was.
    if (!e.settings.replaygain || !e.loudness.state) return;
    e.track_loudness = loudness_result(e.loudness);
    if (!e.track_loudness.measured)
        e.report.say(VANTREL_MSG_WARNING,
                     "Warning: no ReplayGain, the audio has nothing above the loudness gates\n");
}

void replaygain_tag_values(const Encoder& e, TagSet& t) {
    if (!e.settings.replaygain) return;
    const LoudnessResult& r = e.track_loudness;
    if (r.measured) {
        set_user_text(t, kTrackGainName, replaygain_gain_text(r.gain_db));
        set_user_text(t, kTrackPeakName, replaygain_peak_text(r.peak));
    } else {
        remove_user_text(t, kTrackGainName);
        remove_user_text(t, kTrackPeakName);
    }
}

void replaygain_header_fields(const Encoder& e, HeaderFrameFields& f) {
    if (!e.settings.replaygain) return;
    if (e.track_loudness.measured) {
        f.peak = static_cast<float>(std::clamp(e.track_loudness.peak, 0.0, 1.0));
        f.radio_gain = replay_gain_field(kReplayGainRadio, clamped_gain(e.track_loudness.gain_db));
    }
    if (e.album_loudness.measured)
        f.audiophile_gain =
            replay_gain_field(kReplayGainAudiophile, clamped_gain(e.album_loudness.gain_db));
}

LoudnessResult album_result(const VantrelLoudness& album) {
    // Held until the result is computed, because the pointers collected below would dangle if the
    // album's vector grew meanwhile.
    std::lock_guard<std::mutex> guard(album.lock);
    std::vector<const LoudnessMeter*> meters;
    for (const LoudnessMeter& m : album.meters) meters.push_back(&m);
    return loudness_result(meters);
}

}  // namespace vantrel
