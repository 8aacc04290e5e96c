// AVX2 forms of the Huffman table choice and of the count1 counter. Code
// lengths are looked up in registers, 32 pairs per step, with vpshufb
// instead of one memory load per pair.
//
// new_choose_table_AVX2: the region's maximum picks the size class and its
// candidates as in the MMX form. The classes of maxima up to 7 (tables 1 to
// 12) have pairs (x, y) of values below K = 2, 3, 4, 6 or 8, whose index
// K*x + y is below 64: four rows of sixteen entries. The values are packed
// to bytes, the indices of 32 pairs formed at once, and vpshufb looks up
// row k with idx - 16k, giving zero where the index byte has its top bit
// set (rows below k); with each row stored xored with the row before, the
// xor of the four lookups is the entry of row idx >> 4 itself. An entry
// holds the code length and the sign bits of a pair, at most 21, and
// vpsadbw sums the bytes. The classes of tables 13 to 31 have 256 entries,
// sixteen rows, where a lookup per pair from memory costs less: those
// regions take the MMX form's count. The counts are those of the other
// forms, exactly, and so are the choices and their ties.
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

// The size classes of maxima 1 to 7, first table first, as the MMX form has
// them, with K: every value of such a region is below it.
constexpr int kClasses = 5;
constexpr int kClassTables[kClasses][3] = {
    {1, 0, 0}, {2, 3, 0}, {5, 6, 0}, {7, 8, 9}, {10, 11, 12}};
constexpr int kClassCount[kClasses] = {1, 2, 2, 3, 3};
constexpr int kClassWeight[kClasses] = {2, 3, 4, 6, 8};
// Class of a maximum 1..7 (index 0 unused).
constexpr int8_t kClassOfMax[8] = {0, 0, 1, 2, 3, 3, 4, 4};

constexpr int rows_of(int k) {
    return (k * k - 1) / 16 + 1;
}

// Rows of each candidate, each row xored with the one before and stored
// twice, once for each 128-bit half.
struct ClassRows {
    alignas(32) uint8_t row[kClasses][3][4][32];
    int32_t zero_pair[kClasses][3];  // cost of the pair (0, 0): padding is zeros
};

ClassRows build_class_rows() {
    ClassRows c{};
    for (int k = 0; k < kClasses; ++k) {
        const int w = kClassWeight[k];
        for (int j = 0; j < kClassCount[k]; ++j) {
            const HuffmanTable& h = huffman_tables[kClassTables[k][j]];
            uint8_t flat[64] = {};
            for (int x = 0; x < w; ++x)
                for (int y = 0; y < w; ++y)
                    flat[w * x + y] =
                        static_cast<uint8_t>(h.lengths[16 * x + y] + (x != 0) + (y != 0));
            for (int r = 0; r < rows_of(w); ++r)
                for (int e = 0; e < 16; ++e) {
                    const uint8_t prev = r == 0 ? 0 : flat[16 * (r - 1) + e];
                    c.row[k][j][r][e] = c.row[k][j][r][16 + e] =
                        static_cast<uint8_t>(flat[16 * r + e] ^ prev);
                }
            c.zero_pair[k][j] = flat[0];
        }
    }
    return c;
}

const ClassRows& class_rows() {
    static const ClassRows c = build_class_rows();
    return c;
}

// The entries of the first Rows rows at 32 byte indices of those rows.
template <int Rows>
__attribute__((target("avx2"))) inline __m256i look_up(const uint8_t (*rows)[32], __m256i idx) {
    const __m256i sixteen = _mm256_set1_epi8(16);
    __m256i r =
        _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(rows[0])), idx);
    for (int k = 1; k < Rows; ++k) {
        idx = _mm256_sub_epi8(idx, sixteen);
        r = _mm256_xor_si256(
            r,
            _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(rows[k])), idx));
    }
    return r;
}

__attribute__((target("avx2"))) inline int64_t sum_lanes64(__m256i v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s)));
}

// Lanes i of the result are set where i < n.
__attribute__((target("avx2"))) inline __m256i first_lanes(int n) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Largest of the n values at p; the last eight again, overlapping the
// others, instead of a masked load.
__attribute__((target("avx2"))) int region_max(const int32_t* p, int n) {
    if (n < 8) return *std::max_element(p, p + n);
    const auto at = [p](int i) { return reinterpret_cast<const __m256i*>(p + i); };
    __m256i mx = _mm256_loadu_si256(at(n - 8));
    int i = 0;
    for (; i + 16 <= n; i += 16)
        mx = _mm256_max_epi32(
            mx, _mm256_max_epi32(_mm256_loadu_si256(at(i)), _mm256_loadu_si256(at(i + 8))));
    if (i + 8 <= n) mx = _mm256_max_epi32(mx, _mm256_loadu_si256(at(i)));
    __m128i m = _mm_max_epi32(_mm256_castsi256_si128(mx), _mm256_extracti128_si256(mx, 1));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(m);
}

