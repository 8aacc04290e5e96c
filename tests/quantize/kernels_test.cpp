// Quantizer kernels against direct formulas, and every variant against the
// portable form within its precision.
#include "quantize/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "cpu/detect.h"
#include "model/granule.h"
#include "quantize/noise.h"

namespace vantrel {
namespace {

// Room for two channels of 576 lines each, the second starting at index 576; the mid/side tests
// use both halves and the others only the first. The 16-byte alignment is what aligned SSE loads
// and stores require.
struct alignas(16) Lines {
    float v[1152];
};
struct alignas(16) Ints {
    int32_t v[1152];
};

// Works in double and rounds to float once at the end, so the quantizer tests get an xrpow input
// that does not depend on any of the calc_pow075 kernels. The sign is dropped.
float exact_pow075(float x) {
    return static_cast<float>(std::pow(std::fabs(static_cast<double>(x)), 0.75));
}

// Builds floats from random bit fields. Exponents 1 to 254 leave out zeros, denormals, infinities
// and NaN, so the exact power is never 0 and the relative error is always defined.
TEST(Pow075None, RelativeErrorWithinBoundsOverRandomFloats) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> exp_dist(1, 254), mant_dist(0, 0x7FFFFF), sign(0, 1);
    Lines src, dst;
    double lo = 0.0, hi = 0.0;
    for (int round = 0; round < 2000; ++round) {
        for (int i = 0; i < 576; ++i)
            src.v[i] =
                std::bit_cast<float>((sign(rng) << 31) | (exp_dist(rng) << 23) | mant_dist(rng));
        calc_pow075_NONE(src.v, dst.v);
        for (int i = 0; i < 576; ++i) {
            const double exact = std::pow(std::fabs(static_cast<double>(src.v[i])), 0.75);
            const double rel = (dst.v[i] - exact) / exact;
            lo = std::min(lo, rel);
            hi = std::max(hi, rel);
        }
    }
    // The error is one-sided: the kernel may lie up to 1.2e-3 above the exact power but below it
    // by little more than float rounding, as one float ulp is at most 1.2e-7 relative.
    EXPECT_LE(hi, 1.2e-3);
    EXPECT_GE(lo, -2e-7);
    EXPECT_GT(hi, 1e-4);  // the approximation really is the polynomial, not a library call
}

// Nine mantissas times the 40 exponents -20 to 19 give 360 inputs. The power turns exponent e into
// 3e/4, whose fraction repeats every 4, so each residue is met ten times per mantissa. The last
// three mantissas, about 1.14, 1.45 and 1.78, lie one inside each segment.
TEST(Pow075None, SegmentEdgesAndExponentResiduesStayAccurate) {
    // Mantissas at and around the segment edges 1.28125 and 1.625, every exponent residue.
    const float mants[] = {1.0f,
                           1.28125f,
                           std::nextafter(1.28125f, 0.0f),
                           1.625f,
                           std::nextafter(1.625f, 0.0f),
                           std::nextafter(2.0f, 0.0f),
                           16.0f / 14.0f,
                           16.0f / 11.0f,
                           16.0f / 9.0f};
    Lines src, dst;
    int n = 0;
    for (float m : mants)
        for (int e = -20; e < 20 && n < 576; ++e) src.v[n++] = std::ldexp(m, e);
    // The 216 lines left over get a plain normal value, because src starts uninitialized and the
    // kernel is handed the whole array. The check below stops at n.
    for (int i = n; i < 576; ++i) src.v[i] = 1.0f;
    calc_pow075_NONE(src.v, dst.v);
    for (int i = 0; i < n; ++i) {
        const double exact = std::pow(static_cast<double>(src.v[i]), 0.75);
        const double rel = (dst.v[i] - exact) / exact;
        EXPECT_LE(rel, 1.2e-3) << src.v[i];
        EXPECT_GE(rel, -2e-7) << src.v[i];
    }
}

// Zeros, denormals, infinities and NaN must all come out as +0. The bits are compared because
// -0.0f == 0.0f would let a negative zero pass.
TEST(Pow075None, NonNormalInputsGiveZero) {
    const float specials[] = {0.0f,
                              -0.0f,
                              std::numeric_limits<float>::denorm_min(),
                              std::bit_cast<float>(0x007FFFFFu),
                              -std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    Lines src, dst;
    for (int i = 0; i < 576; ++i) src.v[i] = specials[i % 8];
    calc_pow075_NONE(src.v, dst.v);
    for (int i = 0; i < 576; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(dst.v[i]), 0u) << i;
}

// The SSE form is the same on every processor: two square roots and a product,
// each defined to the bit, so it must equal those operations done one line at
// a time. Inputs are where a table-driven approximation would show: powers of
// two, neighbours of 1, the extremes of the normal range, and special values.
TEST(Pow075Sse, BitForBitTheTwoSquareRootsAndAProduct) {
    std::vector<float> in;
    for (int e = -126; e <= 127; ++e) {
        const float p = std::ldexp(1.0f, e);
        in.insert(in.end(), {p, std::nextafter(p, 0.0f), std::nextafter(p, 2 * p), -p});
    }
    float x = 1.0f;
    for (int k = 0; k < 64; ++k) {
        in.push_back(x);
        x = std::nextafter(x, 2.0f);
    }
    x = 1.0f;
    for (int k = 0; k < 64; ++k) in.push_back(x = std::nextafter(x, 0.0f));
    in.insert(in.end(), {std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::denorm_min(), 0.0f, -0.0f,
                         std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(), 32767.0f, 8206.0f, 1e-20f});
    std::mt19937 rng(29);
    std::uniform_int_distribution<uint32_t> any_bits;
    while (in.size() % 576 != 0) in.push_back(std::bit_cast<float>(any_bits(rng)));
    Lines src, dst;
    for (size_t base = 0; base < in.size(); base += 576) {
        std::copy(in.begin() + base, in.begin() + base + 576, src.v);
        calc_pow075_SSE(src.v, dst.v);
        for (int i = 0; i < 576; ++i) {
            const float a = std::fabs(src.v[i]);
            const float s = std::sqrt(a);
            const float want = std::isnormal(a) ? s * std::sqrt(s) : 0.0f;
            ASSERT_EQ(std::bit_cast<uint32_t>(dst.v[i]), std::bit_cast<uint32_t>(want))
                << "x = " << src.v[i];
        }
    }
}

// The exact comparisons use entries whose powers are whole numbers, such as 8^(4/3) = 16. The list
// ends at 8205, so the table must have at least 8206 entries.
TEST(Pow43, MatchesPowerFunction) {
    const auto& t = pow43();
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[1], 1.0f);
    EXPECT_EQ(t[8], 16.0f);
    for (int i : {2, 3, 100, 1000, 4096, 8205})
        EXPECT_FLOAT_EQ(t[i], static_cast<float>(std::pow(i, 4.0 / 3.0))) << i;
}

// The two factors belong together: quant_factor(q) is step_factor(q) to the power -0.75, because
// the kernels scale xrpow, which already holds |x|^0.75. For q = 16 they are 16 and 0.125.
TEST(StepFactors, MatchPowersOfTwo) {
    for (int q = -128; q <= 45; ++q) {
        EXPECT_FLOAT_EQ(step_factor(q), static_cast<float>(std::exp2(q / 4.0))) << q;
        EXPECT_FLOAT_EQ(quant_factor(q), static_cast<float>(std::exp2(-3.0 * q / 16.0))) << q;
    }
}

// Expected quantization straight from the standard's formula on |x|.
int reference_quant(float x, int q) {
    // Subtracting 0.0946 and rounding to nearest moves the rounding edge up from .5 to .5946. For
    // x = 16 and q = 0 the power is 8, v is 7.9054 and the result 8; for x = 0, v is negative and
    // the result 0.
    const double v = std::pow(std::fabs(x) * std::exp2(-q / 4.0), 0.75) - 0.0946;
    return v <= 0 ? 0 : static_cast<int>(std::nearbyint(v));
}

TEST(QuantizeXrpowFpu, MatchesFormulaAwayFromHalves) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> mag(0.0f, 3.0f);
    Lines x, xrpow;
    Ints out;
    for (int q : {-60, -30, -7, 0, 1, 13, 40}) {
        for (int i = 0; i < 576; ++i) {
            // Each third line is negative and a hundredth as large. At q = 0 such a line has a
            // power of at most about 0.072, less than 0.0946, so the clamp of negative results to
            // 0 is used as well.
            x.v[i] = mag(rng) * (i % 3 ? 1.0f : -0.01f);
            xrpow.v[i] = exact_pow075(x.v[i]);
        }
        GranuleInfo gi{};
        gi.quantizer_step = q;
        const int mx = quantize_xrpow_FPU(xrpow.v, out.v, gi);
        int expect_max = 0;
        for (int i = 0; i < 576; ++i) {
            const double v = std::pow(std::fabs(x.v[i]) * std::exp2(-q / 4.0), 0.75) - 0.0946;
            // So near to .5 the float rounding of xrpow alone can tip the result either way. These
            // lines are left out here but still count in the maximum below, which is taken from
            // the kernel's own output.
            if (std::fabs(v - std::floor(v) - 0.5) < 1e-4) continue;  // too close to call
            EXPECT_EQ(out.v[i], reference_quant(x.v[i], q)) << "q=" << q << " i=" << i;
        }
        for (int i = 0; i < 576; ++i) expect_max = std::max(expect_max, out.v[i]);
        EXPECT_EQ(mx, expect_max);
    }
}

