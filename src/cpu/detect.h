// Processor feature detection and the operating-system SSE check. The
// processor is asked once per process; afterwards every answer is a copy of
// that result.
#pragma once

#include <cstdint>

#include "model/features.h"

namespace vantrel {

struct Reporter;

CpuFeatures cpu_detect();  // 0 when no x87 unit is found
bool os_supports_sse();    // the system saves the SSE registers
// Clears CPU_SSE without that support; in debug mode the check is reported.
CpuFeatures sse_os_check(CpuFeatures f, const Reporter& r);
// The same on a known answer of the system (messages 81, 83 / 81, 82).
CpuFeatures sse_os_check_with(CpuFeatures f, const Reporter& r, bool supported);
// The MXCSR value the encoder runs with once SSE is in use.
inline constexpr uint32_t kEncoderMxcsr =
    0x9F80;                                // all exceptions masked, nearest, FTZ on, DAZ off
int cpu_features_query(CpuFeatures* out);  // detected word, ignoring -off; prints nothing

}  // namespace vantrel
