// The SSE, SSE2 and AVX intrinsics the kernels use, done one lane at a time
// in plain IEEE single and double arithmetic, for a second build of the
// kernels to compare the processor's against (tests/cpu/same_bits_test.cpp).
// Every operation here has one correct result; an instruction whose result
// is left to the processor maker (the approximate reciprocals) has no form
// here, so a kernel that uses one does not build against this file.
//
// Included ahead of everything else (-include), it stands in for the
// compiler's own intrinsic headers by taking their include guards.
#pragma once

#define _MMINTRIN_H_INCLUDED
#define _XMMINTRIN_H_INCLUDED
#define _EMMINTRIN_H_INCLUDED
#define _PMMINTRIN_H_INCLUDED
#define _IMMINTRIN_H_INCLUDED
#define __MMINTRIN_H
#define __XMMINTRIN_H
#define __EMMINTRIN_H
#define __PMMINTRIN_H
#define __IMMINTRIN_H

#ifdef __cplusplus

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Lane 0 is f[0], the lowest in memory, as in the processor's type. The alignment also matches, so
// arrays and structs that hold vectors keep their layout.
struct alignas(16) __m128 {
    float f[4];
};
struct alignas(16) __m128d {
    double d[2];
};
// Integer vectors are kept as raw bytes because one type serves lanes of 8, 16, 32 and 64 bits;
// each operation picks its own lane width when it unpacks them.
struct alignas(16) __m128i {
    unsigned char b[16];
};
struct alignas(32) __m256 {
    float f[8];
};
struct alignas(32) __m256i {
    unsigned char b[32];
};
struct alignas(32) __m256d {
    double d[4];
};

