// Psychoacoustic analysis: block switching, masking ratios, perceptual
// entropy and mid/side figures on small synthetic signals.
#include "psy/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "psy/fft.h"
#include "support/portable_kernels.h"

namespace vantrel {
namespace {

using Signal = std::vector<int32_t>;

Signal silence(int n) {
    return Signal(n, 0);
}

// The phase starts at zero and samples are rounded to the nearest integer, so amp must fit the
// sample range by itself; nothing clips here.
Signal tone(int n, int rate, double freq, double amp) {
    Signal s(n);
    for (int i = 0; i < n; ++i)
        s[i] = int32_t(std::lround(amp * std::sin(2 * M_PI * freq * i / rate)));
    return s;
}

// The seed makes a signal repeatable, and two different seeds give channels that are unrelated to
// each other.
Signal noise(int n, double amp, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-amp, amp);
    Signal s(n);
    for (int32_t& v : s) v = int32_t(std::lround(d(rng)));
    return s;
}

// Adds loud 64-sample bursts of noise at the given sample positions.
Signal with_clicks(Signal s, const std::vector<int>& at, uint32_t seed = 9) {
    // One generator runs through all the bursts, so no two clicks share their samples. A burst
    // overwrites the signal below it, and one that would run past the end is cut off there.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-20000, 20000);
    for (int p : at)
        for (int i = p; i < p + 64 && i < int(s.size()); ++i) s[i] = d(rng);
    return s;
}

// Entry g of each vector comes from the g-th call of one run. With a mono configuration the
// vectors of the second channel stay empty.
struct Outputs {
    std::vector<int32_t> type[2];
    std::vector<float> pe[2];
    std::vector<float> ms;
    std::vector<PsyRatio> ratio[2];
};

// Owns the analysis state, which carries over from one run to the next: a second run continues the
// stream. Signals that are to be compared from a fresh start therefore need an Analyzer each. The
// kernel table is a plain member, so a test can replace it before its first run.
struct Analyzer {
    explicit Analyzer(int rate, bool ms_forced = false) {
        st = std::make_unique<PsyState>();
        t = std::make_unique<PsyTables>();
        psy_init(*st, *t, rate, ms_forced);
        kt = test::portable_kernels();
    }
    // Feeds the signals granule by granule, 576 samples at a time. The length of l sets the count,
    // so r must be at least as long, even for mono; a remainder shorter than a granule is dropped.
    Outputs run(const Signal& l, const Signal& r, PsyConfig cfg, int check_ms) {
        Outputs out;
        const size_t granules = l.size() / 576;
        for (size_t g = 0; g < granules; ++g) {
            const int32_t* s[2] = {l.data() + 576 * g, r.data() + 576 * g};
            PsyRatio ratio[2] = {};
            // The -1 marks make an output the call never wrote visible, since the tests expect
            // zero or more.
            float pe[2] = {-1, -1}, ms = -1;
            int32_t bt[2] = {-1, -1};
            psy_analyze(*st, *t, kt, cfg, s, check_ms, &ms, ratio, pe, bt);
            for (int c = 0; c < cfg.channels; ++c) {
                out.type[c].push_back(bt[c]);
                out.pe[c].push_back(pe[c]);
                out.ratio[c].push_back(ratio[c]);
            }
            out.ms.push_back(ms);
        }
        return out;
    }
    std::unique_ptr<PsyState> st;
    std::unique_ptr<PsyTables> t;
    KernelTable kt;
};

constexpr PsyConfig kStereo{2, 0, 0};
constexpr PsyConfig kJoint{2, 1, 0};
constexpr PsyConfig kMono{1, 3, 0};

// The window sequences a decoder can overlap.
void expect_valid_sequence(const std::vector<int32_t>& t) {
    // Looks at neighbouring pairs, so the first type is not judged. NORM to SHORT fails for want
    // of a START between them, and SHORT to NORM for want of a STOP.
    for (size_t g = 1; g < t.size(); ++g) {
        const int32_t a = t[g - 1], b = t[g];
        const bool ok = (a == NORM && (b == NORM || b == START)) || (a == START && b == SHORT) ||
                        (a == SHORT && (b == SHORT || b == STOP)) ||
                        (a == STOP && (b == NORM || b == START));
        EXPECT_TRUE(ok) << "granule " << g << ": " << a << " -> " << b;
    }
}

// Occurrences of v from granule `from` on (the start of any sound out of
// the silent start state is itself an attack).
int count(const std::vector<int32_t>& t, int32_t v, size_t from = 0) {
    int n = 0;
    for (size_t g = from; g < t.size(); ++g) n += t[g] == v;
    return n;
}

// Granules left out of the counts so that the attack at the onset of the signal has passed: of 40
// granules, 35 are counted.
constexpr size_t kSettled = 5;

const int kRatesUnderTest[] = {48000, 44100, 32000, 24000, 22050, 16000};

class EveryRate : public ::testing::TestWithParam<int> {};

TEST_P(EveryRate, SilenceStaysLongWithZeroEntropy) {
    Analyzer a(GetParam());
    const Signal z = silence(576 * 12);
    const Outputs r = a.run(z, z, kStereo, 0);
    for (int c = 0; c < 2; ++c)
        for (size_t g = 0; g < r.type[c].size(); ++g) {
            EXPECT_EQ(r.type[c][g], NORM);
            EXPECT_EQ(r.pe[c][g], 0.0f);
        }
    // Only the floored lowest lines carry energy.
    const PsyRatio& q = r.ratio[0].back();
    EXPECT_GT(q.l[0], 0.0f);
    EXPECT_EQ(q.l[20], 0.0f);
}

// The bursts reach 20000 over a background of 20, so nothing but the clicks should count as an
// attack once the start has settled.
TEST_P(EveryRate, ClicksSwitchToShortBlocksAroundEachAttack) {
    const int rate = GetParam();
    Analyzer a(rate);
    const std::vector<int> clicks = {576 * 10 + 100, 576 * 22 + 300};
    const Signal s = with_clicks(noise(576 * 32, 20, 1), clicks);
    const Outputs r = a.run(s, s, kMono, 0);
    expect_valid_sequence(r.type[0]);
    EXPECT_EQ(count(r.type[0], START, kSettled), 2) << rate;
    EXPECT_EQ(count(r.type[0], STOP, kSettled), 2) << rate;
    // Each attack's granules are short, and the rest stay long.
    for (int click : clicks) {
        const int g = click / 576;
        bool short_near = false;
        // Types come out by call and not exactly at the click's own granule, so a span is
        // searched: for the click in granule 10, entries 9 to 12.
        for (int k = g - 1; k <= g + 2; ++k) short_near |= r.type[0][k] == SHORT;
        EXPECT_TRUE(short_near) << rate << " click at granule " << g;
    }
    // 27 of the 32 granules are counted. Two START and two STOP leave 23, so at most five may be
    // short for both attacks together.
    EXPECT_GE(count(r.type[0], NORM, kSettled), 18);
}

INSTANTIATE_TEST_SUITE_P(Rates, EveryRate, ::testing::ValuesIn(kRatesUnderTest));

TEST(PsyAnalysis, FirstCallReturnsStartValues) {
    Analyzer a(44100);
    const Signal n = noise(576, 8000, 3);
    const Outputs r = a.run(n, n, kJoint, 1);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(r.pe[c][0], 0.0f);
        // Sound out of the silent start is an attack: NORM becomes START.
        EXPECT_EQ(r.type[c][0], START);
        for (float v : r.ratio[c][0].l) EXPECT_EQ(v, 0.0f);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(r.ratio[c][0].s[i][0], 0.0f);
    }
    EXPECT_EQ(r.ms[0], 0.0f);
    // The first granule's own results come with the next call.
    const Outputs r2 = a.run(n, n, kJoint, 1);
    // This is the second call on the same state, although it is entry 0 of its own run.
    EXPECT_GT(r2.pe[0][0], 0.0f);
    EXPECT_GT(r2.ratio[0][0].s[5][0], 0.0f);
    // Completes the switch that the first call announced with START.
    EXPECT_EQ(r2.type[0][0], SHORT);
}

