// Processor feature detection and the operating-system SSE check. The
// processor is asked once per process; afterwards every answer is a copy of
// that result.
#pragma once

#include "model/features.h"

namespace vantrel {

CpuFeatures cpu_detect();                               // 0 when no x87 unit is found
bool os_supports_sse();                                 // the system saves the SSE registers
CpuFeatures sse_os_check(CpuFeatures f, bool verbose);  // clears CPU_SSE without that support
void sse_set_control();                                 // MXCSR = 0x9F80
int cpu_features_query(CpuFeatures* out);               // detected word, ignoring -off

}  // namespace vantrel
