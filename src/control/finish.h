// End of the stream: queued frames, the bit writer, the input, the container
// and VBR headers put in place, and the output committed.
#pragma once

namespace vantrel {

struct Encoder;

// ST_OK. A header that cannot be written or an output that cannot be put in
// place ends the process (status 24) and leaves no file behind.
int encoder_finish(Encoder& e);

// Drops a stream that will not be finished: its temporary file is removed,
// the input closed, the encoder no longer started.
void encoder_abandon(Encoder& e);

}  // namespace vantrel
