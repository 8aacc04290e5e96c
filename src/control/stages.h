// Hooks of encoder start into the later stages.
#pragma once

namespace vantrel {

struct Encoder;

// Initializes, in order: kernel selection, psychoacoustic tables, filterbank
// input, frame-size tables, MDCT tables, reservoir, formatter, quantizer.
void init_stages(Encoder& enc);

}  // namespace vantrel
