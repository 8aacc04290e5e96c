// Vector Huffman counting. count_bit_MMX works on four values per step in
// 16-bit lanes (clamping to 15 by saturating add, sign and escape counts as
// lane masks) and looks code lengths up per pair.
//
// new_choose_table_MMX counts every candidate table of a size class in one
// pass: for each class a 256-entry table holds, per pair index 16*x + y, the
// code length plus sign bits of each candidate in its own 16-bit field of a
// 64-bit word, so one lookup and one add per pair advance all candidates at
// once (for the escape tables the third field counts the values >= 15). A
// region has at most 288 pairs of at most 21 bits each, so no field carries
// into the next. The region maximum is taken on packed 16-bit lanes.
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
        sign_acc = _mm_sub_epi16(
            sign_acc, _mm_xor_si128(_mm_cmpeq_epi16(v16, zero), _mm_cmpeq_epi16(zero, zero)));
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

inline int highest_bit(uint32_t e) {
    return 31 - __builtin_clz(e);
}

// Size classes: the candidates counted together, first table first. Class 6
// is the escape class (lengths of tables 16 and 24, then the escape count).
constexpr int kClassTables[6][3] = {{1, 0, 0}, {2, 3, 0},    {5, 6, 0},
                                    {7, 8, 9}, {10, 11, 12}, {13, 15, 0}};
constexpr int kClassCount[6] = {1, 2, 2, 3, 3, 2};
constexpr int kEscapeClass = 6;
// Class of a maximum 1..15 (index 0 unused).
constexpr int8_t kClassOfMax[16] = {0, 0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5};

struct CandidateLengths {
    alignas(64) uint64_t cls[7][256];
};

CandidateLengths build_candidate_lengths() {
    CandidateLengths c{};
    for (int idx = 0; idx < 256; ++idx) {
        const int x = idx >> 4, y = idx & 15;
        const uint64_t signs = static_cast<uint64_t>((x != 0) + (y != 0));
        for (int k = 0; k < 6; ++k) {
            uint64_t word = 0;
            for (int j = 0; j < kClassCount[k]; ++j) {
                const uint64_t len =
                    static_cast<uint64_t>(huffman_tables[kClassTables[k][j]].lengths[idx]);
                word |= (len + signs) << (16 * j);
            }
            c.cls[k][idx] = word;
        }
        const uint64_t esc = static_cast<uint64_t>((x == 15) + (y == 15));
        c.cls[kEscapeClass][idx] =
            (static_cast<uint64_t>(huffman_tables[16].lengths[idx]) + signs) |
            (static_cast<uint64_t>(huffman_tables[24].lengths[idx]) + signs) << 16 | esc << 32;
    }
    return c;
}

const CandidateLengths& candidate_lengths() {
    static const CandidateLengths c = build_candidate_lengths();
    return c;
}

inline int field(uint64_t word, int k) {
    return static_cast<int>((word >> (16 * k)) & 0xFFFF);
}

#if defined(__SSE2__)
// Pair indices 16*x + y of four pairs (eight values) in 32-bit lanes, each
// value first limited to `limit` (packed to 16 bits with saturation, then
// the lanes multiplied by 16 and 1 and summed in pairs).
inline __m128i pair_indices(const int32_t* p, __m128i limit) {
    const __m128i v = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)));
    return _mm_madd_epi16(_mm_min_epi16(v, limit), _mm_set1_epi32(0x00010010));
}
#endif

// Sum of the class words over the pairs of [start, end), both values of each
// pair first limited to 15 (only the escape class has larger values).
inline uint64_t sum_class(const uint64_t* tab, const int32_t* values, int start, int end) {
    uint64_t a0 = 0, a1 = 0;
    int i = start;
#if defined(__SSE2__)
    const __m128i limit = _mm_set1_epi16(15);
    for (; i + 8 <= end; i += 8) {
        const __m128i idx = pair_indices(values + i, limit);
        const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(idx));
        const uint64_t hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(idx, idx)));
        a0 += tab[static_cast<uint32_t>(lo)];
        a1 += tab[lo >> 32];
        a0 += tab[static_cast<uint32_t>(hi)];
        a1 += tab[hi >> 32];
    }
    if (i + 4 <= end) {  // two pairs left
        const __m128i v = _mm_packs_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i)), _mm_setzero_si128());
        const uint64_t lo = static_cast<uint64_t>(
            _mm_cvtsi128_si64(_mm_madd_epi16(_mm_min_epi16(v, limit), _mm_set1_epi32(0x00010010))));
        a0 += tab[static_cast<uint32_t>(lo)];
        a1 += tab[lo >> 32];
        i += 4;
    }
    if (i < end) return a0 + a1 + tab[16 * std::min(values[i], 15) + std::min(values[i + 1], 15)];
