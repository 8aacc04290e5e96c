// The tables written at build time (tools/gen_start_tables.cpp) hold, entry
// for entry and bit for bit, their formula in extended precision rounded once
// to float, computed here at run time: a generator built or run under another
// precision, or a table written short or out of order, shows here.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "filterbank/filterbank.h"
#include "filterbank/mdct.h"
#include "psy/psy_tables.h"
#include "quantize/kernels.h"

namespace vantrel {
namespace {

using ld = long double;
// The L suffix keeps the constant in extended precision; a plain double literal would be rounded
// first and could shift the last bit of an expected float.
const ld kPi = 3.14159265358979323846264338327950288L;

// The number of entries whose bits differ from the formula's float; the
// first one is reported.
template <class F>
int mismatches(const char* what, const float* table, int n, F formula) {
    int bad = 0;
    for (int i = 0; i < n; ++i) {
        const float want = static_cast<float>(formula(i));
        // Comparing bits also tells -0.0 from 0.0. The increment stands behind the &&, so bad
        // counts only differing entries, and its old value of 0 lets just the first one be
        // reported.
        if (std::bit_cast<uint32_t>(table[i]) != std::bit_cast<uint32_t>(want) && bad++ == 0)
            ADD_FAILURE() << what << "[" << i << "] is " << table[i] << ", the formula gives "
                          << want;
    }
    return bad;
}

TEST(StartTables, QuantizerPowerTable) {
    EXPECT_EQ(mismatches("pow43", pow43().data(), kPow43Size,
                         [](int i) { return std::pow(static_cast<ld>(i), 4.0L / 3.0L); }),
              0);
}

TEST(StartTables, FilterbankAndMdct) {
    EXPECT_EQ(mismatches("matrix_cos", matrix_cos.data(), 16 * 32,
                         [](int j) {
                             // Entry 33 gives m = 1 and n = 1, so it must hold cos(3 * pi / 64).
                             const int m = j / 32, n = j % 32;  // n = 2i or 2i + 1
                             return cosl((2 * m + 1) * n * kPi / 64);
                         }),
              0);
    const MdctTables& t = mdct_tables();
    auto normal = [](int k) { return sinl(kPi / 36 * (k + 0.5L)); };
    EXPECT_EQ(mismatches("window[0]", t.window[0], 36, normal), 0);
    EXPECT_EQ(mismatches("window[1]", t.window[1], 36,
                         [&](int k) {
                             // Rises like the normal window, holds 1 for k = 18 to 23, then falls
                             // over six entries from sin(97.5 degrees) at k = 24 to sin(172.5
                             // degrees) at k = 29, and ends in six zeros.
                             return k < 18   ? normal(k)
                                    : k < 24 ? 1.0L
                                    : k < 30 ? sinl(kPi / 12 * (k - 18 + 0.5L))
                                             : 0.0L;
                         }),
              0);
    EXPECT_EQ(mismatches("window[3]", t.window[3], 36,
                         [&](int k) {
                             // The mirror image of window[1]: entry k follows the formula of entry
                             // 35 - k there.
                             return k < 6    ? 0.0L
                                    : k < 12 ? sinl(kPi / 12 * (k - 6 + 0.5L))
                                    : k < 18 ? 1.0L
                                             : normal(k);
                         }),
              0);
    EXPECT_EQ(mismatches("short_cos", &t.short_cos[0][0], 72,
                         [](int e) {
                             // Six rows of twelve: entry 13 is j = 1, k = 1. The sine window and
                             // the factor 1/3 are already multiplied into the cosine.
                             const int j = e / 12, k = e % 12;
                             return cosl(kPi / 24 * (2 * k + 7) * (2 * j + 1)) / 3 *
                                    sinl(kPi / 12 * (k + 0.5L));
                         }),
              0);
    EXPECT_EQ(mismatches("long_cos", &t.long_cos[0][0], 18 * 18,
                         [](int e) {
                             const int i = e / 18, k = e % 18;
                             // The odd factors run 19 to 35 for k = 0 to 8, then jump to 55 and
                             // run to 71 for k = 9 to 17.
                             const int n = k < 9 ? 19 + 2 * k : 55 + 2 * (k - 9);
                             return cosl(kPi / 72 * (2 * i + 1) * n) / 9;
                         }),
              0);
    // Kept as floats on purpose of the comparison: the formulas widen the rounded float, so
    // writing -0.6L here would change the expected bits.
    static constexpr float c[8] = {-0.6f,   -0.535f, -0.33f,   -0.185f,
                                   -0.095f, -0.041f, -0.0142f, -0.0037f};
    EXPECT_EQ(mismatches("alias_cs", t.alias_cs, 8,
                         [](int i) { return 1.0L / sqrtl(1.0L + ld(c[i]) * c[i]); }),
              0);
    EXPECT_EQ(mismatches("alias_ca", t.alias_ca, 8,
                         [](int i) { return ld(c[i]) * (1.0L / sqrtl(1.0L + ld(c[i]) * c[i])); }),
              0);
}

TEST(StartTables, PsychoacousticWindowsAndTonality) {
    for (int s = 0; s < 2; ++s) {
        const ld scale = s ? 1.4142135623730951f : 1.0f;
        auto hann = [&](int n) {
            // Captures by value because n is gone once hann returns. The half-step offset makes
            // entries 0 and 1 equal, and for n = 1024 the peak falls between entries 512 and 513.
            return [=](int i) { return scale * 0.5L * (1.0L - cosl(2.0L * kPi * (i - 0.5L) / n)); };
        };
        EXPECT_EQ(mismatches("psy_window_long", psy_window_long[s], 1024, hann(1024)), 0) << s;
        EXPECT_EQ(mismatches("psy_window_short", psy_window_short[s], 256, hann(256)), 0) << s;
    }
    // The table interleaves value and slope, while mismatches walks consecutive floats, so the two
    // fields are copied apart first.
    float value[512], slope[512];
    for (int k = 0; k < 512; ++k) {
        value[k] = tonality_table[k].value;
        slope[k] = tonality_table[k].slope;
    }
    auto y = [](int k) { return k * 0.45024453969L / 512.0L + 0.04875584301L; };
    EXPECT_EQ(mismatches("tonality value", value, 512,
                         [&](int k) { return 1.22377055646L * powl(y(k), 2.27725665736L); }),
              0);
    EXPECT_EQ(mismatches("tonality slope", slope, 512,
                         [&](int k) {
                             // The derivative of the value formula by k: 1.22377 * 2.27726 =
                             // 2.78684, the step of y is 0.450245 / 512 = 0.000879384, and the
                             // exponent drops by one.
                             return 2.786839646779687L * 0.0008793838665820313L *
                                    powl(y(k), 1.27725665736L);
                         }),
              0);
}

}  // namespace
}  // namespace vantrel
