// Progress line and processor report of the front end.
#pragma once

#include <cstdint>

namespace vantrel {

constexpr int kProgressLineLength = 71;

// Builds the progress line into `line` (kProgressLineLength bytes) and
// returns its length, or 0 when nothing is to be shown (done = 0, elapsed
// under 10 ms, or total = 0).
int format_progress_line(char* line, int32_t seconds, int32_t microseconds, int32_t done,
                         int32_t total, int32_t rate, int32_t frame_samples);

// Writes the progress line to `fd` as console text (frontend/console.h).
void progress_line(int fd, int32_t seconds, int32_t microseconds, int32_t done, int32_t total,
                   int32_t rate, int32_t frame_samples);

// Processor report (debug mode) on standard error.
void cpu_report();

}  // namespace vantrel