// Sums over the n values at p (all below K) of each candidate of a class,
// 32 pairs a step; the pairs past the region in the last step are zero
// pairs, counted at the cost of (0, 0). The granule has `avail` values
// from p on.
template <int Class>
__attribute__((target("avx2"))) void sum_class(const int32_t* p, int n, int avail,
                                               int64_t bits[3]) {
    constexpr int count = kClassCount[Class];
    constexpr int rows = rows_of(kClassWeight[Class]);
    const ClassRows& c = class_rows();
    const __m256i zero = _mm256_setzero_si256();
    const __m256i weights = _mm256_set1_epi16(static_cast<short>(0x0100 | kClassWeight[Class]));
    __m256i acc[3] = {zero, zero, zero};
    for (int i = 0; i < n; i += 64) {
        __m256i v[8];
        if (n - i >= 64) {
            for (int j = 0; j < 8; ++j)
                v[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 8 * j));
        } else if (i + 64 <= avail) {  // the granule goes on: whole loads, masked
            for (int j = 0; j < 8; ++j)
                v[j] = _mm256_and_si256(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 8 * j)),
                    first_lanes(n - i - 8 * j));
        } else {
            for (int j = 0; j < 8; ++j)
                v[j] = _mm256_maskload_epi32(p + i + 8 * j, first_lanes(n - i - 8 * j));
        }
        // Bytes of 16 pairs each, x before y (the packs keep the four values
        // of each 128-bit half together), then K*x + y of all 32.
        const __m256i b0 =
            _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
        const __m256i b1 =
            _mm256_packus_epi16(_mm256_packs_epi32(v[4], v[5]), _mm256_packs_epi32(v[6], v[7]));
        const __m256i idx = _mm256_packus_epi16(_mm256_maddubs_epi16(b0, weights),
                                                _mm256_maddubs_epi16(b1, weights));
        for (int j = 0; j < count; ++j)
            acc[j] = _mm256_add_epi64(acc[j],
                                      _mm256_sad_epu8(look_up<rows>(c.row[Class][j], idx), zero));
    }
    const int pads = 32 * ((n + 63) / 64) - n / 2;
    for (int j = 0; j < count; ++j) bits[j] = sum_lanes64(acc[j]) - pads * c.zero_pair[Class][j];
}

__attribute__((target("avx2"))) void sum_class_of(int k, const int32_t* p, int n, int avail,
                                                  int64_t bits[3]) {
    switch (k) {
        case 0:
            return sum_class<0>(p, n, avail, bits);
        case 1:
            return sum_class<1>(p, n, avail, bits);
        case 2:
            return sum_class<2>(p, n, avail, bits);
        case 3:
            return sum_class<3>(p, n, avail, bits);
        default:
            return sum_class<4>(p, n, avail, bits);
    }
}

}  // namespace

// values holds the granule's 576 lines: the last step of a region may load
// whole vectors past its end, as far as the granule goes.
__attribute__((target("avx2"))) inline int choose_table_avx2(const int32_t* values, int start,
                                                             int end, int* acc) {
    if (end <= start) return 0;
    const int m = region_max(values + start, end - start);
    if (m == 0) return 0;
    if (m > 7) return choose_table_for_max_MMX(values, start, end, m, acc);
    const int k = kClassOfMax[m];
    int64_t bits[3];
    sum_class_of(k, values + start, end - start, kGranuleLines - start, bits);
    // Later tables win ties, comparing in order as the portable form does.
    int best = 0;
    int64_t best_bits = bits[0];
    for (int j = 1; j < kClassCount[k]; ++j) {
        if (bits[j] <= best_bits) {
            best = j;
            best_bits = bits[j];
        }
    }
    *acc += static_cast<int>(best_bits);
    return kClassTables[k][best];
}

__attribute__((target("avx2"))) int new_choose_table_AVX2(const int32_t* values, int start, int end,
                                                          int* acc, const KernelTable&) {
    return choose_table_avx2(values, start, end, acc);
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

// Highest pair 1..287 holding a non-zero value, or -1; the values from top
// on are zero.
__attribute__((target("avx2"))) inline int highest_nonzero_pair_avx2(const int32_t* values,
                                                                     int top) {
    for (int b = std::min((top + 31) / 32 * 32, kGranuleLines) - 32; b >= 0; b -= 32) {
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

__attribute__((target("avx2"))) inline int runlen_avx2(const int32_t* values, GranuleInfo& gi,
                                                       int line_top) {
    const int top = highest_nonzero_pair_avx2(values, line_top);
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

}  // namespace

__attribute__((target("avx2"))) int calc_runlen_count1_AVX2(const int32_t* values, GranuleInfo& gi,
                                                            int top) {
    return runlen_avx2(values, gi, top);
}

// count_long_bits_C with the AVX2 counter and table choice in one body.
__attribute__((target("avx2"))) int count_long_bits_AVX2(const int32_t* values, GranuleInfo& gi,
                                                         const BandTable& bands, const KernelTable&,
                                                         int limit, int top) {
    int bits = runlen_avx2(values, gi, top);
    if (bits > limit) return bits;
    const int L = 2 * gi.big_values;
    set_long_regions(gi, bands);
    gi.table_select[0] = gi.table_select[1] = gi.table_select[2] = 0;
    const int a = std::min(gi.region1_start, gi.region2_start);
    if (a > 0) gi.table_select[0] = choose_table_avx2(values, 0, a, &bits);
    if (bits > limit) return bits;
    if (gi.region1_start < gi.region2_start) {
        gi.table_select[1] = choose_table_avx2(values, gi.region1_start, gi.region2_start, &bits);
        if (bits > limit) return bits;
    }
    if (L > gi.region2_start)
        gi.table_select[2] = choose_table_avx2(values, gi.region2_start, L, &bits);
    return bits;
}

}  // namespace vantrel

#else  // the portable stand-ins on non-x86 builds (never chosen there)

namespace vantrel {

int new_choose_table_AVX2(const int32_t* values, int start, int end, int* acc,
                          const KernelTable& kt) {
    return new_choose_table_NONE(values, start, end, acc, kt);
}

int calc_runlen_count1_AVX2(const int32_t* values, GranuleInfo& gi, int top) {
    return calc_runlen_count1_NONE(values, gi, top);
}

int count_long_bits_AVX2(const int32_t* values, GranuleInfo& gi, const BandTable& bands,
                         const KernelTable& kt, int limit, int top) {
    return count_long_bits_C(values, gi, bands, kt, limit, top);
}

}  // namespace vantrel

#endif