namespace simd_scalar {

// Copies the bytes of one type into another of the same size. memcpy keeps this defined where a
// pointer cast would break the aliasing rules, and the assertion turns a size mismatch into a
// build error. bits<uint32_t>(1.0f) gives 0x3F800000.
template <class To, class From>
inline To bits(const From& v) {
    static_assert(sizeof(To) == sizeof(From));
    To t;
    std::memcpy(&t, &v, sizeof t);
    return t;
}

// The array is wrapped in a struct so that it can be returned by value and passed through bits. N
// times the size of T has to equal the size of the vector it is read from.
template <class T, int N>
struct Lanes {
    T v[N];
};

// The caller names T and N, and the vector type is deduced: lanes<int16_t, 8>(a) reads a as eight
// shorts, lane 0 from the lowest address.
template <class T, int N, class V>
inline Lanes<T, N> lanes(const V& x) {
    return bits<Lanes<T, N>>(x);
}

// The way back from lanes. V comes first in the parameter list so that a caller names only the
// vector type, while T and N follow from the argument.
template <class V, class T, int N>
inline V pack(const Lanes<T, N>& l) {
    return bits<V>(l);
}

using I32 = Lanes<int32_t, 4>;
using U32 = Lanes<uint32_t, 4>;
using I16 = Lanes<int16_t, 8>;
using I8 = Lanes<int8_t, 16>;
using U64 = Lanes<uint64_t, 2>;

inline uint32_t fbits(float f) {
    return bits<uint32_t>(f);
}
inline float bitsf(uint32_t u) {
    return bits<float>(u);
}
inline uint64_t dbits(double d) {
    return bits<uint64_t>(d);
}
inline double bitsd(uint64_t u) {
    return bits<double>(u);
}

// Round to nearest even as the processor's default mode does; out of range
// and non-numbers give the integer indefinite value.
inline int32_t cvt_round(double v) {
    // The argument is double because a float cannot hold these bounds, and widening a float is
    // exact. 2147483647.5 would round to even, 2147483648, so it is excluded. The test is negated
    // so that a non-number also ends here. 3e9 gives -2147483648; in range, 2.5 gives 2 and 3.5
    // gives 4.
    if (!(v > -2147483648.5 && v < 2147483647.5)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(std::nearbyint(v));
}

// Applies f to lane i of both operands. The lambdas passed in take and return float, so the result
// of each operation is narrowed to single precision before the next one uses it.
template <class F>
inline __m128 map_ps(__m128 a, __m128 b, F f) {
    __m128 r;
    for (int i = 0; i < 4; ++i) r.f[i] = f(a.f[i], b.f[i]);
    return r;
}
template <class F>
inline __m128d map_pd(__m128d a, __m128d b, F f) {
    __m128d r;
    for (int i = 0; i < 2; ++i) r.d[i] = f(a.d[i], b.d[i]);
    return r;
}
// f answers true or false, and a true lane gets all 32 bits set. The pattern has to be stored as
// bits through bitsf: converted as a number, 0xFFFFFFFF would become 4294967296.0. Read as a
// float, a true lane is a non-number, so masks are meant for the bitwise operations and the
// movemasks, not for arithmetic.
template <class F>
inline __m128 mask_ps(__m128 a, __m128 b, F f) {
    __m128 r;
    for (int i = 0; i < 4; ++i) r.f[i] = bitsf(f(a.f[i], b.f[i]) ? 0xFFFFFFFFu : 0u);
    return r;
}
template <class F>
inline __m128d mask_pd(__m128d a, __m128d b, F f) {
    __m128d r;
    for (int i = 0; i < 2; ++i) r.d[i] = bitsd(f(a.d[i], b.d[i]) ? ~0ull : 0ull);
    return r;
}
// Works on byte copies, so float and double lanes take no part in floating-point arithmetic and
// -0.0 or a non-number keeps its exact bits. The size comes from V, which lets one template serve
// the 16-byte and the 32-byte types.
template <class V, class F>
inline V bitwise(V a, V b, F f) {
    V r;
    unsigned char x[sizeof(V)], y[sizeof(V)];
    std::memcpy(x, &a, sizeof x);
    std::memcpy(y, &b, sizeof y);
    // f sees the bytes widened to unsigned, so ~x has its upper 24 bits set; the cast keeps the
    // low byte. For x = 0xF0 and y = 0xFF, ~x & y gives 0x0F.
    for (size_t i = 0; i < sizeof x; ++i) x[i] = static_cast<unsigned char>(f(x[i], y[i]));
    std::memcpy(&r, x, sizeof x);
    return r;
}
// Cuts a 32-bit value to the 16-bit range instead of wrapping: 40000 gives 32767, where a plain
// cast would give -25536.
inline int16_t sat16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
inline int8_t sat8(int32_t v) {
    return static_cast<int8_t>(v < -128 ? -128 : v > 127 ? 127 : v);
}

}  // namespace simd_scalar

// Two bits per result lane, highest lane first, so the last argument picks lane 0. _MM_SHUFFLE(3,
// 2, 1, 0) is 0xE4 and keeps the order; _MM_SHUFFLE(0, 1, 2, 3) is 0x1B and reverses it.
#define _MM_SHUFFLE(z, y, x, w) (((z) << 6) | ((y) << 4) | ((x) << 2) | (w))
// The values are the encodings of the AVX compare instruction. The compare functions below tell
// predicates apart by value, so a name added here also needs a branch there.
#define _CMP_NLE_UQ 0x16
#define _CMP_GE_OS 0x0d
#define _CMP_LE_OS 0x02
// A 4x4 transpose is data movement only.
#define _MM_TRANSPOSE4_PS(r0, r1, r2, r3)                                                  \
    do {                                                                                   \
        const __m128 t0_ = _mm_unpacklo_ps((r0), (r1)), t1_ = _mm_unpacklo_ps((r2), (r3)); \
        const __m128 t2_ = _mm_unpackhi_ps((r0), (r1)), t3_ = _mm_unpackhi_ps((r2), (r3)); \
        (r0) = _mm_movelh_ps(t0_, t1_);                                                    \
        (r1) = _mm_movehl_ps(t1_, t0_);                                                    \
        (r2) = _mm_movelh_ps(t2_, t3_);                                                    \
        (r3) = _mm_movehl_ps(t3_, t2_);                                                    \
    } while (0)

// ---- single precision, four lanes
inline __m128 _mm_setzero_ps() {
    return __m128{{0.0f, 0.0f, 0.0f, 0.0f}};
}
inline __m128 _mm_set1_ps(float x) {
    return __m128{{x, x, x, x}};
}
// The setr forms take their lanes from lowest to highest, while _mm_set_pd and _mm_set_epi32 take
// the highest first.
inline __m128 _mm_setr_ps(float a, float b, float c, float d) {
    return __m128{{a, b, c, d}};
}
// Lanes 1 to 3 are +0, not copies of x as with _mm_set1_ps.
inline __m128 _mm_set_ss(float x) {
    return __m128{{x, 0.0f, 0.0f, 0.0f}};
}
inline __m128 _mm_loadu_ps(const float* p) {
    __m128 r;
    std::memcpy(r.f, p, sizeof r.f);
    return r;
}
// Takes an unaligned address as well, since it copies bytes; the processor's form faults on one. A
// kernel still has to pass a 16-byte aligned pointer, and this build will not show when it does
// not.
inline __m128 _mm_load_ps(const float* p) {
    return _mm_loadu_ps(p);
}
inline void _mm_storeu_ps(float* p, __m128 a) {
    std::memcpy(p, a.f, sizeof a.f);
}
inline void _mm_store_ps(float* p, __m128 a) {
    _mm_storeu_ps(p, a);
}
inline __m128 _mm_add_ps(__m128 a, __m128 b) {
    return simd_scalar::map_ps(a, b, [](float x, float y) { return x + y; });
}
inline __m128 _mm_sub_ps(__m128 a, __m128 b) {
    return simd_scalar::map_ps(a, b, [](float x, float y) { return x - y; });
}
inline __m128 _mm_mul_ps(__m128 a, __m128 b) {
    return simd_scalar::map_ps(a, b, [](float x, float y) { return x * y; });
}
inline __m128 _mm_div_ps(__m128 a, __m128 b) {
    return simd_scalar::map_ps(a, b, [](float x, float y) { return x / y; });
}
// The second operand when either is not a number or both are zeros.
inline __m128 _mm_max_ps(__m128 a, __m128 b) {
    return simd_scalar::map_ps(a, b, [](float x, float y) { return x > y ? x : y; });
}
// As with the maximum, the second operand is the result when either is not a number or both are
// zeros, so the operands must not be swapped: the minimum of NaN and 1 is 1, that of 1 and NaN is
// NaN. std::fmin would give 1 for both.
inline __m128 _mm_min_ps(__m128 a, __m128 b) {
    return simd_scalar::map_ps(a, b, [](float x, float y) { return x < y ? x : y; });
}
// The float overload of std::sqrt is used, so there is one rounding in single precision. IEEE
// arithmetic defines the square root as correctly rounded, which is why it can be compared bit for
// bit, unlike the approximate reciprocals.
inline __m128 _mm_sqrt_ps(__m128 a) {
    for (float& x : a.f) x = std::sqrt(x);
    return a;
}
// Works on lane 0; lanes 1 to 3 come through from a, because the by-value copy of a is changed and
// returned. Swapping the operands would therefore change the upper lanes.
inline __m128 _mm_add_ss(__m128 a, __m128 b) {
    a.f[0] = a.f[0] + b.f[0];
    return a;
}
// Lane 0 follows the rule of _mm_min_ps: b's value when either is not a number.
inline __m128 _mm_min_ss(__m128 a, __m128 b) {
    a.f[0] = a.f[0] < b.f[0] ? a.f[0] : b.f[0];
    return a;
}
inline __m128 _mm_move_ss(__m128 a, __m128 b) {
    a.f[0] = b.f[0];
    return a;
}
inline __m128 _mm_and_ps(__m128 a, __m128 b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x & y; });
}
inline __m128 _mm_or_ps(__m128 a, __m128 b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x | y; });
}
inline __m128 _mm_xor_ps(__m128 a, __m128 b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x ^ y; });
}
// The first operand is the inverted one. With 0x80000000 in a's lanes the result is the absolute
// value of b: -1.5, which is 0xBFC00000, becomes 0x3FC00000.
inline __m128 _mm_andnot_ps(__m128 a, __m128 b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return ~x & y; });
}
inline __m128 _mm_cmpneq_ps(__m128 a, __m128 b) {
    return simd_scalar::mask_ps(a, b, [](float x, float y) { return !(x == y); });
}
inline __m128 _mm_cmpeq_ps(__m128 a, __m128 b) {
    return simd_scalar::mask_ps(a, b, [](float x, float y) { return x == y; });
}
// A non-number is the one value that does not equal itself, so the mask is set where both lanes
// are numbers. Compiler options that assume finite math may fold this test to true and must stay
// off for it to work.
inline __m128 _mm_cmpord_ps(__m128 a, __m128 b) {
    return simd_scalar::mask_ps(a, b, [](float x, float y) { return x == x && y == y; });
}
// Differs from _mm_cmpgt_ps for non-numbers: x <= y is then false, so this mask is set while the
// other stays clear.
inline __m128 _mm_cmpnle_ps(__m128 a, __m128 b) {
    return simd_scalar::mask_ps(a, b, [](float x, float y) { return !(x <= y); });
}
inline __m128 _mm_cmpge_ps(__m128 a, __m128 b) {
    return simd_scalar::mask_ps(a, b, [](float x, float y) { return x >= y; });
}
inline __m128 _mm_cmple_ps(__m128 a, __m128 b) {
    return simd_scalar::mask_ps(a, b, [](float x, float y) { return x <= y; });
}
inline __m128 _mm_cmpgt_ps(__m128 a, __m128 b) {
    return simd_scalar::mask_ps(a, b, [](float x, float y) { return x > y; });
}
inline __m128 _mm_cmplt_ps(__m128 a, __m128 b) {
    return simd_scalar::mask_ps(a, b, [](float x, float y) { return x < y; });
}
// Gathers the sign bits, lane 0 into bit 0. They are read from the representation and not by
// comparing with zero, so -0.0 counts as negative: lanes -1, 2, -0.0 and 3 give 5.
inline int _mm_movemask_ps(__m128 a) {
    int m = 0;
    for (int i = 0; i < 4; ++i) m |= static_cast<int>(simd_scalar::fbits(a.f[i]) >> 31) << i;
    return m;
}
// The lower two result lanes come from a and the upper two from b, each picked by two bits of imm.
// With imm 0x4E the result is a2, a3, b0, b1.
inline __m128 _mm_shuffle_ps_impl(__m128 a, __m128 b, int imm) {
    return __m128{{a.f[imm & 3], a.f[(imm >> 2) & 3], b.f[(imm >> 4) & 3], b.f[(imm >> 6) & 3]}};
}
// imm may be a run-time value here, while the instruction needs a constant encoded in it.
#define _mm_shuffle_ps(a, b, imm) _mm_shuffle_ps_impl((a), (b), (imm))
// b's upper pair lands in the lower lanes and a's upper pair stays in place. The transpose macro
// counts on this order and passes the later rows first, as in _mm_movehl_ps(t1_, t0_).
inline __m128 _mm_movehl_ps(__m128 a, __m128 b) {
    return __m128{{b.f[2], b.f[3], a.f[2], a.f[3]}};
}
inline __m128 _mm_movelh_ps(__m128 a, __m128 b) {
    return __m128{{a.f[0], a.f[1], b.f[0], b.f[1]}};
}
// Interleaves the lower pairs: a = 1, 2, 3, 4 and b = 5, 6, 7, 8 give 1, 5, 2, 6, and
// _mm_unpackhi_ps gives 3, 7, 4, 8.
inline __m128 _mm_unpacklo_ps(__m128 a, __m128 b) {
    return __m128{{a.f[0], b.f[0], a.f[1], b.f[1]}};
}
inline __m128 _mm_unpackhi_ps(__m128 a, __m128 b) {
    return __m128{{a.f[2], b.f[2], a.f[3], b.f[3]}};
}
inline float _mm_cvtss_f32(__m128 a) {
    return a.f[0];
}
// Rounds to nearest even, where a C++ cast would truncate: 1.7 gives 2.
inline int _mm_cvtss_si32(__m128 a) {
    return simd_scalar::cvt_round(a.f[0]);
}