// `edge` moved by a random whole number of ulps from lo to lo + 8.
float ulps_from(float edge, int lo, std::mt19937& rng) {
    // With lo = -6 the shift is -6 to 2 ulps, with lo = -4 it is -4 to 4. The edge has to be
    // positive and below 1e30, since nextafter walks towards 0 or towards 1e30.
    const int ulps = static_cast<int>(rng() % 9) + lo;
    float v = edge;
    for (int k = 0; k < std::abs(ulps); ++k) v = std::nextafter(v, ulps < 0 ? 0.0f : 1.0e30f);
    return v;
}

// Blocks at the top whose largest line rounds to 0 are written as zeros without
// converting them; lines at and just around the rounding edge of 0 and 1 (x·r
// - 0.0946 near 0.5) must come out as the line-by-line conversion gives them.
TEST(QuantizeXrpowSse, ZeroTopMatchesLineByLine) {
    std::mt19937 rng(17);
    for (int q : {-40, -8, 0, 5, 30}) {
        const float r = static_cast<float>(std::exp2(-0.1875L * q));
        const float edge = (0.5f + 0.0946f) / r;  // xrpow where x·r - 0.0946 is 0.5
        // The step 37 is odd, so the 16 values 0, 37 up to 555 end the loud part once at each
        // offset modulo 16. A mistake in where a skipped block starts would show at one of them.
        for (int top = 0; top <= 576; top += 37) {
            Lines xrpow{};
            std::uniform_real_distribution<float> mag(0.0f, 4.0f * edge);
            for (int i = 0; i < top; ++i) xrpow.v[i] = mag(rng);
            // Above the loud part: lines straddling the edge by a few ulps.
            for (int i = top; i < 576; ++i) {
                const float v = ulps_from(edge, -6, rng);
                xrpow.v[i] = rng() % 4 == 0 ? v : 0.0f;
            }
            Ints out;
            GranuleInfo gi{};
            gi.quantizer_step = q;
            const int mx = quantize_xrpow_SSE(xrpow.v, out.v, gi);
            int expect_max = 0;
            for (int i = 0; i < 576; ++i) {
                // Computed in float on purpose: in double the lines a few ulps from the edge could
                // fall on its other side. A value of exactly 0.5 rounds to even, so to 0, and the
                // first float above it gives 1.
                const float v = xrpow.v[i] * r - 0.0946f;
                const int want = static_cast<int>(std::nearbyint(std::max(v, 0.0f)));
                ASSERT_EQ(out.v[i], want) << "q=" << q << " top=" << top << " i=" << i;
                expect_max = std::max(expect_max, want);
            }
            EXPECT_EQ(mx, expect_max);
        }
    }
}

