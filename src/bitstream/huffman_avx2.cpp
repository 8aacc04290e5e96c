// AVX2 forms of the Huffman table choice and of the count1 counter. Code
// lengths are looked up in registers, 32 pairs per step, with vpshufb
// instead of one memory load per pair.
//
// new_choose_table_AVX2: the values of a region are first packed to bytes
// (saturating, so every value above 255 stays above 15) while its maximum is
// taken. The maximum picks the size class and its candidates as in the MMX
// form. A pair (x, y) of a class whose values are at most K - 1 has the
// index K*x + y, at most 255, whose row idx >> 4 of sixteen entries names a
// 16-byte table and idx & 15 the entry. vpshufb gives zero for an index
// byte with its top bit set, so looking up row k with idx - 16k and xoring
// the results of rows 0..7 gives row idx >> 4 itself when each row is stored
// xored with the row before (rows 8..15 the same from idx - 128, then chosen
// by the top bit). Each entry holds the code length and the sign bits of a
// pair, at most 21, and the bytes are summed by vpsadbw. The counts are
// those of the other forms, exactly, and so are the choices and their ties.
//
// calc_runlen_count1_AVX2: the highest non-zero pair 32 values a step, then
// eight count1 quadruples a step, each quadruple's table-A length looked up
// by its index 8v + 4w + 2x + y.
#include <algorithm>

#include "bitstream/huffman.h"
#include "bitstream/huffman_tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace vantrel {

namespace {

// Size classes, first table first, as the MMX form has them; class 6 is the
// escape class (tables 16 and 24, whose codes the other escape tables share).
constexpr int kClassTables[7][3] = {{1, 0, 0},    {2, 3, 0},   {5, 6, 0},  {7, 8, 9},
                                    {10, 11, 12}, {13, 15, 0}, {16, 24, 0}};
constexpr int kClassCount[7] = {1, 2, 2, 3, 3, 2, 2};
constexpr int kClassWeight[7] = {2, 3, 4, 6, 8, 16, 16};  // K: values are below it
constexpr int kEscapeClass = 6;
// Class of a maximum 1..15 (index 0 unused).
constexpr int8_t kClassOfMax[16] = {0, 0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5};
// t1 (16..23) and t2 (24..31) by the position of the highest set bit of m - 15.
constexpr int8_t kLinbitsPairs[13][2] = {
    {16, 24}, {17, 24}, {18, 24}, {19, 24}, {20, 25}, {20, 26}, {21, 27},
    {21, 28}, {22, 29}, {22, 30}, {23, 30}, {23, 31}, {23, 31},
};

constexpr int rows_of(int k) {
    return (k * k - 1) / 16 + 1;
}

// Rows of each candidate, each row xored with the one before (except rows
// 0 and 8) and stored twice, once for each 128-bit half.
struct ClassRows {
    alignas(32) uint8_t row[7][3][16][32];
    int32_t zero_pair[7][3];  // cost of the pair (0, 0): padding is zeros
    // For pairs with values of 8 or more, where sixteen rows would take
    // more than a lookup per pair: both candidates of classes 5 and 6 by
    // index 16x + y, one 16-bit field each (no field carries: at most 288
    // pairs of 21 bits).
    uint64_t word[2][256];
};

ClassRows build_class_rows() {
    ClassRows c{};
    for (int k = 0; k < 7; ++k) {
        const int w = kClassWeight[k];
        for (int j = 0; j < kClassCount[k]; ++j) {
            const HuffmanTable& h = huffman_tables[kClassTables[k][j]];
            uint8_t flat[256] = {};
            for (int x = 0; x < w; ++x)
                for (int y = 0; y < w; ++y)
                    flat[w * x + y] =
                        static_cast<uint8_t>(h.lengths[16 * x + y] + (x != 0) + (y != 0));
            for (int r = 0; r < rows_of(w); ++r)
                for (int e = 0; e < 16; ++e) {
                    const uint8_t prev = (r == 0 || r == 8) ? 0 : flat[16 * (r - 1) + e];
                    c.row[k][j][r][e] = c.row[k][j][r][16 + e] =
                        static_cast<uint8_t>(flat[16 * r + e] ^ prev);
                }
            c.zero_pair[k][j] = flat[0];
            if (w == 16)
                for (int i = 0; i < 256; ++i)
                    c.word[k - 5][i] |= static_cast<uint64_t>(flat[i]) << (16 * j);
        }
    }
    return c;
}

const ClassRows& class_rows() {
    static const ClassRows c = build_class_rows();
    return c;
}

using RowsRef = const uint8_t (*)[32];

// The entries of rows first..last-1 at 32 byte indices, xored: row idx >> 4
// itself for the indices whose row is in that range, 0 for those below it.
// j is idx - 16 * first.
template <int First, int Last>
__attribute__((target("avx2"))) inline __m256i look_up_rows(const uint8_t (*rows)[32], __m256i j) {
    const __m256i sixteen = _mm256_set1_epi8(16);
    __m256i r =
        _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(rows[First])), j);