// ---- double precision, two lanes
inline __m128d _mm_setzero_pd() {
    return __m128d{{0.0, 0.0}};
}
inline __m128d _mm_set1_pd(double x) {
    return __m128d{{x, x}};
}
// The arguments come highest first but are stored lowest first, so lo ends up in d[0], the lane
// that _mm_cvtsd_f64 returns.
inline __m128d _mm_set_pd(double hi, double lo) {
    return __m128d{{lo, hi}};
}
inline __m128d _mm_set_sd(double x) {
    return __m128d{{x, 0.0}};
}
inline __m128d _mm_loadu_pd(const double* p) {
    __m128d r;
    std::memcpy(r.d, p, sizeof r.d);
    return r;
}
inline __m128d _mm_add_pd(__m128d a, __m128d b) {
    return simd_scalar::map_pd(a, b, [](double x, double y) { return x + y; });
}
inline __m128d _mm_sub_pd(__m128d a, __m128d b) {
    return simd_scalar::map_pd(a, b, [](double x, double y) { return x - y; });
}
inline __m128d _mm_mul_pd(__m128d a, __m128d b) {
    return simd_scalar::map_pd(a, b, [](double x, double y) { return x * y; });
}
inline __m128d _mm_and_pd(__m128d a, __m128d b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x & y; });
}
inline __m128d _mm_or_pd(__m128d a, __m128d b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x | y; });
}
inline __m128d _mm_andnot_pd(__m128d a, __m128d b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return ~x & y; });
}
inline __m128d _mm_cmpgt_pd(__m128d a, __m128d b) {
    return simd_scalar::mask_pd(a, b, [](double x, double y) { return x > y; });
}
// Set for equal lanes and for non-numbers as well, so it is >= with a different answer for NaN.
inline __m128d _mm_cmpnlt_pd(__m128d a, __m128d b) {
    return simd_scalar::mask_pd(a, b, [](double x, double y) { return !(x < y); });
}
// Lane 0 gives bit 0 and lane 1 bit 1: 2.0 in lane 0 and -1.0 in lane 1 give 2.
inline int _mm_movemask_pd(__m128d a) {
    return static_cast<int>(simd_scalar::dbits(a.d[0]) >> 63) |
           static_cast<int>(simd_scalar::dbits(a.d[1]) >> 63) << 1;
}
// With the same vector in both arguments, this brings the upper lane down to lane 0, where the
// scalar reads can reach it.
inline __m128d _mm_unpackhi_pd(__m128d a, __m128d b) {
    return __m128d{{a.d[1], b.d[1]}};
}
inline double _mm_cvtsd_f64(__m128d a) {
    return a.d[0];
}
// Converts lanes 0 and 1 and ignores 2 and 3. Widening is exact, so no rounding happens here.
inline __m128d _mm_cvtps_pd(__m128 a) {
    return __m128d{{static_cast<double>(a.f[0]), static_cast<double>(a.f[1])}};
}
// Each double is rounded to single precision once; the upper two lanes become +0, as the
// instruction defines.
inline __m128 _mm_cvtpd_ps(__m128d a) {
    return __m128{{static_cast<float>(a.d[0]), static_cast<float>(a.d[1]), 0.0f, 0.0f}};
}

// ---- casts
inline __m128 _mm_castsi128_ps(__m128i a) {
    return simd_scalar::bits<__m128>(a);
}
// The casts keep the bits and convert no values: the float 1.0 becomes the integer 0x3F800000,
// where _mm_cvtps_epi32 would give 1.
inline __m128i _mm_castps_si128(__m128 a) {
    return simd_scalar::bits<__m128i>(a);
}
inline __m128 _mm_castpd_ps(__m128d a) {
    return simd_scalar::bits<__m128>(a);
}
inline __m128d _mm_castsi128_pd(__m128i a) {
    return simd_scalar::bits<__m128d>(a);
}
inline __m128i _mm_castpd_si128(__m128d a) {
    return simd_scalar::bits<__m128i>(a);
}

