// The stream's low-pass record from the settings start has completed.
#pragma once

#include "model/lowpass.h"
#include "model/settings.h"
#include "model/stream_params.h"

namespace vantrel {

// -hq moves an MPEG-1 cut of the 16 kHz template up to here when that is below
// the top: the last kilohertz and a half carry audible detail for few bits.
constexpr float kHqLowpassHz = 17500.0f;

// A fade given as fractions of the Nyquist frequency (lowpass_start > 0), else
// the cutoff template's top bands by bitrate (or VBR quality, or average
// bitrate) when the low-pass is on, else none. `sp` holds the stream's
// version, mode, rate and granules.
Lowpass derive_lowpass(const EncoderSettings& st, const StreamParams& sp, int bitrate_index);

}  // namespace vantrel