TEST(PsyAnalysis, SteadyToneStaysLong) {
    Analyzer a(44100);
    const Signal s = tone(576 * 40, 44100, 1000.0, 12000.0);
    const Outputs r = a.run(s, s, kStereo, 0);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(count(r.type[c], NORM, kSettled), 40 - int(kSettled)) << c;
        EXPECT_GT(r.pe[c].back(), 0.0f);
    }
}

// The click is in the right channel alone. Joint stereo must give both channels the same type in
// each granule, while plain stereo must leave the left one long throughout its 19 counted
// granules.
TEST(PsyAnalysis, AttackInOneChannelSwitchesBothOnlyInJointStereo) {
    const Signal left = noise(576 * 24, 20, 4);
    const Signal right = with_clicks(noise(576 * 24, 20, 5), {576 * 12 + 200});
    Analyzer joint(44100), stereo(44100);
    const Outputs j = joint.run(left, right, kJoint, 1);
    const Outputs s = stereo.run(left, right, kStereo, 0);
    EXPECT_GT(count(j.type[1], SHORT), 0);
    EXPECT_EQ(j.type[0], j.type[1]);
    EXPECT_GT(count(s.type[1], SHORT), 0);
    EXPECT_EQ(count(s.type[0], NORM, kSettled), 24 - int(kSettled));
    expect_valid_sequence(j.type[0]);
    expect_valid_sequence(s.type[1]);
}