// ---- integers
inline __m128i _mm_setzero_si128() {
    return __m128i{};
}
// The unaligned forms copy through an untyped pointer: the vector type's
// alignment must not be assumed of the address.
inline __m128i _mm_loadu_si128(const __m128i* p) {
    __m128i r;
    const void* from = p;
    std::memcpy(&r, from, sizeof r);
    return r;
}
inline void _mm_storeu_si128(__m128i* p, __m128i a) {
    void* to = p;
    std::memcpy(to, &a, sizeof a);
}
inline void _mm_store_si128(__m128i* p, __m128i a) {
    _mm_storeu_si128(p, a);
}
inline __m128i _mm_setr_epi32(int a, int b, int c, int d) {
    return simd_scalar::pack<__m128i>(simd_scalar::I32{{a, b, c, d}});
}
// The parameters are named so that a is the lowest lane; handing them on in reverse order turns
// the highest-first call into lowest-first storage.
inline __m128i _mm_set_epi32(int d, int c, int b, int a) {
    return _mm_setr_epi32(a, b, c, d);
}
inline __m128i _mm_set1_epi32(int x) {
    return _mm_setr_epi32(x, x, x, x);
}
inline __m128i _mm_set1_epi16(short x) {
    simd_scalar::I16 l;
    for (int16_t& v : l.v) v = x;
    return simd_scalar::pack<__m128i>(l);
}
inline __m128i _mm_set1_epi64x(long long x) {
    const uint64_t u = static_cast<uint64_t>(x);
    return simd_scalar::pack<__m128i>(simd_scalar::U64{{u, u}});
}
namespace simd_scalar {
// L sets the lane width and the signedness that f sees, and with them how sums wrap and how
// comparisons order. L has to be 16 bytes in size, or bits does not build.
template <class L, class F>
inline __m128i map_lanes(__m128i a, __m128i b, F f) {
    L x = simd_scalar::bits<L>(a), y = simd_scalar::bits<L>(b), r;
    for (size_t i = 0; i < sizeof(x.v) / sizeof(x.v[0]); ++i) r.v[i] = f(x.v[i], y.v[i]);
    return simd_scalar::bits<__m128i>(r);
}
}  // namespace simd_scalar
// Unsigned lanes are used because the instruction wraps, while signed overflow is undefined in
// C++. 2147483647 + 1 gives the bits of -2147483648.
inline __m128i _mm_add_epi32(__m128i a, __m128i b) {
    return simd_scalar::map_lanes<simd_scalar::U32>(a, b,
                                                    [](uint32_t x, uint32_t y) { return x + y; });
}
inline __m128i _mm_sub_epi32(__m128i a, __m128i b) {
    return simd_scalar::map_lanes<simd_scalar::U32>(a, b,
                                                    [](uint32_t x, uint32_t y) { return x - y; });
}
// The operands are promoted to int, so the sum cannot overflow, and the cast keeps its low 16
// bits: 32767 + 1 gives -32768.
inline __m128i _mm_add_epi16(__m128i a, __m128i b) {
    return simd_scalar::map_lanes<simd_scalar::I16>(
        a, b, [](int16_t x, int16_t y) { return static_cast<int16_t>(uint16_t(x) + uint16_t(y)); });
}
inline __m128i _mm_sub_epi16(__m128i a, __m128i b) {
    return simd_scalar::map_lanes<simd_scalar::I16>(
        a, b, [](int16_t x, int16_t y) { return static_cast<int16_t>(uint16_t(x) - uint16_t(y)); });
}
// The saturating counterpart of _mm_add_epi16. The true sum is formed in int and then cut, so
// 30000 + 10000 gives 32767 and not -25536.
inline __m128i _mm_adds_epi16(__m128i a, __m128i b) {
    return simd_scalar::map_lanes<simd_scalar::I16>(
        a, b, [](int16_t x, int16_t y) { return simd_scalar::sat16(x + y); });
}
inline __m128i _mm_max_epi16(__m128i a, __m128i b) {
    return simd_scalar::map_lanes<simd_scalar::I16>(
        a, b, [](int16_t x, int16_t y) { return x > y ? x : y; });
}
inline __m128i _mm_min_epi16(__m128i a, __m128i b) {
    return simd_scalar::map_lanes<simd_scalar::I16>(
        a, b, [](int16_t x, int16_t y) { return x < y ? x : y; });
}
// Compares as signed, so 0xFFFFFFFF is -1 and less than 0. A true lane is -1, all bits set, ready
// to be used as a mask by the and and or forms.
inline __m128i _mm_cmpgt_epi32(__m128i a, __m128i b) {
    return simd_scalar::map_lanes<simd_scalar::I32>(
        a, b, [](int32_t x, int32_t y) { return x > y ? -1 : 0; });
}
inline __m128i _mm_cmpeq_epi32(__m128i a, __m128i b) {
    return simd_scalar::map_lanes<simd_scalar::I32>(
        a, b, [](int32_t x, int32_t y) { return x == y ? -1 : 0; });
}
inline __m128i _mm_cmpgt_epi16(__m128i a, __m128i b) {
    return simd_scalar::map_lanes<simd_scalar::I16>(
        a, b, [](int16_t x, int16_t y) { return static_cast<int16_t>(x > y ? -1 : 0); });
}
inline __m128i _mm_cmpeq_epi16(__m128i a, __m128i b) {
    return simd_scalar::map_lanes<simd_scalar::I16>(
        a, b, [](int16_t x, int16_t y) { return static_cast<int16_t>(x == y ? -1 : 0); });
}
inline __m128i _mm_and_si128(__m128i a, __m128i b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x & y; });
}
inline __m128i _mm_or_si128(__m128i a, __m128i b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x | y; });
}
inline __m128i _mm_xor_si128(__m128i a, __m128i b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x ^ y; });
}
// Counts above 31 are handled apart because such a shift of an int32_t is undefined in C++; the
// instruction fills the lane with its sign. A shift rounds toward minus infinity: -5 by 1 gives
// -3, where -5 / 2 is -2.
inline __m128i _mm_srai_epi32(__m128i a, int n) {
    simd_scalar::I32 l = simd_scalar::lanes<int32_t, 4>(a);
    for (int32_t& v : l.v) v = n > 31 ? (v < 0 ? -1 : 0) : (v >> n);
    return simd_scalar::pack<__m128i>(l);
}
// Zeros come in from the top because the lanes are unsigned: a mask lane of 0xFFFFFFFF shifted by
// 31 gives 1, where _mm_srai_epi32 would give -1.
inline __m128i _mm_srli_epi32(__m128i a, int n) {
    simd_scalar::U32 l = simd_scalar::lanes<uint32_t, 4>(a);
    for (uint32_t& v : l.v) v = n > 31 ? 0u : (v >> n);
    return simd_scalar::pack<__m128i>(l);
}
inline __m128i _mm_slli_epi32(__m128i a, int n) {
    simd_scalar::U32 l = simd_scalar::lanes<uint32_t, 4>(a);
    for (uint32_t& v : l.v) v = n > 31 ? 0u : (v << n);
    return simd_scalar::pack<__m128i>(l);
}
// n counts bytes, not bits, and the move crosses lane borders toward the higher addresses. With n
// = 4, bytes 4 to 15 take a's bytes 0 to 11 and bytes 0 to 3 are zero, which shifts 32-bit lanes
// up by one.
inline __m128i _mm_slli_si128_impl(__m128i a, int n) {
    __m128i r{};
    if (n > 15) return r;
    for (int i = n; i < 16; ++i) r.b[i] = a.b[i - n];
    return r;
}
#define _mm_slli_si128(a, n) _mm_slli_si128_impl((a), (n))
// a fills the lower four shorts and b the upper four. Values are cut to the signed 16-bit range:
// 70000 becomes 32767, -70000 becomes -32768.
inline __m128i _mm_packs_epi32(__m128i a, __m128i b) {
    const simd_scalar::I32 x = simd_scalar::lanes<int32_t, 4>(a),
                           y = simd_scalar::lanes<int32_t, 4>(b);
    simd_scalar::I16 r;
    for (int i = 0; i < 4; ++i) {
        r.v[i] = simd_scalar::sat16(x.v[i]);
        r.v[i + 4] = simd_scalar::sat16(y.v[i]);
    }
    return simd_scalar::pack<__m128i>(r);
}
inline __m128i _mm_packs_epi16(__m128i a, __m128i b) {
    const simd_scalar::I16 x = simd_scalar::lanes<int16_t, 8>(a),
                           y = simd_scalar::lanes<int16_t, 8>(b);
    simd_scalar::I8 r;
    for (int i = 0; i < 8; ++i) {
        r.v[i] = simd_scalar::sat8(x.v[i]);
        r.v[i + 8] = simd_scalar::sat8(y.v[i]);
    }
    return simd_scalar::pack<__m128i>(r);
}
// Multiplies shorts as signed 32-bit values and adds neighbours. The products fit, but the sum may
// not: four lanes of -32768 give 2^30 + 2^30 = 2^31, so the sum is formed unsigned and wraps to
// the bits of -2147483648, as the instruction does.
inline __m128i _mm_madd_epi16(__m128i a, __m128i b) {
    const simd_scalar::I16 x = simd_scalar::lanes<int16_t, 8>(a),
                           y = simd_scalar::lanes<int16_t, 8>(b);
    simd_scalar::U32 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = static_cast<uint32_t>(int32_t(x.v[2 * i]) * y.v[2 * i]) +
                 static_cast<uint32_t>(int32_t(x.v[2 * i + 1]) * y.v[2 * i + 1]);
    return simd_scalar::pack<__m128i>(r);
}
// With zeros in b, each of a's lower four shorts is widened to an unsigned 32-bit lane, since the
// lower short comes first in memory. With a's sign mask in b, the widening is signed instead.
inline __m128i _mm_unpacklo_epi16(__m128i a, __m128i b) {
    const simd_scalar::I16 x = simd_scalar::lanes<int16_t, 8>(a),
                           y = simd_scalar::lanes<int16_t, 8>(b);
    simd_scalar::I16 r;
    for (int i = 0; i < 4; ++i) {
        r.v[2 * i] = x.v[i];
        r.v[2 * i + 1] = y.v[i];
    }
    return simd_scalar::pack<__m128i>(r);
}
inline __m128i _mm_unpackhi_epi16(__m128i a, __m128i b) {
    const simd_scalar::I16 x = simd_scalar::lanes<int16_t, 8>(a),
                           y = simd_scalar::lanes<int16_t, 8>(b);
    simd_scalar::I16 r;
    for (int i = 0; i < 4; ++i) {
        r.v[2 * i] = x.v[i + 4];
        r.v[2 * i + 1] = y.v[i + 4];
    }
    return simd_scalar::pack<__m128i>(r);
}
// Takes the upper 64 bits of both. With the same vector twice, the upper half moves down so that a
// horizontal sum can be finished in the low lane.
inline __m128i _mm_unpackhi_epi64(__m128i a, __m128i b) {
    const simd_scalar::U64 x = simd_scalar::lanes<uint64_t, 2>(a),
                           y = simd_scalar::lanes<uint64_t, 2>(b);
    return simd_scalar::pack<__m128i>(simd_scalar::U64{{x.v[1], y.v[1]}});
}
// Bits 0 and 1 of imm pick result lane 0, bits 2 and 3 lane 1, and so on. With imm 0xB1 the lanes
// come out as 1, 0, 3, 2, neighbours swapped.
inline __m128i _mm_shuffle_epi32_impl(__m128i a, int imm) {
    const simd_scalar::I32 x = simd_scalar::lanes<int32_t, 4>(a);
    return _mm_setr_epi32(x.v[imm & 3], x.v[(imm >> 2) & 3], x.v[(imm >> 4) & 3],
                          x.v[(imm >> 6) & 3]);
}
#define _mm_shuffle_epi32(a, imm) _mm_shuffle_epi32_impl((a), (imm))
inline __m128i _mm_shufflelo_epi16_impl(__m128i a, int imm) {
    const simd_scalar::I16 x = simd_scalar::lanes<int16_t, 8>(a);
    // Starting from a copy of x carries the upper four shorts over unchanged; the loop rewrites
    // the lower four. It reads from x and not r, so a lane already replaced is not picked again.
    simd_scalar::I16 r = x;
    for (int i = 0; i < 4; ++i) r.v[i] = x.v[(imm >> (2 * i)) & 3];
    return simd_scalar::pack<__m128i>(r);
}
#define _mm_shufflelo_epi16(a, imm) _mm_shufflelo_epi16_impl((a), (imm))
// The lane is extended with zeros, not with its sign: a lane of -1 returns 65535. A caller that
// wants a signed value has to cast it to short.
inline int _mm_extract_epi16_impl(__m128i a, int imm) {
    return static_cast<uint16_t>(simd_scalar::lanes<int16_t, 8>(a).v[imm & 7]);
}
#define _mm_extract_epi16(a, imm) _mm_extract_epi16_impl((a), (imm))
// One bit per byte, byte 0 in bit 0. A comparison that holds in every lane gives 0xFFFF, and a
// true 32-bit lane contributes four set bits.
inline int _mm_movemask_epi8(__m128i a) {
    int m = 0;
    for (int i = 0; i < 16; ++i) m |= (a.b[i] >> 7) << i;
    return m;
}
inline long long _mm_cvtsi128_si64(__m128i a) {
    return static_cast<long long>(simd_scalar::lanes<uint64_t, 2>(a).v[0]);
}
inline int _mm_cvtsi128_si32(__m128i a) {
    return simd_scalar::lanes<int32_t, 4>(a).v[0];
}
inline __m128i _mm_cvtps_epi32(__m128 a) {
    return _mm_setr_epi32(simd_scalar::cvt_round(a.f[0]), simd_scalar::cvt_round(a.f[1]),
                          simd_scalar::cvt_round(a.f[2]), simd_scalar::cvt_round(a.f[3]));
}
// A float has 24 significant bits, so larger integers are rounded to nearest even: 16777217
// becomes 16777216.0. _mm_cvtepi32_pd is exact for every int.
inline __m128 _mm_cvtepi32_ps(__m128i a) {
    const simd_scalar::I32 x = simd_scalar::lanes<int32_t, 4>(a);
    return __m128{{static_cast<float>(x.v[0]), static_cast<float>(x.v[1]),
                   static_cast<float>(x.v[2]), static_cast<float>(x.v[3])}};
}
// Converts the lower two of the four integers; the upper two are ignored.
inline __m128d _mm_cvtepi32_pd(__m128i a) {
    const simd_scalar::I32 x = simd_scalar::lanes<int32_t, 4>(a);
    return __m128d{{static_cast<double>(x.v[0]), static_cast<double>(x.v[1])}};
}