#pragma GCC unroll 8
    for (int k = First + 1; k < Last; ++k) {
        j = _mm256_sub_epi8(j, sixteen);
        r = _mm256_xor_si256(
            r,
            _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(rows[k])), j));
    }
    return r;
}

__attribute__((target("avx2"))) inline int64_t sum_lanes64(__m256i v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s)));
}

// Sums over `vectors` (an even count) of packed pairs of every candidate of
// a class, and for the escape class the values of 15 or more.
struct ClassSums {
    int64_t bits[3];
    int64_t escapes;
};

template <int Class>
__attribute__((target("avx2"))) ClassSums sum_class(const __m256i* packed, int vectors) {
    constexpr int count = kClassCount[Class];
    constexpr int rows = rows_of(kClassWeight[Class]);
    const ClassRows& c = class_rows();
    const __m256i zero = _mm256_setzero_si256();
    const __m256i weights = _mm256_set1_epi16(static_cast<short>(0x0100 | kClassWeight[Class]));
    const __m256i fifteen = _mm256_set1_epi8(15);
    __m256i acc[3] = {zero, zero, zero};
    __m256i esc = zero;
    uint64_t words = 0;  // the pairs counted by word, classes 5 and 6
    const RowsRef row_pointers[3] = {c.row[Class][0], c.row[Class][1], c.row[Class][2]};
    for (int i = 0; i < vectors; i += 2) {
        __m256i v0 = _mm256_load_si256(packed + i), v1 = _mm256_load_si256(packed + i + 1);
        if constexpr (Class == kEscapeClass) {
            v0 = _mm256_min_epu8(v0, fifteen);
            v1 = _mm256_min_epu8(v1, fifteen);
            const __m256i e =
                _mm256_add_epi8(_mm256_sub_epi8(zero, _mm256_cmpeq_epi8(v0, fifteen)),
                                _mm256_sub_epi8(zero, _mm256_cmpeq_epi8(v1, fifteen)));
            esc = _mm256_add_epi64(esc, _mm256_sad_epu8(e, zero));
        }
        // K*x + y of 32 pairs, one byte each.
        const __m256i idx = _mm256_packus_epi16(_mm256_maddubs_epi16(v0, weights),
                                                _mm256_maddubs_epi16(v1, weights));
        // The rows from memory at every step: kept in registers they would
        // not fit, and the compiler would copy them at every call.
        const RowsRef* tabs = row_pointers;
        asm("" : "+r"(tabs));
        if constexpr (rows == 16) {
            // Rows as far as the largest value of these pairs needs: 16x + y
            // stays below 64 while all values are below 4, below 128 while
            // all are below 8.
            const __m256i both = _mm256_or_si256(v0, v1);
            if (_mm256_testz_si256(both, _mm256_set1_epi8(static_cast<char>(0xF8)))) {
                const bool four =
                    _mm256_testz_si256(both, _mm256_set1_epi8(static_cast<char>(0xFC)));
                for (int j = 0; j < count; ++j) {
                    const __m256i r =
                        four ? look_up_rows<0, 4>(tabs[j], idx) : look_up_rows<0, 8>(tabs[j], idx);
                    acc[j] = _mm256_add_epi64(acc[j], _mm256_sad_epu8(r, zero));
                }
            } else {
                const uint64_t* word = c.word[Class - 5];
                const __m128i h0 = _mm256_castsi256_si128(idx);
                const __m128i h1 = _mm256_extracti128_si256(idx, 1);
                const uint64_t q[4] = {
                    static_cast<uint64_t>(_mm_cvtsi128_si64(h0)),
                    static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(h0, h0))),
                    static_cast<uint64_t>(_mm_cvtsi128_si64(h1)),
                    static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(h1, h1)))};
                uint64_t w0 = 0, w1 = 0;
                for (uint64_t b : q)
                    for (int sh = 0; sh < 64; sh += 16) {
                        w0 += word[(b >> sh) & 0xFF];
                        w1 += word[(b >> (sh + 8)) & 0xFF];
                    }
                words += w0 + w1;
            }
        } else {
            for (int j = 0; j < count; ++j)
                acc[j] = _mm256_add_epi64(
                    acc[j], _mm256_sad_epu8(look_up_rows<0, rows>(tabs[j], idx), zero));
        }
    }
    ClassSums s{};
    for (int j = 0; j < count; ++j)
        s.bits[j] = sum_lanes64(acc[j]) + static_cast<int64_t>((words >> (16 * j)) & 0xFFFF);
    s.escapes = sum_lanes64(esc);
    return s;
}