TEST(PsyAnalysis, IdenticalChannelsGiveZeroMidSideFigure) {
    Analyzer a(44100);
    const Signal n = with_clicks(noise(576 * 16, 6000, 6), {576 * 8});
    const Outputs r = a.run(n, n, kJoint, 1);
    // Starts at 1 because the first call returns start values. The zero is exact and has to hold
    // across the click as well.
    for (size_t g = 1; g < r.ms.size(); ++g) EXPECT_EQ(r.ms[g], 0.0f) << g;
}

TEST(PsyAnalysis, UnrelatedChannelsGiveAPositiveMidSideFigure) {
    Analyzer a(44100);
    const Outputs r = a.run(tone(576 * 8, 44100, 440, 9000), noise(576 * 8, 9000, 7), kJoint, 1);
    for (size_t g = 1; g < r.ms.size(); ++g) {
        EXPECT_GT(r.ms[g], 0.0f) << g;
        // The figure is bounded by 2.1; the small addition allows for float rounding.
        EXPECT_LE(r.ms[g], 2.1f + 1e-5f) << g;
    }
}

TEST(PsyAnalysis, ForcedMidSideWithSilentSideGivesFloorFigure) {
    Analyzer a(44100, true);
    const PsyConfig cfg{2, 1, 1};
    // The two inputs are taken as mid and side here, so the zeros are the side signal. With
    // check_ms at 0 the figure must still be written, or the -1 from run would show.
    const Outputs r = a.run(noise(576 * 8, 8000, 8), silence(576 * 8), cfg, 0);
    for (size_t g = 1; g < r.ms.size(); ++g) EXPECT_FLOAT_EQ(r.ms[g], 0.01f) << g;
    // The silent side has no energy in the upper bands (ratio 0 on its own);
    // the mid/side bounds lift it towards the mid ratio.
    const PsyRatio& mid = r.ratio[0].back();
    const PsyRatio& side = r.ratio[1].back();
    // Each ratio must reach the smaller of the other channel's ratio and the band's bound. With a
    // mid ratio of 0.5 and a bound of 0.02, for example, the side needs at least 0.02.
    for (int i = 0; i < 21; ++i) {
        EXPECT_GE(side.l[i], std::fmin(mid.l[i], a.t->ms_bound_long[i])) << i;
        EXPECT_GE(mid.l[i], std::fmin(side.l[i], a.t->ms_bound_long[i])) << i;
    }
    // Without the lift this would be exactly 0, as in the silence test.
    EXPECT_GT(side.l[20], 0.0f);
    for (int i = 0; i < 12; ++i)
        EXPECT_GE(side.s[i][2], std::fmin(mid.s[i][2], a.t->ms_bound_short[i])) << i;
}