// ---- eight single-precision lanes
inline __m256 _mm256_setzero_ps() {
    return __m256{};
}
inline __m256i _mm256_setzero_si256() {
    return __m256i{};
}
inline __m256 _mm256_set1_ps(float x) {
    __m256 r;
    for (float& v : r.f) v = x;
    return r;
}
inline __m256 _mm256_loadu_ps(const float* p) {
    __m256 r;
    std::memcpy(r.f, p, sizeof r.f);
    return r;
}
inline void _mm256_storeu_si256(__m256i* p, __m256i a) {
    void* to = p;
    std::memcpy(to, &a, sizeof a);
}
namespace simd_scalar {
template <class F>
inline __m256 map256(__m256 a, __m256 b, F f) {
    __m256 r;
    for (int i = 0; i < 8; ++i) r.f[i] = f(a.f[i], b.f[i]);
    return r;
}
}  // namespace simd_scalar
// Like the four-lane form, this accepts an unaligned address, while the processor's needs 32-byte
// alignment.
inline __m256 _mm256_load_ps(const float* p) {
    return _mm256_loadu_ps(p);
}
inline void _mm256_storeu_ps(float* p, __m256 a) {
    std::memcpy(p, a.f, sizeof a.f);
}
inline void _mm256_store_ps(float* p, __m256 a) {
    _mm256_storeu_ps(p, a);
}
inline __m256i _mm256_loadu_si256(const __m256i* p) {
    __m256i r;
    const void* from = p;
    std::memcpy(&r, from, sizeof r);
    return r;
}
inline __m256i _mm256_setr_epi32(int a, int b, int c, int d, int e, int f, int g, int h) {
    const int32_t v[8] = {a, b, c, d, e, f, g, h};
    __m256i r;
    std::memcpy(r.b, v, sizeof v);
    return r;
}
// Reads the one float at p, so four readable bytes are enough.
inline __m256 _mm256_broadcast_ss(const float* p) {
    return _mm256_set1_ps(*p);
}
// The four floats at p in both halves.
inline __m256 _mm256_broadcast_ps(const __m128* p) {
    __m256 r;
    std::memcpy(r.f, p, 16);
    std::memcpy(r.f + 4, p, 16);
    return r;
}
inline __m256 _mm256_add_ps(__m256 a, __m256 b) {
    return simd_scalar::map256(a, b, [](float x, float y) { return x + y; });
}
inline __m256 _mm256_xor_ps(__m256 a, __m256 b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x ^ y; });
}
// Within each 128-bit half, as the four-lane forms do.
inline __m256 _mm256_unpacklo_ps(__m256 a, __m256 b) {
    return __m256{{a.f[0], b.f[0], a.f[1], b.f[1], a.f[4], b.f[4], a.f[5], b.f[5]}};
}
// Since the halves do not mix, the result is a2, b2, a3, b3 and then a6, b6, a7, b7. It takes a
// step that crosses halves, such as _mm256_permute2f128_ps, to finish an eight-lane transpose.
inline __m256 _mm256_unpackhi_ps(__m256 a, __m256 b) {
    return __m256{{a.f[2], b.f[2], a.f[3], b.f[3], a.f[6], b.f[6], a.f[7], b.f[7]}};
}
// Takes the even double lanes of both operands, and _mm256_unpackhi_pd the odd ones: lanes 0 and 2
// against 1 and 3.
inline __m256d _mm256_unpacklo_pd(__m256d a, __m256d b) {
    return __m256d{{a.d[0], b.d[0], a.d[2], b.d[2]}};
}
inline __m256d _mm256_unpackhi_pd(__m256d a, __m256d b) {
    return __m256d{{a.d[1], b.d[1], a.d[3], b.d[3]}};
}
// Lane i of the result is lane (index i mod 8) of a.
inline __m256 _mm256_permutevar8x32_ps(__m256 a, __m256i idx) {
    int32_t k[8];
    std::memcpy(k, idx.b, sizeof k);
    __m256 r;
    // The low three bits of an index count, so -1 picks lane 7. Unlike the unpack and shuffle
    // forms, this one can move a lane from one half to the other.
    for (int i = 0; i < 8; ++i) r.f[i] = a.f[k[i] & 7];
    return r;
}
// The intrinsic leaves the upper half undefined, so a kernel must not depend on it. The zeros here
// are one permitted outcome, and _mm256_zextps128_ps256 relies on them.
inline __m256 _mm256_castps128_ps256(__m128 a) {
    return __m256{{a.f[0], a.f[1], a.f[2], a.f[3], 0.0f, 0.0f, 0.0f, 0.0f}};
}
// Replaces one half of a and keeps the other. Bit 0 of the selector alone counts: 0 writes lanes 0
// to 3, 1 writes lanes 4 to 7.
inline __m256 _mm256_insertf128_ps(__m256 a, __m128 b, int half) {
    std::memcpy(a.f + (half & 1) * 4, b.f, sizeof b.f);
    return a;
}
// Here the zero upper half is part of the definition, so this works for as long as the cast above
// fills with zeros.
inline __m256 _mm256_zextps128_ps256(__m128 a) {
    return _mm256_castps128_ps256(a);
}
inline __m256 _mm256_setr_ps(float a, float b, float c, float d, float e, float f, float g,
                             float h) {
    return __m256{{a, b, c, d, e, f, g, h}};
}
inline __m256 _mm256_and_ps(__m256 a, __m256 b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x & y; });
}
inline __m256 _mm256_or_ps(__m256 a, __m256 b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x | y; });
}
// b's lane where the mask lane's sign bit is set, else a's.
inline __m256 _mm256_blendv_ps(__m256 a, __m256 b, __m256 mask) {
    unsigned char m[32];
    // Only the top byte of each mask lane is looked at, so the mask need not be all ones: -0.0
    // selects b, and 1.0 selects a.
    std::memcpy(m, mask.f, sizeof m);
    __m256 r;
    for (int i = 0; i < 8; ++i) r.f[i] = m[4 * i + 3] & 0x80 ? b.f[i] : a.f[i];  // little-endian
    return r;
}
inline __m256 _mm256_castpd_ps(__m256d a) {
    return simd_scalar::bits<__m256>(a);
}
inline __m256d _mm256_castps_pd(__m256 a) {
    return simd_scalar::bits<__m256d>(a);
}
inline __m256 _mm256_castsi256_ps(__m256i a) {
    return simd_scalar::bits<__m256>(a);
}
inline __m256 _mm256_cvtepi32_ps(__m256i a) {
    int32_t v[8];
    std::memcpy(v, a.b, sizeof v);
    __m256 r;
    for (int i = 0; i < 8; ++i) r.f[i] = static_cast<float>(v[i]);
    return r;
}
inline __m256 _mm256_sub_ps(__m256 a, __m256 b) {
    return simd_scalar::map256(a, b, [](float x, float y) { return x - y; });
}
inline __m256 _mm256_mul_ps(__m256 a, __m256 b) {
    return simd_scalar::map256(a, b, [](float x, float y) { return x * y; });
}
// The order of operands matters as in _mm_max_ps: b's lane is the result when either is not a
// number, or for +0 against -0.
inline __m256 _mm256_max_ps(__m256 a, __m256 b) {
    return simd_scalar::map256(a, b, [](float x, float y) { return x > y ? x : y; });
}
inline __m256 _mm256_div_ps(__m256 a, __m256 b) {
    return simd_scalar::map256(a, b, [](float x, float y) { return x / y; });
}
inline __m256 _mm256_sqrt_ps(__m256 a) {
    for (float& x : a.f) x = std::sqrt(x);
    return a;
}
inline __m256 _mm256_andnot_ps(__m256 a, __m256 b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return ~x & y; });
}
// Lane i of the result is the double lane (imm >> 2i) & 3 of a.
inline __m256d _mm256_permute4x64_pd(__m256d a, int imm) {
    __m256d r;
    // Crosses halves. imm 0xD8 gives lanes 0, 2, 1, 3, the exchange of the middle quarters that
    // puts the output of a 256-bit pack back in order.
    for (int i = 0; i < 4; ++i) r.d[i] = a.d[(imm >> (2 * i)) & 3];
    return r;
}
// Only the predicates the kernels use: not less or equal and not equal
// (both true for non-numbers), greater or equal and less or equal (false
// for them).
#define _CMP_NEQ_UQ 0x04
#include <cstdlib>
// A predicate outside the four listed ends the program in the first lane instead of giving a wrong
// mask. The comma expression only gives that branch the type bool.
inline __m256 _mm256_cmp_ps(__m256 a, __m256 b, int predicate) {
    __m256 r;
    for (int i = 0; i < 8; ++i) {
        const bool t = predicate == _CMP_NLE_UQ   ? !(a.f[i] <= b.f[i])
                       : predicate == _CMP_NEQ_UQ ? !(a.f[i] == b.f[i])
                       : predicate == _CMP_GE_OS  ? a.f[i] >= b.f[i]
                       : predicate == _CMP_LE_OS  ? a.f[i] <= b.f[i]
                                                  : (std::abort(), false);
        r.f[i] = simd_scalar::bitsf(t ? 0xFFFFFFFFu : 0u);
    }
    return r;
}
// Eight sign bits, lane 0 in bit 0: a mask set in all lanes gives 255, and one set in none gives
// 0.
inline int _mm256_movemask_ps(__m256 a) {
    int m = 0;
    for (int i = 0; i < 8; ++i) m |= static_cast<int>(simd_scalar::fbits(a.f[i]) >> 31) << i;
    return m;
}
// Lanes round to nearest even one by one, and a lane out of range or not a number becomes
// -2147483648 without affecting its neighbours.
inline __m256i _mm256_cvtps_epi32(__m256 a) {
    __m256i r;
    for (int i = 0; i < 8; ++i) {
        const int32_t v = simd_scalar::cvt_round(a.f[i]);
        std::memcpy(r.b + 4 * i, &v, 4);
    }
    return r;
}
inline __m128 _mm256_castps256_ps128(__m256 a) {
    return __m128{{a.f[0], a.f[1], a.f[2], a.f[3]}};
}
// half = 0 gives the same lanes as the cast above, half = 1 gives lanes 4 to 7; higher bits of
// half are ignored.
inline __m128 _mm256_extractf128_ps(__m256 a, int half) {
    const int o = (half & 1) * 4;
    return __m128{{a.f[o], a.f[o + 1], a.f[o + 2], a.f[o + 3]}};
}

