// Builds Layer III streams from hand-made quantized spectra through the real
// Huffman coder and frame formatter, standing in for the iteration loop and
// the reservoir: it fills in the side information, keeps the main data
// byte-aligned and main_data_begin within its field.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bitstream/bitwriter.h"
#include "bitstream/formatter.h"
#include "bitstream/huffman.h"
#include "cpu/kernel_table.h"
#include "model/granule.h"
#include "model/stream_params.h"
#include "support/portable_kernels.h"

namespace vantrel::test {

using Spectrum = std::array<int32_t, 576>;

// Left at its defaults this is a silent long-block granule. Both the scalefactor length fields and
// the arrays start at zero, so such a granule spends no bits on scalefactors in MPEG-2.
struct GranuleSpec {
    Spectrum q{};  // signed quantized values
    int block_type = 0;
    int global_gain = 210;
    int one_bit_stuffing = 0;           // extra part2_3_length bits, written as ones
    int force_table[3] = {-1, -1, -1};  // >= 0: that region uses this table
    int force_count1 = -1;              // >= 0: count1table_select
    bool exact_length = false;          // part2_3_length from the bits written, not counted
    // MPEG-1: scalefac_compress and the scalefactors; MPEG-2: slen per
    // partition (table number 0), scalefac_compress derived.
    int scalefac_compress = 0;
    int slen[4] = {0, 0, 0, 0};
    int32_t sf_l[22] = {};
    int32_t sf_s[13][3] = {};
};

// Indexed by granule, then channel. StreamHarness::add reads just the granules and channels its
// stream has, so a test may fill all four entries even for a mono or MPEG-2 stream.
struct FrameSpec {
    GranuleSpec gr[2][2];
    int extra_drain_bytes = 0;  // zero stuffing after the frame's main data
};

// Row 0 serves MPEG-2 and row 1 MPEG-1, so kbps_of(1, 9) is 128. The index must stay within 0 to
// 14, because nothing checks it.
inline int kbps_of(int version, int bitrate_index) {
    static const int rates[2][15] = {
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    return rates[version][bitrate_index];
}

inline int rate_of(int version, int sfreq_index) {
    static const int rates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    return rates[version][sfreq_index];
}

// Bits a granule's Huffman part takes when written, measured by writing it
// into a scratch writer.
inline int written_huffman_bits(const int32_t* q, const GranuleInfo& gi, const BandTable& bands) {
    BitWriter w;
    bitwriter_open_sink(
        w, [](const void*, int) { return 0; }, 1 << 16);
    FormatterState st;
    formatter_reset(st);
    // Far more room than the codes of 576 lines can fill, so no slot ends in the middle of the
    // measurement.
    st.slot_free_bits = 1 << 20;
    StreamParams sp;
    FormatterIo io{st, w, sp};
    GranuleInfo g = gi;
    g.part2_3_length = 0;  // no one-bit stuffing
    const int bits = write_huffman_data(io, q, g, bands);
    // The count the coder returns must equal the bits that reached the writer, or lengths derived
    // from it would be wrong.
    EXPECT_EQ(static_cast<int>(bitwriter_total_bits(w)), bits);
    w.buffer.reset();
    return bits;
}

// Build one, call add for each frame in order, then call finish once. The output bytes are static
// and shared by all instances, and the constructor empties them, so finish one harness before
// creating the next.
class StreamHarness {
  public:
    StreamHarness(int version, int sfreq_index, int channels, int bitrate_index)
        : bitrate_index_(bitrate_index) {
        sp_.version = version;
        sp_.sfreq_index = sfreq_index;
        sp_.channels = channels;
        sp_.granules = version == 1 ? 2 : 1;
        sp_.frame_samples = 576 * sp_.granules;
        sp_.mode = channels == 1 ? MODE_MONO : MODE_STEREO;
        sp_.output_rate = rate_of(version, sfreq_index);
        sp_.bitrate_kbps = kbps_of(version, bitrate_index);
        bands_ = &select_band_table(version, sfreq_index);
        kt_ = portable_kernels();
        formatter_reset(st_);
        sink_bytes() = {};
        bitwriter_open_sink(w_, &StreamHarness::sink, 16384);
    }
    StreamHarness(const StreamHarness&) = delete;
    StreamHarness& operator=(const StreamHarness&) = delete;
    ~StreamHarness() {
        if (w_.buffer) w_.buffer.reset();
    }

    const StreamParams& params() const { return sp_; }
    const BandTable& bands() const { return *bands_; }
    // The integer division drops the fraction, which matches padding staying 0 in add. At 128
    // kbit/s and 44100 Hz, 144000 * 128 / 44100 gives 417 bytes, or 3336 bits.
    int frame_bits() const {
        const int coeff = sp_.version == 1 ? 144000 : 72000;
        return 8 * (coeff * sp_.bitrate_kbps / sp_.output_rate);
    }
    // The largest values of the 9-bit MPEG-1 and 8-bit MPEG-2 main_data_begin fields, in bytes.
    int max_main_data_begin() const { return sp_.version == 1 ? 511 : 255; }
    SideInfo& side() { return side_; }
    const FormatterState& state() const { return st_; }

    // Fills in the side information of one granule as the loop would.
    GranuleInfo prepare(const GranuleSpec& g, int32_t* signed_out) {
        GranuleInfo gi{};
        gi.block_type = g.block_type;
        gi.window_switching_flag = g.block_type != 0;
        // Start and stop blocks (types 1 and 3) use the long bands like type 0. Only type 2
        // switches to short bands, and it does so for the whole spectrum, so mixed blocks cannot
        // be described.
        gi.long_band_count = g.block_type == 2 ? 0 : 21;
        gi.short_band_first = g.block_type == 2 ? 0 : 12;
        Spectrum mag;
        for (int i = 0; i < 576; ++i) {
            mag[i] = std::abs(g.q[i]);
            signed_out[i] = g.q[i];
        }
        // This fills gi with the coder's own choice of regions and tables, so it has to run before
        // the forced tables below replace parts of it.
        int bits = count_granule_bits(mag.data(), gi, *bands_, kt_);
        bool forced = false;
        for (int r = 0; r < 3; ++r) {
            if (g.force_table[r] >= 0) {
                gi.table_select[r] = g.force_table[r];
                forced = true;
            }
        }
        if (g.force_count1 >= 0) {
            gi.count1table_select = g.force_count1;
            forced = true;
        }
        // The counted bits belong to the tables the coder chose. Once one is replaced, the length
        // must be measured again with the final tables.
        if (forced || g.exact_length) bits = written_huffman_bits(signed_out, gi, *bands_);
        if (sp_.version == 1) {
            gi.scalefac_compress = g.scalefac_compress;
            gi.scalefactor_bits = g.block_type == 2 ? scalefactor_bits_short[g.scalefac_compress]
                                                    : scalefactor_bits_long[g.scalefac_compress];
        } else {
            const int* s = g.slen;
            // The MPEG-2 packing for table number 0. Lengths {2, 3, 1, 0} give 2 * 5 + 3 = 13,
            // then 13 * 4 + 1 = 53, then 53 * 4 + 0 = 212. The second length must stay below 5 and
            // the last two below 4, or two sets would share a code.
            gi.scalefac_compress = ((s[0] * 5 + s[1]) * 4 + s[2]) * 4 + s[3];
            gi.partition_counts = nr_of_sfb_block[0][g.block_type == 2 ? 1 : 0];
            gi.scalefactor_bits = 0;
            for (int k = 0; k < 4; ++k) {
                gi.slen[k] = s[k];
                gi.scalefactor_bits += s[k] * gi.partition_counts[k];
            }
        }
        gi.part2_3_length = gi.scalefactor_bits + bits + g.one_bit_stuffing;
        gi.global_gain = g.global_gain;
        return gi;
    }

    // Formats one frame; returns false (with a test failure) if its main data
    // cannot fit in the reservoir plus its own slot.
    bool add(const FrameSpec& f) {
        // Static, so values from the previous frame remain. That does no harm because prepare
        // rewrites all 576 lines of each granule in use, while sf is cleared explicitly.
        static int32_t q[2][2][576];
        static ScalefactorSet sf;
        sf = {};
        int total = 0;
        for (int gr = 0; gr < sp_.granules; ++gr) {
            for (int ch = 0; ch < sp_.channels; ++ch) {
                const GranuleSpec& g = f.gr[gr][ch];
                side_.gr[gr][ch] = prepare(g, q[gr][ch]);
                total += side_.gr[gr][ch].part2_3_length;
                for (int b = 0; b < 22; ++b) sf.l[gr][ch][b] = g.sf_l[b];
                for (int b = 0; b < 13; ++b)
                    for (int w = 0; w < 3; ++w) sf.s[gr][ch][b][w] = g.sf_s[b][w];
            }
        }
        const int fb = frame_bits();
        const int header = header_side_bits(sp_.version, sp_.channels);
        // Main data may use what is left of the current slot, the payload of frames still pending,
        // and this frame's own payload. Header and side information bits are taken out of each
        // frame.
        const int room =
            st_.slot_free_bits + st_.pending_frame_bits - st_.pending_header_bits + fb - header;
        // Pads the main data to a whole byte. A total of 1003 bits gets 5 more to reach 1008, and
        // the outer modulo keeps an aligned total from gaining 8.
        int drain = (8 - total % 8) % 8 + 8 * f.extra_drain_bytes;
        const int left = room - total - drain;
        if (left < 0) {
            ADD_FAILURE() << "frame " << frames_ << " needs " << total + drain << " bits, room "
                          << room;
            // The frame is not formatted and frames_ does not advance, although side_ already
            // holds its values.
            return false;
        }
        // Space left over becomes the next frame's reservoir, which main_data_begin must be able
        // to reach. In MPEG-1, 5000 spare bits are 625 bytes, so 5000 - 4088 = 912 bits are
        // stuffed and 511 bytes remain.
        if (left / 8 > max_main_data_begin()) drain += left - 8 * max_main_data_begin();
        side_.drain_bits = drain;
        side_.bitrate_index = bitrate_index_;
        side_.padding = 0;
        format_frame(st_, w_, sp_, *bands_, fb, q, side_, sf);
        EXPECT_LE(side_.main_data_begin, max_main_data_begin());
        ++frames_;
        return true;
    }

    // Pending frames have to be flushed before the writer closes, otherwise the last ones would be
    // missing from the result. The caller gets a copy of the shared bytes.
    std::vector<uint8_t> finish() {
        flush_pending_frames(st_, w_, sp_);
        bitwriter_close(w_, nullptr, 0);
        return sink_bytes();
    }
    int frames() const { return frames_; }

  private:
    // The sink callback receives no context pointer, so it can only find its destination through
    // static storage.
    static std::vector<uint8_t>& sink_bytes() {
        static std::vector<uint8_t> bytes;
        return bytes;
    }
    static int sink(const void* p, int n) {
        const auto* b = static_cast<const uint8_t*>(p);
        if (n > 0) sink_bytes().insert(sink_bytes().end(), b, b + n);
        return 0;
    }

    StreamParams sp_;
    const BandTable* bands_ = nullptr;
    KernelTable kt_;
    FormatterState st_;
    BitWriter w_;
    SideInfo side_{};
    int bitrate_index_ = 0;
    int frames_ = 0;
};

}  // namespace vantrel::test
