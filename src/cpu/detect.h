// Processor feature detection and the operating-system SSE check.
#pragma once

#include "model/features.h"

namespace vantrel {

CpuFeatures cpu_detect();                             // 0 when no x87 unit is found
CpuFeatures sse_os_check(CpuFeatures f, bool verbose);  // clears CPU_SSE when the trial faults
void sse_set_control();                               // MXCSR = 0x9F80
int cpu_features_query(CpuFeatures* out);             // detected word, ignoring -off

}  // namespace vantrel
