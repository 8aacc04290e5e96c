/*
 * Feeds 16-bit PCM to libebur128 meters and turns one or several of them into loudness, gain and
 * peak. loudness_begin must succeed before the add functions have any effect, since a meter
 * without a state is skipped throughout. The count of frames fed lets loudness_add_read tell real
 * samples from padding.
 */
#include "input/loudness.h"

#include <algorithm>
#include <cmath>

#include "input/libraries.h"

namespace vantrel {

namespace {

// libebur128's functions; reached only once a meter has a state.
const Ebur128Library& lib() {
    return *ebur128_library();
}

}  // namespace

void LoudnessMeterDeleter::operator()(ebur128_state* s) const {
    lib().ebur128_destroy(&s);
}

bool loudness_begin(LoudnessMeter& m, int channels, int rate) {
    // Drops an earlier state and count first, so the meter is not measuring if a check below
    // fails.
    m = LoudnessMeter{};
    if ((channels != 1 && channels != 2) || rate <= 0) return false;
    if (!ebur128_library()) return false;
    // The histogram keeps the meter's size fixed however long the stream.
    ebur128_state* s =
        lib().ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                           EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_HISTOGRAM);
    if (s == nullptr) return false;
    m.state.reset(s);
    m.channels = channels;
    return true;
}

void loudness_add(LoudnessMeter& m, const int16_t* pcm, size_t frames) {
    if (!m.state || frames == 0) return;
    lib().ebur128_add_frames_short(m.state.get(), pcm, frames);
    m.frames_fed += static_cast<int64_t>(frames);
}

void loudness_add_read(LoudnessMeter& m, const PcmInput& in, const int16_t* pcm,
                       int frame_samples) {
    if (!m.state) return;
    const int64_t read = pcm_input_output_samples(in);
    // With 2304 frames fed, 2500 read and frames of 1152, n is 196; the other 956 are padding.
    // Each frame must be added in turn, or the difference no longer describes this one.
    const int64_t n = std::clamp<int64_t>(read - m.frames_fed, 0, frame_samples);
    loudness_add(m, pcm, static_cast<size_t>(n));
}

namespace {

double peak_of(const LoudnessMeter& m) {
    double peak = 0.0;
    for (int c = 0; c < m.channels; ++c) {
        double p = 0.0;
        if (lib().ebur128_sample_peak(m.state.get(), static_cast<unsigned>(c), &p) ==
            EBUR128_SUCCESS)
            peak = std::max(peak, p);
    }
    return peak;
}

}  // namespace

LoudnessResult loudness_result(const std::vector<const LoudnessMeter*>& meters) {
    LoudnessResult r;
    std::vector<ebur128_state*> states;
    for (const LoudnessMeter* m : meters) {
        if (m == nullptr || !m->state) continue;
        states.push_back(m->state.get());
        r.peak = std::max(r.peak, peak_of(*m));
    }
    if (states.empty()) return r;
    double lufs = 0.0;
    // Silence yields minus infinity, which is rejected here; the peak gathered above is still
    // returned.
    if (lib().ebur128_loudness_global_multiple(states.data(), states.size(), &lufs) !=
            EBUR128_SUCCESS ||
        !std::isfinite(lufs))
        return r;
    r.measured = true;
    r.lufs = lufs;
    // A stream at -23 LUFS gets +5 dB, one at -10 LUFS gets -8 dB.
    r.gain_db = kReplayGainReferenceLufs - lufs;
    return r;
}

LoudnessResult loudness_result(const LoudnessMeter& m) {
    return loudness_result(std::vector<const LoudnessMeter*>{&m});
}

}  // namespace vantrel
