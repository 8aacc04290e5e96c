// Hooks of encoder start into the later stages.
#pragma once

namespace vantrel {

struct Encoder;

// Reserves the VBR header frame (MPEG-1 VBR with the header enabled); false
// when the frame cannot hold the header.
bool reserve_vbr_header(Encoder& enc);
// Initializes, in order: kernel selection, psychoacoustic tables, filterbank
// input, frame-size tables, MDCT tables, reservoir, formatter, quantizer.
void init_stages(Encoder& enc);

}  // namespace vantrel