// The AVX2 form gives the SSE form's values and maximum bit for bit: at every
// step, with the loud part ending anywhere (the forms skip zero blocks of
// different sizes), lines at the rounding edges, and values too big to code.
TEST(QuantizeXrpowAvx2, SameAsSseToTheBit) {
    // Executing AVX2 instructions on a processor without them would end the whole test program, so
    // the check has to come before the first call. GTEST_SKIP leaves the test at once.
    if ((cpu_detect() & CPU_AVX2) == 0) GTEST_SKIP() << "no AVX2 here";
    std::mt19937 rng(31);
    for (int q = -128; q <= 45; q += 3) {  // the steps the loops can reach
        const float r = static_cast<float>(std::exp2(-0.1875L * q));
        const float edge = (0.5f + 0.0946f) / r;
        for (int top = 0; top <= 576; top += 13) {
            Lines xrpow{};
            std::uniform_real_distribution<float> mag(0.0f, 6.0f * edge);
            for (int i = 0; i < top; ++i) xrpow.v[i] = rng() % 5 == 0 ? 0.0f : mag(rng);
            for (int i = top; i < 576; ++i) {
                const float v = ulps_from(edge, -4, rng);
                xrpow.v[i] = rng() % 6 == 0 ? v : 0.0f;
            }
            // At q = -128 the scaled value is 3e9 times 2^24, far outside int32, so the two forms
            // must agree on the result of an overflowing conversion too, not just on values that
            // can be coded.
            if (top % 5 == 1) xrpow.v[top / 2] = 3.0e9f;  // beyond what the coder takes
            Ints a, b;
            // The fills differ, so a line that neither form writes compares as -1 against -2 and
            // fails. The comparison covers 576 lines, because the upper halves keep these fills.
            std::fill(std::begin(a.v), std::end(a.v), -1);
            std::fill(std::begin(b.v), std::end(b.v), -2);
            GranuleInfo gi{};
            gi.quantizer_step = q;
            const int ma = quantize_xrpow_SSE(xrpow.v, a.v, gi);
            const int mb = quantize_xrpow_AVX2(xrpow.v, b.v, gi);
            ASSERT_EQ(ma, mb) << "q=" << q << " top=" << top;
            ASSERT_EQ(std::memcmp(a.v, b.v, 576 * sizeof a.v[0]), 0) << "q=" << q << " top=" << top;
        }
    }
}

// A trial's reported top holds at every coarser step: the factors fall with
// the step, and the product, the offset and the rounding are monotonic.
TEST(QuantizeXrpowTop, FactorsFallWithTheStep) {
    for (int q = -160; q < 60; ++q)
        ASSERT_GT(sse_quant_factor(q), sse_quant_factor(q + 1)) << "step " << q;
}