// ---- four double-precision lanes
#define _CMP_GT_OQ 0x1e
#define _CMP_NLT_US 0x05
inline __m256d _mm256_setzero_pd() {
    return __m256d{};
}
inline __m256d _mm256_set1_pd(double x) {
    return __m256d{{x, x, x, x}};
}
inline __m256d _mm256_setr_pd(double a, double b, double c, double d) {
    return __m256d{{a, b, c, d}};
}
inline __m256d _mm256_loadu_pd(const double* p) {
    __m256d r;
    std::memcpy(r.d, p, sizeof r.d);
    return r;
}
// Copies the 64-bit pattern four times, so an integer constant such as a sign mask can be cast to
// doubles without a numeric conversion.
inline __m256i _mm256_set1_epi64x(long long x) {
    __m256i r;
    for (int i = 0; i < 4; ++i) std::memcpy(r.b + 8 * i, &x, 8);
    return r;
}
inline void _mm256_store_si256(__m256i* p, __m256i a) {
    std::memcpy(p, &a, sizeof a);
}
namespace simd_scalar {
template <class F>
inline __m256d map256d(__m256d a, __m256d b, F f) {
    __m256d r;
    for (int i = 0; i < 4; ++i) r.d[i] = f(a.d[i], b.d[i]);
    return r;
}
}  // namespace simd_scalar
inline __m256d _mm256_add_pd(__m256d a, __m256d b) {
    return simd_scalar::map256d(a, b, [](double x, double y) { return x + y; });
}
inline __m256d _mm256_sub_pd(__m256d a, __m256d b) {
    return simd_scalar::map256d(a, b, [](double x, double y) { return x - y; });
}
inline __m256d _mm256_mul_pd(__m256d a, __m256d b) {
    return simd_scalar::map256d(a, b, [](double x, double y) { return x * y; });
}
inline __m256d _mm256_and_pd(__m256d a, __m256d b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x & y; });
}
inline __m256d _mm256_or_pd(__m256d a, __m256d b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x | y; });
}
inline __m256d _mm256_andnot_pd(__m256d a, __m256d b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return ~x & y; });
}
// Only the predicates the kernels use: ordered greater, and not less (true
// for non-numbers).
inline __m256d _mm256_cmp_pd(__m256d a, __m256d b, int predicate) {
    __m256d r;
    for (int i = 0; i < 4; ++i) {
        // The two predicates differ for non-numbers and for equal lanes: 1 > NaN is false but !(1
        // < NaN) is true, and 2 against 2 gives false and then true. Another predicate ends the
        // program.
        const bool t = predicate == _CMP_GT_OQ    ? a.d[i] > b.d[i]
                       : predicate == _CMP_NLT_US ? !(a.d[i] < b.d[i])
                                                  : (std::abort(), false);
        r.d[i] = simd_scalar::bitsd(t ? ~0ull : 0ull);
    }
    return r;
}
inline int _mm256_movemask_pd(__m256d a) {
    int m = 0;
    for (int i = 0; i < 4; ++i) m |= static_cast<int>(simd_scalar::dbits(a.d[i]) >> 63) << i;
    return m;
}
inline __m256d _mm256_castsi256_pd(__m256i a) {
    return simd_scalar::bits<__m256d>(a);
}
inline __m256i _mm256_castpd_si256(__m256d a) {
    return simd_scalar::bits<__m256i>(a);
}
// All four floats of the 128-bit argument are widened, where _mm_cvtps_pd takes two.
inline __m256d _mm256_cvtps_pd(__m128 a) {
    return __m256d{{double(a.f[0]), double(a.f[1]), double(a.f[2]), double(a.f[3])}};
}
// Four doubles narrow to a full 128-bit vector, each rounded once, so no lanes are left to fill
// with zeros.
inline __m128 _mm256_cvtpd_ps(__m256d a) {
    return __m128{{float(a.d[0]), float(a.d[1]), float(a.d[2]), float(a.d[3])}};
}
inline __m256d _mm256_cvtepi32_pd(__m128i a) {
    const simd_scalar::I32 x = simd_scalar::lanes<int32_t, 4>(a);
    return __m256d{{double(x.v[0]), double(x.v[1]), double(x.v[2]), double(x.v[3])}};
}
inline __m128d _mm256_castpd256_pd128(__m256d a) {
    return __m128d{{a.d[0], a.d[1]}};
}
inline __m128d _mm256_extractf128_pd(__m256d a, int half) {
    const int o = (half & 1) * 2;
    return __m128d{{a.d[o], a.d[o + 1]}};
}

