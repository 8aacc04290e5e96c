// End of the stream: queued frames, the bit writer, the input, the container
// and VBR headers put in place, and the output committed.
#pragma once

namespace vantrel {

struct Encoder;

// ST_OK, or ST_WRITE when a write failed (the sink refused, a header could
// not be written, the output could not be put in place); no file is left
// behind then.
int encoder_finish(Encoder& e);

// Drops a stream that will not be finished: its temporary file is removed,
// the input closed, the encoder no longer started.
void encoder_abandon(Encoder& e);

}  // namespace vantrel
