// The push interface's state on an encoder: its settings, the input FIFO and
// the output bytes waiting for the caller's buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "input/push_fifo.h"

namespace vantrel {

struct Encoder;

struct PushState {
    // Settings (reset with the others).
    bool enabled = false;        // CFG_INPUT 5
    int32_t channels = 2;        // CFG_PUSH_CHANNELS
    bool frame_aligned = false;  // CFG_FRAME_ALIGNED

    // One stream, from start until the caller has taken its last byte.
    bool active = false;  // started and not yet drained
    PushFifo fifo;
    std::vector<uint8_t> queue;  // output bytes received, queue[taken..] not yet handed out
    size_t taken = 0;
    uint64_t received = 0;        // every byte the writer handed over
    int end_calls = 0;            // end-of-stream calls of the writer's sink protocol
    std::vector<uint8_t> header;  // the VBR header frame, once the stream has ended
    // The ID3v2 tag with the stream's true gapless counts, once it has ended
    // (empty without a tag): the head of the stream is this, then the header.
    std::vector<uint8_t> final_tag;
    // With frame-aligned output: where each frame not yet handed out ends.
    std::vector<uint64_t> frame_ends;
    size_t frame_ends_done = 0;
    uint64_t frames_bytes = 0;    // stream bytes of the frames encoded so far
    uint64_t frame_limit = 0;     // stream bytes that may be handed out
    int32_t max_frame_bytes = 0;  // the longest frame the stream can have
};

void reset_push(PushState& p);
// Before start: the writer's sink becomes the push queue.
void push_prepare_start(Encoder& e);
// Before any other start: a sink left by an earlier push stream goes.
void push_forget_sink(Encoder& e);
// After a successful start.
void push_started(Encoder& e);
// Ends the stream on the input that waits (vantrel_flush and the push
// flush): ST_END, or the failure's status with the output dropped.
int push_end_stream(Encoder& e);

int push_samples(Encoder& e, const int16_t* s16, const float* f32, int frames, uint8_t* out,
                 int capacity, int* written);
int push_bound(const Encoder& e, int frames);
int push_flush(Encoder& e, uint8_t* out, int capacity, int* written);
int push_header_frame(const Encoder& e, uint8_t* out, int capacity, int* written);
// The final tag and the header frame, the bytes that go over the start.
int push_head(const Encoder& e, uint8_t* out, int capacity, int* written);

}  // namespace vantrel
