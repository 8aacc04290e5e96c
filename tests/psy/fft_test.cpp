// Transforms of the psychoacoustic model against direct sums.
#include "psy/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "psy/psy_tables.h"

namespace vantrel {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Moves bit b to bit bits - 1 - b and drops anything above the low `bits` bits, so bitrev(4, 10)
// is 128: bit 2 goes to bit 7.
unsigned bitrev(unsigned v, int bits) {
    unsigned r = 0;
    for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1u) << (bits - 1 - b);
    return r;
}

struct alignas(16) Buffers {
    float work[1024];
    float energy[516];
    SpecPair pairs[129];
    float window_long[1024];
    float window_short[256];
    int32_t samples[1024];
};

void hann(float* w, int n, double scale = 1.0) {
    // The half-sample shift makes w[0] equal to w[1], small but not zero. The cosine sums to zero
    // over the block, so the weights add up to scale * n / 2, which is 512 for a long block at
    // scale 1.
    for (int i = 0; i < n; ++i) w[i] = float(scale * 0.5 * (1 - std::cos(2 * kPi * (i - 0.5) / n)));
}

struct FhtCase {
    const char* name;
    fht_fn fn;
    int n;
    double tol;  // relative to the largest |H|
};

class FhtTest : public ::testing::TestWithParam<FhtCase> {};

TEST_P(FhtTest, MatchesDirectHartleySum) {
    const FhtCase c = GetParam();
    // Only 1024 and 256 are handled: another n would be scattered with 8 bits, and x holds no more
    // than 1024 floats.
    const int bits = c.n == 1024 ? 10 : 8;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    alignas(16) float x[1024];
    std::vector<double> v(c.n);
    for (int m = 0; m < c.n; ++m) {
        v[m] = d(rng);
        // The transform works in place, takes its input in bit-reversed order and leaves H(k) in
        // natural order, so only x is scattered while v stays in time order.
        x[bitrev(m, bits)] = float(v[m]);
    }
    c.fn(x, c.n);
    std::vector<double> h(c.n);
    double peak = 0;
    for (int k = 0; k < c.n; ++k) {
        double s = 0;
        for (int m = 0; m < c.n; ++m) {
            // Reducing m * k modulo n keeps the angle below one turn, where cos and sin lose
            // nothing to a large argument; 1023 * 1023 becomes 1 for n = 1024.
            const double a = 2 * kPi * double((long(m) * k) % c.n) / c.n;
            s += float(v[m]) * (std::cos(a) + std::sin(a));
        }
        h[k] = s;
        peak = std::fmax(peak, std::fabs(s));
    }
    // Single precision error follows the large lines, so the bound is a share of the peak; one
    // relative to h[k] would be too tight where the sum nearly cancels.
    for (int k = 0; k < c.n; ++k) ASSERT_NEAR(x[k], h[k], c.tol * peak) << c.name << " k=" << k;
}

