/*
 * Formats hand-made frames and reads the resulting stream back to check headers, side information,
 * main data, scalefactors, Huffman codes and stuffing. Most tests fill a Rig, call format_frame,
 * which queues each frame's header, and let finish() flush the queue and close the writer, so that
 * the bytes land in the shared g_out. The frame walker then splits those bytes into header fields
 * and one joined main-data sequence, which is compared with the values put in. The Huffman test
 * skips the walker and compares two ways of writing the same granule. Because g_out is a single
 * global, one stream has to be finished before the next is begun.
 */
#include "bitstream/formatter.h"

#include <gtest/gtest.h>

#include <random>

#include "base/report.h"
#include "bitstream/huffman_tables.h"
#include "bitstream/stream_harness.h"
#include "support/decoder.h"
#include "support/frame_walker.h"

namespace vantrel {
namespace {

// Global because the sink is a plain function with no context argument; the Rig constructor and
// huffman_bytes clear it before they open a writer.
std::vector<uint8_t> g_out;
// Appends each block in the order received and returns 0, which tells the writer to go on. The
// size check skips the end signal, a call with a null pointer and no bytes.
int collect(const void* p, int n) {
    const auto* b = static_cast<const uint8_t*>(p);
    if (n > 0) g_out.insert(g_out.end(), b, b + n);
    return 0;
}

// Version 1 (MPEG-1) gets two granules per frame, any other version one. Two channels are sent as
// joint stereo, so that mode_extension has a meaning in the header.
StreamParams params(int version, int sfreq, int channels) {
    StreamParams sp;
    sp.version = version;
    sp.sfreq_index = sfreq;
    sp.channels = channels;
    sp.granules = version == 1 ? 2 : 1;
    sp.mode = channels == 1 ? MODE_MONO : MODE_JOINT;
    return sp;
}

// A writer, a formatter and an empty frame to feed it.
struct Rig {
    StreamParams sp;
    const BandTable& bands;
    BitWriter w;
    FormatterState st;
    SideInfo side{};
    ScalefactorSet sf{};
    // Stays all zero: tests shape the main data through scalefactors, part2_3_length and
    // drain_bits, or write it directly with main_data_bits.
    int32_t q[2][2][576] = {};
    explicit Rig(const StreamParams& p)
        : sp(p), bands(select_band_table(p.version, p.sfreq_index)) {
        // Drops the bytes of an earlier Rig; two Rigs alive at once would mix their output.
        g_out.clear();
        bitwriter_open_sink(w, collect, 16384);
        formatter_reset(st);
        for (auto& gch : side.gr)
            for (auto& g : gch) g.big_values = 0;
    }
    // The order matters: the flush first writes the queued headers and fills their slots, then the
    // close hands the buffered bytes to the sink. The writer is closed afterwards, so call it
    // once, at the end.
    std::vector<uint8_t> finish() {
        flush_pending_frames(st, w, sp);
        bitwriter_close(w, nullptr, 0);
        return g_out;
    }
};

// Frame length without padding. The division comes first and rounds down to whole bytes: 128
// kbit/s at 44100 Hz gives 18432000 / 44100 = 417 bytes, thus 3336 bits.
int frame_bits_of(int version, int kbps, int rate) {
    return 8 * ((version == 1 ? 144000 : 72000) * kbps / rate);
}

// header_bits is the 32-bit header plus the side information: 32 bytes for MPEG-1 stereo (288), 17
// for MPEG-1 mono or MPEG-2 stereo (168), 9 for MPEG-2 mono (104).
TEST(FormatterHeader, FieldsAndSideInformationSizes) {
    struct Case {
        int version, sfreq, channels, bitrate_index, kbps, rate, header_bits;
    } cases[] = {
        {1, 0, 2, 9, 128, 44100, 288},
        {1, 1, 1, 5, 64, 48000, 168},
        {0, 1, 2, 8, 64, 24000, 168},
        {0, 2, 1, 1, 8, 16000, 104},
    };
    for (const auto& c : cases) {
        StreamParams sp = params(c.version, c.sfreq, c.channels);
        sp.private_bit = 1;
        sp.copyright_bit = 1;
        sp.original_bit = 0;
        sp.emphasis = 3;
        EXPECT_EQ(header_side_bits(c.version, c.channels), c.header_bits);
        Rig rig(sp);
        rig.side.bitrate_index = c.bitrate_index;
        rig.side.padding = 1;
        rig.side.mode_extension = c.channels == 2 ? 2 : 0;
        // The padding flag is set, and a padded Layer III frame is one byte longer.
        const int fb = frame_bits_of(c.version, c.kbps, c.rate) + 8;
        // Distinctive side-information values survive the trip; the
        // stream is not meant to decode.
        GranuleInfo& g = rig.side.gr[0][c.channels - 1];
        g.part2_3_length = 0;
        g.global_gain = 0xA5;
        g.scalefac_compress = c.version == 1 ? 9 : 0x155;
        // With window switching the side information carries two table selects and the block type
        // in place of three table selects and the region counts, so table_select[2] is not checked
        // below.
        g.window_switching_flag = 1;
        g.block_type = 3;
        g.table_select[0] = 17;
        g.table_select[1] = 29;
        g.preflag = 1;
        g.count1table_select = 1;
        // Formatted twice so that the second header has a nonzero main_data_begin: it points back
        // into the space the first frame left unused.
        format_frame(rig.st, rig.w, rig.sp, rig.bands, fb, rig.q, rig.side, rig.sf);
        format_frame(rig.st, rig.w, rig.sp, rig.bands, fb, rig.q, rig.side, rig.sf);
        const auto bytes = rig.finish();
        ASSERT_EQ(bytes.size(), static_cast<size_t>(2 * fb / 8));
        EXPECT_EQ(bytes[0], 0xFF);
        // The second byte ends the sync word and holds the version bit: 0xFB is MPEG-1 Layer III
        // without CRC, 0xF3 the same for MPEG-2.
        EXPECT_EQ(bytes[1], c.version == 1 ? 0xFB : 0xF3);
        const test::WalkResult walk = test::walk_frames(bytes);
        ASSERT_TRUE(walk.ok) << walk.error;
        ASSERT_EQ(walk.frames.size(), 2u);
        const test::WalkedFrame& f = walk.frames[1];
        EXPECT_EQ(f.side_info_bytes * 8 + 32, c.header_bits);
        EXPECT_EQ(f.bitrate_index, c.bitrate_index);
        EXPECT_EQ(f.sfreq_index, c.sfreq);
        EXPECT_EQ(f.padding, 1);
        EXPECT_EQ(f.private_bit, 1);
        EXPECT_EQ(f.mode, c.channels == 2 ? 1 : 3);
        EXPECT_EQ(f.mode_extension, c.channels == 2 ? 2 : 0);
        EXPECT_EQ(f.copyright, 1);
        EXPECT_EQ(f.original, 0);
        EXPECT_EQ(f.emphasis, 3);
        // These are the spare bits of the side information, distinct from the header's
        // private_bit, and stay zero even though that one is set.
        EXPECT_EQ(f.private_bits, 0);
        // Frame 0's space less its MPEG-1 scalefactors (compress 9: 11*2 + 10*2 bits).
        EXPECT_EQ(f.main_data_begin, (fb - c.header_bits - (c.version == 1 ? 42 : 0)) / 8);
        // The values were put in the last channel, so a stereo case also proves that channel 0's
        // fields take exactly their width.
        const test::WalkedGranule& wg = f.gr[0][c.channels - 1];
        EXPECT_EQ(wg.global_gain, 0xA5);
        EXPECT_EQ(wg.scalefac_compress, c.version == 1 ? 9 : 0x155);
        EXPECT_EQ(wg.window_switching_flag, 1);
        EXPECT_EQ(wg.block_type, 3);
        EXPECT_EQ(wg.mixed_block_flag, 0);
        EXPECT_EQ(wg.table_select[0], 17);
        EXPECT_EQ(wg.table_select[1], 29);
        EXPECT_EQ(wg.preflag, c.version == 1 ? 1 : 0);  // MPEG-2 has no preflag field
        EXPECT_EQ(wg.count1table_select, 1);
    }
}

// Fields of any width written through main_data_bits come out as one
// continuous bit sequence over the main-data areas of consecutive frames,
// with each frame's header inserted where its slot begins; at 8 kbit/s a
// 32-bit field spans two slot boundaries.
TEST(FormatterMainData, FieldsRunAcrossSlots) {
    // At 24000 Hz stereo and 8 kbit/s a frame is 24 bytes, or 192 bits; the 168 header bits leave
    // a slot of 24 bits, less than one 32-bit field.
    struct Case {
        int version, sfreq, channels, bitrate_index, kbps, rate;
    } cases[] = {{1, 0, 2, 9, 128, 44100}, {0, 1, 2, 1, 8, 24000}, {0, 2, 1, 1, 8, 16000}};
    for (const auto& c : cases) {
        Rig rig(params(c.version, c.sfreq, c.channels));
        rig.side.bitrate_index = c.bitrate_index;
        const int fb = frame_bits_of(c.version, c.kbps, c.rate);
        const int room = fb - header_side_bits(c.version, c.channels);
        const int frames = 40;
        for (int i = 0; i < frames; ++i) {
            // No main data is used here, so the back pointer would otherwise grow by a whole slot
            // per frame, 381 bytes at 128 kbit/s, and outgrow its 9-bit field.
            rig.side.main_data_begin = 0;
            format_frame(rig.st, rig.w, rig.sp, rig.bands, fb, rig.q, rig.side, rig.sf);
        }
        EXPECT_EQ(rig.st.pending_count, frames);  // no main data yet: no header written
        EXPECT_EQ(g_out.size(), 0u);
        std::mt19937 rng(9);
        std::vector<int> ref;
        // Writes go straight to main_data_bits, past format_frame, and use up the slots of the
        // frames queued above.
        FormatterIo io{rig.st, rig.w, rig.sp};
        // Keeps the fields inside the queued slots, since running out of queued frames throws. The
        // last field starts below budget - 32 and has at most 32 bits, so the total stays under
        // budget, itself 40 bits short of the room.
        const int64_t budget = int64_t{room} * frames - 40;
        while (static_cast<int64_t>(ref.size()) < budget - 32) {
            const int n = 1 + static_cast<int>(rng() % 32);
            // The value is not masked to n bits; the reference takes the low n, so main_data_bits
            // has to ignore the rest.
            const uint32_t v = rng();
            for (int b = n - 1; b >= 0; --b) ref.push_back((v >> b) & 1);
            main_data_bits(io, v, n);
            // Must hold after each field, including one that has just crossed into a new slot.
            ASSERT_GE(rig.st.slot_free_bits, 0);
            ASSERT_LE(rig.st.slot_used_bits, rig.st.slot_total_bits);
        }
        const auto bytes = rig.finish();
        EXPECT_EQ(bytes.size(), static_cast<size_t>(frames) * fb / 8);  // last frame complete
        const test::WalkResult walk = test::walk_frames(bytes);
        ASSERT_TRUE(walk.ok) << walk.error;
        ASSERT_EQ(walk.frames.size(), static_cast<size_t>(frames));
        for (size_t i = 0; i < ref.size(); ++i) {
            ASSERT_EQ(static_cast<int>(test::read_bits(walk.main_data, static_cast<int64_t>(i), 1)),
                      ref[i])
                << "bit " << i << " kbps " << c.kbps;
        }
        // What the fields left of the slots is filled with zeros by the flush, up to the end of
        // the last frame.
        for (size_t i = ref.size(); i < walk.main_data.size() * 8; ++i) {
            ASSERT_EQ(test::read_bits(walk.main_data, static_cast<int64_t>(i), 1), 0u);
        }
    }
}

// Records are recycled: a long run keeps only the few the reservoir needs.
TEST(FormatterMainData, LinkRecordsAreReused) {
    test::StreamHarness h(1, 0, 2, 9);
    std::mt19937 rng(1);
    for (int i = 0; i < 300; ++i) {
        test::FrameSpec f;
        for (auto& gch : f.gr)
            for (auto& g : gch) {
                // A varying value changes the frame's size, so the reservoir's fill moves during
                // the run.
                g.q[1] = static_cast<int>(rng() % 30);
                g.q[50] = 3;
            }
        ASSERT_TRUE(h.add(f));
    }
    EXPECT_LE(h.state().storage.size(), 4u);
    // Shows that records were in use at all; an empty storage would pass the upper bound too.
    EXPECT_GT(h.state().storage.size(), 0u);
}

// The frames carry no main data, so each back pointer grows by a full slot: (1536 - 168) / 8 = 171
// bytes, giving 0, 171 and 342.
TEST(FormatterMainData, FlushWritesEveryQueuedHeader) {
    Rig rig(params(1, 1, 1));
    rig.side.bitrate_index = 5;
    const int fb = frame_bits_of(1, 64, 48000);
    for (int i = 0; i < 3; ++i)
        format_frame(rig.st, rig.w, rig.sp, rig.bands, fb, rig.q, rig.side, rig.sf);
    const auto bytes = rig.finish();
    ASSERT_EQ(bytes.size(), static_cast<size_t>(3 * fb / 8));
    const test::WalkResult walk = test::walk_frames(bytes);
    ASSERT_TRUE(walk.ok) << walk.error;
    ASSERT_EQ(walk.frames.size(), 3u);
    const int room = (fb - 168) / 8;
    EXPECT_EQ(walk.frames[0].main_data_begin, 0);
    EXPECT_EQ(walk.frames[1].main_data_begin, room);
    EXPECT_EQ(walk.frames[2].main_data_begin, 2 * room);
    // The flush also releases the link records, not just the queue's count.
    EXPECT_EQ(rig.st.pending_count, 0);
    EXPECT_TRUE(rig.st.storage.empty());
}

// The interface turns the fault into ST_INTERNAL.
TEST(FormatterFault, OverflowWithEmptyQueueIsInternalFault) {
    Rig rig(params(1, 0, 2));
    FormatterIo io{rig.st, rig.w, rig.sp};
    EXPECT_THROW(main_data_bits(io, 1, 1), InternalFault);  // no frame queued: no slot to open
}

// Scalefactors sit at the start of each granule's main data in the order
// and widths of the standard, read back field by field.
TEST(FormatterScalefactors, Mpeg1LongAndShort) {
    // Block type 0 stores 21 long bands, type 2 stores 12 short bands of three windows each.
    for (int bt : {0, 2}) {
        Rig rig(params(1, 0, 1));
        rig.side.bitrate_index = 14;
        const int fb = frame_bits_of(1, 320, 44100);
        std::mt19937 rng(bt + 1);
        for (int gr = 0; gr < 2; ++gr) {
            GranuleInfo& g = rig.side.gr[gr][0];
            g.block_type = bt;
            g.window_switching_flag = bt != 0;
            g.scalefac_compress = gr == 0 ? 15 : 11;  // (4,3) and (3,1)
            const int s1 = slen1_table[g.scalefac_compress], s2 = slen2_table[g.scalefac_compress];
            g.scalefactor_bits = bt == 2 ? scalefactor_bits_short[g.scalefac_compress]
                                         : scalefactor_bits_long[g.scalefac_compress];
            // Equal to the scalefactor bits, so the granule has neither Huffman data nor stuffing
            // and the next granule's scalefactors follow at once.
            g.part2_3_length = g.scalefactor_bits;
            // Both arrays are filled whatever the block type, each value below 2^width so that it
            // fits its field. The width changes from slen1 to slen2 at long band 11 and short band
            // 6.
            for (int b = 0; b < 21; ++b)
                rig.sf.l[gr][0][b] = static_cast<int>(rng() % (1u << (b < 11 ? s1 : s2)));
            for (int b = 0; b < 12; ++b)
                for (int w = 0; w < 3; ++w)
                    rig.sf.s[gr][0][b][w] = static_cast<int>(rng() % (1u << (b < 6 ? s1 : s2)));
        }
        format_frame(rig.st, rig.w, rig.sp, rig.bands, fb, rig.q, rig.side, rig.sf);
        format_frame(rig.st, rig.w, rig.sp, rig.bands, fb, rig.q, rig.side, rig.sf);
        const test::WalkResult walk = test::walk_frames(rig.finish());
        ASSERT_TRUE(walk.ok) << walk.error;
        int64_t pos = walk.frames[0].main_data_start_bit;
        for (int gr = 0; gr < 2; ++gr) {
            const GranuleInfo& g = rig.side.gr[gr][0];
            const int s1 = slen1_table[g.scalefac_compress], s2 = slen2_table[g.scalefac_compress];
            const int64_t start = pos;
            if (bt == 2) {
                for (int b = 0; b < 12; ++b)
                    for (int w = 0; w < 3; ++w) {
                        const int n = b < 6 ? s1 : s2;
                        EXPECT_EQ(static_cast<int>(test::read_bits(walk.main_data, pos, n)),
                                  rig.sf.s[gr][0][b][w])
                            << "gr " << gr << " band " << b << " window " << w;
                        pos += n;
                    }
            } else {
                for (int b = 0; b < 21; ++b) {
                    const int n = b < 11 ? s1 : s2;
                    EXPECT_EQ(static_cast<int>(test::read_bits(walk.main_data, pos, n)),
                              rig.sf.l[gr][0][b])
                        << "gr " << gr << " band " << b;
                    pos += n;
                }
            }
            // The widths read must add up to the table's count: for compress 15 with long blocks,
            // 11 * 4 + 10 * 3 = 74 bits.
            EXPECT_EQ(pos - start, g.scalefactor_bits);
            EXPECT_EQ(walk.frames[0].gr[gr][0].part2_3_length, g.scalefactor_bits);
        }
    }
}

// MPEG-2: partitions of (6,5,5,5) long bands or (3,3,3,3) short bands; a
// partition with slen 0 writes nothing but still advances the band.
TEST(FormatterScalefactors, Mpeg2PartitionsSkipZeroWidths) {
    for (int bt : {0, 2}) {
        Rig rig(params(0, 1, 1));
        rig.side.bitrate_index = 14;
        const int fb = frame_bits_of(0, 160, 24000);
        GranuleInfo& g = rig.side.gr[0][0];
        g.block_type = bt;
        g.window_switching_flag = bt != 0;
        const int slen[4] = {3, 0, 4, 2};
        // For short blocks the counts include all three windows, 9 per partition for 3 bands,
        // hence the division by 3 when reading back.
        g.partition_counts = nr_of_sfb_block[0][bt == 2 ? 1 : 0];
        g.scalefactor_bits = 0;
        for (int k = 0; k < 4; ++k) {
            g.slen[k] = slen[k];
            // Long blocks come to 6 * 3 + 0 + 5 * 4 + 5 * 2 = 48 bits, short ones to 9 * 3 + 0 + 9
            // * 4 + 9 * 2 = 81.
            g.scalefactor_bits += slen[k] * g.partition_counts[k];
        }
        g.part2_3_length = g.scalefactor_bits;
        // Values 0 to 3 fit the narrowest nonzero width, 2 bits. The bands of the zero-width
        // partition get values too, which must not show up in the stream.
        for (int b = 0; b < 21; ++b) rig.sf.l[0][0][b] = b % 4;
        for (int b = 0; b < 12; ++b)
            for (int w = 0; w < 3; ++w) rig.sf.s[0][0][b][w] = (b + w) % 4;
        format_frame(rig.st, rig.w, rig.sp, rig.bands, fb, rig.q, rig.side, rig.sf);
        format_frame(rig.st, rig.w, rig.sp, rig.bands, fb, rig.q, rig.side, rig.sf);
        const test::WalkResult walk = test::walk_frames(rig.finish());
        ASSERT_TRUE(walk.ok) << walk.error;
        int64_t pos = 0;
        int band = 0;
        for (int k = 0; k < 4; ++k) {
            const int n = bt == 2 ? g.partition_counts[k] / 3 : g.partition_counts[k];
            for (int i = 0; i < n; ++i, ++band) {
                for (int w = 0; w < (bt == 2 ? 3 : 1); ++w) {
                    // Reads nothing but lets the band loop run on, so the next partition is
                    // compared with its own bands.
                    if (slen[k] == 0) continue;
                    const int expected = bt == 2 ? rig.sf.s[0][0][band][w] : rig.sf.l[0][0][band];
                    EXPECT_EQ(static_cast<int>(test::read_bits(walk.main_data, pos, slen[k])),
                              expected)
                        << "type " << bt << " band " << band;
                    pos += slen[k];
                }
            }
        }
        EXPECT_EQ(pos, g.scalefactor_bits);
    }
}

// A granule's Huffman part written in one go is bit for bit the one written
// code by code (write_pair, write_count1), for every table with values up
// to its limit and either sign, both count1 tables, long and short blocks,
// and regions long enough that the packed codes leave in several parts.
std::vector<uint8_t> huffman_bytes(const int32_t* q, const GranuleInfo& gi, const BandTable& bands,
                                   bool one_call_per_code, int* bits) {
    g_out.clear();
    BitWriter w;
    bitwriter_open_sink(w, collect, 1 << 16);
    FormatterState st;
    formatter_reset(st);
    // One slot larger than any granule, so no queued frame is needed (an empty queue would throw)
    // and no header gets between the codes.
    st.slot_free_bits = 1 << 20;
    StreamParams sp;
    FormatterIo io{st, w, sp};
    if (!one_call_per_code) {
        *bits = write_huffman_data(io, q, gi, bands);
    } else {
        // First line after the big values; the count1 quads start here.
        const int L = 2 * gi.big_values;
        *bits = 0;
        // Writes one region pair by pair; table 0 stands for an all-zero region and takes no bits.
        // Short blocks interleave their windows, so line i of window win is q[3 * i + win]: with i
        // = 4 and win = 1 the pair is q[13] and q[16].
        const auto pairs = [&](int t, int from, int to, int stride, int offset) {
            for (int i = from; i < to && t != 0; i += 2)
                *bits += write_pair(io, t, q[stride * i + offset], q[stride * (i + 1) + offset]);
        };
        // Each band is written window by window, the first three bands with table 0 of the
        // selection and the others with table 1. The pairs run to the end of the last band, with
        // no count1 part.
        if (gi.block_type == 2) {
            for (int k = 0; k < 13; ++k)
                for (int win = 0; win < 3; ++win)
                    pairs(gi.table_select[k < 3 ? 0 : 1], bands.s[k], bands.s[k + 1], 3, win);
        } else {
            // The region counts are stored less one, so region 0 ends at band region0_count + 1
            // and region 1 at the sum plus 2. Both ends are cut to L, as a band edge may lie past
            // the last big value.
            const int r1 = std::min(bands.l[gi.region0_count + 1], L);
            const int r2 = std::min(bands.l[gi.region0_count + gi.region1_count + 2], L);
            pairs(gi.table_select[0], 0, r1, 1, 0);
            pairs(gi.table_select[1], r1, r2, 1, 0);
            pairs(gi.table_select[2], r2, L, 1, 0);
        }
        *bits += write_count1(io, kCount1TableA + gi.count1table_select, q + L, gi.count1_quads);
    }
    flush_pending_frames(st, w, sp);
    bitwriter_close(w, nullptr, 0);
    return g_out;
}

TEST(FormatterHuffman, OneCallPerGranuleWritesTheCodesOfOneCallPerCode) {
    const KernelTable kt = test::portable_kernels();
    std::mt19937 rng(28);
    // Tables that can code a region whose largest magnitude is m.
    const auto tables_for = [](int m) {
        // Tables 4 and 14 are left out because the standard does not define them. Above 15 a table
        // codes 15 plus an escape, so its limit is 15 + linmax; up to 15 it is linmax alone.
        std::vector<int> v;
        for (int t = 1; t < 32; ++t)
            if (t != 4 && t != 14 && huffman_tables[t].linmax + (t > 15 ? 15 : 0) >= m)
                v.push_back(t);
        return v;
    };
    // Raised once per region, not per round, when a table with escapes is picked and the peak
    // reaches 15.
    int rounds_with_escapes = 0;
    for (int round = 0; round < 600; ++round) {
        const int version = round % 2, block_type = round % 5 == 4 ? 2 : 0;
        // Dividing by 2 first lets the sampling rate vary independently of the version, which
        // follows the round's parity.
        const BandTable& bands = select_band_table(version, (round / 2) % 3);
        // The peaks sit around the limits: 15 is the largest value without extra bits, 16 needs an
        // escape of 1, and 8205 leaves 8190, which takes 13 bits.
        const int peak = std::vector<int>{1, 2, 5, 15, 16, 40, 8205}[round % 7];
        const int top = round % 3 == 0 ? 576 : 1 + static_cast<int>(rng() % 576);
        int32_t mag[576] = {}, q[576] = {};
        for (int i = 0; i < top; ++i) {
            const int m = static_cast<int>(rng() % (peak + 1));
            // The last 39 lines are held to 0 or 1, the only magnitudes count1 codes can carry, so
            // long blocks get a count1 region as well.
            mag[i] = i > top - 40 ? std::min(m, 1) : m;
            q[i] = rng() & 1 ? -mag[i] : mag[i];
        }
        GranuleInfo gi{};
        gi.block_type = block_type;
        gi.window_switching_flag = block_type != 0;
        // Takes magnitudes, not signed values, and fills in the big values, regions, tables and
        // quads that both writers follow.
        count_granule_bits(mag, gi, bands, kt);
        // Picked at random so that both count1 tables are used, whichever is cheaper.
        gi.count1table_select = static_cast<int32_t>(rng() & 1);
        // Any table able to code each region's values, not only the cheapest.
        const int L = 2 * gi.big_values;
        const int ends[3] = {block_type == 2 ? 3 * bands.s[3] : std::min(gi.region1_start, L),
                             block_type == 2 ? 576 : std::min(gi.region2_start, L), L};
        // The step sets from to the end of the region just done before r moves on; swapping the
        // two would skip a region.
        for (int r = 0, from = 0; r < (block_type == 2 ? 2 : 3); from = ends[r], ++r) {
            if (gi.table_select[r] == 0) continue;
            // The inner max turns a region that ends before it starts into an empty range.
            const std::vector<int> v = tables_for(max_value(mag, from, std::max(from, ends[r])));
            gi.table_select[r] = v[rng() % v.size()];
            rounds_with_escapes += gi.table_select[r] > 15 && peak >= 15;
        }
        // Each call clears g_out and returns a copy, so the first result survives the second run.
        int bits_one = 0, bits_each = 0;
        const std::vector<uint8_t> one = huffman_bytes(q, gi, bands, false, &bits_one);
        const std::vector<uint8_t> each = huffman_bytes(q, gi, bands, true, &bits_each);
        ASSERT_EQ(bits_one, bits_each) << "round " << round;
        ASSERT_EQ(one, each) << "round " << round;
        ASSERT_GE(one.size() * 8, static_cast<size_t>(bits_one));
    }
    // Makes sure the random choice really exercised the escape codes.
    EXPECT_GT(rounds_with_escapes, 100);
}

// Stuffing: a granule's part2_3_length beyond its data is filled with ones
// right after its count1 region; the reservoir's drain is zeros after the
// frame's last granule.
TEST(FormatterStuffing, OnesInsideGranuleZerosAfterFrame) {
    Rig rig(params(1, 0, 1));
    rig.side.bitrate_index = 14;
    const int fb = frame_bits_of(1, 320, 44100);
    GranuleInfo& g = rig.side.gr[0][0];
    // Neither granule has scalefactors or Huffman data, so these lengths are pure stuffing: 77 + 5
    // = 82 ones, then the 70 drain bits as zeros.
    g.part2_3_length = 77;
    rig.side.gr[1][0].part2_3_length = 5;
    rig.side.drain_bits = 70;
    format_frame(rig.st, rig.w, rig.sp, rig.bands, fb, rig.q, rig.side, rig.sf);
    // format_frame leaves the next frame's back pointer here; it is saved now because the second
    // call moves it on.
    const int begin = rig.side.main_data_begin;
    // Cleared so that the second frame adds no ones or drain of its own.
    rig.side.drain_bits = 0;
    rig.side.gr[0][0].part2_3_length = rig.side.gr[1][0].part2_3_length = 0;
    format_frame(rig.st, rig.w, rig.sp, rig.bands, fb, rig.q, rig.side, rig.sf);
    const test::WalkResult walk = test::walk_frames(rig.finish());
    ASSERT_TRUE(walk.ok) << walk.error;
    for (int i = 0; i < 82; ++i) ASSERT_EQ(test::read_bits(walk.main_data, i, 1), 1u) << i;
    for (int i = 82; i < 152; ++i) ASSERT_EQ(test::read_bits(walk.main_data, i, 1), 0u) << i;
    // 82 + 70 = 152 bits = 19 bytes used by frame 0.
    EXPECT_EQ(begin, (fb - 168) / 8 - 19);
}

}  // namespace
}  // namespace vantrel