__attribute__((target("avx2"))) ClassSums sum_class_of(int k, const __m256i* packed, int vectors) {
    switch (k) {
        case 0:
            return sum_class<0>(packed, vectors);
        case 1:
            return sum_class<1>(packed, vectors);
        case 2:
            return sum_class<2>(packed, vectors);
        case 3:
            return sum_class<3>(packed, vectors);
        case 4:
            return sum_class<4>(packed, vectors);
        case 5:
            return sum_class<5>(packed, vectors);
        default:
            return sum_class<kEscapeClass>(packed, vectors);
    }
}

// Packs the n values at p to bytes, 32 to a vector (zeros after the last,
// and a zero vector more to make the count even), and returns the largest.
__attribute__((target("avx2"))) int pack_region(const int32_t* p, int n, __m256i* packed,
                                                int* vectors) {
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i mx = _mm256_setzero_si256();
    const int blocks = (n + 31) / 32;
    for (int b = 0; b < blocks; ++b) {
        const int32_t* q = p + 32 * b;
        const int rest = n - 32 * b;
        __m256i v[4];
        if (rest >= 32) {
            for (int i = 0; i < 4; ++i)
                v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 8 * i));
        } else {
            for (int i = 0; i < 4; ++i) {
                const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest - 8 * i), iota);
                v[i] = _mm256_maskload_epi32(q + 8 * i, lanes);
            }
        }
        mx = _mm256_max_epi32(
            mx, _mm256_max_epi32(_mm256_max_epi32(v[0], v[1]), _mm256_max_epi32(v[2], v[3])));
        _mm256_store_si256(packed + b, _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]),
                                                           _mm256_packs_epi32(v[2], v[3])));
    }
    if (blocks & 1) _mm256_store_si256(packed + blocks, _mm256_setzero_si256());
    *vectors = blocks + (blocks & 1);
    __m128i m = _mm_max_epi32(_mm256_castsi256_si128(mx), _mm256_extracti128_si256(mx, 1));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(m);
}

inline int highest_bit(uint32_t e) {
    return 31 - __builtin_clz(e);
}

}  // namespace

__attribute__((target("avx2"))) int new_choose_table_AVX2(const int32_t* values, int start, int end,
                                                          int* acc, const KernelTable&) {
    if (end <= start) return 0;
    __m256i packed[kGranuleLines / 32 + 1];
    int vectors = 0;
    const int n = end - start;
    const int m = pack_region(values + start, n, packed, &vectors);
    if (m == 0) return 0;
    // Pairs counted past the region: zero pairs, each at the cost of (0, 0).
    const int pads = 16 * vectors - n / 2;
    const ClassRows& c = class_rows();
    if (m <= 15) {
        const int k = kClassOfMax[m];
        const ClassSums s = sum_class_of(k, packed, vectors);
        // Later tables win ties, comparing in order as the portable form does.
        int best = 0;
        int best_bits = static_cast<int>(s.bits[0]) - pads * c.zero_pair[k][0];
        for (int j = 1; j < kClassCount[k]; ++j) {
            const int b = static_cast<int>(s.bits[j]) - pads * c.zero_pair[k][j];
            if (b <= best_bits) {
                best = j;
                best_bits = b;
            }
        }
        *acc += best_bits;
        return kClassTables[k][best];
    }
    const int hb = highest_bit(static_cast<uint32_t>(m - 15));
    if (hb >= 13) return 0;
    const int t1 = kLinbitsPairs[hb][0], t2 = kLinbitsPairs[hb][1];
    const ClassSums s = sum_class_of(kEscapeClass, packed, vectors);
    const int escapes = static_cast<int>(s.escapes);
    const int b1 = static_cast<int>(s.bits[0]) - pads * c.zero_pair[kEscapeClass][0] +
                   escapes * huffman_tables[t1].linbits;
    const int b2 = static_cast<int>(s.bits[1]) - pads * c.zero_pair[kEscapeClass][1] +
                   escapes * huffman_tables[t2].linbits;
    if (b2 < b1) {
        *acc += b2;
        return t2;
    }
    *acc += b1;
    return t1;
}

namespace {

// Table-A length of a quadruple by its index 8v + 4w + 2x + y, twice; and
// sign bits in the low half, table-A length in the high half, for the
// quadruples counted one at a time.
struct Count1Rows {
    alignas(32) uint8_t length_a[32];
    int32_t by_index[16];
};

Count1Rows build_count1_rows() {
    Count1Rows c{};
    for (int q = 0; q < 16; ++q) {
        c.length_a[q] = c.length_a[16 + q] = static_cast<uint8_t>(count1_lengths_a[q]);
        c.by_index[q] = count1_sign_bits[q] | count1_lengths_a[q] << 16;
    }
    return c;
}

const Count1Rows& count1_rows() {
    static const Count1Rows c = build_count1_rows();
    return c;
}

// One bit per value, set where the value is zero.
__attribute__((target("avx2"))) inline unsigned zero_lanes(__m256i v) {
    return static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, _mm256_setzero_si256()))));
}

