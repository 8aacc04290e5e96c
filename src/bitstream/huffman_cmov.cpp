// calc_runlen_count1 with a branch-free search for the highest non-zero pair:
// blocks from the top, each reduced at once (sixteen values per compare and
// mask where SSE2 is there, eight pairs with conditional selects elsewhere).
// The count1 quadruples then cost one lookup each in a table that holds the
// sign bits and the table-A length of a quadruple side by side.
#include <algorithm>

#include "bitstream/huffman.h"
#include "bitstream/huffman_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

// Sign bits in the low half, table-A code length in the high half.
// by_index is indexed by 8*v + 4*w + 2*x + y, by_mask by the lane mask of the
// non-zero values (bit 0 for v).
struct Count1Costs {
    int32_t by_index[16];
    int32_t by_mask[16];
    int32_t by_two_masks[256];  // two quadruples: by_mask[m & 15] + by_mask[m >> 4]
};

Count1Costs build_count1_costs() {
    Count1Costs c{};
    for (int q = 0; q < 16; ++q) {
        c.by_index[q] = count1_sign_bits[q] | count1_lengths_a[q] << 16;
        const int mask = (q & 8) >> 3 | (q & 4) >> 1 | (q & 2) << 1 | (q & 1) << 3;
        c.by_mask[mask] = c.by_index[q];
    }
    for (int m = 0; m < 256; ++m) c.by_two_masks[m] = c.by_mask[m & 15] + c.by_mask[m >> 4];
    return c;
}

const Count1Costs& count1_costs() {
    static const Count1Costs c = build_count1_costs();
    return c;
}

#if defined(__SSE2__)

// Highest pair 1..287 holding a non-zero value, or -1; the values from top
// on are zero.
inline int highest_nonzero_pair(const int32_t* values, int top) {
    const __m128i zero = _mm_setzero_si128();
    for (int b = std::min((top + 15) / 16 * 16, kGranuleLines) - 16; b >= 0; b -= 16) {
        const __m128i* p = reinterpret_cast<const __m128i*>(values + b);
        const __m128i v0 = _mm_loadu_si128(p), v1 = _mm_loadu_si128(p + 1);
        const __m128i v2 = _mm_loadu_si128(p + 2), v3 = _mm_loadu_si128(p + 3);
        const __m128i any = _mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, zero)) == 0xFFFF) continue;
        // One byte per value: 0xFF where the value is zero.
        const __m128i z =
            _mm_packs_epi16(_mm_packs_epi32(_mm_cmpeq_epi32(v0, zero), _mm_cmpeq_epi32(v1, zero)),
                            _mm_packs_epi32(_mm_cmpeq_epi32(v2, zero), _mm_cmpeq_epi32(v3, zero)));
        unsigned nz = ~static_cast<unsigned>(_mm_movemask_epi8(z)) & 0xFFFFu;
        if (b == 0) nz &= ~3u;  // pair (0, 1) is never examined
        if (nz == 0) return -1;
        return (b + 31 - __builtin_clz(nz)) >> 1;
    }
    return -1;
}

#else

// Highest pair index in [first, first + count) holding a non-zero value, or -1.
inline int highest_in_block(const int32_t* values, int first, int count) {
    int best = -1;
    for (int j = 0; j < count; ++j) {
        const int pair = first + j;
        const bool nz = (values[2 * pair] | values[2 * pair + 1]) != 0;
        best = nz ? pair : best;  // ascending scan: the last hit is the highest
    }
    return best;
}

inline int highest_nonzero_pair(const int32_t* values, int) {
    // Pairs 1..287 are examined; pair 0 never is. 287 = 35 blocks of 8 + 7.
    int top = -1;
    for (int first = 280; first >= 8 && top < 0; first -= 8) {
        top = highest_in_block(values, first, 8);
    }
    if (top < 0) top = highest_in_block(values, 1, 7);
    return top;
}

#endif

}  // namespace

int calc_runlen_count1_CMOV(const int32_t* values, GranuleInfo& gi, int line_top) {
    const int top = highest_nonzero_pair(values, line_top);
    if (top < 0) {
        gi.big_values = 2;
        gi.count1_quads = 0;
        gi.count1table_select = 1;
        return 0;
    }
    const Count1Costs& costs = count1_costs();
    int sum = 0;  // sign bits + table-A lengths << 16
    int k = 2 * top - 2;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi32(1);
    // Four quadruples per step while all of them qualify: one byte mask for
    // the values above one, one for the non-zero values (four bits a quadruple).
    for (; k >= 12; k -= 16) {
        const int32_t* p = values + k;
        const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i q1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 4));
        const __m128i q2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 8));
        const __m128i q3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 12));
        const __m128i big =
            _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(q0, one), _mm_cmpgt_epi32(q1, one)),
                         _mm_or_si128(_mm_cmpgt_epi32(q2, one), _mm_cmpgt_epi32(q3, one)));
        if (_mm_movemask_epi8(big) != 0) break;
        const unsigned nz = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(
            _mm_packs_epi32(_mm_cmpgt_epi32(q0, zero), _mm_cmpgt_epi32(q1, zero)),
            _mm_packs_epi32(_mm_cmpgt_epi32(q2, zero), _mm_cmpgt_epi32(q3, zero)))));
        sum += costs.by_two_masks[nz & 255] + costs.by_two_masks[nz >> 8];
    }
    for (; k >= 0; k -= 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k));
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(v, one)) != 0) break;
        sum += costs.by_mask[_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(v, zero)))];
    }
#else
    for (; k >= 0; k -= 4) {
        const int32_t v = values[k], w = values[k + 1], x = values[k + 2], y = values[k + 3];
        if ((v | w | x | y) > 1) break;
        sum += costs.by_index[8 * v + 4 * w + 2 * x + y];
    }
#endif
    const int quads = (2 * top - 2 - k) / 4;
    const int signs = sum & 0xFFFF;
    gi.count1_quads = quads;
    gi.big_values = (k + 4) / 2;
    const int bits_a = signs + (sum >> 16);
    const int bits_b = signs + 4 * quads;
    const bool use_a = bits_a < bits_b;
    gi.count1table_select = use_a ? 0 : 1;
    return use_a ? bits_a : bits_b;
}

}  // namespace vantrel