TEST(PsyAnalysis, ToneIsMaskedLessThanNoiseOfTheSameBand) {
    // Band 11 at 44.1 kHz spans about 2.37 to 2.83 kHz. The tone sits on
    // short line 16, where the prediction across the short blocks holds.
    const double f0 = 16 * 44100.0 / 256;
    // f0 is 2756.25 Hz, which lies inside the band. Each signal gets its own state so that neither
    // masks the other.
    Analyzer at(44100), an(44100);
    const Signal t = tone(576 * 8, 44100, f0, 8000.0);
    // Band-limited noise: random-phase partials inside the band.
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> ph(0, 2 * M_PI);
    std::vector<double> acc(576 * 8, 0.0);
    // Gives 36 partials, from 2420 to 2794.5 Hz. Even if all peaked together they would reach
    // 25200, still within 16 bits. Their spacing is about a quarter of a 1024-point line (43 Hz),
    // so they do not stand apart as single tones.
    for (double f = 2420; f < 2800; f += 10.7) {
        const double p = ph(rng);
        for (size_t i = 0; i < acc.size(); ++i)
            acc[i] += 700 * std::sin(2 * M_PI * f * i / 44100 + p);
    }
    Signal n(acc.size());
    for (size_t i = 0; i < n.size(); ++i) n[i] = int32_t(std::lround(acc[i]));
    const float rt = at.run(t, t, kMono, 0).ratio[0].back().l[11];
    const float rn = an.run(n, n, kMono, 0).ratio[0].back().l[11];
    // A ratio of zero would pass the next comparison without showing anything.
    EXPECT_GT(rt, 0.0f);
    EXPECT_LT(rt * 10.0f, rn);
}

// The tone's energy must pull the ratio of band 0 down more than a thousandfold against silence.
// If lines near 21 kHz were left out, both runs would give about the same value. The comparison
// also needs the silent ratio to be above zero, which the floored lowest lines provide.
TEST(PsyAnalysis, TopLinesAt44kCountIntoTheLowestBand) {
    Analyzer hi(44100), quiet(44100);
    const Signal t = tone(576 * 6, 44100, 21000.0, 10000.0);
    const float with_tone = hi.run(t, t, kMono, 0).ratio[0].back().l[0];
    const float without =
        quiet.run(silence(576 * 6), silence(576 * 6), kMono, 0).ratio[0].back().l[0];
    EXPECT_LT(with_tone, 1e-3f * without);
}

struct KernelSet {
    const char* name;
    KernelTable kt;
};

TEST(PsyAnalysis, KernelVariantsAgreeWithPortableForms) {
    // Both sets start as full portable tables, so a member not replaced below, such as calc_pe in
    // the SSE set, keeps its portable form.
    KernelTable sse = test::portable_kernels(), amd = test::portable_kernels();
    sse.fht = fht_SSE;
    sse.fft1k = fft1k_SSE;
    sse.fft256 = fft256_SSE;
    sse.sprdngf = sprdngf_SSE;
    sse.calc_phase = calc_phase_SSE;
    amd.fht = fht_3DN;
    amd.fft1k = fft1k_3DN;
    amd.fft256 = fft256_3DN;
    amd.sprdngf = sprdngf_3DN;
    amd.calc_phase = calc_phase_3DN;
    amd.calc_pe = calc_pe_3DN;
    KernelTable c_forms = test::portable_kernels();
    c_forms.sprdngf = sprdngf_C;
    // The click brings block switching into the comparison, beside a steady tone and plain noise.
    const Signal l = with_clicks(tone(576 * 20, 44100, 700, 6000), {576 * 9 + 50});
    const Signal r = noise(576 * 20, 3000, 12);
    Analyzer ref(44100);
    const Outputs base = ref.run(l, r, kStereo, 1);
    for (const KernelSet& ks :
         {KernelSet{"SSE", sse}, KernelSet{"3DN", amd}, KernelSet{"C", c_forms}}) {
        Analyzer a(44100);
        a.kt = ks.kt;
        const Outputs v = a.run(l, r, kStereo, 1);
        for (int c = 0; c < 2; ++c) {
            // Types are decisions and must match exactly; the figures below may differ by
            // rounding.
            EXPECT_EQ(v.type[c], base.type[c]) << ks.name;
            for (size_t g = 0; g < base.pe[c].size(); ++g) {
                // An entropy of 1000 may be off by 2.01. The fixed part is needed where the base
                // is 0, as on the first call, since the relative part vanishes there.
                EXPECT_NEAR(v.pe[c][g], base.pe[c][g], 2e-3f * base.pe[c][g] + 1e-2f)
                    << ks.name << g;
                for (int i = 0; i < 21; ++i)
                    EXPECT_NEAR(v.ratio[c][g].l[i], base.ratio[c][g].l[i],
                                2e-3f * base.ratio[c][g].l[i] + 1e-7f)
                        << ks.name << " g=" << g << " band " << i;
            }
        }
    }
}

