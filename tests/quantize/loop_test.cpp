// CBR and VBR loops over many frames: every chosen granule must be codable
// exactly as its side information says, decode to something close to the
// spectrum, and keep the reservoir consistent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitstream/huffman.h"
#include "quant_fixture.h"
#include "quantize/cbr_loop.h"
#include "quantize/kernels.h"
#include "quantize/vbr_loop.h"

namespace vantrel {
namespace {

using test::frame_sizes;
using test::quant_kernels;
using test::stream;

// The masking scale the VBR allocation gives a budget of `bits` at a quality.
float vbr_masking_scale(int quality, int bits) {
    // Two steps: the quality becomes an offset in dB, then the budget turns that into a factor.
    // Quality 5 at 2500 bits is the neutral point and gives 1.0.
    return vbr_masking_scale_at(vbr_quality_offset_db(quality), bits);
}

// Indexed by granule, channel and line. Streams with one granule per frame leave granule 1 out of
// the checks, and mono streams leave channel 1 zero. Must stay plain data, because fill() clears
// it with memset.
struct alignas(16) Frame {
    float xr[2][2][576];
    int32_t q[2][2][576];
};

// One encoder's settings, persistent state and per-frame results. qs carries the reservoir and the
// step search's start from frame to frame, so a multi-frame test must keep using the same object.
// A test changes st, side, ratio or pe after construction and before it encodes.
struct Encoder {
    EncoderSettings st;
    StreamParams sp;
    FrameSizeTables sizes;
    QuantizerState qs;
    KernelTable kt = quant_kernels();
    SideInfo side{};
    ScalefactorSet sf{};
    PsyRatio ratio[2][2];
    float pe[2][2];