// Within each 128-bit half, as _mm_shuffle_ps.
inline __m256 _mm256_shuffle_ps_impl(__m256 a, __m256 b, int imm) {
    __m256 r;
    // h is the first lane of a half, and both halves use the same imm: with 0x4E the result is a2,
    // a3, b0, b1, a6, a7, b4, b5.
    for (int h = 0; h < 8; h += 4) {
        r.f[h] = a.f[h + (imm & 3)];
        r.f[h + 1] = a.f[h + ((imm >> 2) & 3)];
        r.f[h + 2] = b.f[h + ((imm >> 4) & 3)];
        r.f[h + 3] = b.f[h + ((imm >> 6) & 3)];
    }
    return r;
}
#define _mm256_shuffle_ps(a, b, imm) _mm256_shuffle_ps_impl((a), (b), (imm))
// Each half of the result: one of the four halves of a and b (imm bits 0-1
// and 4-5), or zeros (bits 3 and 7).
inline __m256 _mm256_permute2f128_ps(__m256 a, __m256 b, int imm) {
    __m256 r;
    for (int h = 0; h < 2; ++h) {
        // c holds the four control bits of half h in its low bits. Bit 0 picks the upper half, bit
        // 1 picks b over a. imm 0x20 gives the lower halves of a and b, and 0x31 their upper
        // halves.
        const int c = imm >> (4 * h);
        const float* src = (c & 2 ? b.f : a.f) + (c & 1) * 4;
        for (int l = 0; l < 4; ++l) r.f[4 * h + l] = c & 8 ? 0.0f : src[l];
    }
    return r;
}

