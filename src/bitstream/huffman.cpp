// Region split, table choice and bit counts of one granule's Huffman data.
#include "bitstream/huffman.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "bitstream/huffman_tables.h"
#include "model/granule.h"

namespace vantrel {

int max_value(const int32_t* values, int start, int end) {
    int32_t m = 0;
    for (int i = start; i < end; ++i) m = std::max(m, values[i]);
    return m;
}

int choose_linbits_table(int m) {
    const int e = m - 15;
    for (int t = 16; t < 32; ++t) {
        if (huffman_tables[t].linmax >= e) return t;
    }
    return 0;
}

HuffmanPair huffman_code_pair(int table, int32_t x, int32_t y) {
    const HuffmanTable& h = huffman_tables[table];
    const uint32_t ax = static_cast<uint32_t>(std::abs(x));
    const uint32_t ay = static_cast<uint32_t>(std::abs(y));
    HuffmanPair p{};
    if (table <= 15) {
        const int idx = static_cast<int>(16 * ax + ay);
        uint32_t code = static_cast<uint32_t>(h.codes[idx]);
        int len = h.lengths[idx];
        if (ax != 0) {
            code = code << 1 | (x < 0 ? 1u : 0u);
            ++len;
        }
        if (ay != 0) {
            code = code << 1 | (y < 0 ? 1u : 0u);
            ++len;
        }
        p.code = code;
        p.code_length = len;
    } else {
        const int lb = h.linbits;
        const uint32_t cx = std::min(ax, 15u);
        const uint32_t cy = std::min(ay, 15u);
        const int idx = static_cast<int>(16 * cx + cy);
        p.code = static_cast<uint32_t>(h.codes[idx]);
        p.code_length = h.lengths[idx];
        uint32_t ext = 0;
        int n = 0;
        if (ax >= 15) {
            ext = ext << lb | (ax - 15);
            n += lb;
        }
        if (ax != 0) {
            ext = ext << 1 | (x < 0 ? 1u : 0u);
            ++n;
        }
        if (ay >= 15) {
            ext = ext << lb | (ay - 15);
            n += lb;
        }
        if (ay != 0) {
            ext = ext << 1 | (y < 0 ? 1u : 0u);
            ++n;
        }
        p.ext = ext;
        p.ext_length = n;
    }
    p.bits = p.code_length + p.ext_length;
    return p;
}

namespace {

int table_for_value(int m) {
    return m <= 31 ? table_for_max[m] : choose_linbits_table(m);
}

}  // namespace

namespace {

// What a pair costs in a short block under each table, by the clamped index
// 16*min(x,15) + min(y,15): its code length plus a sign bit per non-zero
// value in the low half, the values of 15 or more (each takes linbits more
// under the escape tables) in the high half. 288 pairs of at most 21 bits
// never carry into the high half.
struct ShortPairCosts {
    uint32_t t[32][256];
};

ShortPairCosts build_short_pair_costs() {
    ShortPairCosts c{};
    for (int t = 0; t < 32; ++t) {
        for (int idx = 0; idx < 256; ++idx) {
            const int x = idx >> 4, y = idx & 15;
            const uint32_t len = static_cast<uint32_t>(huffman_tables[t].lengths[idx]) +
                                 static_cast<uint32_t>((x != 0) + (y != 0));
            c.t[t][idx] = len | static_cast<uint32_t>((x == 15) + (y == 15)) << 16;
        }
    }
    return c;
}

const ShortPairCosts& short_pair_costs() {
    static const ShortPairCosts c = build_short_pair_costs();
    return c;
}

// Bits of the pairs of lines [first, end) of every window under table t. The
// values are interleaved by window (value 3*line + window) and regions start
// on even lines, so each block of six values holds three pairs: (0, 3),
// (1, 4) and (2, 5). `top` is one past the last non-zero value: the blocks
// from there on are all zero pairs.
int short_region_bits(const int32_t* values, int t, int first, int end, int top) {
    if (t == 0) return 0;
    const uint32_t* cost = short_pair_costs().t[t];
    const auto idx = [](int32_t x, int32_t y) { return 16 * std::min(x, 15) + std::min(y, 15); };
    const int blocks_end = end / 2;
    const int live_end = std::clamp((top + 5) / 6, first / 2, blocks_end);
    uint32_t sum = 0;
    for (int b = first / 2; b < live_end; ++b) {
        const int32_t* p = values + 6 * b;
        sum += cost[idx(p[0], p[3])] + cost[idx(p[1], p[4])] + cost[idx(p[2], p[5])];
    }
    sum += static_cast<uint32_t>(3 * (blocks_end - live_end)) * cost[0];
    const int lb = t > 15 ? huffman_tables[t].linbits : 0;
    return static_cast<int>(sum & 0xFFFF) + lb * static_cast<int>(sum >> 16);
}

}  // namespace

int count_short_bits(const int32_t* values, GranuleInfo& gi, const BandTable& bands, int limit) {
    // Region 0 is the first three bands, region 1 the rest: decoders place
    // the boundary at 36 values (3 x 12 lines), at 72 for the wider bands of
    // MPEG-2.5 at 8 kHz.
    const int mid = bands.s[3], end = bands.s[13];
    // Plain loops the compiler turns into vector maxima.
    int32_t m0 = 0, m1 = 0;
    for (int i = 0; i < 3 * mid; ++i) m0 = std::max(m0, values[i]);
    for (int i = 3 * mid; i < 3 * end; ++i) m1 = std::max(m1, values[i]);
    int top = 3 * end;
    while (top > 0 && values[top - 1] == 0) --top;
    gi.table_select[0] = table_for_value(m0);
    gi.table_select[1] = table_for_value(m1);
    gi.table_select[2] = 0;
    const int bits = short_region_bits(values, gi.table_select[0], 0, mid, top);
    if (bits > limit) return bits;
    return bits + short_region_bits(values, gi.table_select[1], mid, end, top);
}

int count_granule_bits(const int32_t* values, GranuleInfo& gi, const BandTable& bands,
                       const KernelTable& kt) {
    return count_granule_bits_within(values, gi, bands, kt, INT32_MAX);
}

namespace {

// First long band index >= 1 (at most 22) whose lower boundary is at least L.
inline int split_band_search(const BandTable& bands, int L) {
    int i = 1;
    while (i < 22 && bands.l[i] < L) ++i;
    return i;
}

// The region fields of a long-block granule with big_values bv >= 1 and
// no window switching.
struct LongRegions {
    uint8_t region0_count, region1_count;
    uint16_t region1_start, region2_start;
};

LongRegions long_regions(const BandTable& bands, int bv) {
    const int i = split_band_search(bands, 2 * bv);
    const int r0 = region_split[i][0], r1 = region_split[i][1];
    return {static_cast<uint8_t>(r0), static_cast<uint8_t>(r1),
            static_cast<uint16_t>(bands.l[r0 + 1]), static_cast<uint16_t>(bands.l[r0 + r1 + 2])};
}

// The same for the standard band tables, by big_values: one load where the
// split band, the split and the band edges were three in a row.
struct LongRegionTable {
    LongRegions by_big_values[9][289];
};

LongRegionTable build_long_regions() {
    LongRegionTable r{};
    for (int t = 0; t < 9; ++t)
        for (int bv = 1; bv <= 288; ++bv) r.by_big_values[t][bv] = long_regions(band_tables[t], bv);
    return r;
}

}  // namespace

void set_long_regions(GranuleInfo& gi, const BandTable& bands) {
    if (gi.big_values == 0) {
        gi.region0_count = gi.region1_count = 0;
        gi.region1_start = gi.region2_start = 0;
    } else if (gi.window_switching_flag) {
        gi.region0_count = 7;
        gi.region1_count = 13;
        gi.region1_start = bands.l[8];
        gi.region2_start = 2 * gi.big_values;
    } else {
        static const LongRegionTable table = build_long_regions();
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(band_tables);
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(&bands);
        const LongRegions r =
            at >= base && at < base + sizeof band_tables && gi.big_values <= 288
                ? table.by_big_values[(at - base) / sizeof(BandTable)][gi.big_values]
                : long_regions(bands, gi.big_values);
        gi.region0_count = r.region0_count;
        gi.region1_count = r.region1_count;
        gi.region1_start = r.region1_start;
        gi.region2_start = r.region2_start;
    }
}

int count_long_bits_C(const int32_t* values, GranuleInfo& gi, const BandTable& bands,
                      const KernelTable& kt, int limit, int top) {
    int bits = kt.calc_runlen_count1(values, gi, top);
    if (bits > limit) return bits;
    const int L = 2 * gi.big_values;
    set_long_regions(gi, bands);
    gi.table_select[0] = gi.table_select[1] = gi.table_select[2] = 0;
    const int a = std::min(gi.region1_start, gi.region2_start);
    if (a > 0) gi.table_select[0] = kt.new_choose_table(values, 0, a, &bits, kt);
    if (bits > limit) return bits;
    if (gi.region1_start < gi.region2_start) {
        gi.table_select[1] =
            kt.new_choose_table(values, gi.region1_start, gi.region2_start, &bits, kt);
        if (bits > limit) return bits;
    }
    if (L > gi.region2_start) {
        gi.table_select[2] = kt.new_choose_table(values, gi.region2_start, L, &bits, kt);
    }
    return bits;
}

int count_granule_bits_within(const int32_t* values, GranuleInfo& gi, const BandTable& bands,
                              const KernelTable& kt, int limit, int top) {
    if (gi.block_type == 2) {
        gi.count1_quads = 0;
        gi.big_values = 288;
        gi.count1table_select = 1;
        gi.region0_count = 8;
        gi.region1_count = 36;
        gi.region1_start = 36;
        gi.region2_start = kGranuleLines;
        return count_short_bits(values, gi, bands, limit);
    }
    return kt.count_long_bits(values, gi, bands, kt, limit, top);
}

}  // namespace vantrel
