// The Xing VBR header frame: reserved as zeros at start, filled in at the end
// with frame and byte counts, a 100-entry seek table and the quality figure.
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/bitwriter.h"
#include "bitstream/output_file.h"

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
    FramePositions positions;         // stream byte count after each frame
    int offset = 0;                   // where "Xing" sits in the frame
    int frame_bytes = 0;              // length of the header frame
    uint8_t first_header_byte3 = 0;   // fourth header byte of the first audio frame
};

// Empties the position list and writes the placeholder frame as zero bytes.
// False (nothing written) for a frame too small for the fields.
bool xing_reserve(XingState& x, BitWriter& w, int version, int mono, int sfreq_index);
void xing_add_frame(XingState& x, uint64_t byte_count);
// The 100 seek-table entries for a stream of `total` bytes.
void xing_seek_table(const FramePositions& positions, uint64_t total, uint8_t out[100]);
// Builds the frame into buf (kXingMaxFrameBytes); returns its length, or -1
// when no frame was recorded. Frees the position list.
int xing_build_frame(XingState& x, uint8_t* buf, int quality, uint64_t total_bytes,
                     int sfreq_index);
// Puts the header over the placeholder at the start of a plain stream file,
// through the descriptor the stream was written with. Returns 0; -1 when
// nothing was recorded; kXingWriteFailed when the file cannot be read back or
// rewritten.
constexpr int kXingWriteFailed = -2;
int xing_write_plain(XingState& x, OutputFile& out, int quality);

}  // namespace vantrel