#endif
    for (; i < end; i += 2) a0 += tab[16 * std::min(values[i], 15) + std::min(values[i + 1], 15)];
    return a0 + a1;
}

// Largest value of [start, end). Values are non-negative; packing to 16 bits
// saturates, which keeps every maximum above 8206 above 8206.
inline int region_max(const int32_t* values, int start, int end) {
    const int n = end - start;
    const int32_t* p = values + start;
#if defined(__SSE2__)
    if (n >= 8) {
        __m128i m0 = _mm_setzero_si128(), m1 = m0;
        int i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i* q = reinterpret_cast<const __m128i*>(p + i);
            m0 = _mm_max_epi16(m0, _mm_packs_epi32(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)));
            m1 = _mm_max_epi16(m1, _mm_packs_epi32(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
        }
        if (i + 8 <= n) {
            const __m128i* q = reinterpret_cast<const __m128i*>(p + i);
            m0 = _mm_max_epi16(m0, _mm_packs_epi32(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)));
            i += 8;
        }
        if (i < n) {  // the last eight values again, overlapping what was seen
            const __m128i* q = reinterpret_cast<const __m128i*>(p + n - 8);
            m1 = _mm_max_epi16(m1, _mm_packs_epi32(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)));
        }
        __m128i m = _mm_max_epi16(m0, m1);
        m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        m = _mm_max_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_extract_epi16(m, 0);
    }
#endif
    int32_t m = 0;
    for (int i = 0; i < n; ++i) m = std::max(m, p[i]);
    return m;
}

}  // namespace

int count_bit_MMX(const int32_t* values, int start, int end, int table) {
    if (end <= start) return 0;
    const HuffmanTable& h = huffman_tables[table];
    int len = 0;
    const PairScan r = scan_pairs(values, start, end, [&](int idx) { len += h.lengths[idx]; });
    return len + r.signs + (table >= 15 ? r.escapes * h.linbits : 0);
}

int new_choose_table_MMX(const int32_t* values, int start, int end, int* acc, const KernelTable&) {
    const int m = end > start ? region_max(values, start, end) : 0;
    if (m == 0) return 0;
    return choose_table_for_max_MMX(values, start, end, m, acc);
}

int choose_table_for_max_MMX(const int32_t* values, int start, int end, int m, int* acc) {
    const CandidateLengths& c = candidate_lengths();
    if (m <= 15) {
        const int k = kClassOfMax[m];
        const uint64_t sum = sum_class(c.cls[k], values, start, end);
        // Later tables win ties, comparing in order as the portable form does.
        int best = 0;
        int best_bits = field(sum, 0);
        for (int j = 1; j < kClassCount[k]; ++j) {
            const int b = field(sum, j);
            if (b <= best_bits) {
                best = j;
                best_bits = b;
            }
        }
        *acc += best_bits;
        return kClassTables[k][best];
    }
    const uint32_t e = static_cast<uint32_t>(m - 15);
    const int hb = highest_bit(e);
    if (hb >= 13) return 0;
    const int t1 = kLinbitsPairs[hb][0], t2 = kLinbitsPairs[hb][1];
    const uint64_t sum = sum_class(c.cls[kEscapeClass], values, start, end);
    const int escapes = static_cast<int>(sum >> 32);
    const int b1 = field(sum, 0) + escapes * huffman_tables[t1].linbits;
    const int b2 = field(sum, 1) + escapes * huffman_tables[t2].linbits;
    if (b2 < b1) {
        *acc += b2;
        return t2;
    }
    *acc += b1;
    return t1;
}

}  // namespace vantrel