// Highest pair 1..287 holding a non-zero value, or -1.
__attribute__((target("avx2"))) inline int highest_nonzero_pair_avx2(const int32_t* values) {
    for (int b = kGranuleLines - 32; b >= 0; b -= 32) {
        const __m256i* p = reinterpret_cast<const __m256i*>(values + b);
        const __m256i v0 = _mm256_loadu_si256(p), v1 = _mm256_loadu_si256(p + 1);
        const __m256i v2 = _mm256_loadu_si256(p + 2), v3 = _mm256_loadu_si256(p + 3);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(v0, v1), _mm256_or_si256(v2, v3));
        if (_mm256_testz_si256(any, any)) continue;
        unsigned nz =
            ~(zero_lanes(v0) | zero_lanes(v1) << 8 | zero_lanes(v2) << 16 | zero_lanes(v3) << 24);
        if (b == 0) nz &= ~3u;  // pair (0, 1) is never examined
        if (nz == 0) return -1;
        return (b + 31 - __builtin_clz(nz)) >> 1;
    }
    return -1;
}

}  // namespace

__attribute__((target("avx2"))) int calc_runlen_count1_AVX2(const int32_t* values,
                                                            GranuleInfo& gi) {
    const int top = highest_nonzero_pair_avx2(values);
    if (top < 0) {
        gi.big_values = 2;
        gi.count1_quads = 0;
        gi.count1table_select = 1;
        return 0;
    }
    const Count1Rows& c = count1_rows();
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i quad_weights = _mm256_set1_epi32(0x01020408);  // v, w, x, y: 8, 4, 2, 1
    const __m256i ones16 = _mm256_set1_epi16(1);
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    const __m256i length_a = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.length_a));
    __m256i signs_acc = zero, length_acc = zero;
    int k = 2 * top - 2;
    // Eight quadruples (the 32 values below k + 4) per step while all of
    // them qualify.
    for (; k >= 28; k -= 32) {
        const __m256i* p = reinterpret_cast<const __m256i*>(values + k - 28);
        const __m256i v0 = _mm256_loadu_si256(p), v1 = _mm256_loadu_si256(p + 1);
        const __m256i v2 = _mm256_loadu_si256(p + 2), v3 = _mm256_loadu_si256(p + 3);
        const __m256i big = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpgt_epi32(v0, one), _mm256_cmpgt_epi32(v1, one)),
            _mm256_or_si256(_mm256_cmpgt_epi32(v2, one), _mm256_cmpgt_epi32(v3, one)));
        if (!_mm256_testz_si256(big, big)) break;
        // Bytes of 0 and 1, each quadruple's four in one 32-bit lane.
        const __m256i bytes =
            _mm256_packs_epi16(_mm256_packs_epi32(v0, v1), _mm256_packs_epi32(v2, v3));
        const __m256i index = _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, quad_weights), ones16);
        const __m256i len = _mm256_and_si256(_mm256_shuffle_epi8(length_a, index), low_byte);
        signs_acc = _mm256_add_epi64(signs_acc, _mm256_sad_epu8(bytes, zero));
        length_acc = _mm256_add_epi64(length_acc, _mm256_sad_epu8(len, zero));
    }
    int sum = 0;  // sign bits + table-A lengths << 16 of the quadruples below
    for (; k >= 0; k -= 4) {
        const int32_t v = values[k], w = values[k + 1], x = values[k + 2], y = values[k + 3];
        if ((v | w | x | y) > 1) break;
        sum += c.by_index[8 * v + 4 * w + 2 * x + y];
    }
    const int quads = (2 * top - 2 - k) / 4;
    const int signs = static_cast<int>(sum_lanes64(signs_acc)) + (sum & 0xFFFF);
    gi.count1_quads = quads;
    gi.big_values = (k + 4) / 2;
    const int bits_a = signs + static_cast<int>(sum_lanes64(length_acc)) + (sum >> 16);
    const int bits_b = signs + 4 * quads;
    const bool use_a = bits_a < bits_b;
    gi.count1table_select = use_a ? 0 : 1;
    return use_a ? bits_a : bits_b;
}

}  // namespace vantrel

#else  // the portable stand-ins on non-x86 builds (never chosen there)

namespace vantrel {

int new_choose_table_AVX2(const int32_t* values, int start, int end, int* acc,
                          const KernelTable& kt) {
    return new_choose_table_NONE(values, start, end, acc, kt);
}

int calc_runlen_count1_AVX2(const int32_t* values, GranuleInfo& gi) {
    return calc_runlen_count1_NONE(values, gi);
}

}  // namespace vantrel

#endif
