#include "bitstream/huffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "bitstream/huffman_tables.h"
#include "bitstream/stream_harness.h"
#include "cpu/detect.h"
#include "support/decoder.h"

namespace vantrel {
namespace {

using test::Spectrum;

const KernelTable kPortable = test::portable_kernels();

KernelTable vector_kernels() {
    KernelTable kt = kPortable;
    kt.count_bit = count_bit_MMX;
    kt.new_choose_table = new_choose_table_MMX;
    kt.calc_runlen_count1 = calc_runlen_count1_CMOV;
    return kt;
}

// Every entry of a family's list that this processor can run.
template <class Fn, std::size_t N>
std::vector<KernelEntry<Fn>> runnable(const KernelEntry<Fn> (&list)[N]) {
    std::vector<KernelEntry<Fn>> v;
    const CpuFeatures f = cpu_detect();
    for (const KernelEntry<Fn>& e : list)
        if ((f & e.needs) == e.needs) v.push_back(e);
    return v;
}

// Magnitudes with a falling envelope up to `top`, ones above 3/4 of it.
Spectrum random_magnitudes(std::mt19937& rng, int top, int peak) {
    Spectrum q{};
    for (int i = 0; i < top; ++i) {
        const double scale = peak * std::pow(1.0 - double(i) / top, 3.0);
        int v = static_cast<int>(std::uniform_real_distribution<double>(0, scale + 1.2)(rng));
        if (i > top * 3 / 4) v = rng() % 3 == 0 ? 1 : 0;
        q[i] = v;
    }
    return q;
}

TEST(HuffmanCodePair, FieldLayout) {
    // Table 1, (1, -1): code 000, signs 0 then 1.
    HuffmanPair p = huffman_code_pair(1, 1, -1);
    EXPECT_EQ(p.code, 0b00001u);
    EXPECT_EQ(p.code_length, 5);
    EXPECT_EQ(p.ext_length, 0);
    EXPECT_EQ(p.bits, 5);
    // Table 2, (0, 0): the one-bit code, no signs.
    p = huffman_code_pair(2, 0, 0);
    EXPECT_EQ(p.code, 1u);
    EXPECT_EQ(p.bits, 1);
    // Table 17 (linbits 2), (-17, 3): code of (15, 3) in the table-16 codes
    // (11, 9 bits), then linbits of x "10", sign of x "1", sign of y "0".
    p = huffman_code_pair(17, -17, 3);
    EXPECT_EQ(p.code, 11u);
    EXPECT_EQ(p.code_length, 9);
    EXPECT_EQ(p.ext, 0b1010u);
    EXPECT_EQ(p.ext_length, 4);
    EXPECT_EQ(p.bits, 13);
    // Table 31 (linbits 13), (8205, -8205): two 13-bit escapes and two signs.
    p = huffman_code_pair(31, 8205, -8205);
    EXPECT_EQ(p.code_length, huffman_tables[24].lengths[255]);
    EXPECT_EQ(p.ext_length, 28);
    EXPECT_EQ(p.ext, (8190u << 15) | (0u << 14) | (8190u << 1) | 1u);
}

TEST(HuffmanCounting, ChooseLinbitsTable) {
    const struct {
        int m, table;
    } cases[] = {{16, 16},   {17, 17},   {18, 17},   {19, 18},   {22, 18},  {23, 19},
                 {30, 19},   {31, 20},   {78, 20},   {79, 21},   {270, 21}, {271, 22},
                 {1038, 22}, {1039, 23}, {8205, 23}, {8206, 23}, {8207, 0}};
    for (const auto& c : cases) EXPECT_EQ(choose_linbits_table(c.m), c.table) << c.m;
}

TEST(HuffmanCounting, MaxValue) {
    Spectrum q{};
    q[10] = 7;
    q[11] = 9;
    EXPECT_EQ(max_value(q.data(), 0, 576), 9);
    EXPECT_EQ(max_value(q.data(), 0, 11), 7);
    EXPECT_EQ(max_value(q.data(), 12, 576), 0);
    EXPECT_EQ(max_value(q.data(), 5, 5), 0);
}

struct RunlenCase {
    const char* name;
    std::vector<std::pair<int, int>> lines;  // (index, value)
    int big_values, quads, select, bits;
};

// Expected splits worked out by hand from the scan rule.
TEST(HuffmanCounting, Count1RegionSplit) {
    // Ones at lines 234, 226, ..., 2: every other quadruple below the top one
    // holds a single one in its third place (table A: 4 bits + sign), the
    // others are empty (1 bit): A = 30 * 5 + 29 = 179, B = 59 * 4 + 30 = 266.
    std::vector<std::pair<int, int>> sparse;
    for (int j = 0; j < 30; ++j) sparse.emplace_back(234 - 8 * j, 1);
    const RunlenCase cases[] = {
        {"silence", {}, 2, 0, 1, 0},
        {"only lines 0-1", {{0, 5}, {1, 1}}, 2, 0, 1, 0},
        {"top pair above one", {{575, 2}}, 288, 0, 1, 0},
        // 572..575 all ones (A 6 bits + 4 signs), 143 empty quadruples below
        {"top quadruple of ones", {{572, 1}, {573, 1}, {574, 1}, {575, 1}}, 0, 144, 0, 153},
        // quadruple 2..5 = 0,0,1,0: A 4 + 1 = B 4 + 1; pair (0,1) stays big
        {"one pair left below", {{4, 1}}, 1, 1, 1, 5},
        {"tie chooses table B", {{3, 1}}, 0, 1, 1, 5},
        {"sparse ones choose table A", sparse, 0, 59, 0, 179},
        // 108..111 = 0,0,1,0 (A 5), 104..107 empty (A 1); 100..103 holds the 3
        {"value above one stops the region", {{100, 3}, {110, 1}}, 52, 2, 0, 6},
    };
    for (const auto& c : cases) {
        Spectrum q{};
        for (auto [i, v] : c.lines) q[i] = v;
        GranuleInfo gi{};
        const int got = calc_runlen_count1_NONE(q.data(), gi);
        EXPECT_EQ(gi.big_values, c.big_values) << c.name;
        EXPECT_EQ(gi.count1_quads, c.quads) << c.name;
        EXPECT_EQ(gi.count1table_select, c.select) << c.name;
        EXPECT_EQ(got, c.bits) << c.name;
        for (const auto& e : runnable(calc_runlen_count1_variants)) {
            GranuleInfo gv{};
            EXPECT_EQ(e.fn(q.data(), gv, kGranuleLines), got) << c.name << ", " << e.name;
            EXPECT_EQ(gv.big_values, gi.big_values) << c.name << ", " << e.name;
            EXPECT_EQ(gv.count1_quads, gi.count1_quads) << c.name << ", " << e.name;
            EXPECT_EQ(gv.count1table_select, gi.count1table_select) << c.name << ", " << e.name;
        }
    }
}

struct RegionCase {
    int version, sfreq, block_type, last_line;  // highest non-zero line, value 5
    int big_values, region0, region1, region1_start, region2_start;
};

// Region fields for the standard band tables, worked out by hand.
TEST(HuffmanCounting, RegionSplit) {
    const RegionCase cases[] = {
        // 44.1 kHz: l = 0,4,8,12,16,20,24,30,36,44,52,62,74,90,110,134,...
        {1, 0, 0, 1, 2, 0, 0, 4, 8},  // lines 2..575 zero: big_values 2
        {1, 0, 0, 99, 50, 3, 4, 16, 44},
        {1, 0, 0, 575, 288, 6, 7, 30, 134},
        {1, 0, 1, 99, 50, 7, 13, 36, 100},
        {1, 0, 3, 21, 11, 7, 13, 36, 22},
        // 48 kHz: first l >= 100 is l[14] = 106
        {1, 1, 0, 99, 50, 3, 4, 16, 42},
        // 24 kHz: l = 0,6,12,18,24,30,36,44,54,...; first l >= 100 is l[12] = 114
        {0, 1, 0, 99, 50, 3, 4, 24, 66},
        {0, 1, 1, 99, 50, 7, 13, 54, 100},
        {0, 1, 0, 575, 288, 6, 7, 44, 194},
    };
    for (const auto& c : cases) {
        const BandTable& bands = select_band_table(c.version, c.sfreq);
        Spectrum q{};
        q[c.last_line] = 5;
        GranuleInfo gi{};
        gi.block_type = c.block_type;
        gi.window_switching_flag = c.block_type != 0;
        count_granule_bits(q.data(), gi, bands, kPortable);
        const std::string at = "case " + std::to_string(c.version) + "/" + std::to_string(c.sfreq) +
                               " type " + std::to_string(c.block_type) + " line " +
                               std::to_string(c.last_line);
        EXPECT_EQ(gi.big_values, c.big_values) << at;
        EXPECT_EQ(gi.region0_count, c.region0) << at;
        EXPECT_EQ(gi.region1_count, c.region1) << at;
        EXPECT_EQ(gi.region1_start, c.region1_start) << at;
        EXPECT_EQ(gi.region2_start, c.region2_start) << at;
        if (c.block_type != 0) {
            EXPECT_EQ(gi.table_select[2], 0) << at;
        }
    }
}

// The standard band tables take their region split from a table by
// big_values; any other band table searches its boundaries. Both must agree
// for every big_values: one value above 1 at each line from 2 to 575.
TEST(HuffmanCounting, RegionSplitOfStandardTablesMatchesSearch) {
    for (int t = 0; t < 9; ++t) {
        const BandTable copy = band_tables[t];
        for (int last = 2; last < 576; ++last) {
            Spectrum q{};
            q[last] = 7;
            GranuleInfo a{}, b{};
            const int bits_a = count_granule_bits(q.data(), a, band_tables[t], kPortable);
            const int bits_b = count_granule_bits(q.data(), b, copy, kPortable);
            const std::string at = "table " + std::to_string(t) + " line " + std::to_string(last);
            EXPECT_EQ(bits_a, bits_b) << at;
            EXPECT_EQ(a.big_values, b.big_values) << at;
            EXPECT_EQ(a.region0_count, b.region0_count) << at;
            EXPECT_EQ(a.region1_count, b.region1_count) << at;
            EXPECT_EQ(a.region1_start, b.region1_start) << at;
            EXPECT_EQ(a.region2_start, b.region2_start) << at;
        }
    }
}

TEST(HuffmanCounting, ShortBlocksUseTwoTablesFromBandMaxima) {
    const BandTable& bands = select_band_table(1, 0);
    Spectrum q{};
    q[3 * 5 + 1] = 20;  // band 1 (lines 4..7), window 1
    q[3 * 13 + 2] = 3;  // band 3 (lines 12..15), window 2
    q[3 * 191] = 1;     // band 12
    GranuleInfo gi{};
    gi.block_type = 2;
    gi.window_switching_flag = 1;
    const int bits = count_granule_bits(q.data(), gi, bands, kPortable);
    EXPECT_EQ(gi.table_select[0], 18);  // 19..22 -> 18
    EXPECT_EQ(gi.table_select[1], 5);   // 3 -> 5, no alternative tried
    EXPECT_EQ(gi.table_select[2], 0);
    EXPECT_EQ(gi.big_values, 288);
    EXPECT_EQ(gi.count1_quads, 0);
    EXPECT_EQ(gi.count1table_select, 1);
    EXPECT_EQ(gi.region0_count, 8);
    EXPECT_EQ(gi.region1_count, 36);
    EXPECT_EQ(gi.region1_start, 36);
    EXPECT_EQ(gi.region2_start, 576);
    EXPECT_EQ(bits, test::written_huffman_bits(q.data(), gi, bands));
}

// Short-block counts against what the writer emits, over every band table:
// small and escaped magnitudes, zero tails from any line (a tail may start
// inside a block of three pairs), and the early stop past a limit.
TEST(HuffmanCounting, ShortBlockCountsMatchTheWriter) {
    std::mt19937 rng(41);
    const int peaks[] = {1, 2, 7, 15, 16, 40, 300, 8206};
    const int tops[] = {0, 1, 2, 36, 37, 41, 300, 575, 576};
    for (int t = 0; t < 6; ++t) {
        for (int peak : peaks) {
            for (int top : tops) {
                Spectrum q{};
                for (int i = 0; i < top; ++i)
                    q[i] = static_cast<int>(rng() % (peak + 1)) * (rng() % 3 != 0);
                if (top > 0) q[top - 1] = std::max(q[top - 1], 1);
                GranuleInfo gi{};
                gi.block_type = 2;
                gi.window_switching_flag = 1;
                const int bits = count_granule_bits(q.data(), gi, band_tables[t], kPortable);
                const std::string at = "table " + std::to_string(t) + " peak " +
                                       std::to_string(peak) + " top " + std::to_string(top);
                ASSERT_EQ(bits, test::written_huffman_bits(q.data(), gi, band_tables[t])) << at;
                GranuleInfo lim = gi;
                EXPECT_EQ(count_short_bits(q.data(), lim, band_tables[t], bits), bits) << at;
                if (bits > 0) {
                    EXPECT_GT(count_short_bits(q.data(), lim, band_tables[t], bits - 1), bits - 1)
                        << at;
                }
            }
        }
    }
}

// The tie rules: the later table of a size class wins a tie; for maxima
// above 15 the table of 16..23 wins a tie against 24..31.
TEST(HuffmanCounting, TableChoiceTies) {
    std::mt19937 rng(17);
    const int classes[][3] = {{2, 3, 0}, {5, 6, 0}, {7, 8, 9}, {10, 11, 12}, {13, 15, 0}};
    const int class_max[] = {2, 3, 5, 7, 15};
    int ties_seen = 0;
    for (int round = 0; round < 20000; ++round) {
        const int k = round % 5;
        const int n = 2 * (1 + static_cast<int>(rng() % 4));
        Spectrum q{};
        for (int i = 0; i < n; ++i) q[i] = static_cast<int>(rng() % (class_max[k] + 1));
        q[rng() % n] = class_max[k];
        int acc = 100;
        const int t = new_choose_table_NONE(q.data(), 0, n, &acc, kPortable);
        // The expected choice, by the rule applied to each candidate's count.
        int best = classes[k][0];
        int best_bits = count_bit_NONE(q.data(), 0, n, best);
        for (int j = 1; j < 3 && classes[k][j]; ++j) {
            const int b = count_bit_NONE(q.data(), 0, n, classes[k][j]);
            if (b == best_bits) ++ties_seen;
            if (b <= best_bits) best = classes[k][j], best_bits = b;
        }
        ASSERT_EQ(t, best) << "round " << round;
        ASSERT_EQ(acc, 100 + best_bits);
    }
    EXPECT_GT(ties_seen, 100);
    // Escapes: maximum 16 chooses between 16 and 24, 8205 between 23 and 31.
    for (int m : {16, 8205}) {
        for (int round = 0; round < 200; ++round) {
            Spectrum q{};
            const int n = 2 * (1 + static_cast<int>(rng() % 3));
            for (int i = 0; i < n; ++i) q[i] = static_cast<int>(rng() % 16);
            q[rng() % n] = m;
            int acc = 0;
            const int t = new_choose_table_NONE(q.data(), 0, n, &acc, kPortable);
            const int t1 = m == 16 ? 16 : 23, t2 = m == 16 ? 24 : 31;
            const int b1 = count_bit_NONE(q.data(), 0, n, t1);
            const int b2 = count_bit_NONE(q.data(), 0, n, t2);
            ASSERT_EQ(t, b2 < b1 ? t2 : t1);
            ASSERT_EQ(acc, std::min(b1, b2));
        }
    }
    Spectrum q{};
    q[0] = 8207;
    int acc = 5;
    EXPECT_EQ(new_choose_table_NONE(q.data(), 0, 2, &acc, kPortable), 0);
    EXPECT_EQ(acc, 5);
    q[0] = 0;
    EXPECT_EQ(new_choose_table_NONE(q.data(), 0, 2, &acc, kPortable), 0);
    EXPECT_EQ(acc, 5);
}

// Counting agrees with writing for every granule kind; only a long granule
// whose big values end below l[2] is counted high (regions reach their band
// boundaries), and the formatter fills that difference with one bits.
TEST(HuffmanCounting, CountEqualsBitsWritten) {
    std::mt19937 rng(23);
    int overcounted = 0;
    for (int round = 0; round < 3000; ++round) {
        const int version = round % 2, sfreq = (round / 2) % 3, bt = (round / 6) % 4;
        const BandTable& bands = select_band_table(version, sfreq);
        const int top = 1 + static_cast<int>(rng() % 576);
        const int peak = std::vector<int>{1, 2, 4, 15, 40, 300, 8205}[rng() % 7];
        Spectrum mag = random_magnitudes(rng, top, peak);
        if (round % 5 == 0) {  // a few values at the bottom, ones above
            mag = {};
            mag[rng() % 4] = 2 + rng() % 5;
            for (int i = 4; i < 4 + static_cast<int>(rng() % 40); ++i) mag[i] = rng() % 2;
        }
        Spectrum sig = mag;
        for (auto& v : sig) v = rng() & 1 ? -v : v;
        GranuleInfo gi{};
        gi.block_type = bt;
        gi.window_switching_flag = bt != 0;
        const int counted = count_granule_bits(mag.data(), gi, bands, kPortable);
        const int written = test::written_huffman_bits(sig.data(), gi, bands);
        const int L = 2 * gi.big_values;
        if (bt == 0 && L > 0 && L < bands.l[2]) {
            ASSERT_GE(counted, written) << "round " << round;
            overcounted += counted > written;
        } else {
            ASSERT_EQ(counted, written) << "round " << round << " type " << bt << " L " << L;
        }
    }
    EXPECT_GT(overcounted, 10);
}

// The vector variants give the portable results on random spectra.
TEST(HuffmanVariants, AgreeWithPortable) {
    std::mt19937 rng(29);
    const KernelTable vk = vector_kernels();
    for (int round = 0; round < 4000; ++round) {
        const int peak = std::vector<int>{1, 2, 3, 5, 7, 15, 16, 31, 100, 8205}[round % 10];
        Spectrum q = random_magnitudes(rng, 1 + static_cast<int>(rng() % 576), peak);
        if (round % 7 == 0) q[rng() % 576] = peak;  // isolated maxima anywhere
        const int start = 2 * static_cast<int>(rng() % 200);
        const int end = std::min(576, start + 2 * static_cast<int>(rng() % 200));
        const int m = max_value(q.data(), start, end);
        for (int t = 1; t < 32; ++t) {
            if (t == 4 || t == 14) continue;
            if (t < 16 && m > 15) continue;
            ASSERT_EQ(count_bit_MMX(q.data(), start, end, t),
                      count_bit_NONE(q.data(), start, end, t))
                << "round " << round << " table " << t << " range " << start << ".." << end;
        }
        int b = 0;
        const int want = new_choose_table_NONE(q.data(), start, end, &b, kPortable);
        for (const auto& e : runnable(new_choose_table_variants)) {
            int a = 0;
            ASSERT_EQ(e.fn(q.data(), start, end, &a, vk), want) << e.name << ", round " << round;
            ASSERT_EQ(a, b) << e.name << ", round " << round;
        }
        GranuleInfo g2{};
        const int runlen = calc_runlen_count1_NONE(q.data(), g2);
        for (const auto& e : runnable(calc_runlen_count1_variants)) {
            GranuleInfo g1{};
            ASSERT_EQ(e.fn(q.data(), g1, kGranuleLines), runlen) << e.name << ", round " << round;
            ASSERT_EQ(g1.big_values, g2.big_values) << e.name;
            ASSERT_EQ(g1.count1_quads, g2.count1_quads) << e.name;
            ASSERT_EQ(g1.count1table_select, g2.count1table_select) << e.name;
        }
        // Whole-granule results through each kernel table: the MMX forms,
        // and the first runnable entry of each list (the one start binds).
        KernelTable best = vk;
        best.new_choose_table = runnable(new_choose_table_variants).front().fn;
        best.calc_runlen_count1 = runnable(calc_runlen_count1_variants).front().fn;
        best.count_long_bits = runnable(count_long_bits_variants).front().fn;
        const BandTable& bands = select_band_table(round % 2, round % 3);
        GranuleInfo h2{};
        h2.window_switching_flag = round % 5 == 0;  // a start or stop block
        const GranuleInfo fresh = h2;
        const int bits = count_granule_bits(q.data(), h2, bands, kPortable);
        for (const KernelTable& kt : {vk, best}) {
            GranuleInfo h1 = fresh;
            ASSERT_EQ(count_granule_bits(q.data(), h1, bands, kt), bits) << "round " << round;
            ASSERT_EQ(std::memcmp(&h1, &h2, sizeof h1), 0) << "side info, round " << round;
        }
        // Each long-block count within a limit: exact (fields too) at or
        // under it, above it for a granule that does not fit, from the
        // highest non-zero line's bound or the whole granule's.
        int last = kGranuleLines;
        while (last > 0 && q[last - 1] == 0) --last;
        for (const auto& e : runnable(count_long_bits_variants)) {
            for (int limit : {bits - 1, bits, bits + 1, bits / 2, 0}) {
                for (int top : {kGranuleLines, last}) {
                    GranuleInfo h1 = fresh;
                    const int got = e.fn(q.data(), h1, bands, kPortable, limit, top);
                    if (bits <= limit) {
                        ASSERT_EQ(got, bits) << e.name << ", round " << round << " limit " << limit;
                        ASSERT_EQ(std::memcmp(&h1, &h2, sizeof h1), 0) << e.name << ", " << round;
                    } else {
                        ASSERT_GT(got, limit)
                            << e.name << ", round " << round << " limit " << limit;
                    }
                }
            }
        }
    }
}

// Every region length from none to 288 pairs (odd pair counts included:
// the vector forms count 32 pairs a step and pad the last step), at a few
// starting lines, with maxima on each side of every size-class limit and
// of the escape tables' linbits limits, up to the values no table codes.
TEST(HuffmanVariants, TableChoiceAtEveryLengthAndClassLimit) {
    std::mt19937 rng(47);
    const int peaks[] = {0,  1,  2,  3,  4,   5,   6,    7,    8,    14,   15,   16,
                         17, 18, 30, 31, 270, 271, 1038, 1039, 8205, 8206, 8207, 40000};
    const auto choosers = runnable(new_choose_table_variants);
    const KernelTable vk = vector_kernels();
    for (int peak : peaks) {
        for (int start : {0, 2, 46}) {
            for (int pairs = 0; 2 * pairs + start <= kGranuleLines; ++pairs) {
                Spectrum q{};
                const int end = start + 2 * pairs;
                const int fill = static_cast<int>(rng() % 3);  // sparse, dense, all at the peak
                for (int i = start; i < end; ++i)
                    q[i] = fill == 2 ? peak
                           : fill == 1
                               ? static_cast<int>(rng() % (peak + 1))
                               : (rng() % 4 == 0 ? static_cast<int>(rng() % (peak + 1)) : 0);
                if (pairs > 0) q[start + static_cast<int>(rng() % (2 * pairs))] = peak;
                if (end < kGranuleLines) q[end] = 8205;  // outside the range: never seen
                if (start > 0) q[start - 1] = 8205;
                int b = 7;
                const int want = new_choose_table_NONE(q.data(), start, end, &b, kPortable);
                for (const auto& e : choosers) {
                    int a = 7;
                    ASSERT_EQ(e.fn(q.data(), start, end, &a, vk), want)
                        << e.name << ", peak " << peak << " start " << start << " pairs " << pairs;
                    ASSERT_EQ(a, b)
                        << e.name << ", peak " << peak << " start " << start << " pairs " << pairs;
                }
            }
        }
    }
}

// The tie rules of every variant, on short regions where candidates often
// cost the same: the later table of a class wins, and 16..23 over 24..31.
TEST(HuffmanVariants, TiesGoAsInThePortableForm) {
    std::mt19937 rng(53);
    const int class_max[] = {1, 2, 3, 5, 7, 15, 16, 8205};
    const KernelTable vk = vector_kernels();
    for (int round = 0; round < 20000; ++round) {
        const int peak = class_max[round % 8];
        const int n = 2 * (1 + static_cast<int>(rng() % 6));
        Spectrum q{};
        for (int i = 0; i < n; ++i) q[i] = static_cast<int>(rng() % (std::min(peak, 15) + 1));
        q[rng() % n] = peak;
        int b = 0;
        const int want = new_choose_table_NONE(q.data(), 0, n, &b, kPortable);
        for (const auto& e : runnable(new_choose_table_variants)) {
            int a = 0;
            ASSERT_EQ(e.fn(q.data(), 0, n, &a, vk), want) << e.name << ", round " << round;
            ASSERT_EQ(a, b) << e.name << ", round " << round;
        }
    }
}

// Count1 regions of every size: the highest non-zero line anywhere, ones
// and zeros below it, and the region closed by a value above one at a few
// distances below (across the eight-quadruple steps) or not at all.
TEST(HuffmanVariants, Count1RegionOfEverySize) {
    std::mt19937 rng(59);
    const auto counters = runnable(calc_runlen_count1_variants);
    for (int top = 0; top < kGranuleLines; ++top) {
        for (int gap : {-1, 0, 1, 3, 4, 31, 32, 33, 64, 200}) {
            Spectrum q{};
            for (int i = 0; i < top; ++i) q[i] = static_cast<int>(rng() % 2);
            q[top] = 1;
            if (gap >= 0 && top - 1 - gap >= 0) q[top - 1 - gap] = 2 + static_cast<int>(rng() % 20);
            GranuleInfo want{};
            const int bits = calc_runlen_count1_NONE(q.data(), want);
            // The search for the highest pair starts at any bound above
            // the last non-zero value: the whole granule, the line just
            // above it, or somewhere between.
            const int tight = top + 1;
            const int bounds[] = {kGranuleLines, tight,
                                  tight + static_cast<int>(rng() % (kGranuleLines + 1 - tight))};
            for (const auto& e : counters) {
                for (int bound : bounds) {
                    GranuleInfo gi{};
                    ASSERT_EQ(e.fn(q.data(), gi, bound), bits)
                        << e.name << ", top " << top << " gap " << gap << " bound " << bound;
                    ASSERT_EQ(gi.big_values, want.big_values) << e.name << ", top " << top;
                    ASSERT_EQ(gi.count1_quads, want.count1_quads) << e.name << ", top " << top;
                    ASSERT_EQ(gi.count1table_select, want.count1table_select) << e.name;
                }
            }
        }
    }
    // Silence and a granule of ones.
    for (int v : {0, 1}) {
        Spectrum q{};
        q.fill(v);
        GranuleInfo want{};
        const int bits = calc_runlen_count1_NONE(q.data(), want);
        for (const auto& e : counters) {
            GranuleInfo gi{};
            ASSERT_EQ(e.fn(q.data(), gi, kGranuleLines), bits) << e.name << ", all " << v;
            ASSERT_EQ(gi.big_values, want.big_values) << e.name;
            ASSERT_EQ(gi.count1_quads, want.count1_quads) << e.name;
            ASSERT_EQ(gi.count1table_select, want.count1table_select) << e.name;
        }
    }
}

// Every range length up to 48 lines with its maximum at every position: the
// vector forms take the maximum and the counts in blocks and finish the rest
// separately, so a maximum in the remainder must not be lost.
TEST(HuffmanVariants, MaximumAnywhereInRange) {
    std::mt19937 rng(31);
    const KernelTable vk = vector_kernels();
    for (int peak : {1, 2, 3, 5, 7, 15, 16, 300, 8205}) {
        for (int n = 2; n <= 48; n += 2) {
            for (int at = 0; at < n; ++at) {
                Spectrum q{};
                const int start = 2 * static_cast<int>(rng() % 8);
                for (int i = start; i < start + n; ++i) q[i] = static_cast<int>(rng() % peak);
                q[start + at] = peak;
                q[start + n] = 8205;  // just past the range: must not be seen
                if (start > 0) q[start - 1] = 8205;
                int b = 0;
                const int want = new_choose_table_NONE(q.data(), start, start + n, &b, kPortable);
                for (const auto& e : runnable(new_choose_table_variants)) {
                    int a = 0;
                    ASSERT_EQ(e.fn(q.data(), start, start + n, &a, vk), want)
                        << e.name << ", peak " << peak << " n " << n << " at " << at;
                    ASSERT_EQ(a, b) << e.name << ", peak " << peak << " n " << n << " at " << at;
                }
            }
        }
    }
}

// The count1 region ends at a value above one placed on every line under
// runs of zeros and ones; the vector form takes four quadruples per step.
TEST(HuffmanVariants, Count1RegionEndsAnywhere) {
    std::mt19937 rng(37);
    for (int top : {575, 574, 401, 256, 67, 8, 5}) {
        for (int stop = 0; stop <= top; ++stop) {
            Spectrum q{};
            for (int i = stop + 1; i <= top; ++i) q[i] = static_cast<int>(rng() % 2);
            q[top] = 1;
            q[stop] = 2;
            GranuleInfo g2{};
            const int want = calc_runlen_count1_NONE(q.data(), g2);
            for (const auto& e : runnable(calc_runlen_count1_variants)) {
                GranuleInfo g1{};
                ASSERT_EQ(e.fn(q.data(), g1, kGranuleLines), want)
                    << e.name << ", top " << top << " stop " << stop;
                ASSERT_EQ(g1.big_values, g2.big_values)
                    << e.name << ", top " << top << " stop " << stop;
                ASSERT_EQ(g1.count1_quads, g2.count1_quads) << e.name << ", top " << top;
                ASSERT_EQ(g1.count1table_select, g2.count1table_select)
                    << e.name << ", top " << top;
            }
        }
    }
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// The bounded count is the full count whenever that fits the limit, and
// otherwise reports something above the limit (and never below the limit
// when the full count is above it).
TEST(CountGranuleBitsWithin, ExactUpToTheLimitAboveItOnlyAbove) {
    std::mt19937 rng(41);
    const BandTable& bands = select_band_table(1, 0);
    for (const KernelTable& kt : {kPortable, vector_kernels()}) {
        for (int trial = 0; trial < 200; ++trial) {
            const Spectrum q = random_magnitudes(rng, 50 + static_cast<int>(rng() % 520),
                                                 1 + static_cast<int>(rng() % 40));
            for (int block_type : {0, 1, 2}) {
                GranuleInfo full{};
                full.block_type = block_type;
                full.window_switching_flag = block_type != 0;
                const int bits = count_granule_bits(q.data(), full, bands, kt);
                for (int limit : {0, bits / 2, bits - 1, bits, bits + 1, 1 << 30}) {
                    GranuleInfo gi{};
                    gi.block_type = block_type;
                    gi.window_switching_flag = block_type != 0;
                    const int got = count_granule_bits_within(q.data(), gi, bands, kt, limit);
                    if (bits <= limit) {
                        ASSERT_EQ(got, bits) << "limit " << limit;
                        EXPECT_EQ(gi.big_values, full.big_values);
                        EXPECT_EQ(gi.count1table_select, full.count1table_select);
                        for (int r = 0; r < 3; ++r)
                            EXPECT_EQ(gi.table_select[r], full.table_select[r]);
                    } else {
                        ASSERT_GT(got, limit) << "bits " << bits;
                        ASSERT_LE(got, bits);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace vantrel
