// End of the stream: queued frames, the bit writer, the input, and the
// container and VBR headers put in place.
#pragma once

namespace vantrel {

struct Encoder;

// ST_OK, or ST_OPEN_OUTPUT when a RIFF output cannot be reopened.
int encoder_finish(Encoder& e);

}  // namespace vantrel