    // Sets defaults that a test may override: long blocks, a uniform ratio of 0.02 and an entropy
    // of 700 everywhere. The reservoir is part of qs, so its own initialisation follows
    // quantizer_init and has the last word.
    Encoder(int version, int sfi, int channels, int mode, int bitrate_index)
        : sp(stream(version, sfi, channels, mode)), sizes(frame_sizes(version, sfi, channels)) {
        st.lowpass = 0;
        side.bitrate_index = bitrate_index;
        quantizer_init(qs);
        reservoir_init(qs.reservoir, channels, sp.granules);
        set_ratio(0.02f);
        set_pe(700.0f);
        set_block(NORM);
    }
    // Builds the configuration from the current members on each call, so changes to st are picked
    // up. It doesn't update the search policy held in qs; a test that calls shape_noise directly
    // has to choose the policy itself.
    QuantizerConfig cfg() const { return {st, sp, sizes}; }
    // The settings as they stand, with the search policy start would choose
    // for them.
    QuantizerConfig started() {
        // The policy is stored in qs rather than in the returned configuration, so this has to run
        // again after st changes. The frame tests therefore call started() for each frame they
        // encode.
        quantizer_choose_policy(qs, cfg());
        return cfg();
    }
    // Gives all bands, long and short, of all granules and channels the same ratio. A smaller
    // value is a stricter demand: the VBR tests use 0.005 to push budgets up and 0.3 to keep them
    // inside the range.
    void set_ratio(float r) {
        for (auto& g : ratio)
            for (PsyRatio& pr : g) {
                for (float& v : pr.l) v = r;
                for (auto& b : pr.s)
                    for (float& v : b) v = r;
            }
    }
    void set_pe(float v) {
        for (auto& g : pe)
            for (float& p : g) p = v;
    }
    void set_block(int bt) {
        for (auto& g : side.gr)
            for (GranuleInfo& gi : g) {
                gi.block_type = bt;
                // The flag follows from the type: clear for NORM, set for the start and short
                // types. Mixed blocks are not covered here, and dequantize() relies on that by
                // treating a whole granule as either long or short.
                gi.window_switching_flag = bt != NORM;
                gi.mixed_block_flag = 0;
            }
    }
};

// Dequantizes as an ISO/IEC 11172-3 decoder does (scalefac_scale 0, no
// subblock gain) from the side information and scalefactors alone.
void dequantize(const GranuleInfo& gi, const int32_t* q, const int32_t* l, const int32_t (*s)[3],
                const BandTable& bt, double* out) {
    // The gain is stored with a bias of 210 and counts quarter powers of two. A global_gain of 214
    // gives a base of 1, which doubles the values; 210 leaves them unscaled.
    const double base = 0.25 * (gi.global_gain - 210);
    for (int i = 0; i < 576; ++i) {
        double e;
        if (gi.block_type == SHORT) {
            const int j = i / 3, w = i % 3;
            // Finds the band whose upper edge lies above the line. Lines beyond the last coded
            // band end at b = 12, whose entry check_frame() requires to be 0, so only the global
            // gain scales them.
            int b = 0;
            while (b < 12 && bt.s[b + 1] <= j) ++b;
            // With scalefac_scale 0, one scalefactor unit is half a power of two: a value of 2
            // halves the decoded line, as lowering global_gain by 4 would.
            e = base - 0.5 * s[b][w];
        } else {
            int b = 0;
            while (b < 21 && bt.l[b + 1] <= i) ++b;
            // Pre-emphasis adds to the scalefactors of the 21 coded bands. For lines above them b
            // is 21; the index is then held at 20 and the product made 0, so pretab isn't read at
            // 21.
            e = base - 0.5 * (l[b] + (gi.preflag ? pretab[b < 21 ? b : 20] * (b < 21) : 0));
        }
        // The power law works on the magnitude and the sign is put back afterwards, so -8 becomes
        // -16 before scaling. Raising a negative value to 4/3 directly would give NaN.
        out[i] = std::copysign(std::pow(std::abs(q[i]), 4.0 / 3.0), q[i]) * std::exp2(e);
    }
}

// Sums of squares over all lines of a frame, kept as sums so that callers can add frames up and
// form one signal-to-noise ratio at the end. bits is the total of the part2_3_length fields.
struct FrameStats {
    double signal = 0, noise = 0;
    int bits = 0;
};

// Every property a decoder relies on, for one encoded frame.
FrameStats check_frame(const Encoder& enc, const Frame& f, int size_before, const char* what) {
    // Runs after the encode call and needs the reservoir size read before it. The checks are
    // EXPECTs, so one pass reports all broken properties, and the trace adds the case name to each
    // message.
    SCOPED_TRACE(what);
    const StreamParams& sp = enc.sp;
    // Takes the table the encoder selected in its state, so this pointer must be set: the frame
    // encoders do that, while tests that skip them set it by hand.
    const BandTable& bt = *enc.qs.noise.bands;
    const int bi = enc.side.bitrate_index;
    // The bits of one granule for all its channels together, at the index the frame ended up with.
    // In VBR the loop picks that index, so the bit limit below is checked against the frame size
    // really chosen.
    const int mean = enc.sizes.granule_bits[bi][enc.side.padding];
    // The stereo coding the frame's plan gave the quantizer.
    const bool mid_side =
        stereo_coding(enc.side.mode_extension, enc.st.ms_forced, sp.channels).convert_to_mid_side;
    FrameStats st;
    for (int g = 0; g < sp.granules; ++g) {
        // Both channels are decoded before any comparison, because undoing mid/side needs the two
        // of them at the same line.
        double rec[2][576];
        for (int c = 0; c < sp.channels; ++c) {
            const GranuleInfo& gi = enc.side.gr[g][c];
            // The step and the stored gain are one quantity with an offset of 210. The gain is an
            // 8-bit field and part2_3_length a 12-bit one, hence the limits 255 and 4095; a larger
            // value could not be written to the stream.
            EXPECT_GE(gi.quantizer_step, kMinQuantizerStep);
            EXPECT_LE(gi.quantizer_step, kMaxQuantizerStep);
            EXPECT_EQ(gi.global_gain, gi.quantizer_step + 210);
            EXPECT_GE(gi.global_gain, 0);
            EXPECT_LE(gi.global_gain, 255);
            EXPECT_LE(gi.part2_3_length, 4095);
            EXPECT_EQ(gi.scalefac_scale, 0);
            int32_t mag[576];
            for (int i = 0; i < 576; ++i) {
                mag[i] = std::abs(f.q[g][c][i]);
                EXPECT_LE(mag[i], kMaxQuantized);
                // In a mid/side frame the quantized values are sums and differences, whose signs
                // need not match left and right, so the sign is compared only for plain stereo and
                // mono. Zeros carry no sign and are skipped.
                if (f.q[g][c][i] != 0 && !mid_side) {
                    EXPECT_EQ(f.q[g][c][i] < 0, std::signbit(f.xr[g][c][i])) << i;
                }
            }
            // The Huffman fields must describe the values exactly. A silent
            // channel keeps its cleared fields, which code the same zeros.
            GranuleInfo recount = gi;
            // The count writes the regions and tables it picks into the record it is given.
            // Working on a copy that starts from the encoder's fields supplies the block type and
            // keeps the originals for the comparison below.
            const int huff = count_granule_bits(mag, recount, bt, enc.kt);
            EXPECT_EQ(gi.part2_3_length, gi.scalefactor_bits + huff) << "g" << g << " c" << c;
            // For a channel without bits the recount may fill in region or table fields that the
            // cleared record lacks, so only the counts and the values themselves are compared.
            if (gi.part2_3_length == 0 && gi.big_values == 0) {
                EXPECT_EQ(huff, 0);
                EXPECT_EQ(gi.count1_quads, 0);
                for (int i = 0; i < 576; ++i) EXPECT_EQ(mag[i], 0);
            } else {
                EXPECT_EQ(recount.big_values, gi.big_values);
                EXPECT_EQ(recount.count1_quads, gi.count1_quads);
                EXPECT_EQ(recount.count1table_select, gi.count1table_select);
                for (int t = 0; t < 3; ++t) EXPECT_EQ(recount.table_select[t], gi.table_select[t]);
                EXPECT_EQ(recount.region0_count, gi.region0_count);
                EXPECT_EQ(recount.region1_count, gi.region1_count);
            }
            // Scalefactors fit the widths the side information announces.
            const auto& l = enc.sf.l[g][c];
            const auto& s = enc.sf.s[g][c];
            // Long band 21 and short band 12 have no scalefactor in the bitstream. A decoder takes
            // 0 for them, so any other value here would be lost without trace.
            EXPECT_EQ(l[21], 0);
            for (int w = 0; w < 3; ++w) EXPECT_EQ(s[12][w], 0);
            // Two granules per frame mean MPEG-1, where scalefac_compress indexes these width
            // tables directly. Streams with one granule use a different coding of that field and
            // skip this part.
            if (sp.granules == 2) {
                const int s1 = slen1_table[gi.scalefac_compress],
                          s2 = slen2_table[gi.scalefac_compress];
                const int expect_bits = gi.block_type == SHORT
                                            ? scalefactor_bits_short[gi.scalefac_compress]
                                            : scalefactor_bits_long[gi.scalefac_compress];
                EXPECT_EQ(gi.scalefactor_bits, expect_bits);
                if (gi.block_type != SHORT) {
                    // Bands 0 to 10 use the first width and 11 to 20 the second. A width of 3 bits
                    // allows values 0 to 7, and a width of 0 allows only 0.
                    for (int b = 0; b < 21; ++b) EXPECT_LT(l[b], 1 << (b < 11 ? s1 : s2));
                } else {
                    // The same rule for short blocks, with the widths changing at band 6 and one
                    // value per window.
                    for (int b = 0; b < 12; ++b)
                        for (int w = 0; w < 3; ++w) EXPECT_LT(s[b][w], 1 << (b < 6 ? s1 : s2));
                }
            }
            dequantize(gi, f.q[g][c], l, s, bt, rec[c]);
            st.bits += gi.part2_3_length;
        }
        // Compare with the spectrum the loop saw (left/right for mid/side frames).
        for (int i = 0; i < 576; ++i) {
            for (int c = 0; c < sp.channels; ++c) {
                double r = rec[c][i];
                // Inverse of the orthogonal transform: left is (mid + side)/√2 and right is (mid -
                // side)/√2. The input is still left and right, so the error is measured in the
                // domain the caller supplied.
                if (mid_side)
                    r = (c == 0 ? rec[0][i] + rec[1][i] : rec[0][i] - rec[1][i]) * std::sqrt(0.5);
                const double x = f.xr[g][c][i];
                st.signal += x * x;
                st.noise += (x - r) * (x - r);
            }
        }
    }
    // Reservoir: the main data fits what the frame offered, and the state stays sane.
    const BitReservoir& r = enc.qs.reservoir;
    // A frame may spend its own bits plus what earlier frames saved, and no more. With a mean of
    // 1500, two granules and 400 bits saved, the limit is 3400.
    EXPECT_LE(st.bits, mean * sp.granules + size_before);
    EXPECT_GE(r.size, 0);
    EXPECT_LE(r.size, r.max);
    // The stream points back to saved data in whole bytes, so a size that isn't a multiple of 8
    // could not be expressed.
    EXPECT_EQ(r.size % 8, 0);
    EXPECT_GE(enc.side.drain_bits, 0);
    return st;
}

// Only TONAL selects another generator in fill(). TINY and HUGE_LEVEL are random spectra too;
// their extreme level comes from the case table, and the names only switch on the matching step
// checks.
enum Signal { RANDOM, TONAL, TINY, HUGE_LEVEL };

void fill(Frame& f, std::mt19937& rng, Signal s, int channels, float level) {
    // Clears quantized values left by the previous frame as well as the spectrum, so unused
    // channels are zero. Both granules are then filled whatever the version, drawing on the
    // caller's generator so that successive frames differ.
    std::memset(&f, 0, sizeof f);
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < channels; ++c) {
            if (s == TONAL)
                test::tonal_spectrum(f.xr[g][c], rng, level);
            else
                test::random_spectrum(f.xr[g][c], rng, level);
        }
}

// One row of the CBR table. Rows are initialised by position, so a field added or moved here
// changes the meaning of every row. A min_snr_db of -100 or less switches the noise check off.
struct CbrCase {
    const char* name;
    int version, sfi, channels, mode, bitrate_index;
    int block_type;
    int mode_extension;
    int psycho_off;
    int ms_forced;
    Signal signal;
    float level;
    double min_snr_db;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const CbrCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameterised cases run under the suite name Cases/CbrLoop, apart from the plain tests that
// are also called CbrLoop.
class CbrLoop : public ::testing::TestWithParam<CbrCase> {};

TEST_P(CbrLoop, GranulesAreCodableAndTheReservoirConsistent) {
    const CbrCase& c = GetParam();
    Encoder enc(c.version, c.sfi, c.channels, c.mode, c.bitrate_index);
    enc.st.psycho_off = c.psycho_off;
    enc.st.ms_forced = c.ms_forced;
    enc.set_block(c.block_type);
    enc.side.mode_extension = c.mode_extension;
    std::mt19937 rng(77);
    Frame f;
    double signal = 0, noise = 0;
    // Start values outside the range of steps, so the first granule replaces both.
    int lowest = 1000, highest = -1000;
    int shaped = 0;  // granules with scalefactors or pre-emphasis
    for (int frame = 0; frame < 40; ++frame) {
        fill(f, rng, c.signal, c.channels, c.level);
        // Only the first granule's first channel varies: its entropy climbs from 300 to 2640 over
        // the 40 frames, which moves its bit target while the others stay at 700.
        enc.pe[0][0] = 300.0f + 60.0f * frame;  // varying demand
        // Has to be read before encoding, which updates the reservoir; check_frame() needs the
        // size the frame started with.
        const int before = enc.qs.reservoir.size;
        float ms_ratio[2] = {0.2f, 0.4f};
        encode_frame_cbr(enc.qs, enc.started(), enc.kt,
                         test::plan_as_set(enc.qs, enc.cfg(), enc.side, ms_ratio), enc.pe, f.xr,
                         enc.ratio, enc.side, f.q, enc.sf);
        const FrameStats st = check_frame(enc, f, before, c.name);
        signal += st.signal;
        noise += st.noise;
        for (int g = 0; g < enc.sp.granules; ++g)
            for (int ch = 0; ch < c.channels; ++ch) {
                lowest = std::min(lowest, enc.side.gr[g][ch].quantizer_step);
                // ORs everything that shapes noise into one value, so a granule of a channel
                // counts at most once in shaped, however many bands are amplified.
                int any = enc.side.gr[g][ch].preflag;
                for (int b = 0; b < 21; ++b) any |= enc.sf.l[g][ch][b];
                for (int b = 0; b < 12; ++b)
                    for (int w = 0; w < 3; ++w) any |= enc.sf.s[g][ch][b][w];
                shaped += any != 0;
                highest = std::max(highest, enc.side.gr[g][ch].quantizer_step);
            }
        // State carries over between frames, so after the first failure later frames would mostly
        // repeat it. The checks on the sums below still run on what was gathered.
        if (::testing::Test::HasFailure()) break;
    }
    // Without the model only the step is searched; with it, the tonal frames
    // (few distorted bands) keep amplified bands.
    if (c.psycho_off) {
        EXPECT_EQ(shaped, 0);
    } else if (c.signal == TONAL && c.version == 1) {
        EXPECT_GT(shaped, 0);
    }
    // The extreme signals really reach the ends of the representable steps.
    if (c.signal == TINY) {
        // At a level of 1e-14 only a very fine step gives nonzero values, so the search must go
        // far down. The per-frame checks have already made sure that it stays at or above the
        // minimum.
        EXPECT_LE(lowest, -120);
    }
    if (c.signal == HUGE_LEVEL) {
        // At a level of 3e9 the step has to reach its upper limit exactly; there the loop must
        // still deliver magnitudes within kMaxQuantized.
        EXPECT_EQ(highest, kMaxQuantizerStep);
    }
    if (c.min_snr_db > -100) {
        // One ratio over all frames rather than a mean of per-frame ratios, so weak frames can't
        // dominate. The tiny floor avoids a division by zero if the decoding is exact.
        const double snr = 10 * std::log10(signal / std::max(noise, 1e-300));
        EXPECT_GT(snr, c.min_snr_db) << c.name;
    }
}

// Version 1 rows have two granules per frame and version 0 rows one. After the block type come
// mode_extension, psycho_off and ms_forced: mid/side is reached both through mode_extension 2 and
// through ms_forced. The noise limits are lower bounds per case; rows with -1000 only check
// codability and the reservoir.
const CbrCase kCbrCases[] = {
    {"mpeg1_stereo_128_random", 1, 0, 2, MODE_STEREO, 9, NORM, 0, 0, 0, RANDOM, 1.0f, 8.0},
    {"mpeg1_stereo_128_tonal", 1, 0, 2, MODE_STEREO, 9, NORM, 0, 0, 0, TONAL, 3.0f, 15.0},
    {"mpeg1_joint_ms_pair", 1, 0, 2, MODE_JOINT, 9, NORM, 2, 0, 0, RANDOM, 1.0f, 8.0},
    {"mpeg1_joint_ms_pair_short", 1, 1, 2, MODE_JOINT, 9, SHORT, 2, 0, 0, RANDOM, 1.0f, 5.0},
    {"mpeg1_forced_ms", 1, 0, 2, MODE_JOINT, 9, NORM, 0, 0, 1, RANDOM, 1.0f, 5.0},
    {"mpeg1_short_blocks", 1, 2, 2, MODE_STEREO, 11, SHORT, 0, 0, 0, RANDOM, 1.0f, 5.0},
    {"mpeg1_start_blocks", 1, 0, 2, MODE_STEREO, 9, START, 0, 0, 0, TONAL, 1.0f, 10.0},
    {"mpeg1_mono_64", 1, 0, 1, MODE_MONO, 5, NORM, 0, 0, 0, RANDOM, 1.0f, 5.0},
    {"mpeg1_mono_32_psy_off", 1, 0, 1, MODE_MONO, 1, NORM, 0, 1, 0, RANDOM, 1.0f, -1000},
    {"mpeg1_stereo_320_no_reservoir", 1, 1, 2, MODE_STEREO, 14, NORM, 0, 0, 0, RANDOM, 1.0f, 15.0},
    {"mpeg1_pair_psy_off", 1, 0, 2, MODE_JOINT, 9, NORM, 2, 1, 0, RANDOM, 1.0f, 5.0},
    {"mpeg2_stereo_64", 0, 0, 2, MODE_STEREO, 8, NORM, 0, 0, 0, RANDOM, 1.0f, 5.0},
    {"mpeg2_mono_160_short", 0, 2, 1, MODE_MONO, 14, SHORT, 0, 0, 0, TONAL, 2.0f, 10.0},
    {"mpeg2_mono_8", 0, 1, 1, MODE_MONO, 1, NORM, 0, 0, 0, RANDOM, 1.0f, -1000},
    {"tiny_signal_step_floor", 1, 0, 2, MODE_STEREO, 9, NORM, 0, 0, 0, TINY, 1e-14f, -1000},
    {"huge_signal_step_cap", 1, 0, 1, MODE_MONO, 9, NORM, 0, 0, 0, HUGE_LEVEL, 3e9f, -1000},
    {"huge_signal_step_cap_pair", 1, 0, 2, MODE_JOINT, 9, NORM, 2, 0, 0, HUGE_LEVEL, 3e9f, -1000},
};

// The name becomes part of the test name, so each one must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CbrLoop, ::testing::ValuesIn(kCbrCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CbrLoop, HigherBitrateGivesLowerNoise) {
    double snr[2];
    // In MPEG-1 Layer III these indexes stand for 64 and 256 kbit/s.
    const int rates[2] = {5, 13};
    for (int k = 0; k < 2; ++k) {
        Encoder enc(1, 0, 2, MODE_STEREO, rates[k]);
        // The same seed for both rates gives identical spectra, so only the bitrate can explain a
        // difference in noise.
        std::mt19937 rng(5);
        Frame f;
        double s = 0, n = 0;
        for (int frame = 0; frame < 20; ++frame) {
            fill(f, rng, RANDOM, 2, 1.0f);
            float ms_ratio[2] = {0, 0};
            const int before = enc.qs.reservoir.size;
            encode_frame_cbr(enc.qs, enc.started(), enc.kt,
                             test::plan_as_set(enc.qs, enc.cfg(), enc.side, ms_ratio), enc.pe, f.xr,
                             enc.ratio, enc.side, f.q, enc.sf);
            const FrameStats st = check_frame(enc, f, before, "rate");
            s += st.signal;
            n += st.noise;
        }
        snr[k] = 10 * std::log10(s / n);
    }
    // 6 dB means that the higher rate must leave about a quarter of the noise power or less.
    EXPECT_GT(snr[1], snr[0] + 6.0);
}

TEST(CbrLoop, SilentChannelCostsNothingAndFeedsTheReservoir) {
    // Two ways to the same result: a right channel that is zero, and equal channels whose
    // difference is zero after the mid/side transform.
    for (int mode_extension : {0, 2}) {
        Encoder enc(1, 0, 2, MODE_JOINT, 9);
        enc.side.mode_extension = mode_extension;
        std::mt19937 rng(8);
        Frame f;
        fill(f, rng, RANDOM, 2, 1.0f);
        // Channel 1 silent; in the mid/side case make both channels equal so
        // that the side channel is silent.
        for (int g = 0; g < 2; ++g) {
            if (mode_extension == 2)
                std::memcpy(f.xr[g][1], f.xr[g][0], sizeof f.xr[g][0]);
            else
                std::fill(f.xr[g][1], f.xr[g][1] + 576, 0.0f);
        }
        float ms_ratio[2] = {0.1f, 0.1f};
        encode_frame_cbr(enc.qs, enc.started(), enc.kt,
                         test::plan_as_set(enc.qs, enc.cfg(), enc.side, ms_ratio), enc.pe, f.xr,
                         enc.ratio, enc.side, f.q, enc.sf);
        check_frame(enc, f, 0, "silent");
        for (int g = 0; g < 2; ++g) {
            const GranuleInfo& gi = enc.side.gr[g][1];
            EXPECT_EQ(gi.part2_3_length, 0);
            // The cleared value: a step of 0 plus the bias of 210.
            EXPECT_EQ(gi.global_gain, 210);
            EXPECT_EQ(gi.big_values, 0);
            for (int i = 0; i < 576; ++i) EXPECT_EQ(f.q[g][1][i], 0);
        }
        // Every granule adds mean/2 per channel; the silent channel spends nothing.
        const int mean = enc.sizes.granule_bits[9][0];
        const int spent = enc.side.gr[0][0].part2_3_length + enc.side.gr[1][0].part2_3_length;
        // Two granules times two channels give four shares of mean/2, rounded down, and an odd
        // mean adds one bit for the frame. What the reservoir can't hold goes to drain_bits, so
        // only the sum is fixed. With a mean of 1001 and 1200 bits spent it is 4 * 500 - 1200 + 1
        // = 801.
        EXPECT_EQ(enc.qs.reservoir.size + enc.side.drain_bits, 4 * (mean / 2) - spent + (mean & 1));
    }
}

TEST(CbrLoop, AllZeroFrameKeepsClearedGranules) {
    Encoder enc(1, 1, 1, MODE_MONO, 9);
    Frame f{};
    float ms_ratio[2] = {0, 0};
    encode_frame_cbr(enc.qs, enc.started(), enc.kt,
                     test::plan_as_set(enc.qs, enc.cfg(), enc.side, ms_ratio), enc.pe, f.xr,
                     enc.ratio, enc.side, f.q, enc.sf);
    for (int g = 0; g < 2; ++g) {
        EXPECT_EQ(enc.side.gr[g][0].part2_3_length, 0);
        EXPECT_EQ(enc.side.gr[g][0].global_gain, 210);
        EXPECT_EQ(enc.side.gr[g][0].quantizer_step, 0);
    }
    // Nothing was encoded before this frame, so it can't point back to earlier data.
    EXPECT_EQ(enc.side.main_data_begin, 0);
    EXPECT_EQ(enc.qs.noise.bands, &band_tables[4]);  // the stream's table, not the default
}

TEST(CbrTargets, EntropyBonusRules) {
    BitReservoir r;
    reservoir_init(r, 2, 2);
    r.max = 4000;
    r.size = 1000;  // below 9/10: reduced base, extra = 1000
    // Only granule 0, channel 0 is marked short. That sets apart the two ways to a bonus: block
    // type for channel 0 and entropy for channel 1.
    SideInfo side{};
    side.gr[0][0].block_type = SHORT;
    const float pe[2] = {100.0f, 1500.0f};
    int t[2];
    targets_from_pe(r, pe, side, 0, 1000, 2, t);
    // Integer division: 935 / 2 is 467, so both targets come to 967.
    const int base = (1000 - 65) / 2;
    EXPECT_EQ(t[0], base + 500);  // short block with low entropy
    EXPECT_EQ(t[1], base + 500);  // (1500-750)/1.4 = 535, cut to what is left
    // Channels are served in order. Channel 0 asks for 500 and takes all 200, which leaves nothing
    // for channel 1.
    r.size = 200;                 // extra 200 only
    targets_from_pe(r, pe, side, 0, 1000, 2, t);
    EXPECT_EQ(t[0], base + 200);
    EXPECT_EQ(t[1], base);
    // Mono at a high rate never exceeds 4095.
    reservoir_init(r, 1, 1);
    r.max = 2040;
    // A full reservoir on top of a mean of 4000 would allow more than the 12-bit length field can
    // hold, so the limit must come from the field.
    r.size = 2040;
    const float big[2] = {9000.0f, 0.0f};
    targets_from_pe(r, big, side, 1, 4000, 1, t);
    EXPECT_EQ(t[0], 4095);
}

// Moves bits from the side (second) target to the mid. With ratio 0 a third of 1000 moves, giving
// 1330 and 670. From 150 that share would leave about 100, so only 25 move and the side stops at
// 125. The cap for a mean of 2000 is 1000 + 1200 = 2200.
TEST(CbrTargets, BitsMovedToMid) {
    struct Case {
        int t0, t1;
        float ratio;
        int mean;
        int e0, e1;
    } cases[] = {
        {1000, 1000, 0.5f, 2000, 1000, 1000},  // balanced: nothing moves
        {1000, 1000, 0.0f, 2000, 1330, 670},   // 0.33 of the side moves
        {1000, 150, 0.0f, 2000, 1025, 125},    // would leave < 125: side cut to 125
        {1000, 100, 0.0f, 2000, 1000, 100},    // below 125: untouched
        {3000, 3000, 0.5f, 2000, 2200, 2200},  // capped at mean/2 + 1200
    };
    for (const Case& c : cases) {
        int t[2] = {c.t0, c.t1};
        shift_bits_to_mid(t, c.ratio, c.mean);
        EXPECT_EQ(t[0], c.e0) << c.t0 << "/" << c.t1;
        EXPECT_EQ(t[1], c.e1);
    }
    // A larger share (-hq's) moves that much more of the side, down to the same floor.
    int t[2] = {1000, 1000};
    // With 1.3 and ratio 0, the share moved is 0.65 of the side: 650 of 1000.
    shift_bits_to_mid(t, 0.0f, 2000, 1.3f);
    EXPECT_EQ(t[0], 1650);
    EXPECT_EQ(t[1], 350);
    int u[2] = {1000, 300};
    // 0.65 of 300 is 195 and would leave 105, so only 175 move and the side stops at 125.
    shift_bits_to_mid(u, 0.0f, 2000, 1.3f);
    EXPECT_EQ(u[0], 1175);
    EXPECT_EQ(u[1], 125);
}

// The total is divided anew, whatever the split was before. In the last row 2800 bits give the
// side its 125; the remaining 2675 are cut to 2200 for the mid, and 475 stay unassigned.
TEST(CbrTargets, SplitBySideShare) {
    struct Case {
        int t0, t1;
        float share;
        int mean;
        int e0, e1;
    } cases[] = {
        {1650, 350, 0.5f, 2000, 1000, 1000},  // an even share evens the pair
        {1000, 1000, 0.25f, 2000, 1500, 500},
        {1000, 1000, 0.0f, 2000, 1875, 125},   // the side keeps 125 bits
        {3000, 1000, 0.5f, 2000, 2000, 2000},  // each capped at mean/2 + 1200
        {1400, 1400, 0.0f, 2000, 2200, 125},   // the mid's cap: the rest is left over
    };
    for (const Case& c : cases) {
        int t[2] = {c.t0, c.t1};
        split_by_side_share(t, c.share, c.mean);
        EXPECT_EQ(t[0], c.e0) << c.t0 << "/" << c.t1 << " share " << c.share;
        EXPECT_EQ(t[1], c.e1);
    }
}

// The side's share is measured against the pair's total and the total is kept: 500 of 2000 is
// 0.25, and asking for 0.4 moves it to 800. A side of 0 stays 0 when nothing is asked, as no
// 125-bit minimum applies here.
TEST(CbrTargets, RaiseSideShareOnlyRaises) {
    struct Case {
        int t0, t1;
        float share;
        int e0, e1;
    } cases[] = {
        {1500, 500, 0.4f, 1200, 800},   // 0.25 raised to 0.4
        {1500, 500, 0.1f, 1500, 500},   // has more: unchanged
        {1500, 500, 0.9f, 1000, 1000},  // at most an even split
        {1000, 0, 0.0f, 1000, 0},       // nothing asked: unchanged
    };
    for (const Case& c : cases) {
        int t[2] = {c.t0, c.t1};
        raise_side_share(t, c.share, 2000);
        EXPECT_EQ(t[0], c.e0) << c.t0 << "/" << c.t1 << " share " << c.share;
        EXPECT_EQ(t[1], c.e1);
    }
}

// The bonus is (pe - 750) / 1.4, so 1450 gives 500 and 2150 gives 1000. Unlike targets_from_pe, a
// shortage is shared evenly: 2000 wanted against 1000 extra leaves 500 each. In the rows ending in
// 1743, the side drops from 934 to 125 and the mid gains those 809 bits.
TEST(CbrTargets, PairTargets) {
    struct Case {
        int size, max, mean;
        int block_type;
        float pe;
        int side_reduction;
        float ms_ratio;
        int t0, t1;
    } cases[] = {
        // mean 2000, size 1000 of 4000: base (2000 - 131) / 2 = 934 each, extra 1000.
        {1000, 4000, 2000, NORM, 700, 0, 0, 934, 934},
        {1000, 4000, 2000, NORM, 1450, 0, 0, 1434, 1434},   // bonus 500 each
        {1000, 4000, 2000, NORM, 2150, 0, 0, 1434, 1434},   // 1000 each, scaled to the extra
        {1000, 4000, 2000, SHORT, 700, 0, 0, 1434, 1434},   // short blocks: at least 500
        {1000, 4000, 2000, NORM, 700, 1, 0.5f, 1743, 125},  // strong side: cut to 125
        {1000, 4000, 2000, NORM, 700, 1, 0.6f, 1743, 125},
        {1000, 4000, 2000, NORM, 700, 1, 0.0f, 1242, 625},  // 0.33 of the side moves
        {0, 0, 300, NORM, 700, 1, 0.0f, 140, 140},          // weak side keeps its target
        {0, 4000, 4000, NORM, 700, 1, 0.5f, 3200, 125},     // capped at mean/2 + 1200
        {0, 0, 6000, NORM, 700, 1, 0.5f, 4095, 125},        // above 5791 the cap is 4095
    };
    for (const Case& c : cases) {
        BitReservoir r;
        reservoir_init(r, 2, 2);
        r.size = c.size;
        r.max = c.max;
        SideInfo side{};
        // The call below asks for granule 1, so the block type is set there; granule 0 keeps its
        // cleared fields.
        side.gr[1][0].block_type = side.gr[1][1].block_type = c.block_type;
        // The second entry stays at 100, too low for a bonus, yet both targets rise together: in
        // these rows the first entry decides for the pair.
        const float pe[2] = {c.pe, 100.0f};
        int t[2];
        pair_targets(r, side, 1, pe, c.ms_ratio, c.mean, c.side_reduction, t);
        EXPECT_EQ(t[0], c.t0) << c.mean << " " << c.pe << " " << c.ms_ratio;
        EXPECT_EQ(t[1], c.t1) << c.mean << " " << c.pe << " " << c.ms_ratio;
    }
}

// Trials are compared by the number of distorted bands summed over both channels, then by summed
// noise. The best so far has 5 bands and noise 2. A trial with 4 bands wins despite noise 18, 6
// bands lose despite noise 0, and at 5 bands noise 1.5 wins, while an equal 2 keeps the earlier
// trial.
TEST(RankTrial, ComparesTheSumOfBothChannels) {
    const SearchPolicy policy = choose_search_policy(EncoderSettings{}, stream(1, 0, 2, 1), false);
    // Channel 1 has finished its search, but its numbers still count in the sums.
    const int32_t active[2] = {1, 0};
    NoiseSummary best[2];
    best[0].over = 3;
    best[1].over = 2;
    best[0].over_noise = best[1].over_noise = 1.0f;
    struct Case {
        int o0, o1;
        float n0, n1;
        int b0;
    } cases[] = {{2, 2, 9, 9, 1}, {5, 1, 0, 0, 0}, {3, 2, 0.5f, 1.0f, 1}, {3, 2, 1.0f, 1.0f, 0}};
    for (const Case& c : cases) {
        NoiseSummary now[2];
        now[0].over = c.o0;
        now[1].over = c.o1;
        now[0].over_noise = c.n0;
        now[1].over_noise = c.n1;
        int32_t keep[2];
        float cost = 0.0f;
        rank_trial(policy, now, best, active, 2, 2, cost, keep);
        EXPECT_EQ(keep[0], c.b0);
        EXPECT_EQ(keep[1], 0);  // a channel no longer searched is never kept
        // The first trial is kept whatever it measures.
        rank_trial(policy, now, best, active, 2, 1, cost, keep);
        // On trial 1 even the inactive channel is kept, so there is always a stored result to fall
        // back on.
        EXPECT_EQ(keep[0], 1);
        EXPECT_EQ(keep[1], 1);
    }
}

TEST(StepSearch, RaiseFindsTheFirstFittingStep) {
    Encoder enc(1, 0, 1, MODE_MONO, 9);
    // No frame is encoded here, so the band table has to be set by hand; the bit count depends on
    // it.
    enc.qs.noise.bands = &band_tables[3];
    std::mt19937 rng(6);
    alignas(16) float x[576], xrpow[576];
    alignas(16) int32_t q[576];
    test::random_spectrum(x, rng, 1.0f);
    calc_pow075_NONE(x, xrpow);
    for (int max_bits : {200, 800, 2500}) {
        GranuleInfo gi{};
        // A larger step is coarser and costs fewer bits. Starting as fine as -40 makes the search
        // climb until the count fits.
        gi.quantizer_step = -40;
        const int bits = raise_step_with_memo(enc.qs, enc.kt, xrpow, q, max_bits, gi, nullptr);
        EXPECT_LE(bits, max_bits);
        EXPECT_EQ(bits, count_granule_bits(q, gi, band_tables[3], enc.kt));
        GranuleInfo prev = gi;
        prev.quantizer_step -= 1;
        int32_t q2[576];
        // If the start already fitted, no finer step was tried and there is nothing to prove.
        // Otherwise the step just below must be too expensive, which shows that no fitting step
        // was skipped.
        if (gi.quantizer_step > -40) {
            const int m = quantize_xrpow_FPU(xrpow, q2, prev);
            // Magnitudes above kMaxQuantized can't be coded, so they count as 100000 bits, more
            // than any budget tried here.
            const int b =
                m > kMaxQuantized ? 100000 : count_granule_bits(q2, prev, band_tables[3], enc.kt);
            EXPECT_GT(b, max_bits);
        }
        // The binary search lands close to the desired count and remembers where.
        GranuleInfo gs{};
        const int got = search_step_size(enc.qs, enc.kt, max_bits, q, xrpow, gs);
        EXPECT_EQ(enc.qs.step_search_start, gs.quantizer_step);
        EXPECT_EQ(got, count_granule_bits(q, gs, band_tables[3], enc.kt));
        // The result need not hit the budget exactly, so it is bracketed: two steps coarser must
        // fit, and two steps finer must need at least the budget.
        GranuleInfo up = gs;
        up.quantizer_step += 2;
        quantize_xrpow_FPU(xrpow, q2, up);
        GranuleInfo down = gs;
        down.quantizer_step -= 2;
        int32_t q3[576];
        quantize_xrpow_FPU(xrpow, q3, down);
        EXPECT_LE(count_granule_bits(q2, up, band_tables[3], enc.kt), max_bits);
        EXPECT_GE(count_granule_bits(q3, down, band_tables[3], enc.kt), max_bits);
    }
}

// The step search remembers the counts of its trials per spectrum; searching
// the same spectrum again, for other targets and in any order, must give what
// a search with nothing remembered gives: step, bits and quantized values.
TEST(StepSearch, RememberedTrialsChangeNothing) {
    std::mt19937 rng(8);
    alignas(16) float x[2][576], xrpow[2][576];
    for (int c = 0; c < 2; ++c) {
        // A second, much quieter spectrum. The loop below alternates between the two, so counts
        // remembered for one would show up as errors in the other.
        test::random_spectrum(x[c], rng, c ? 0.05f : 1.0f);
        calc_pow075_NONE(x[c], xrpow[c]);
    }
    Encoder warm(1, 0, 1, MODE_MONO, 9);
    warm.qs.noise.bands = &band_tables[3];
    // Some targets are the exact counts of steps the searches pass through,
    // so that a remembered trial can hit the target exactly.
    std::vector<int> targets = {900, 300, 2500, 125, 900, 1700, 301, 300};
    // Turns the real counts of 41 neighbouring steps into targets, leaving out steps whose values
    // are too large to code.
    for (int step = -30; step <= 10; ++step) {
        alignas(16) int32_t qs[576];
        GranuleInfo g{};
        g.quantizer_step = step;
        if (warm.kt.quantize_xrpow(xrpow[0], qs, g, nullptr) <= kMaxQuantized)
            targets.push_back(count_granule_bits(qs, g, band_tables[3], warm.kt));
    }
    // In the second round the targets have all been met before, so the warm encoder can rely on
    // its memory as much as possible.
    for (int round = 0; round < 2; ++round) {
        for (int t : targets) {
            for (int c = 0; c < 2; ++c) {
                Encoder fresh(1, 0, 1, MODE_MONO, 9);
                fresh.qs.noise.bands = &band_tables[3];
                // The start point steers the search and may affect which step it settles on.
                // Copying it leaves the remembered counts as the only difference between the two
                // encoders.
                fresh.qs.step_search_start = warm.qs.step_search_start;
                alignas(16) int32_t qa[576], qb[576];
                GranuleInfo ga{}, gb{};
                const int a = search_step_size(warm.qs, warm.kt, t, qa, xrpow[c], ga);
                const int b = search_step_size(fresh.qs, fresh.kt, t, qb, xrpow[c], gb);
                ASSERT_EQ(a, b) << "target " << t << " channel " << c;
                ASSERT_EQ(ga.quantizer_step, gb.quantizer_step);
                ASSERT_EQ(warm.qs.step_search_start, fresh.qs.step_search_start);
                ASSERT_EQ(std::memcmp(qa, qb, sizeof qa), 0);
                EXPECT_EQ(ga.big_values, gb.big_values);
                EXPECT_EQ(ga.table_select[0], gb.table_select[0]);
                EXPECT_EQ(ga.count1table_select, gb.count1table_select);
            }
        }
    }
}

// A search given what was prepared from its spectrum (and the band noise of
// first trials met before) must do exactly what a search working everything
// out itself does: values, side information, scalefactors and summary.
TEST(ShapeNoise, PreparedStartChangesNothing) {
    std::mt19937 rng(31);
    for (int bt : {NORM, SHORT}) {
        for (int psy_off : {0, 1}) {
            for (int high_quality : {0, 1}) {
                // Encoder a works everything out for itself while b gets the prepared start; all
                // other settings must stay equal.
                Encoder a(1, 0, 1, MODE_MONO, 9), b(1, 0, 1, MODE_MONO, 9);
                for (Encoder* e : {&a, &b}) {
                    e->st.vbr = 1;
                    e->st.psycho_off = psy_off;
                    e->st.high_quality = high_quality;
                    // started() isn't used in this test, so the policy is chosen here, after the
                    // settings it depends on.
                    quantizer_choose_policy(e->qs, e->cfg());
                    e->set_block(bt);
                    e->qs.noise.bands = &band_tables[3];
                    compute_band_thresholds(e->qs.noise, 1, 0);
                    GranuleInfo& gi = e->side.gr[0][0];
                    // These limits say which bands are searched: all 21 long bands and no short
                    // ones, or all 12 short bands and no long ones. shape_noise is called
                    // directly, so they must be in place before it runs and before the start is
                    // prepared.
                    gi.long_band_count = bt == SHORT ? 0 : 21;
                    gi.short_band_first = bt == SHORT ? 0 : 12;
                }
                alignas(16) float x[576];
                test::random_spectrum(x, rng, 2.0f, 480);
                ChannelStart start;
                // Prepared once per spectrum and then used for all budgets and both kinds of
                // search, so leftovers from an earlier budget would show up as a difference.
                prepare_channel_start(b.qs, b.kt, x, b.side.gr[0][0], start);
                // Budgets met again, as the VBR bisection meets the same steps.
                for (int bits : {900, 400, 1400, 650, 900, 1150, 400, 2400, 1000, 990}) {
                    const float scale = vbr_masking_scale(4, bits);
                    // The search may change its work buffer, so each encoder gets its own copy,
                    // which is restored from x after every pair of runs.
                    alignas(16) float wa[576], wb[576];
                    alignas(16) int32_t qa[576], qb[576];
                    std::memcpy(wa, x, sizeof wa);
                    std::memcpy(wb, x, sizeof wb);
                    AllowedNoise ana, anb;
                    NoiseSummary sa, sb;
                    for (int search_only : {1, 0}) {
                        ShapingJob ja, jb;
                        ja.work = wa;
                        ja.quantized = qa;
                        ja.ratio = &a.ratio[0][0];
                        ja.target[0] = bits;
                        ja.masking_scale = scale;
                        ja.search_only = search_only;
                        // Copies the shared budget, scale and mode, then replaces the buffers and
                        // the ratio with b's own. Only the start pointer makes the two jobs really
                        // differ.
                        jb = ja;
                        jb.work = wb;
                        jb.quantized = qb;
                        jb.ratio = &b.ratio[0][0];
                        jb.start = &start;
                        sa = shape_noise(a.qs, a.cfg(), a.kt, ja, ana, a.sf, a.side);
                        sb = shape_noise(b.qs, b.cfg(), b.kt, jb, anb, b.sf, b.side);
                        std::memcpy(wa, x, sizeof wa);
                        std::memcpy(wb, x, sizeof wb);
                        ASSERT_EQ(std::memcmp(qa, qb, sizeof qa), 0) << "bits " << bits;
                        ASSERT_EQ(
                            std::memcmp(&a.side.gr[0][0], &b.side.gr[0][0], sizeof(GranuleInfo)),
                            0);
                        ASSERT_EQ(std::memcmp(a.sf.l[0][0], b.sf.l[0][0], sizeof a.sf.l[0][0]), 0);
                        ASSERT_EQ(std::memcmp(a.sf.s[0][0], b.sf.s[0][0], sizeof a.sf.s[0][0]), 0);
                        ASSERT_EQ(std::memcmp(&sa, &sb, sizeof sa), 0);
                        ASSERT_EQ(std::memcmp(ana.l[0][0], anb.l[0][0], sizeof ana.l[0][0]), 0);
                    }
                }
            }
        }
    }
}

// The trial a search puts in place is the one whose fields it reports: the
// values left in the job's buffer count, with the side fields it set, to
// the Huffman bits of its part2_3_length, and the search gives the same
// values and fields whatever the buffer held before. Budgets from tight
// (many trials, the best an early one) to loose, long and short blocks,
// with and without a prepared start.
TEST(ShapeNoise, TheKeptTrialsValuesAreWhatItsFieldsDescribe) {
    std::mt19937 rng(44);
    for (int bt : {NORM, SHORT}) {
        for (int prepared : {0, 1}) {
            Encoder e(1, 0, 1, MODE_MONO, 9);
            e.st.vbr = 1;
            quantizer_choose_policy(e.qs, e.cfg());
            e.set_block(bt);
            e.qs.noise.bands = &band_tables[3];
            compute_band_thresholds(e.qs.noise, 1, 0);
            // A reference into e.side, so after each search it shows the fields that search has
            // just written.
            GranuleInfo& gi = e.side.gr[0][0];
            gi.long_band_count = bt == SHORT ? 0 : 21;
            gi.short_band_first = bt == SHORT ? 0 : 12;
            alignas(16) float x[576];
            test::random_spectrum(x, rng, 3.0f, 500);
            ChannelStart start;
            prepare_channel_start(e.qs, e.kt, x, gi, start);
            for (int bits : {150, 300, 500, 800, 1300, 2500}) {
                std::vector<int32_t> first;
                GranuleInfo first_gi{};
                // Runs the same search over a buffer of zeros and then one of 77s. A line the
                // search failed to write would keep the old value and show up as a difference or a
                // wrong count.
                for (int32_t fill : {0, 77}) {
                    alignas(16) float w[576];
                    alignas(16) int32_t q[576];
                    std::memcpy(w, x, sizeof w);
                    std::fill(q, q + 576, fill);
                    ShapingJob job;
                    job.work = w;
                    job.quantized = q;
                    job.ratio = &e.ratio[0][0];
                    job.target[0] = bits;
                    job.masking_scale = vbr_masking_scale(4, bits);
                    if (prepared) job.start = &start;
                    AllowedNoise an;
                    shape_noise(e.qs, e.cfg(), e.kt, job, an, e.sf, e.side);
                    // Counting overwrites the region and table fields, so it works on a copy, and
                    // gi keeps what the search reported.
                    GranuleInfo recount = gi;
                    const int huffman = count_granule_bits(q, recount, band_tables[3], e.kt);
                    EXPECT_EQ(huffman + gi.scalefactor_bits, gi.part2_3_length)
                        << "block " << bt << " bits " << bits;
                    EXPECT_EQ(recount.big_values, gi.big_values) << bits;
                    if (fill == 0) {
                        // The first pass becomes the reference. The second runs on the same
                        // encoder, so it also shows that state left by the first doesn't alter the
                        // result.
                        first.assign(q, q + 576);
                        first_gi = gi;
                    } else {
                        EXPECT_EQ(std::memcmp(first.data(), q, sizeof q), 0) << bits;
                        EXPECT_EQ(std::memcmp(&first_gi, &gi, sizeof gi), 0) << bits;
                    }
                }
            }
        }
    }
}

// --- VBR ------------------------------------------------------------------------

TEST(VbrMaskingScale, QualityAndBudgetShiftTheAllowedNoise) {
    // The factor is a power ratio, 10^(dB/10). Each quality step is worth 2 dB around 5: quality 0
    // is -10 dB, or 0.1, and quality 9 is +8 dB, about 6.3. Lowering the budget from 2500 to 125
    // bits tightens the scale by 6 dB, to about 0.25.
    EXPECT_NEAR(vbr_masking_scale(5, 2500), 1.0, 1e-6);
    EXPECT_NEAR(vbr_masking_scale(0, 2500), 0.1, 1e-6);
    EXPECT_NEAR(vbr_masking_scale(9, 2500), std::pow(10.0, 0.8), 1e-5);
    EXPECT_NEAR(vbr_masking_scale(5, 125), std::pow(10.0, -0.6), 1e-6);
    EXPECT_EQ(vbr_masking_scale(12, 1000), vbr_masking_scale(9, 1000));  // above 9 counts as 9
}

// Totals over one run. frames counts the frames really encoded, which is fewer than asked for if a
// check fails and ends the run early.
struct VbrRun {
    int total_bits = 0;
    int index_sum = 0;
    int frames = 0;
};

// Encodes a run of frames on one encoder and checks each of them. The seed is fixed inside, so
// runs that differ only in quality or index bounds see the same spectra and can be compared
// directly.
VbrRun run_vbr(int quality, int min_index, int max_index, int channels, int mode_extension,
               Signal signal, int frames = 12, float ratio = 0.005f, float level = 1.0f) {
    Encoder enc(1, 0, channels, channels == 2 ? MODE_JOINT : MODE_MONO, max_index);
    enc.st.vbr = 1;
    enc.st.vbr_quality = quality;
    enc.st.vbr_min_index = min_index;
    enc.st.vbr_max_index = max_index;
    enc.side.mode_extension = mode_extension;
    enc.set_ratio(ratio);
    std::mt19937 rng(31);
    Frame f;
    VbrRun run;
    for (int frame = 0; frame < frames; ++frame) {
        fill(f, rng, signal, channels, level);
        float ms_ratio[2] = {0.25f, 0.25f};
        const int before = enc.qs.reservoir.size;
        encode_frame_vbr(enc.qs, enc.started(), enc.kt,
                         test::plan_as_set(enc.qs, enc.cfg(), enc.side, ms_ratio), enc.pe, f.xr,
                         enc.ratio, enc.side, f.q, enc.sf);
        // The loop replaces the index set at construction with its own choice, which must respect
        // both bounds. check_frame() then uses that choice to work out how many bits the frame
        // offered.
        EXPECT_GE(enc.side.bitrate_index, min_index);
        EXPECT_LE(enc.side.bitrate_index, max_index);
        const FrameStats st = check_frame(enc, f, before, "vbr");
        // No budget above 2500 bits per granule and channel (side budgets
        // derive from the mid budget with a ratio below 0.5 here).
        for (int g = 0; g < 2; ++g)
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_LE(enc.side.gr[g][ch].part2_3_length, 2500);
        run.total_bits += st.bits;
        run.index_sum += enc.side.bitrate_index;
        ++run.frames;
        if (::testing::Test::HasFailure()) break;
    }
    return run;
}

TEST(VbrLoop, LowerQualityNumberSpendsMoreBits) {
    // A generous masking ratio keeps the budgets inside the range, so the
    // quality setting decides them rather than the largest frame.
    for (int mode_extension : {0, 2}) {
        for (Signal sig : {RANDOM, TONAL}) {
            const VbrRun best = run_vbr(0, 1, 14, 2, mode_extension, sig, 12, 0.3f);
            const VbrRun mid = run_vbr(4, 1, 14, 2, mode_extension, sig, 12, 0.3f);
            const VbrRun worst = run_vbr(9, 1, 14, 2, mode_extension, sig, 12, 0.3f);
            // Strict comparisons: each of the three qualities must spend a different number of
            // bits, in order, for both signals and both stereo codings.
            EXPECT_GT(best.total_bits, mid.total_bits) << mode_extension;
            EXPECT_GT(mid.total_bits, worst.total_bits) << mode_extension;
            EXPECT_GT(best.index_sum, worst.index_sum);
        }
    }
}

TEST(VbrLoop, EqualBoundsNeverChangeTheBitrate) {
    for (int index : {3, 9}) {
        const VbrRun run = run_vbr(2, index, index, 2, 0, TONAL);
        // Compared with the frames really encoded rather than a fixed 12, so index 3 gives 36 for
        // a full run.
        EXPECT_EQ(run.index_sum, index * run.frames);
    }
}

TEST(VbrLoop, MonoAndSilentFramesStayInRange) {
    // The checks sit inside run_vbr(), so the returned totals aren't needed.
    run_vbr(4, 1, 14, 1, 0, TONAL);
    Encoder enc(1, 0, 2, MODE_STEREO, 14);
    enc.st.vbr = 1;
    enc.st.vbr_quality = 3;
    enc.st.vbr_min_index = 1;
    enc.st.vbr_max_index = 14;
    // All zero, with both bounds wide open, so nothing but the loop's own handling of silence
    // decides the index.
    Frame f{};
    float ms_ratio[2] = {0, 0};
    encode_frame_vbr(enc.qs, enc.started(), enc.kt,
                     test::plan_as_set(enc.qs, enc.cfg(), enc.side, ms_ratio), enc.pe, f.xr,
                     enc.ratio, enc.side, f.q, enc.sf);
    check_frame(enc, f, 0, "silent vbr");
    // Silence never reaches an accepted budget, but costs no bits: the smallest
    // index holds a total of max_bits per channel only if it is large enough.
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < 2; ++c) EXPECT_EQ(enc.side.gr[g][c].part2_3_length, 0);
}

}  // namespace
}  // namespace vantrel
