// The header frame at the start of the stream, reserved as zeros at start and
// filled in at the end. Plain streams and sinks take the frame of
// header_frame.h (the stream's own version and rate, counts and seek table of
// the header frame and audio frames, gapless extension); RIFF containers keep
// their MPEG-1 variable-bitrate frame with counts and table over the data chunk.
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/bitwriter.h"
#include "bitstream/header_frame.h"

namespace vantrel {

constexpr int kXingMaxFrameBytes = 288;

// Stream byte counts after each frame, kept as 16-bit steps so that a
// stream of a million frames needs about 2 MB: a step never comes near 64 KiB,
// and a larger one is stored escaped in four more words.
class FramePositions {
  public:
    void clear() { *this = FramePositions{}; }
    void add(uint64_t byte_count);
    uint64_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::vector<uint64_t> to_vector() const;
    template <typename F>
    void for_each(F&& f) const {
        uint64_t p = 0;
        for (size_t k = 0; k < steps_.size(); ++k) {
            uint64_t step = steps_[k];
            if (step == kEscape) {
                step = 0;
                for (int j = 0; j < 4; ++j) step = step << 16 | steps_[++k];
            }
            p += step;
            f(p);
        }
    }

  private:
    static constexpr uint16_t kEscape = 0xFFFF;
    std::vector<uint16_t> steps_;
    uint64_t last_ = 0;
    uint64_t count_ = 0;
};

struct XingState {
    FramePositions positions;        // byte count after each frame (see the two forms)
    int offset = 0;                  // where "Xing" sits in the frame
    int frame_bytes = 0;             // length of the header frame
    uint8_t first_header_byte3 = 0;  // fourth header byte of the first audio frame
    // Header frame of the stream's own version and rate: positions count from
    // its first byte and hold every audio frame's end. Otherwise positions
    // are writer byte counts, RIFF reserve included.
    bool own_format = false;
    uint64_t audio_bytes = 0;  // audio frames so far
};

// Plain streams and sinks. Empties the position list and writes the zero
// placeholder of the frame `shape` gives (version, rate, channels and
// preferred bitrate are read); returns its length, or -1 when no bitrate can
// hold the fields (nothing written).
int header_frame_reserve(XingState& x, BitWriter& w, const HeaderFrameFields& shape);
// One audio frame of `bytes` bytes, in stream order.
inline void header_frame_add(XingState& x, int bytes) {
    x.audio_bytes += uint64_t(bytes);
    x.positions.add(uint64_t(x.frame_bytes) + x.audio_bytes);
}
// Completes `f` with the frame and byte counts, the fourth header byte and
// the seek table of what was recorded, builds the frame into out
// (kHeaderFrameMaxBytes) and frees the position list. Returns the length
// (that of the placeholder), or -1 when nothing was reserved.
int header_frame_finish(XingState& x, HeaderFrameFields& f, uint8_t* out);

// Empties the position list and writes the placeholder frame as zero bytes.
// False (nothing written) for a frame too small for the fields.
bool xing_reserve(XingState& x, BitWriter& w, int version, int mono, int sfreq_index);
void xing_add_frame(XingState& x, uint64_t byte_count);
// The 100 seek-table entries for a stream of `total` bytes.
void xing_seek_table(const FramePositions& positions, uint64_t total, uint8_t out[100]);
// RIFF containers: builds the frame into buf (kXingMaxFrameBytes); returns
// its length, or -1 when no frame was recorded. Frees the position list.
int xing_build_frame(XingState& x, uint8_t* buf, int quality, uint64_t total_bytes,
                     int sfreq_index);

}  // namespace vantrel