INSTANTIATE_TEST_SUITE_P(Variants, FhtTest,
                         ::testing::Values(FhtCase{"FPU1024", fht_FPU, 1024, 5e-6},
                                           FhtCase{"FPU256", fht_FPU, 256, 5e-6},
                                           FhtCase{"SSE1024", fht_SSE, 1024, 1e-5},
                                           FhtCase{"SSE256", fht_SSE, 256, 1e-5},
                                           FhtCase{"3DN1024", fht_3DN, 1024, 1e-5},
                                           FhtCase{"3DN256", fht_3DN, 256, 1e-5}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(BitrevTables, StepsAndBasesFollowTheirRules) {
    for (int k = 1; k < 256; ++k) {
        int tz = 0;
        while (!((k >> tz) & 1)) ++tz;
        // The rule is 2 plus the number of trailing zero bits of k: k = 1 gives 2, k = 8 gives 5,
        // k = 64 gives 8.
        EXPECT_EQ(bitrev_steps[k - 1], 2 + tz) << k;
    }
    EXPECT_EQ(bitrev_steps[63], 8);
    // k = 256 lies beyond the loop above; its eight trailing zeros give 10.
    EXPECT_EQ(bitrev_steps[255], 10);
    for (unsigned k = 0; k < 63; ++k) EXPECT_EQ(bitrev_bases[k], bitrev(4 * (k + 1), 10)) << k;
    // The last entry leaves the rule: bitrev(256, 10) would be 2, but the table ends with 0.
    EXPECT_EQ(bitrev_bases[63], 0u);
    EXPECT_FLOAT_EQ(fht_cos[2], 0.9238795f);
    EXPECT_FLOAT_EQ(fht_sin[3], 0.19509032f);
}

struct FftVariant {
    const char* name;
    fft_fn long_fn;
    fft_fn short_fn;
    bool sse_floor;
    // Both halves of a floored pair take this value, about the square root of 0.0005, so (a * a +
    // b * b) / 2 gives the floor energy back. It is compared exactly, which is why the 3DN entry
    // has its own last digits.
    float floor_pair;
};

const FftVariant kVariants[] = {
    {"FPU", fft1k_FPU, fft256_FPU, false, 0.02236068f},
    {"SSE", fft1k_SSE, fft256_SSE, true, 0.02236068f},
    {"3DN", fft1k_3DN, fft256_3DN, false, 0.022360669f},
};

class FftTest : public ::testing::TestWithParam<FftVariant> {
  protected:
    // GoogleTest builds a new fixture for each test, so samples and outputs start at zero from b{}
    // and only the windows need filling.
    void SetUp() override {
        hann(b.window_long, 1024);
        hann(b.window_short, 256);
    }
    // Direct DFT of the windowed block: |X|^2, and the Hartley pair Re -+ Im.
    static void dft(const int32_t* s, const float* w, int n, int k, double& e, double& ha,
                    double& hb) {
        double re = 0, im = 0;
        for (int i = 0; i < n; ++i) {
            const double x = double(float(s[i]) * w[i]);
            const double a = 2 * kPi * double((long(i) * k) % n) / n;
            re += x * std::cos(a);
            im -= x * std::sin(a);
        }
        e = re * re + im * im;
        // Since im is minus the sine sum, re - im is the Hartley value H(k) and re + im is H(n -
        // k); their squares add up to 2 * e.
        ha = re - im;
        hb = re + im;
    }
    Buffers b{};
};

TEST_P(FftTest, EnergiesAndPairsMatchDirectDft) {
    const FftVariant v = GetParam();
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(-32768, 32767);
    for (int blk = 0; blk < 2; ++blk) {
        const int n = blk == 0 ? 1024 : 256;
        for (int i = 0; i < n; ++i) b.samples[i] = d(rng);
        (blk == 0 ? v.long_fn : v.short_fn)(b.work, b.energy, b.pairs,
                                            blk == 0 ? b.window_long : b.window_short, b.samples);
        double peak = 0;
        std::vector<double> e(n / 2 + 1), ha(n / 2 + 1), hb(n / 2 + 1);
        for (int k = 0; k <= n / 2; ++k) {
            dft(b.samples, blk == 0 ? b.window_long : b.window_short, n, k, e[k], ha[k], hb[k]);
            peak = std::fmax(peak, e[k]);
        }
        for (int k = 0; k <= n / 2; ++k)
            ASSERT_NEAR(b.energy[k], e[k], 2e-5 * peak + 1e-4 * e[k]) << v.name << n << " k=" << k;
        const int npairs = n == 1024 ? 6 : 129;
        const double amp = std::sqrt(peak);
        for (int k = 1; k < npairs && k < n / 2; ++k) {
            EXPECT_NEAR(b.pairs[k].a, ha[k], 1e-5 * amp) << v.name << n << " k=" << k;
            EXPECT_NEAR(b.pairs[k].b, hb[k], 1e-5 * amp) << v.name << n << " k=" << k;
        }
        EXPECT_FLOAT_EQ(b.pairs[0].a, b.pairs[0].b);
    }
}

TEST_P(FftTest, ZeroInputIsFlooredOnThePairLines) {
    const FftVariant v = GetParam();
    v.long_fn(b.work, b.energy, b.pairs, b.window_long, b.samples);
    for (int k = 0; k <= 512; ++k) {
        const bool floored = (k >= 1 && k <= 5) || (v.sse_floor && (k == 0 || k == 6 || k == 7));
        EXPECT_EQ(b.energy[k], floored ? 0.0005f : 0.0f) << v.name << " long k=" << k;
    }
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(b.pairs[k].a, v.floor_pair) << k;
        EXPECT_EQ(b.pairs[k].b, v.floor_pair) << k;
    }
    EXPECT_EQ(b.pairs[0].a, v.sse_floor ? v.floor_pair : 0.0f);
    v.short_fn(b.work, b.energy, b.pairs, b.window_short, b.samples);
    for (int k = 0; k <= 128; ++k) {
        const bool floored = (k >= 1 && k <= 127) || (v.sse_floor && k == 0);
        EXPECT_EQ(b.energy[k], floored ? 0.0005f : 0.0f) << v.name << " short k=" << k;
    }
    EXPECT_EQ(b.pairs[64].a, v.floor_pair);
    EXPECT_EQ(b.pairs[128].a, 0.0f);
}

TEST_P(FftTest, ConstantInputLandsInLineZero) {
    const FftVariant v = GetParam();
    const int32_t c = 1000;
    for (int i = 0; i < 1024; ++i) b.samples[i] = c;
    v.long_fn(b.work, b.energy, b.pairs, b.window_long, b.samples);
    double sum = 0;
    for (int i = 0; i < 1024; ++i) sum += double(float(c) * b.window_long[i]);
    EXPECT_NEAR(b.energy[0], sum * sum, 1e-5 * sum * sum);
    EXPECT_LT(b.energy[512], 1e-9 * sum * sum);
    EXPECT_LT(b.energy[20], 1e-9 * sum * sum);
}

TEST_P(FftTest, ImpulseGivesFlatSpectrum) {
    const FftVariant v = GetParam();
    const int at = 300;
    b.samples[at] = 20000;
    v.long_fn(b.work, b.energy, b.pairs, b.window_long, b.samples);
    // A lone sample has the same magnitude on each line, and its position only turns the phase.
    // The sign drops out too, so -5000 below gives 25e6 times the squared weight.
    const double flat = double(b.window_long[at]) * b.window_long[at] * 20000.0 * 20000.0;
    for (int k = 1; k < 512; ++k) ASSERT_NEAR(b.energy[k], flat, 1e-5 * flat) << k;
    const int at_s = 37;
    b.samples[at] = 0;
    b.samples[at_s] = -5000;
    v.short_fn(b.work, b.energy, b.pairs, b.window_short, b.samples);
    const double flat_s = double(b.window_short[at_s]) * b.window_short[at_s] * 25e6;
    for (int k = 1; k < 128; ++k) ASSERT_NEAR(b.energy[k], flat_s, 1e-5 * flat_s) << k;
}

INSTANTIATE_TEST_SUITE_P(Variants, FftTest, ::testing::ValuesIn(kVariants),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(FftVariants, AgreeWithFpuToSinglePrecision) {
    Buffers ref{}, var{};
    hann(ref.window_long, 1024);
    hann(ref.window_short, 256);
    std::mt19937 rng(11);
    std::normal_distribution<double> d(0.0, 3000.0);
    for (int i = 0; i < 1024; ++i) ref.samples[i] = int32_t(std::lround(d(rng)));
    fft1k_FPU(ref.work, ref.energy, ref.pairs, ref.window_long, ref.samples);
    double peak = 0;
    for (int k = 0; k <= 512; ++k) peak = std::fmax(peak, ref.energy[k]);
    for (const FftVariant& v : kVariants) {
        v.long_fn(var.work, var.energy, var.pairs, ref.window_long, ref.samples);
        // Starting at 8 leaves out the low lines, where the floor differs between variants.
        for (int k = 8; k < 512; ++k)
            ASSERT_NEAR(var.energy[k], ref.energy[k], 1e-5 * peak + 1e-4 * ref.energy[k])
                << v.name << " k=" << k;
        for (int k = 0; k < 1024; ++k)
            ASSERT_NEAR(var.work[k], ref.work[k], 1e-5 * std::sqrt(peak) * 4) << v.name << k;
    }
    // This overwrites the long reference, so the long comparison has to come first. The short
    // block is samples 100 to 355.
    fft256_FPU(ref.work, ref.energy, ref.pairs, ref.window_short, ref.samples + 100);
    for (const FftVariant& v : kVariants) {
        v.short_fn(var.work, var.energy, var.pairs, ref.window_short, ref.samples + 100);
        for (int k = 1; k <= 128; ++k) {
            ASSERT_NEAR(var.energy[k], ref.energy[k], 1e-5 * ref.energy[k] + 1e-3) << v.name << k;
            ASSERT_NEAR(var.pairs[k].a, ref.pairs[k].a, 1e-4 * std::fabs(ref.pairs[k].a) + 0.05)
                << v.name << k;
        }
    }
}

TEST(FftSide, SumsTheSideSignalEnergy) {
    // The left channel's spectrum fills work[0..1023], the right channel's work[1024..2047].
    alignas(16) float work[2048];
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-500.0f, 500.0f);
    for (float& w : work) w = d(rng);
    for (int first : {0, 20, 500}) {
        double ref = 0;
        for (int k = first; k <= 512; ++k) {
            // Hartley spectrum of (L - R) / sqrt2 and its line energy.
            const double a = (double(work[k]) - work[1024 + k]) / std::sqrt(2.0);
            const double bb =
                k == 0 || k == 512 ? a : (double(work[1024 - k]) - work[2048 - k]) / std::sqrt(2.0);
            ref += k == 0 || k == 512 ? a * a : 0.5 * (a * a + bb * bb);
        }
        for (fft_side_fn fn : {fft_side_C, fft_side_SSE, fft_side_3DN}) {
            // A sum of squares cannot be -1, so a function that leaves out unwritten fails.
            float out = -1;
            fn(work, first, &out);
            EXPECT_NEAR(out, ref, 1e-5 * ref) << first;
        }
    }
}

}  // namespace
}  // namespace vantrel