// A form given a trial's top at the same or a coarser step, on the buffer
// that trial left, gives what it gives quantizing the whole granule into a
// fresh buffer: the same values and maximum, and a top that bounds them.
TEST(QuantizeXrpowTop, CoarserTrialsGiveTheWholeGranulesValues) {
    struct Form {
        const char* name;
        quantize_xrpow_fn fn;
        bool runs;
    };
    const bool avx2 = (cpu_detect() & CPU_AVX2) != 0;
    const Form forms[] = {{"SSE", quantize_xrpow_SSE, true},
                          {"AVX2", quantize_xrpow_AVX2, avx2},
                          {"FPU", quantize_xrpow_FPU, true},
                          {"3DN", quantize_xrpow_3DN, true}};
    std::mt19937 rng(73);
    for (const Form& f : forms) {
        if (!f.runs) continue;
        for (int q = -128; q <= 45; q += 7) {
            const float edge = (0.5f + 0.0946f) / sse_quant_factor(q);
            for (int loud = 0; loud <= 576; loud += 41) {
                Lines xrpow{};
                std::uniform_real_distribution<float> mag(0.0f, 5.0f * edge);
                for (int i = 0; i < loud; ++i) xrpow.v[i] = rng() % 4 == 0 ? 0.0f : mag(rng);
                for (int i = loud; i < 576; ++i)
                    xrpow.v[i] = rng() % 5 == 0 ? ulps_from(edge, -4, rng) : 0.0f;
                if (loud % 3 == 2) xrpow.v[loud / 2] = 3.0e9f;  // beyond what the coder takes
                GranuleInfo gi{};
                gi.quantizer_step = q;
                Ints first;
                std::fill(std::begin(first.v), std::end(first.v), -1);
                int top = kGranuleLines;
                f.fn(xrpow.v, first.v, gi, &top);
                ASSERT_GE(top, 0) << f.name;
                ASSERT_LE(top, kGranuleLines) << f.name;
                for (int i = top; i < 576; ++i)
                    ASSERT_EQ(first.v[i], 0) << f.name << " q=" << q << " line " << i;
                for (int up : {0, 1, 2, 5, 16, 60}) {
                    if (q + up > 45) continue;
                    GranuleInfo coarser{};
                    coarser.quantizer_step = q + up;
                    Ints whole, again = first;
                    std::fill(std::begin(whole.v), std::end(whole.v), -2);
                    const int want = f.fn(xrpow.v, whole.v, coarser, nullptr);
                    int t = top;
                    ASSERT_EQ(f.fn(xrpow.v, again.v, coarser, &t), want)
                        << f.name << " q=" << q << " +" << up << " loud " << loud;
                    for (int i = 0; i < 576; ++i)
                        ASSERT_EQ(again.v[i], whole.v[i])
                            << f.name << " q=" << q << " +" << up << " loud " << loud << " line "
                            << i << ", top " << top << " then " << t;
                    ASSERT_LE(t, kGranuleLines) << f.name;
                    for (int i = std::max(t, 0); i < 576; ++i)
                        ASSERT_EQ(again.v[i], 0) << f.name << " q=" << q << " +" << up;
                }
            }
        }
    }
}

// The output is filled with 77 first, so a kernel that returned 0 for a silent spectrum without
// writing the zeros would be caught. The overflow part has a product of about 1.7e37, which still
// fits a float but no int32.
TEST(QuantizeXrpowFpu, AllZeroAndOverflow) {
    Lines xrpow{};
    Ints out;
    std::fill(std::begin(out.v), std::end(out.v), 77);
    GranuleInfo gi{};
    gi.quantizer_step = -128;
    EXPECT_EQ(quantize_xrpow_FPU(xrpow.v, out.v, gi), 0);
    for (int i = 0; i < 576; ++i) EXPECT_EQ(out.v[i], 0);
    // A huge value at the finest step must report "too big", never wrap around.
    xrpow.v[100] = 1e30f;
    EXPECT_GT(quantize_xrpow_FPU(xrpow.v, out.v, gi), kMaxQuantized);
}

// Band noise is the sum of (|x| - f * q^(4/3))^2 over count lines, stride apart. Here f is 0.25: a
// line of 1.0 quantizes to 3, comes back as about 1.082 and adds about 0.0067.
TEST(BandNoise, MatchesDirectSum) {
    std::mt19937 rng(11);
    std::normal_distribution<float> n(0.0f, 2.0f);
    Lines x;
    Ints q;
    for (int i = 0; i < 576; ++i) {
        x.v[i] = n(rng);
        q.v[i] = reference_quant(x.v[i], -8);
    }
    const float f = step_factor(-8);
    for (int stride : {1, 3}) {
        double expect = 0.0;
        for (int i = 0; i < 40; ++i) {
            const int k = 5 + i * stride;
            const double d = std::fabs(x.v[k]) - f * std::pow(q.v[k], 4.0 / 3.0);
            expect += d * d;
        }
        // The absolute 1e-12 keeps the tolerance above zero if the expected noise is itself zero
        // or tiny.
        EXPECT_NEAR(band_noise(q.v + 5, x.v + 5, f, stride, 40), expect, 1e-5 * expect + 1e-12);
    }
}

// The vector form takes the differences two at a time and sums them in
// several running sums, yet must give the same float as the line-by-line sum,
// every count (the tails after the vector steps too) and both strides.
// Every band_noise variant this processor can run.
std::vector<std::pair<const char*, band_noise_fn>> runnable_band_noise() {
    std::vector<std::pair<const char*, band_noise_fn>> v;
    const CpuFeatures f = cpu_detect();
    for (const auto& e : band_noise_variants)
        if ((f & e.needs) == e.needs) v.push_back({e.name, e.fn.band_noise});
    return v;
}

