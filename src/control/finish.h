// End of the stream: queued frames, the bit writer, the input, the container
// and VBR headers put in place, and the output kept through the stream's
// OutputPlan (the file layer's commit).
#pragma once

namespace vantrel {

struct Encoder;

// ST_OK, or ST_WRITE when a write failed (the sink refused, a header could
// not be written, the output could not be put in place); no file is left
// behind then.
int encoder_finish(Encoder& e);

// Drops a stream that will not be finished: its output dropped through the
// OutputPlan (a temporary file removed), the input closed, the encoder no
// longer started.
void encoder_abandon(Encoder& e);
// The output dropped through the OutputPlan; nothing for a sink.
void discard_output(Encoder& e);

}  // namespace vantrel