TEST(PsyKernels, CalcPeFormsAgree) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> d(0.0f, 1e7f);
    float thr[63], eb[126];
    int32_t lines[63];
    for (int b = 0; b < 63; ++b) {
        thr[b] = d(rng);
        eb[2 * b] = d(rng);
        // Energies sit at every second float. Reading the wrong member would give a band with
        // energy below its threshold and lose its share of the sum.
        eb[2 * b + 1] = -1.0f;  // the second member is not read
        lines[b] = 1 + b % 9;
    }
    // The reference is summed in double: a band counts when its energy exceeds its threshold, with
    // its line count times the log of the ratio. Three lines with energy 99 and threshold 9 add 3
    // ln 10, about 6.91.
    double ref = 0;
    for (int b = 0; b < 63; ++b)
        if (thr[b] < eb[2 * b])
            ref += lines[b] * std::log((double(eb[2 * b]) + 1) / (double(thr[b]) + 1));
    float c = 0, a = 0;
    calc_pe_C(&c, 63, thr, eb, lines);
    calc_pe_3DN(&a, 63, thr, eb, lines);
    EXPECT_NEAR(c, ref, 1e-5 * ref);
    // This form is allowed ten times the relative error of the C form.
    EXPECT_NEAR(a, ref, 1e-4 * ref);
}

TEST(PsyKernels, CalcPhaseFormsAgreeAndFillTheTop) {
    std::mt19937 rng(14);
    std::uniform_real_distribution<float> d(-3000.0f, 3000.0f);
    SpecPair pairs[3][129];
    float energy[3][129];
    for (int w = 0; w < 3; ++w)
        for (int k = 0; k < 129; ++k) {
            pairs[w][k] = {d(rng), d(rng)};
            energy[w][k] = 0.5f * (pairs[w][k].a * pairs[w][k].a + pairs[w][k].b * pairs[w][k].b);
        }
    pairs[0][7] = {0, 0};  // a zero magnitude takes the guarded path
    // Cleared together with the pair, since the energy must stay half the sum of the squares.
    energy[0][7] = 0;
    // Aligned to 16 bytes for the vector forms, with room past index 512, the last one compared.
    alignas(16) float ref[524], var[524];
    calc_phase_C(&pairs[0][0], &energy[0][0], ref);
    for (calc_phase_fn fn : {calc_phase_SSE, calc_phase_3DN}) {
        // Refilled before each form, so an entry it leaves unwritten fails instead of passing on
        // the previous form's result.
        for (float& v : var) v = -1;
        fn(&pairs[0][0], &energy[0][0], var);
        for (int j = 6; j < 513; ++j) ASSERT_NEAR(var[j], ref[j], 1e-4f * (1 + ref[j])) << j;
    }
    for (int j = 206; j < 513; ++j) EXPECT_EQ(ref[j], 0.4f);
    // Each short line covers four long lines.
    EXPECT_EQ(ref[6], ref[9]);
    // A NaN would fail this comparison too.
    EXPECT_GE(ref[30], 0.0f);
}

}  // namespace
}  // namespace vantrel