TEST(BandNoise, SameBitsAsTheLineByLineSum) {
    const auto variants = runnable_band_noise();
    std::mt19937 rng(12);
    std::normal_distribution<float> n(0.0f, 3.0f);
    Lines x;
    Ints q;
    for (int round = 0; round < 20; ++round) {
        const int step = -20 + 2 * round;
        for (int i = 0; i < 576; ++i) {
            x.v[i] = i % 7 == 3 ? 0.0f : n(rng) * (1.0f + static_cast<float>(round));
            // Off by one now and then, so the differences are not all small.
            q.v[i] = std::max(0, reference_quant(x.v[i], step) + (i % 5 == 0 ? 1 : 0));
        }
        const float f = step_factor(step);
        for (int stride : {1, 3}) {
            for (int count = 0; count <= 44; ++count) {
                const int first = (round * 7) % 40;
                const float b = band_noise_by_line(q.v + first, x.v + first, f, stride, count);
                for (const auto& [name, fn] : variants) {
                    const float a = fn(q.v + first, x.v + first, f, stride, count);
                    ASSERT_EQ(std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b))
                        << name << ", stride " << stride << " count " << count << " step " << step;
                }
            }
        }
    }
}

// Bands that end on the granule's last line, in arrays of exactly 576 lines
// (ASan sees any read past them): the last lines after the vector steps are
// each counted once, whatever lines sit before the band.
TEST(BandNoise, SameBitsForBandsEndingOnTheLastLine) {
    const auto variants = runnable_band_noise();
    std::mt19937 rng(5);
    std::normal_distribution<float> n(0.0f, 40.0f);
    std::vector<float> x(kGranuleLines);
    std::vector<int32_t> q(kGranuleLines);
    for (int i = 0; i < kGranuleLines; ++i) {
        x[i] = n(rng);
        q[i] = std::max(0, reference_quant(x[i], 4) + (i % 3 == 0 ? 1 : 0));
    }
    const float f = step_factor(4);
    for (int stride : {1, 3}) {
        for (int count = 1; count <= 13; ++count) {
            const int first = kGranuleLines - ((count - 1) * stride + 1);
            const float b =
                band_noise_by_line(q.data() + first, x.data() + first, f, stride, count);
            EXPECT_GT(b, 0.0f);
            for (const auto& [name, fn] : variants) {
                const float a = fn(q.data() + first, x.data() + first, f, stride, count);
                EXPECT_EQ(std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b))
                    << name << ", stride " << stride << " count " << count;
            }
        }
    }
}

// A sum on a float rounding midpoint: 1 + 2^-24 from two lines, then many
// squares of 2^-58, each lost when added one by one to a sum near 1 but
// worth more than half a double ulp together. Summed in any other order the
// float rounds up instead of to even, so the vector form has to notice.
TEST(BandNoise, SameBitsOnARoundingMidpoint) {
    const auto variants = runnable_band_noise();
    Ints q{};
    for (int stride : {1, 3}) {
        for (int count : {300, 301, 302, 303, 192}) {
            Lines x{};
            x.v[0] = 1.0f;
            x.v[stride] = 0x1p-12f;
            for (int i = 2; i < count; ++i) x.v[i * stride] = 0x1p-29f;
            if (count * stride > 576) continue;
            const float b = band_noise_by_line(q.v, x.v, 1.0f, stride, count);
            EXPECT_EQ(b, 1.0f);  // the midpoint rounds to even
            for (const auto& [name, fn] : variants) {
                const float a = fn(q.v, x.v, 1.0f, stride, count);
                EXPECT_EQ(std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b))
                    << name << ", stride " << stride << " count " << count;
            }
        }
    }
}

// Every band_noise_long variant this processor can run.
std::vector<std::pair<const char*, band_noise_long_fn>> runnable_band_noise_long() {
    std::vector<std::pair<const char*, band_noise_long_fn>> v;
    const CpuFeatures f = cpu_detect();
    for (const auto& e : band_noise_variants)
        if ((f & e.needs) == e.needs) v.push_back({e.name, e.fn.band_noise_long});
    return v;
}

// The line form of one band, as band_noise_long promises it.
float long_band_by_line(const int32_t* q, const float* x, float f, const int32_t* edges, int b,
                        int top) {
    const int used = std::min(edges[b + 1], top) - edges[b];
    return used > 0 ? band_noise_by_line(q + edges[b], x + edges[b], f, 1, used) : 0.0f;
}

// The long bands measured together give each band's line form float: every
// band table, sets of bands with gaps and runs, tops inside bands, on edges
// and at 0 or 576, and spectra whose high lines quantize to zero (the sweep
// takes those without the table) or hold zeros between non-zero values.
TEST(BandNoiseLong, SameBitsAsEachBandByLine) {
    const auto variants = runnable_band_noise_long();
    std::mt19937 rng(31);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::uniform_int_distribution<uint32_t> bits(0, (1u << 22) - 1);
    for (int table = 0; table < 9; ++table) {
        const BandTable& bt = band_tables[table];
        for (int round = 0; round < 24; ++round) {
            const int step = -12 + round;
            const float f = step_factor(step);
            // Non-zero values below `quiet`, zeros (but not zero lines) above.
            const int quiet = round % 4 == 0 ? 576 : 40 + 23 * round;
            int top = round % 3 == 0 ? 576 : bt.l[round % 22] + round % 5;
            if (round == 7) top = 0;
            top = std::min(top, 576);
            std::vector<float> x(kGranuleLines, 0.0f);
            std::vector<int32_t> q(kGranuleLines, 0);
            for (int i = 0; i < top; ++i) {
                x[i] = i % 11 == 5 ? 0.0f : n(rng) * 20.0f * std::exp(-i / 150.0f);
                const int v = i < quiet ? reference_quant(x[i], step) : 0;
                q[i] = (i / 8) % 5 == 2 ? 0 : std::max(0, v + (i % 6 == 0 ? 1 : 0));
            }
            const uint32_t masks[] = {(1u << 21) - 1, (1u << 22) - 1, bits(rng), bits(rng),
                                      1u << 20,       1u << 21,       0x155555u, 0x00F0F0u};
            for (uint32_t which : masks) {
                for (const auto& [name, fn] : variants) {
                    float out[32];
                    for (float& o : out) o = -1.0f;
                    fn(q.data(), x.data(), f, bt.l, which, top, out, nullptr);
                    for (int b = 0; b < 22; ++b) {
                        const float want =
                            which >> b & 1 ? long_band_by_line(q.data(), x.data(), f, bt.l, b, top)
                                           : -1.0f;  // left as it was
                        ASSERT_EQ(std::bit_cast<uint32_t>(out[b]), std::bit_cast<uint32_t>(want))
                            << name << " table " << table << " step " << step << " top " << top
                            << " bands " << std::hex << which << std::dec << " band " << b;
                    }
                }
            }
        }
    }
}