// ---- 256-bit integers: 32 bytes, 16 shorts, 8 ints or 4 longs
namespace simd_scalar {
// The lane count follows from T, 32 for bytes down to 4 for 64-bit lanes, so the size always
// matches __m256i when bits converts between them.
template <class T>
struct Lanes256 {
    T v[32 / sizeof(T)];
};
// T is named by the caller and decides width and signedness. The cast brings f's result, often
// promoted to int, back to T: it wraps narrow sums and stretches a comparison's -1 to all bits of
// the lane.
template <class T, class F>
inline __m256i map256i(__m256i a, __m256i b, F f) {
    const Lanes256<T> x = bits<Lanes256<T>>(a), y = bits<Lanes256<T>>(b);
    Lanes256<T> r;
    for (size_t i = 0; i < 32 / sizeof(T); ++i) r.v[i] = static_cast<T>(f(x.v[i], y.v[i]));
    return bits<__m256i>(r);
}
// Negative values become 0 and large ones 255: -5 gives 0, 300 gives 255.
inline uint8_t satu8(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}
}  // namespace simd_scalar
inline __m256i _mm256_set1_epi8(char x) {
    __m256i r;
    std::memset(r.b, static_cast<unsigned char>(x), sizeof r.b);
    return r;
}
inline __m256i _mm256_set1_epi16(short x) {
    simd_scalar::Lanes256<int16_t> l;
    for (int16_t& v : l.v) v = x;
    return simd_scalar::bits<__m256i>(l);
}
inline __m256i _mm256_set1_epi32(int x) {
    return _mm256_setr_epi32(x, x, x, x, x, x, x, x);
}
inline __m256i _mm256_load_si256(const __m256i* p) {
    return _mm256_loadu_si256(p);
}
// Reads only the lanes whose mask has its top bit set; the others are zero.
inline __m256i _mm256_maskload_epi32(const int* p, __m256i mask) {
    const auto m = simd_scalar::bits<simd_scalar::Lanes256<int32_t>>(mask);
    simd_scalar::Lanes256<int32_t> r;
    // The conditional evaluates p[i] for a selected lane alone, so p may stand near the end of an
    // array: with lanes 0 to 2 selected, p[3] to p[7] are not touched.
    for (int i = 0; i < 8; ++i) r.v[i] = m.v[i] < 0 ? p[i] : 0;
    return simd_scalar::bits<__m256i>(r);
}
inline __m256d _mm256_load_pd(const double* p) {
    return _mm256_loadu_pd(p);
}
inline void _mm256_store_pd(double* p, __m256d a) {
    std::memcpy(p, a.d, sizeof a.d);
}
inline __m256i _mm256_setr_epi64x(long long a, long long b, long long c, long long d) {
    simd_scalar::Lanes256<int64_t> l{{a, b, c, d}};
    return simd_scalar::bits<__m256i>(l);
}
// Compares as signed 64-bit. Checking a count against 0, 1, 2, 3 this way yields a mask with the
// first count lanes set, the form the masked loads take.
inline __m256i _mm256_cmpgt_epi64(__m256i a, __m256i b) {
    return simd_scalar::map256i<int64_t>(a, b, [](int64_t x, int64_t y) { return x > y ? -1 : 0; });
}
// Reads only the lanes whose mask has its top bit set; the others are +0.
inline __m256d _mm256_maskload_pd(const double* p, __m256i mask) {
    const auto m = simd_scalar::bits<simd_scalar::Lanes256<int64_t>>(mask);
    __m256d r{};
    // A lane that is not selected is not read, as in the 32-bit form, which allows a short tail of
    // an array to be loaded.
    for (int i = 0; i < 4; ++i) r.d[i] = m.v[i] < 0 ? p[i] : 0.0;
    return r;
}
// The int sum is cut back to a byte, so it wraps: 250 + 10 gives 4. The bits are the same for
// signed bytes.
inline __m256i _mm256_add_epi8(__m256i a, __m256i b) {
    return simd_scalar::map256i<uint8_t>(a, b, [](uint8_t x, uint8_t y) { return x + y; });
}
inline __m256i _mm256_sub_epi8(__m256i a, __m256i b) {
    return simd_scalar::map256i<uint8_t>(a, b, [](uint8_t x, uint8_t y) { return x - y; });
}
inline __m256i _mm256_add_epi64(__m256i a, __m256i b) {
    return simd_scalar::map256i<uint64_t>(a, b, [](uint64_t x, uint64_t y) { return x + y; });
}
// Compares as unsigned, so 0xFF is 255, the largest value, and not -1. The 32-bit maximum below is
// signed.
inline __m256i _mm256_min_epu8(__m256i a, __m256i b) {
    return simd_scalar::map256i<uint8_t>(a, b, [](uint8_t x, uint8_t y) { return x < y ? x : y; });
}
inline __m256i _mm256_max_epi32(__m256i a, __m256i b) {
    return simd_scalar::map256i<int32_t>(a, b, [](int32_t x, int32_t y) { return x > y ? x : y; });
}
inline __m256i _mm256_cmpgt_epi32(__m256i a, __m256i b) {
    return simd_scalar::map256i<int32_t>(a, b, [](int32_t x, int32_t y) { return x > y ? -1 : 0; });
}
inline __m256i _mm256_cmpeq_epi32(__m256i a, __m256i b) {
    return simd_scalar::map256i<int32_t>(a, b,
                                         [](int32_t x, int32_t y) { return x == y ? -1 : 0; });
}
// The result is 0xFF rather than -1 because T is uint8_t; the bits are the same, and a true byte
// is fully set.
inline __m256i _mm256_cmpeq_epi8(__m256i a, __m256i b) {
    return simd_scalar::map256i<uint8_t>(a, b,
                                         [](uint8_t x, uint8_t y) { return x == y ? 0xFF : 0; });
}
inline __m256i _mm256_and_si256(__m256i a, __m256i b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x & y; });
}
inline __m256i _mm256_or_si256(__m256i a, __m256i b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x | y; });
}
inline __m256i _mm256_xor_si256(__m256i a, __m256i b) {
    return simd_scalar::bitwise(a, b, [](unsigned x, unsigned y) { return x ^ y; });
}
// Returns 1 when a and b share no set bit, which is the reverse of what a plain test for nonzero
// would return. Passing the same vector twice asks whether it is all zero.
inline int _mm256_testz_si256(__m256i a, __m256i b) {
    for (int i = 0; i < 32; ++i)
        if (a.b[i] & b.b[i]) return 0;
    return 1;
}
// The packs work within each 128-bit half: a's lanes of that half, then b's.
inline __m256i _mm256_packs_epi32(__m256i a, __m256i b) {
    const auto x = simd_scalar::bits<simd_scalar::Lanes256<int32_t>>(a);
    const auto y = simd_scalar::bits<simd_scalar::Lanes256<int32_t>>(b);
    simd_scalar::Lanes256<int16_t> r;
    // The result is a0 to a3, b0 to b3, a4 to a7, b4 to b7, not all of a followed by all of b. A
    // caller that needs the plain order has to rearrange the 64-bit quarters afterwards.
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 4; ++i) {
            r.v[8 * h + i] = simd_scalar::sat16(x.v[4 * h + i]);
            r.v[8 * h + 4 + i] = simd_scalar::sat16(y.v[4 * h + i]);
        }
    return simd_scalar::bits<__m256i>(r);
}
inline __m256i _mm256_packs_epi16(__m256i a, __m256i b) {
    const auto x = simd_scalar::bits<simd_scalar::Lanes256<int16_t>>(a);
    const auto y = simd_scalar::bits<simd_scalar::Lanes256<int16_t>>(b);
    simd_scalar::Lanes256<int8_t> r;
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 8; ++i) {
            r.v[16 * h + i] = simd_scalar::sat8(x.v[8 * h + i]);
            r.v[16 * h + 8 + i] = simd_scalar::sat8(y.v[8 * h + i]);
        }
    return simd_scalar::bits<__m256i>(r);
}
// The input shorts are signed and the output bytes unsigned, unlike _mm256_packs_epi16: 200 stays
// 200 here and becomes 127 there, and negative values become 0. The order within the halves is the
// same.
inline __m256i _mm256_packus_epi16(__m256i a, __m256i b) {
    const auto x = simd_scalar::bits<simd_scalar::Lanes256<int16_t>>(a);
    const auto y = simd_scalar::bits<simd_scalar::Lanes256<int16_t>>(b);
    simd_scalar::Lanes256<uint8_t> r;
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 8; ++i) {
            r.v[16 * h + i] = simd_scalar::satu8(x.v[8 * h + i]);
            r.v[16 * h + 8 + i] = simd_scalar::satu8(y.v[8 * h + i]);
        }
    return simd_scalar::bits<__m256i>(r);
}
// Unsigned bytes of a times signed bytes of b, adjacent products summed
// with saturation to 16 bits.
inline __m256i _mm256_maddubs_epi16(__m256i a, __m256i b) {
    const auto x = simd_scalar::bits<simd_scalar::Lanes256<uint8_t>>(a);
    const auto y = simd_scalar::bits<simd_scalar::Lanes256<int8_t>>(b);
    simd_scalar::Lanes256<int16_t> r;
    // The products are summed in int before the cut, so just the final sum saturates: 255 * 127
    // twice is 64770 and gives 32767. The operands cannot be swapped, since a is read as unsigned
    // and b as signed.
    for (int i = 0; i < 16; ++i)
        r.v[i] = simd_scalar::sat16(x.v[2 * i] * y.v[2 * i] + x.v[2 * i + 1] * y.v[2 * i + 1]);
    return simd_scalar::bits<__m256i>(r);
}
inline __m256i _mm256_madd_epi16(__m256i a, __m256i b) {
    const auto x = simd_scalar::bits<simd_scalar::Lanes256<int16_t>>(a);
    const auto y = simd_scalar::bits<simd_scalar::Lanes256<int16_t>>(b);
    simd_scalar::Lanes256<uint32_t> r;
    // As in the 128-bit form, the products fit in an int and the sum is formed unsigned, so 2^30 +
    // 2^30 wraps instead of overflowing.
    for (int i = 0; i < 8; ++i)
        r.v[i] = static_cast<uint32_t>(x.v[2 * i] * y.v[2 * i]) +
                 static_cast<uint32_t>(x.v[2 * i + 1] * y.v[2 * i + 1]);
    return simd_scalar::bits<__m256i>(r);
}
// Within each 128-bit half: byte i is a's byte (b[i] & 15) of that half, or
// zero where b[i] has its top bit set.
inline __m256i _mm256_shuffle_epi8(__m256i a, __m256i b) {
    __m256i r;
    // h is the start of a half, and the index counts from there: 0x03 at position 20 picks a's
    // byte 19. Bits 4 to 6 of an index are ignored, so 0x13 selects the same byte as 0x03. Used
    // with a as a table, both halves need their own copy.
    for (int h = 0; h < 32; h += 16)
        for (int i = 0; i < 16; ++i)
            r.b[h + i] = b.b[h + i] & 0x80 ? 0 : a.b[h + (b.b[h + i] & 15)];
    return r;
}
// Each byte is chosen by the top bit of its own mask byte. A 32-bit lane therefore moves as a
// whole only if its mask has all four top bits alike, as the comparison results do.
inline __m256i _mm256_blendv_epi8(__m256i a, __m256i b, __m256i mask) {
    __m256i r;
    for (int i = 0; i < 32; ++i) r.b[i] = mask.b[i] & 0x80 ? b.b[i] : a.b[i];
    return r;
}
// Each 64-bit lane: the sum of its eight absolute byte differences.
inline __m256i _mm256_sad_epu8(__m256i a, __m256i b) {
    simd_scalar::Lanes256<uint64_t> r;
    for (int j = 0; j < 4; ++j) {
        // r starts without values, so each sum has to be cleared first.
        r.v[j] = 0;
        // The smaller byte is taken from the larger, which keeps the difference positive. A lane
        // reaches at most 8 * 255 = 2040, and with zeros in b it is the plain sum of a's bytes.
        for (int i = 8 * j; i < 8 * j + 8; ++i)
            r.v[j] += static_cast<uint64_t>(a.b[i] > b.b[i] ? a.b[i] - b.b[i] : b.b[i] - a.b[i]);
    }
    return simd_scalar::bits<__m256i>(r);
}

inline __m128i _mm256_castsi256_si128(__m256i a) {
    __m128i r;
    std::memcpy(r.b, a.b, 16);
    return r;
}
// half = 1 gives bytes 16 to 31. Together with the cast above, it splits a vector so that the
// 128-bit forms can finish a reduction.
inline __m128i _mm256_extracti128_si256(__m256i a, int half) {
    __m128i r;
    std::memcpy(r.b, a.b + 16 * (half & 1), 16);
    return r;
}
// Unsigned lanes, so a carry out of bit 63 is dropped, and none passes from the lower lane into
// the upper.
inline __m128i _mm_add_epi64(__m128i a, __m128i b) {
    const simd_scalar::U64 x = simd_scalar::lanes<uint64_t, 2>(a),
                           y = simd_scalar::lanes<uint64_t, 2>(b);
    return simd_scalar::pack<__m128i>(simd_scalar::U64{{x.v[0] + y.v[0], x.v[1] + y.v[1]}});
}
// Signed comparison: -1 against 0 gives 0, where an unsigned one would keep 0xFFFFFFFF.
inline __m128i _mm_max_epi32(__m128i a, __m128i b) {
    return simd_scalar::map_lanes<simd_scalar::I32>(
        a, b, [](int32_t x, int32_t y) { return x > y ? x : y; });
}

#endif  // __cplusplus
