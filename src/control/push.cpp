// The push interface: PCM in from the caller, encoded frames as soon as a
// whole frame of input waits, the bytes out through the caller's buffer. The
// frames are made by the same driver as file encodings; the writer's sink is
// the queue that the caller's buffer is filled from.
#include "control/push.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "control/driver.h"
#include "control/encoder.h"
#include "control/tag_stream.h"
#include "input/pcm_input.h"
#include "input/soxr_resampler.h"
#include "vantrel/encoder.h"

namespace vantrel {

namespace {

// Sample frames appended per round: the input waiting stays small however
// much one call hands over.
constexpr int kPushChunkFrames = 4608;

// The writer's sink, following the protocol of a sink that takes the header:
// bytes, then (NULL, 0) at the end, (NULL, 0) asking for the byte count, the
// header frame, and (NULL, 0) once more.
int push_sink(void* user, const void* bytes, int count) {
    PushState& p = *static_cast<PushState*>(user);
    if (bytes == nullptr) {
        ++p.end_calls;
        if (p.end_calls == 2) return int(std::min<uint64_t>(p.received, INT_MAX));
        return 0;
    }
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (p.end_calls >= 2) {
        p.header.assign(b, b + count);
        return 0;
    }
    if (p.taken > 0 && p.taken >= p.queue.size() / 2) {
        p.queue.erase(p.queue.begin(), p.queue.begin() + std::ptrdiff_t(p.taken));
        p.taken = 0;
    }
    p.queue.insert(p.queue.end(), b, b + count);
    p.received += uint64_t(count);
    return 0;
}

// Bytes that may go to the caller now: all of them, or with frame-aligned
// output only up to the end of the last frame complete in the queue.
size_t releasable(PushState& p, bool ended) {
    const size_t waiting = p.queue.size() - p.taken;
    if (!p.frame_aligned || ended) return waiting;
    const uint64_t queue_start = p.received - waiting;  // stream position of queue[taken]
    uint64_t limit = queue_start;
    while (p.frame_ends_done < p.frame_ends.size() && p.frame_ends[p.frame_ends_done] <= p.received)
        limit = p.frame_ends[p.frame_ends_done++];
    if (p.frame_ends_done > 0 && p.frame_ends_done >= p.frame_ends.size() / 2) {
        p.frame_ends.erase(p.frame_ends.begin(),
                           p.frame_ends.begin() + std::ptrdiff_t(p.frame_ends_done));
        p.frame_ends_done = 0;
    }
    // Frames already counted in an earlier call are below queue_start.
    p.frame_limit = std::max(p.frame_limit, limit);
    return size_t(p.frame_limit - queue_start);
}

void deliver(PushState& p, bool ended, uint8_t* out, int capacity, int* written) {
    const size_t n = std::min(releasable(p, ended), size_t(capacity));
    if (n > 0) std::memcpy(out, p.queue.data() + p.taken, n);
    p.taken += n;
    *written = int(n);
}

bool bad_buffer(const uint8_t* out, int capacity, const int* written) {
    return written == nullptr || capacity < 0 || (out == nullptr && capacity > 0);
}

// The frame just encoded ends this many bytes into the stream.
void note_frame(Encoder& e) {
    PushState& p = e.push;
    if (!p.frame_aligned) return;
    p.frames_bytes += uint64_t(e.start.sizes.frame_bits[e.side.bitrate_index][e.side.padding] / 8);
    p.frame_ends.push_back(p.frames_bytes);
}

}  // namespace

void reset_push(PushState& p) {
    p = PushState{};
}

void push_prepare_start(Encoder& e) {
    PushState& p = e.push;
    EncoderSettings& s = e.settings;
    p.active = false;
    p.fifo.clear();
    p.fifo.channels = p.channels;
    p.queue.clear();
    p.taken = 0;
    p.received = 0;
    p.end_calls = 0;
    p.header.clear();
    p.final_tag.clear();
    p.frame_ends.clear();
    p.frame_ends_done = 0;
    p.frames_bytes = 0;
    p.frame_limit = 0;
    s.sink = push_sink;
    s.sink_user = &p;
    // Frame-aligned output reserves no room: the stream starts with its
    // first audio frame and has no header frame.
    s.sink_takes_header = p.frame_aligned ? 0 : 1;
}

void push_forget_sink(Encoder& e) {
    EncoderSettings& s = e.settings;
    if (s.sink != push_sink) return;
    s.sink = nullptr;
    s.sink_user = nullptr;
    s.sink_takes_header = 0;
}

void push_started(Encoder& e) {
    PushState& p = e.push;
    p.active = true;
    // A tag written at start is a piece of its own ahead of the frames.
    if (p.frame_aligned && e.start.id3v2_bytes > 0) {
        p.frames_bytes = uint64_t(e.start.id3v2_bytes);
        p.frame_ends.push_back(p.frames_bytes);
    }
    const int top = e.settings.vbr ? 14 : e.side.bitrate_index;
    p.max_frame_bytes = e.start.sizes.frame_bits[top][1] / 8;
}

int push_samples(Encoder& e, const int16_t* s16, const float* f32, int frames, uint8_t* out,
                 int capacity, int* written) {
    if (written != nullptr) *written = 0;
    if (!e.push.active || !e.started || frames < 0 || bad_buffer(out, capacity, written) ||
        (frames > 0 && s16 == nullptr && f32 == nullptr))
        return ST_BAD_PARAM;
    PushState& p = e.push;
    const size_t ch = size_t(p.fifo.channels);
    int done = 0;
    do {
        const int n = std::min(frames - done, kPushChunkFrames);
        const size_t offset = size_t(done) * ch;
        if (s16 != nullptr)
            p.fifo.append(s16 + offset, size_t(n) * ch);
        else if (n > 0)
            p.fifo.append_float(f32 + offset, size_t(n) * ch);
        done += n;
        while (push_frame_ready(e.input)) {
            if (encode_one_frame(e) != 0) break;
            if (e.writer.failed) return write_failure(e);
            note_frame(e);
        }
    } while (done < frames);
    bitwriter_flush(e.writer);
    if (e.writer.failed) return write_failure(e);
    deliver(p, false, out, capacity, written);
    return ST_OK;
}

int push_bound(const Encoder& e, int frames) {
    const PushState& p = e.push;
    if (!p.active || frames < 0) return -1;
    uint64_t bytes = p.queue.size() - p.taken;
    if (e.started) {
        // Every frame up to the end of the stream, were it to end after this
        // push, at the longest frame length, plus what the writer holds.
        const int64_t in_frames = p.fifo.frames_in + frames;
        const int64_t out_samples = resampled_length(e.input.rs, in_frames);
        const int64_t total = frames_for_samples(out_samples, e.params.frame_samples);
        const int64_t left = std::max<int64_t>(0, total - e.driver.frames_done) + 1;
        bytes += uint64_t(left) * uint64_t(p.max_frame_bytes);
        bytes += (e.writer.total_bits - e.writer.flushed_bits + 7) / 8;
        bytes += e.settings.id3_tag.size();
    }
    return int(std::min<uint64_t>(bytes, INT_MAX));
}

int push_flush(Encoder& e, uint8_t* out, int capacity, int* written) {
    if (written != nullptr) *written = 0;
    PushState& p = e.push;
    if (!p.active || bad_buffer(out, capacity, written)) return ST_BAD_PARAM;
    if (e.started) {
        const int st = push_end_stream(e);
        if (st != ST_END) return st;
    }
    deliver(p, true, out, capacity, written);
    return p.taken == p.queue.size() ? ST_END : ST_OK;
}

int push_end_stream(Encoder& e) {
    PushState& p = e.push;
    if (!p.active || !e.started) return ST_BAD_PARAM;
    // The waiting input is read to its end, as the end of a file would be.
    const int st = flush_encoder(e);
    if (st != ST_END) {
        p.active = false;
        p.queue.clear();
        p.taken = 0;
        return st;
    }
    // The tag went out with placeholder counts; as a file's is at its end,
    // it is rendered again with the true ones, at the same length.
    if (e.start.id3v2_gapless)
        p.final_tag = render_start_tag(e, true, e.driver.samples_encoded, end_padding(e));
    return st;
}

static_assert(kHeaderFrameMaxBytes <= VANTREL_HEADER_FRAME_MAX,
              "the public bound must hold every header frame");

int push_header_frame(const Encoder& e, uint8_t* out, int capacity, int* written) {
    const PushState& p = e.push;
    if (written != nullptr) *written = 0;
    if (bad_buffer(out, capacity, written) || e.started || !p.enabled || p.end_calls == 0)
        return ST_BAD_PARAM;
    if (size_t(capacity) < p.header.size()) {
        *written = int(p.header.size());
        return ST_BAD_PARAM;
    }
    if (!p.header.empty()) std::memcpy(out, p.header.data(), p.header.size());
    *written = int(p.header.size());
    return ST_OK;
}

int push_head(const Encoder& e, uint8_t* out, int capacity, int* written) {
    const PushState& p = e.push;
    if (written != nullptr) *written = 0;
    if (bad_buffer(out, capacity, written) || e.started || !p.enabled || p.end_calls == 0)
        return ST_BAD_PARAM;
    // A frame-aligned stream has neither: its tag went out without counts.
    const size_t tag = p.final_tag.size();
    const size_t size = tag + p.header.size();
    if (size > size_t(INT_MAX)) return ST_BAD_PARAM;
    if (size_t(capacity) < size) {
        *written = int(size);
        return ST_BAD_PARAM;
    }
    if (tag > 0) std::memcpy(out, p.final_tag.data(), tag);
    if (!p.header.empty()) std::memcpy(out + tag, p.header.data(), p.header.size());
    *written = int(size);
    return ST_OK;
}

}  // namespace vantrel