// Sums that the fast forms cannot decide: a band on a float rounding
// midpoint (as in BandNoise.SameBitsOnARoundingMidpoint, in a 300-line band
// of a table of our own) and bands holding an infinity or a not-a-number
// take the line form, whose floats they give.
TEST(BandNoiseLong, UndecidedSumsTakeTheLineForm) {
    const auto variants = runnable_band_noise_long();
    const int32_t edges[] = {0, 6, 306, 310, 330, 576};
    std::vector<float> x(kGranuleLines, 0.0f);
    std::vector<int32_t> q(kGranuleLines, 0);
    x[6] = 1.0f;
    x[7] = 0x1p-12f;
    for (int i = 8; i < 306; ++i) x[i] = 0x1p-29f;
    x[0] = 3.0f;
    x[306] = std::numeric_limits<float>::infinity();
    x[311] = std::numeric_limits<float>::quiet_NaN();
    x[400] = 2.0f;
    q[400] = 1;
    const float midpoint = band_noise_by_line(q.data() + 6, x.data() + 6, 1.0f, 1, 300);
    EXPECT_EQ(midpoint, 1.0f);
    for (const auto& [name, fn] : variants) {
        float out[5];
        fn(q.data(), x.data(), 1.0f, edges, 0x1F, 576, out, nullptr);
        for (int b = 0; b < 5; ++b)
            EXPECT_EQ(
                std::bit_cast<uint32_t>(out[b]),
                std::bit_cast<uint32_t>(long_band_by_line(q.data(), x.data(), 1.0f, edges, b, 576)))
                << name << " band " << b;
        EXPECT_EQ(out[1], 1.0f) << name;
        EXPECT_TRUE(std::isinf(out[2])) << name;
        EXPECT_TRUE(std::isnan(out[3])) << name;
    }
}

// A search's zero-band noise: measured at one step, the bands that quantize
// to zeros keep the sum of their squares for the next trials, at other steps
// and with other values below them; a band the search scales (its bit
// cleared) is measured again; every result is the line form's, with the
// cache or without, whatever each form keeps in it.
TEST(BandNoiseLong, ZeroBandsKeptBetweenTrialsGiveTheLineForm) {
    const auto variants = runnable_band_noise_long();
    std::mt19937 rng(8);
    std::normal_distribution<float> n(0.0f, 1.0f);
    const BandTable& bt = band_tables[3];
    for (const auto& [name, fn] : variants) {
        std::vector<float> x(kGranuleLines, 0.0f);
        for (int i = 0; i < 500; ++i) x[i] = n(rng) * 8.0f * std::exp(-i / 120.0f);
        ZeroBandNoise zero;
        struct Trial {
            int step, quiet;  // values above `quiet` are zero
            int scaled;       // band scaled (bit cleared) before the trial, or -1
        };
        const Trial trials[] = {{-6, 200, -1}, {-3, 150, -1}, {0, 150, 18},
                                {2, 40, -1},   {2, 40, 20},   {5, 0, -1}};
        for (const Trial& t : trials) {
            if (t.scaled >= 0) {
                for (int i = bt.l[t.scaled]; i < bt.l[t.scaled + 1]; ++i) x[i] *= 1.4142135f;
                zero.valid &= ~(1u << t.scaled);
            }
            const float f = step_factor(t.step);
            std::vector<int32_t> q(kGranuleLines, 0);
            for (int i = 0; i < t.quiet; ++i) q[i] = std::max(0, reference_quant(x[i], t.step));
            for (uint32_t which : {(1u << 21) - 1, 0x1F0F0Fu}) {
                float out[22];
                for (float& o : out) o = -1.0f;
                fn(q.data(), x.data(), f, bt.l, which, 500, out, &zero);
                for (int b = 0; b < 21; ++b) {
                    const float want = which >> b & 1
                                           ? long_band_by_line(q.data(), x.data(), f, bt.l, b, 500)
                                           : -1.0f;
                    ASSERT_EQ(std::bit_cast<uint32_t>(out[b]), std::bit_cast<uint32_t>(want))
                        << name << " step " << t.step << " band " << b;
                }
                for (int b = 0; b < 21; ++b)
                    if (zero.valid >> b & 1) {
                        const std::vector<int32_t> none(kGranuleLines, 0);
                        EXPECT_EQ(std::bit_cast<uint32_t>(zero.v[b]),
                                  std::bit_cast<uint32_t>(
                                      long_band_by_line(none.data(), x.data(), f, bt.l, b, 500)))
                            << name << " kept band " << b;
                    }
            }
        }
    }
}

