// Vector Huffman counting: four values per step in 16-bit lanes (clamping to
// 15 by saturating add, sign and escape counts as lane masks), code lengths
// looked up per pair. new_choose_table_MMX counts all candidates of a size
// class in one pass.
#include <algorithm>

#include "bitstream/huffman.h"
#include "bitstream/huffman_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

// Clamped pair indices 16*min(x,15) + min(y,15) of a range, plus the number of
// non-zero values (sign bits) and of values >= 15 (escapes).
struct PairScan {
    int signs = 0;
    int escapes = 0;
};

template <typename PairFn>
PairScan scan_pairs(const int32_t* values, int start, int end, PairFn&& on_pair) {
    PairScan r;
    int i = start;
    if (((end - start) / 2) & 1) {  // odd pair count: one pair first
        const int32_t x = values[i], y = values[i + 1];
        r.signs += (x != 0) + (y != 0);
        r.escapes += (x >= 15) + (y >= 15);
        on_pair(16 * std::min(x, 15) + std::min(y, 15));
        i += 2;
    }
#if defined(__SSE2__)
    const __m128i bias = _mm_set1_epi16(32767 - 15);
    const __m128i zero = _mm_setzero_si128();
    const __m128i fourteen = _mm_set1_epi16(14);
    __m128i sign_acc = zero, esc_acc = zero;
    for (; i < end; i += 4) {
        const __m128i v32 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        const __m128i v16 = _mm_packs_epi32(v32, zero);  // four values in the low lanes
        const __m128i clamped = _mm_sub_epi16(_mm_adds_epi16(v16, bias), bias);
        sign_acc = _mm_sub_epi16(sign_acc, _mm_xor_si128(_mm_cmpeq_epi16(v16, zero),
                                                         _mm_cmpeq_epi16(zero, zero)));
        esc_acc = _mm_sub_epi16(esc_acc, _mm_cmpgt_epi16(v16, fourteen));
        // 16*x + y for both pairs: shift the x lanes and add the y lanes.
        const __m128i idx = _mm_add_epi16(_mm_slli_epi32(clamped, 4), _mm_srli_epi32(clamped, 16));
        on_pair(_mm_extract_epi16(idx, 0));
        on_pair(_mm_extract_epi16(idx, 2));
    }
    // Upper four lanes stay zero; sum the lower four.
    alignas(16) int16_t s[8], e[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), sign_acc);
    _mm_store_si128(reinterpret_cast<__m128i*>(e), esc_acc);
    for (int k = 0; k < 4; ++k) {
        r.signs += s[k];
        r.escapes += e[k];
    }
#else
    for (; i < end; i += 2) {
        const int32_t x = values[i], y = values[i + 1];
        r.signs += (x != 0) + (y != 0);
        r.escapes += (x >= 15) + (y >= 15);
        on_pair(16 * std::min(x, 15) + std::min(y, 15));
    }
#endif
    return r;
}

// t1 (16..23) and t2 (24..31) by the position of the highest set bit of m - 15.
constexpr int8_t kLinbitsPairs[13][2] = {
    {16, 24}, {17, 24}, {18, 24}, {19, 24}, {20, 25}, {20, 26}, {21, 27},
    {21, 28}, {22, 29}, {22, 30}, {23, 30}, {23, 31}, {23, 31},
};

inline int highest_bit(uint32_t e) { return 31 - __builtin_clz(e); }

}  // namespace

int count_bit_MMX(const int32_t* values, int start, int end, int table) {
    if (end <= start) return 0;
    const HuffmanTable& h = huffman_tables[table];
    int len = 0;
    const PairScan r = scan_pairs(values, start, end, [&](int idx) { len += h.lengths[idx]; });
    return len + r.signs + (table >= 15 ? r.escapes * h.linbits : 0);
}

int new_choose_table_MMX(const int32_t* values, int start, int end, int* acc,
                         const KernelTable& kt) {
    const int m = kt.max_value(values, start, end);
    if (m == 0) return 0;
    if (m <= 15) {
        const int first = table_for_max[m];
        int cand[3] = {first, 0, 0};
        int n = 1;
        switch (first) {
            case 2: cand[n++] = 3; break;
            case 5: cand[n++] = 6; break;
            case 7: cand[n++] = 8; cand[n++] = 9; break;
            case 10: cand[n++] = 11; cand[n++] = 12; break;
            case 13: cand[n++] = 15; break;
            default: break;
        }
        const int32_t* l0 = huffman_tables[cand[0]].lengths;
        const int32_t* l1 = huffman_tables[cand[n > 1 ? 1 : 0]].lengths;
        const int32_t* l2 = huffman_tables[cand[n > 2 ? 2 : 0]].lengths;
        int sum[3] = {0, 0, 0};
        const PairScan r = scan_pairs(values, start, end, [&](int idx) {
            sum[0] += l0[idx];
            sum[1] += l1[idx];
            sum[2] += l2[idx];
        });
        // Later tables win ties, comparing in order as the portable form does.
        int best = 0;
        for (int k = 1; k < n; ++k) {
            if (sum[k] <= sum[best]) best = k;
        }
        *acc += sum[best] + r.signs;
        return cand[best];
    }
    const uint32_t e = static_cast<uint32_t>(m - 15);
    const int hb = highest_bit(e);
    if (hb >= 13) return 0;
    const int t1 = kLinbitsPairs[hb][0], t2 = kLinbitsPairs[hb][1];
    const int32_t* l1 = huffman_tables[16].lengths;
    const int32_t* l2 = huffman_tables[24].lengths;
    int s1 = 0, s2 = 0;
    const PairScan r = scan_pairs(values, start, end, [&](int idx) {
        s1 += l1[idx];
        s2 += l2[idx];
    });
    const int b1 = s1 + r.signs + r.escapes * huffman_tables[t1].linbits;
    const int b2 = s2 + r.signs + r.escapes * huffman_tables[t2].linbits;
    if (b2 < b1) {
        *acc += b2;
        return t2;
    }
    *acc += b1;
    return t1;
}

}  // namespace vantrel
