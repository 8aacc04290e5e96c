// The stream's low-pass: the rules that choose one when the caller set none,
// and the one record every later stage reads, derived once at start.
#pragma once

#include "base/report.h"
#include "model/lowpass.h"
#include "model/settings.h"
#include "model/stream_params.h"

namespace vantrel {

// -hq moves an MPEG-1 cut of the 16 kHz template up to here when that is below
// the top: the last kilohertz and a half carry audible detail for few bits.
constexpr float kHqLowpassHz = 17500.0f;

// A low-pass given by its upper band edge in Hz at the output rate, the
// fade-out starting at `fade` of it (the -lpf fields, as fractions of Nyquist).
void set_lowpass_edge(EncoderSettings& s, int edge_hz, int output_rate, float fade);

// The low-pass settings when neither the caller (`caller_set`) nor the rate
// rules set one: -hq's own at its low constant bitrates, else by the bitrate
// per channel (a fade, the cutoff template, or none) or the VBR quality.
// `s.output_rate` is the stream's.
void default_lowpass(EncoderSettings& s, int channels, bool caller_set);

// -debug: the low-pass every later stage codes to.
void report_lowpass(const Reporter& report, const Lowpass& lp);

// A fade given as fractions of the Nyquist frequency (lowpass_start > 0), else
// the cutoff template's top bands by bitrate (or VBR quality, or average
// bitrate) when the low-pass is on, else none. `sp` holds the stream's
// version, mode, rate and granules.
Lowpass derive_lowpass(const EncoderSettings& st, const StreamParams& sp, int bitrate_index);

}  // namespace vantrel