TEST(CountNzXr, NegativeZeroIsZeroDenormalIsNot) {
    Lines x{};
    x.v[3] = -0.0f;
    x.v[10] = std::numeric_limits<float>::denorm_min();
    x.v[11] = -std::numeric_limits<float>::denorm_min();
    x.v[575] = -1.0f;
    x.v[200] = -0.0f;
    for (auto fn : {count_nz_xr_C, count_nz_xr_MMX, count_nz_xr_3DN}) EXPECT_EQ(fn(x.v), 3);
    Lines zeros{};
    for (int i = 0; i < 576; i += 2) zeros.v[i] = -0.0f;
    for (auto fn : {count_nz_xr_C, count_nz_xr_MMX, count_nz_xr_3DN}) EXPECT_EQ(fn(zeros.v), 0);
}

TEST(SetL3EncSign, SignsOnlyNonZeroValues) {
    Lines x;
    Ints base;
    for (int i = 0; i < 576; ++i) {
        const int kind = i % 4;
        x.v[i] = kind == 0 ? -0.0f : kind == 1 ? -2.0f : kind == 2 ? 3.0f : -1e-30f;
        base.v[i] = (i / 4) % 3;  // zeros among them
    }
    for (auto fn : {set_l3_enc_sign_C, set_l3_enc_sign_MMX, set_l3_enc_sign_3DN}) {
        Ints q = base;
        fn(x.v, q.v);
        for (int i = 0; i < 576; ++i) {
            const bool negative = std::signbit(x.v[i]) && base.v[i] > 0;
            EXPECT_EQ(q.v[i], negative ? -base.v[i] : base.v[i]) << i;
        }
    }
}

// Scaling by 1/sqrt(2) makes the conversion its own inverse, so the same call restores the input.
// Left 3 and right 1 give about 2.828 and 1.414, and converting those gives 3 and 1 again. The
// destination is the first argument.
TEST(MsConvert, InverseRestoresInputForEveryVariant) {
    std::mt19937 rng(5);
    std::normal_distribution<float> n(0.0f, 1.0f);
    Lines src, ms, back;
    for (float& v : src.v) v = n(rng);
    for (auto fn : {ms_convert_FPU, ms_convert_SSE, ms_convert_3DN}) {
        fn(ms.v, src.v);
        for (int i = 0; i < 576; ++i) {
            EXPECT_NEAR(ms.v[i], (src.v[i] + src.v[576 + i]) * 0.70710678, 1e-6);
            EXPECT_NEAR(ms.v[576 + i], (src.v[i] - src.v[576 + i]) * 0.70710678, 1e-6);
        }
        fn(back.v, ms.v);
        for (int i = 0; i < 1152; ++i) EXPECT_NEAR(back.v[i], src.v[i], 1e-6);
    }
}

// Left/right noise of a mid/side quantization computed the slow way.
void reference_dual(const Ints& q, const Lines& x, float f0, float f1, int start, int stride,
                    int count, double out[2]) {
    // The quantized values are magnitudes, so each takes its sign from the spectrum. Errors of 0.3
    // in mid and 0.1 in side become about 0.283 left and 0.141 right; the squares add up to 0.1
    // either way.
    out[0] = out[1] = 0.0;
    for (int i = 0; i < count; ++i) {
        const int k = start + i * stride;
        const double m = x.v[k], s = x.v[576 + k];
        const double mh = std::copysign(f0 * std::pow(q.v[k], 4.0 / 3.0), m);
        const double sh = std::copysign(f1 * std::pow(q.v[576 + k], 4.0 / 3.0), s);
        const double el = ((m - mh) + (s - sh)) / std::sqrt(2.0);
        const double er = ((m - mh) - (s - sh)) / std::sqrt(2.0);
        out[0] += el * el;
        out[1] += er * er;
    }
}

TEST(CalcPow4P3Dual, VariantsGiveLeftRightNoise) {
    std::mt19937 rng(9);
    std::normal_distribution<float> n(0.0f, 1.5f);
    Lines x;
    Ints q;
    for (int i = 0; i < 1152; ++i) {
        x.v[i] = n(rng);
        q.v[i] = reference_quant(x.v[i], i < 576 ? -4 : 2);
    }
    const float f0 = step_factor(-4), f1 = step_factor(2);
    struct Case {
        calc_pow4P3dual_fn fn;
        double tol;
    } cases[] = {{calc_pow4P3dual_FPU, 1e-5},
                 {calc_pow4P3dual_SSE, 1e-4},
                 {calc_pow4P3dual_3DN, 1e-4},
                 {calc_pow4P3dual_AVX2, 1e-4}};
    for (const Case& c : cases) {
        if (c.fn == calc_pow4P3dual_AVX2 && (cpu_detect() & CPU_AVX2) == 0) continue;
        for (int stride : {1, 3}) {
            float out[2];
            double ref[2];
            c.fn(q.v + 30, x.v + 30, f0, f1, stride, 48, out);
            reference_dual(q, x, f0, f1, 30, stride, 48, ref);
            EXPECT_NEAR(out[0], ref[0], c.tol * ref[0]);
            EXPECT_NEAR(out[1], ref[1], c.tol * ref[1]);
        }
    }
}

// With the side at zero both channels have the error of mid over sqrt(2), so the two sums must be
// equal to the bit and not just close. The noise must also be above zero, or two untouched zeros
// would pass.
TEST(CalcPow4P3Dual, SilentSideGivesEqualChannels) {
    Lines x{};
    Ints q{};
    for (int i = 0; i < 576; ++i) {
        x.v[i] = 0.3f * std::sin(0.1f * i);
        q.v[i] = reference_quant(x.v[i], -10);
    }
    for (auto fn : {calc_pow4P3dual_FPU, calc_pow4P3dual_SSE, calc_pow4P3dual_3DN}) {
        float out[2];
        fn(q.v, x.v, step_factor(-10), step_factor(-10), 1, 576, out);
        EXPECT_GT(out[0], 0.0f);
        EXPECT_EQ(out[0], out[1]);
    }
}

TEST(CalcXminLong, VariantsMatchBandFormula) {
    NoiseContext ctx;
    ctx.bands = &band_tables[3];
    for (int b = 0; b < 21; ++b) {
        ctx.hearing_threshold_long[b] = b == 20 ? 1e6f : 1e-9f;  // the last band sits at its floor
        ctx.inv_width_long[b] = 1.0f / (ctx.bands->l[b + 1] - ctx.bands->l[b]);
    }
    std::mt19937 rng(13);
    std::normal_distribution<float> n(0.0f, 1.0f);
    Lines x;
    float ratio[21];
    for (float& v : x.v) v = n(rng);
    for (int b = 0; b < 21; ++b) ratio[b] = 0.01f * (b + 1);
    for (auto fn : {calc_xmin_long_C, calc_xmin_long_3DN}) {
        float out[21];
        fn(x.v, out, ratio, ctx, 0.8f);
        for (int b = 0; b < 21; ++b) {
            double en = 0.0;
            for (int i = ctx.bands->l[b]; i < ctx.bands->l[b + 1]; ++i)
                en += double(x.v[i]) * x.v[i];
            const double expect = std::max<double>(ctx.hearing_threshold_long[b],
                                                   en * 0.8 * ratio[b] * ctx.inv_width_long[b]);
            EXPECT_NEAR(out[b], expect, 1e-5 * expect) << b;
        }
    }
}

TEST(Pow075Variants, WithinTheirPrecision) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> e(-30.0f, 30.0f);
    Lines src, dst;
    struct Case {
        calc_pow075_fn fn;
        double tol;
    } cases[] = {{calc_pow075_NONE, 1.2e-3}, {calc_pow075_SSE, 3e-7}, {calc_pow075_3DN, 1e-5}};
    for (int i = 0; i < 576; ++i) src.v[i] = (i % 2 ? -1.0f : 1.0f) * std::exp2(e(rng));
    src.v[0] = 0.0f;
    src.v[1] = -0.0f;
    for (const Case& c : cases) {
        c.fn(src.v, dst.v);
        EXPECT_EQ(dst.v[0], 0.0f);
        EXPECT_EQ(dst.v[1], 0.0f);
        for (int i = 2; i < 576; ++i) {
            const double exact = std::pow(std::fabs(double(src.v[i])), 0.75);
            EXPECT_NEAR(dst.v[i], exact, c.tol * exact) << i;
        }
    }
}

TEST(QuantizeVariants, AgreeWithFpuExceptNearHalves) {
    std::mt19937 rng(19);
    std::uniform_real_distribution<float> mag(0.0f, 2.0f);
    Lines xrpow;
    Ints ref, out;
    for (quantize_xrpow_fn fn : {quantize_xrpow_SSE, quantize_xrpow_3DN}) {
        for (int q : {-50, -20, -3, 0, 9, 30}) {
            for (int i = 0; i < 576; ++i) xrpow.v[i] = i % 7 == 0 ? 0.0f : exact_pow075(mag(rng));
            GranuleInfo gi{};
            gi.quantizer_step = q;
            quantize_xrpow_FPU(xrpow.v, ref.v, gi);
            const int mx = fn(xrpow.v, out.v, gi, nullptr);
            int expect_max = 0;
            const double r = std::exp2(-3.0 * q / 16.0);
            for (int i = 0; i < 576; ++i) {
                expect_max = std::max(expect_max, out.v[i]);
                const double v = xrpow.v[i] * r - 0.0946;
                if (std::fabs(v - std::floor(v) - 0.5) < 1e-3 * std::max(1.0, v)) {
                    EXPECT_LE(std::abs(out.v[i] - ref.v[i]), 1) << i;
                } else {
                    EXPECT_EQ(out.v[i], ref.v[i]) << "q=" << q << " i=" << i;
                }
            }
            EXPECT_EQ(mx, expect_max);
        }
        // Overflow is reported as too big.
        Lines big{};
        big.v[500] = 1e30f;
        GranuleInfo gi{};
        gi.quantizer_step = -128;
        EXPECT_GT(fn(big.v, out.v, gi, nullptr), kMaxQuantized);
    }
}

}  // namespace
}  // namespace vantrel
