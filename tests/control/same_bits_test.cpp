// Every processor variant the default selection can take on an x86-64
// machine gives, bit for bit, what the same operations give done one lane at
// a time in plain IEEE arithmetic (same_bits_reference.cpp). Each operation
// the kernels may use has a single correct result, so the streams are the same
// on every processor that passes; an approximation whose result is up to the
// processor maker fails here, or does not build in the lane-by-lane form.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "bitstream/huffman.h"
#include "cpu/detect.h"
#include "filterbank/filterbank.h"
#include "filterbank/mdct.h"
#include "input/shiftin.h"
#include "model/granule.h"
#include "psy/analysis.h"
#include "psy/fft.h"
#include "psy/psy_tables.h"
#include "quantize/kernels.h"
#include "quantize/noise.h"
#include "same_bits_reference.h"

namespace vantrel {
namespace {

namespace ref = same_bits_reference;

// Values where a table-driven or shortened operation would show: powers of
// two and their neighbours, neighbours of 1, the smallest normal numbers,
// and ordinary values spread over many octaves, each with either sign.
std::vector<float> probing_floats(size_t n, float scale, uint32_t seed) {
    // The fixed seed makes a failing element come back on the next run. The distributions may give
    // other numbers with another standard library, which does no harm, since both forms under test
    // are fed from the same vector or from two made alike.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> octave(-24.0f, 0.0f), unit(-1.0f, 1.0f);
    std::vector<float> v;
    v.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        float x;
        switch (i % 6) {
            case 0:
                // As 6 and 23 have no common factor, the exponents run through 0 to 22 in 138
                // elements: i = 0, 6, 12, 18, 24 gives 1, 2^-6, 2^-12, 2^-18, 2^-1.
                x = std::ldexp(1.0f, -static_cast<int>(i % 23));
                break;
            case 1:
                // The remainder is 1 or 7 here: i = 1 takes the float just above 1, i = 7 the one
                // just below.
                x = std::nextafter(1.0f, i % 12 == 1 ? 2.0f : 0.0f);
                break;
            case 2:
                // One to five times the smallest normal number. The callers' scales are 1 or more,
                // so the scaled value stays normal; a scale below 1 could push it into the
                // subnormals.
                x = std::numeric_limits<float>::min() * static_cast<float>(1 + i % 5);
                break;
            default:
                x = std::exp2(octave(rng)) * (unit(rng) < 0 ? -1.0f : 1.0f);
        }
        v.push_back(x * scale * (i % 2 ? -1.0f : 1.0f));
    }
    return v;
}

// Compares bytes, not values: == would let +0 pass for -0 and would fail on two identical NaNs,
// and calc_pow075 is fed both zeros and a NaN. It reports the first differing element and returns,
// so a broken kernel gives one message for a buffer. The failures end this function alone; the
// calling test goes on.
template <class T>
void expect_same_bits(const std::vector<T>& got, const std::vector<T>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (std::memcmp(&got[i], &want[i], sizeof(T)) != 0) {
            ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", lane by lane "
                          << want[i];
            return;
        }
}

// Each build keeps its own transform tables, so both are filled, once, before the first test. The
// check for SSE is in SetUp because a skip there keeps the test body from running; the AVX2 parts
// are gated inside the tests, so a machine with SSE alone still checks the rest.
class SameBits : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        mdct_init();
        ref::init_tables();
    }
    void SetUp() override {
        if ((cpu_detect() & CPU_SSE) == 0) GTEST_SKIP() << "no SSE here";
    }
};

// The quantizer side of the library. In general the lane-by-lane SSE form gives the wanted result
// and is set against both the SSE and the AVX2 kernel on the processor, which ties the two
// variants to each other as well. q is the quantizer step and also varies the seeds and the
// integer data, so each of the six rounds has other input.
TEST_F(SameBits, QuantizerKernels) {
    const bool avx2 = (cpu_detect() & CPU_AVX2) != 0;
    for (int q : {-60, -20, 0, 7, 40, 100}) {
        // Two granules long because ms_convert_SSE reads both halves; the quantizers and
        // calc_pow075 are checked on the first. A negative 3 + q wraps to a large unsigned seed,
        // which is well defined.
        std::vector<float> lines = probing_floats(2 * kGranuleLines, 8000.0f, 3 + q);
        for (float& x : lines) x = std::fabs(x);
        // Tops of zeros, so the zero-block shortcut is taken too.
        for (int i = 400; i < kGranuleLines; ++i) lines[i] = 0.0f;
        GranuleInfo gi{};
        gi.quantizer_step = q;
        std::vector<int32_t> a(kGranuleLines), b(kGranuleLines);
        EXPECT_EQ(quantize_xrpow_SSE(lines.data(), a.data(), gi),
                  ref::quantize_xrpow_SSE(lines.data(), b.data(), &gi));
        expect_same_bits(a, b, "quantize_xrpow_SSE");
        if (avx2) {
            // b is computed anew by the SSE reference, not by an AVX2 one: the return value and
            // the lines of the wide kernel must both agree with the narrow form.
            EXPECT_EQ(quantize_xrpow_AVX2(lines.data(), a.data(), gi),
                      ref::quantize_xrpow_SSE(lines.data(), b.data(), &gi));
            expect_same_bits(a, b, "quantize_xrpow_AVX2 against the SSE form");
        }

        std::vector<float> p(kGranuleLines), pr(kGranuleLines);
        calc_pow075_SSE(lines.data(), p.data());
        ref::calc_pow075_SSE(lines.data(), pr.data());
        expect_same_bits(p, pr, "calc_pow075_SSE");
        // The AVX2 form lane by lane and on the processor, on signed lines
        // with the values it must clear: zeros of both signs, subnormals,
        // infinities, non-numbers, the largest finite value.
        std::vector<float> raw = probing_floats(kGranuleLines, 8000.0f, 5 + q);
        const float specials[] = {0.0f,
                                  -0.0f,
                                  std::numeric_limits<float>::denorm_min(),
                                  -std::numeric_limits<float>::denorm_min() * 77.0f,
                                  std::numeric_limits<float>::min(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::max(),
                                  -std::numeric_limits<float>::max()};
        // Steps of 13 put the ten values at 5, 18, 31 and so on up to 122. Modulo 8 the first
        // eight fall on 5, 2, 7, 4, 1, 6, 3, 0, so special values reach each lane of an eight-wide
        // register, with ordinary neighbours beside them.
        for (size_t k = 0; k < std::size(specials); ++k) raw[13 * k + 5] = specials[k];
        std::vector<float> s(kGranuleLines), sr(kGranuleLines), sa(kGranuleLines);
        ref::calc_pow075_SSE(raw.data(), s.data());
        // Not gated on avx2: in the reference build the vector instructions are done one lane at a
        // time, so this form runs on any machine that gets here.
        ref::calc_pow075_AVX2(raw.data(), sr.data());
        expect_same_bits(sr, s, "calc_pow075_AVX2 lane by lane against the SSE form");
        if (avx2) {
            calc_pow075_AVX2(raw.data(), sa.data());
            expect_same_bits(sa, s, "calc_pow075_AVX2 against the SSE form");
        }

        std::vector<float> ms(2 * kGranuleLines), msr(2 * kGranuleLines);
        ms_convert_SSE(ms.data(), lines.data());
        ref::ms_convert_SSE(msr.data(), lines.data());
        expect_same_bits(ms, msr, "ms_convert_SSE");

        std::vector<int32_t> quant(2 * kGranuleLines);
        // Adding 600 keeps the sum positive for q = -60, so the values are 0 to 119 and can index
        // a table. As 37 and 120 share no factor, 120 lines in a row hold each value once; q = -60
        // starts 60, 97, 14.
        for (int i = 0; i < 2 * kGranuleLines; ++i) quant[i] = (i * 37 + q + 600) % 120;
        const std::vector<float> signed_lines = probing_floats(2 * kGranuleLines, 3000.0f, 9 + q);
        for (int stride : {1, 3}) {
            float n[2], nr[2];
            calc_pow4P3dual_SSE(quant.data(), signed_lines.data(), 0.7f, 1.3f, stride, 64, n);
            ref::calc_pow4P3dual_SSE(quant.data(), signed_lines.data(), 0.7f, 1.3f, stride, 64, nr);
            // Compared as integers for the same reason as in expect_same_bits: EXPECT_EQ on floats
            // would not tell the two zeros apart.
            EXPECT_EQ(std::bit_cast<uint32_t>(n[0]), std::bit_cast<uint32_t>(nr[0]));
            EXPECT_EQ(std::bit_cast<uint32_t>(n[1]), std::bit_cast<uint32_t>(nr[1]));
            if (avx2) {
                // Indices all below 16 (the table in registers) and mixed,
                // every count of the steps of eight and four and the tail.
                std::vector<int32_t> small(quant);
                for (int32_t& v : small) v %= 16;
                for (const std::vector<int32_t>* qs : {&quant, &small}) {
                    // The counts mix the steps: 7 is 4 + 3, 12 is 8 + 4, 15 is 8 + 4 + 3, 21 is
                    // two eights, a four and one line, and 1 has the tail alone.
                    for (int count : {1, 4, 7, 8, 12, 15, 16, 21, 30, 64, 190}) {
                        if ((count - 1) * stride >= kGranuleLines) continue;
                        calc_pow4P3dual_AVX2(qs->data(), signed_lines.data(), 0.7f, 1.3f, stride,
                                             count, n);
                        ref::calc_pow4P3dual_SSE(qs->data(), signed_lines.data(), 0.7f, 1.3f,
                                                 stride, count, nr);
                        EXPECT_EQ(std::bit_cast<uint32_t>(n[0]), std::bit_cast<uint32_t>(nr[0]))
                            << "calc_pow4P3dual_AVX2, stride " << stride << ", " << count;
                        EXPECT_EQ(std::bit_cast<uint32_t>(n[1]), std::bit_cast<uint32_t>(nr[1]))
                            << "calc_pow4P3dual_AVX2, stride " << stride << ", " << count;
                    }
                }
            }
            for (int count : {1, 6, 17, 64}) {
                // One lane-by-lane result serves for both processor forms. It is taken inside the
                // loop because the sum depends on stride and count.
                const uint32_t want = std::bit_cast<uint32_t>(
                    ref::band_noise(quant.data(), signed_lines.data(), 0.37f, stride, count));
                EXPECT_EQ(std::bit_cast<uint32_t>(
                              band_noise(quant.data(), signed_lines.data(), 0.37f, stride, count)),
                          want)
                    << "band_noise, stride " << stride << ", " << count << " lines";
                if (avx2) {
                    EXPECT_EQ(std::bit_cast<uint32_t>(band_noise_AVX2(
                                  quant.data(), signed_lines.data(), 0.37f, stride, count)),
                              want)
                        << "band_noise_AVX2, stride " << stride << ", " << count << " lines";
                }
            }
        }

        // The long bands together, lane by lane and against each band's
        // line form: the values zero from `quiet` on (the sweep's path
        // without the table), every band or a scattered few, three tops.
        if (avx2) {
            // Brings q into 0 to 89, since % keeps the sign of a negative number: -60 becomes 30
            // and 100 becomes 10. For the six steps this gives band tables 3, 7, 0, 7, 4 and 1.
            const int round = (q % 90 + 90) % 90;
            const BandTable& bt = band_tables[round % 9];
            const int quiet = 96 + 40 * (round % 10);
            std::vector<int32_t> upper(quant.begin(), quant.begin() + kGranuleLines);
            for (int i = quiet; i < kGranuleLines; ++i) upper[i] = 0;
            for (int top : {kGranuleLines, 301, 0}) {
                std::vector<float> lines_below(signed_lines.begin(),
                                               signed_lines.begin() + kGranuleLines);
                std::vector<int32_t> values(upper);
                // top tells the kernels where the silent tail begins, so the spectrum and the
                // values are both cleared from there on. Without this the forms would be handed a
                // false top and could differ rightly. A top of 0 makes the whole input silent.
                for (int i = top; i < kGranuleLines; ++i) {
                    lines_below[i] = 0.0f;
                    values[i] = 0;
                }
                // Each set of bands twice at two steps, the second time with
                // the zero bands of the first kept.
                for (uint32_t which : {(1u << 21) - 1, 0x12A4C1u}) {
                    // Declared outside the loop over f so that the second step finds what the
                    // first one kept, and fresh for each mask and top because the kept bands
                    // belong to that input. Each build has its own, so that neither reads what the
                    // other stored.
                    ZeroBandNoise zero, zero_r;
                    for (float f : {0.37f, 0.61f}) {
                        // The -1 fill shows which entries a form leaves alone: if one writes a
                        // band that the other skips, the comparison fails.
                        std::vector<float> out(22, -1.0f), outr(22, -1.0f), line(22, -1.0f);
                        band_noise_long_AVX2(values.data(), lines_below.data(), f, bt.l, which, top,
                                             out.data(), &zero);
                        ref::band_noise_long_AVX2(values.data(), lines_below.data(), f, bt.l, which,
                                                  top, outr.data(), &zero_r);
                        // The null pointer gives this form nothing kept to draw on. Its agreement
                        // at the second step therefore shows that reusing the zero bands gives
                        // what working them out afresh does.
                        band_noise_long_C(values.data(), lines_below.data(), f, bt.l, which, top,
                                          line.data(), nullptr);
                        expect_same_bits(out, outr, "band_noise_long_AVX2 lane by lane");
                        expect_same_bits(out, line, "band_noise_long_AVX2 against the line form");
                        EXPECT_EQ(zero.valid, zero_r.valid);
                    }
                }
            }
        }

        // Noise ratios of many octaves, the -30 dB floor and the library's range.
        std::vector<double> ratios;
        // q % 40 gives powers of two from -20 to 20, so the rounds shift the same kind of ratios
        // far down and far up. 101 is odd, so a loop in steps of two or more lanes has a remainder
        // to deal with.
        for (float v : probing_floats(101, 1.0f, 5 + q))
            ratios.push_back(std::fabs(double(v)) * std::exp2(double(q % 40)));
        // 10 * log10(0.001) is -30, exactly the floor. 1e301 fits a double but lies far above the
        // largest float, about 3.4e38, so a form that narrowed the ratio before taking the
        // logarithm would show here.
        ratios[7] = 0.001;
        ratios[50] = 1.0e301;
        std::vector<float> db(ratios.size()), dbr(ratios.size());
        distortion_db_all_SSE(ratios.data(), db.data(), int(ratios.size()));
        ref::distortion_db_all_SSE(ratios.data(), dbr.data(), int(ratios.size()));
        expect_same_bits(db, dbr, "distortion_db_all_SSE");
        if (avx2) {
            distortion_db_all_AVX2(ratios.data(), db.data(), int(ratios.size()));
            expect_same_bits(db, dbr, "distortion_db_all_AVX2 against the SSE form");
        }

        EXPECT_EQ(count_nz_xr_MMX(signed_lines.data()), ref::count_nz_xr_MMX(signed_lines.data()));
        // The kernel changes the integers in place, so each form gets its own copy of the same
        // start.
        std::vector<int32_t> s1(quant.begin(), quant.begin() + kGranuleLines), s2 = s1;
        set_l3_enc_sign_MMX(signed_lines.data(), s1.data());
        ref::set_l3_enc_sign_MMX(signed_lines.data(), s2.data());
        expect_same_bits(s1, s2, "set_l3_enc_sign_MMX");
    }
}

// The AVX2 forms are compared with the lane-by-lane SSE form: each of their
// lanes must do what the SSE lane it widens does.
TEST_F(SameBits, FilterbankAndTransform) {
    const bool avx2 = (cpu_detect() & CPU_AVX2) != 0;
    for (int granules : {1, 2}) {
        const std::vector<float> in = probing_floats(4 * kSubbandInputLength, 32768.0f, 11);
        // The 64 spare floats are compared too, so a kernel that alone writes past its 2 * 576 *
        // granules results is caught there.
        std::vector<float> out(2 * 576 * granules + 64, 0.0f), outr = out;
        window_filter_subband_SSE(in.data(), out.data(), granules);
        ref::window_filter_subband_SSE(in.data(), outr.data(), granules);
        expect_same_bits(out, outr, "window_filter_subband_SSE");
        if (avx2) {
            // Cleared so that results left by the SSE run cannot stand in for lines the AVX2 form
            // fails to write.
            std::fill(out.begin(), out.end(), 0.0f);
            window_filter_subband_AVX2(in.data(), out.data(), granules);
            expect_same_bits(out, outr, "window_filter_subband_AVX2 against the SSE form");
        }

        // The sets go from all 0 through mixtures to 2 in all four places; each of the types 0 to
        // 3 occurs, so that paths for unlike neighbours are taken as well as uniform ones.
        const int32_t types[4][2][2] = {
            {{0, 0}, {0, 0}}, {{1, 2}, {3, 0}}, {{2, 2}, {2, 2}}, {{3, 1}, {0, 2}}};
        for (const auto& bt : types) {
            // The transform may change its subband input, so each form works on its own copy and
            // the buffers are compared afterwards along with the spectrum.
            std::vector<float> ss = probing_floats(2 * kSubbandSamplesLength, 1.0f, 13), ssr = ss;
            std::vector<float> xr(2 * 2 * 576, 0.0f), xrr = xr;
            mdct_sub_SSE(ss.data(), xr.data(), 2, bt, granules);
            ref::mdct_sub_SSE(ssr.data(), xrr.data(), 2, bt, granules);
            expect_same_bits(xr, xrr, "mdct_sub_SSE");
            expect_same_bits(ss, ssr, "mdct_sub_SSE's subband buffer");
            if (avx2) {
                // Made again from seed 13 rather than copied from ss, which the SSE call has had
                // its hands on by now; the same seed gives the values that call started from.
                std::vector<float> ss2 = probing_floats(2 * kSubbandSamplesLength, 1.0f, 13);
                std::vector<float> xr2(xr.size(), 0.0f);
                mdct_sub_AVX2(ss2.data(), xr2.data(), 2, bt, granules);
                expect_same_bits(xr2, xrr, "mdct_sub_AVX2 against the SSE form");
                expect_same_bits(ss2, ssr, "mdct_sub_AVX2's subband buffer");
            }
        }
    }
}

// The kernels that bring samples into the filter bank's input, for each pairing of one or two
// channels with one or two granules. Zero-filled outputs are compared over their full length, so
// places a form leaves alone count as well.
TEST_F(SameBits, ShiftIn) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> pcm16(-32768, 32767);
    for (int channels : {1, 2})
        for (int granules : {1, 2}) {
            std::vector<int32_t> hist(2 * kHistoryLength);
            for (int32_t& v : hist) v = pcm16(rng);
            // The random draw may miss the two ends of the 16-bit range, so they are put in by
            // hand.
            hist[0] = -32768;
            hist[1] = 32767;
            std::vector<float> a(2 * kSubbandInputLength, 0.0f), b = a;
            sbd_shiftin_SSE(hist.data(), a.data(), channels, granules);
            ref::sbd_shiftin_SSE(hist.data(), b.data(), channels, granules);
            expect_same_bits(a, b, "sbd_shiftin_SSE");
            // Both outputs are cleared before the next kernel; otherwise values from
            // sbd_shiftin_SSE could hide a line that one fused form leaves out.
            std::fill(a.begin(), a.end(), 0.0f);
            std::fill(b.begin(), b.end(), 0.0f);
            sbd_shiftin_FUSED(hist.data(), a.data(), channels, granules);
            ref::sbd_shiftin_FUSED(hist.data(), b.data(), channels, granules);
            expect_same_bits(a, b, "sbd_shiftin_FUSED");

            // Enough for the largest case: 2 channels of 2 granules of 576 samples are 2304, or 2
            // * 1152. The smaller cases use the front of it.
            std::vector<int16_t> pcm(2 * 1152);
            for (int16_t& v : pcm) v = static_cast<int16_t>(pcm16(rng));
            // The histories start at 5 and 3, not 0, so old samples carried into the result can be
            // told from untouched zeros. What the two calls leave in h1 and h2 is not compared,
            // only the floats and the raw history.
            std::vector<int32_t> h1(2 * kHistoryLength, 5), h2 = h1;
            std::vector<float> f1(2 * kSubbandInputLength, 0.0f), f2 = f1;
            std::vector<int16_t> raw1(2 * kRawHistoryLength, 3), raw2 = raw1;
            frame_shiftin_multi_SSE(h1.data(), pcm.data(), f1.data(), raw1.data(), granules,
                                    channels);
            ref::frame_shiftin_multi_SSE(h2.data(), pcm.data(), f2.data(), raw2.data(), granules,
                                         channels);
            expect_same_bits(f1, f2, "frame_shiftin_multi_SSE");
            expect_same_bits(raw1, raw2, "frame_shiftin_multi_SSE's raw history");
            std::vector<int32_t> m1(2 * kHistoryLength, 0), m2 = m1;
            frame_shiftin_MMX(m1.data(), pcm.data(), 576 * granules, channels);
            ref::frame_shiftin_MMX(m2.data(), pcm.data(), 576 * granules, channels);
            expect_same_bits(m1, m2, "frame_shiftin_MMX");
        }
}

// Transforms, spreading and phase prediction on one set of tables for 44100 Hz. The blocks are
// independent but for the two FFTs, where fft256 goes on from the energies and pairs that fft1k
// left, so their order matters.
TEST_F(SameBits, PsychoacousticKernels) {
    auto tables = std::make_unique<PsyTables>();
    psy_tables_init(*tables, 44100, false);
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> pcm16(-32768, 32767);
    std::vector<int32_t> samples(8192);
    for (int32_t& v : samples) v = pcm16(rng);

    const bool avx2 = (cpu_detect() & CPU_AVX2) != 0;
    for (int n : {64, 256, 1024}) {
        // 32-byte aligned, as the encoder's work areas are.
        alignas(32) float x[2048], xr[2048], x2[2048];
        const std::vector<float> v = probing_floats(2048, 30000.0f, 29 + n);
        // The transform works in place, so each of the three forms gets its own copy. All 2048
        // floats are compared later, not just the first n, which also catches a form that alone
        // writes behind its points.
        std::copy(v.begin(), v.end(), x);
        std::copy(v.begin(), v.end(), xr);
        std::copy(v.begin(), v.end(), x2);
        fht_SSE(x, n);
        ref::fht_SSE(xr, n);
        EXPECT_EQ(std::memcmp(x, xr, sizeof x), 0) << "fht_SSE, " << n << " points";
        if (avx2) {
            fht_AVX2(x2, n);
            EXPECT_EQ(std::memcmp(x2, xr, sizeof x2), 0)
                << "fht_AVX2 against the SSE form, " << n << " points";
        }
    }
    {
        std::vector<float> w(4096, 0.0f), wr = w, e(4096, 0.0f), er = e;
        std::vector<SpecPair> p(4096), pr(4096);
        fft1k_SSE(w.data(), e.data(), p.data(), tables->window_long, samples.data());
        ref::fft1k_SSE(wr.data(), er.data(), pr.data(), tables->window_long, samples.data());
        expect_same_bits(w, wr, "fft1k_SSE work");
        expect_same_bits(e, er, "fft1k_SSE energy");
        // ASSERT, where fht used EXPECT: the pairs are the starting state of the fft256 check
        // below, which would mean little once they differ.
        ASSERT_EQ(std::memcmp(p.data(), pr.data(), p.size() * sizeof(SpecPair)), 0) << "fft1k_SSE";
        if (avx2) {
            std::vector<float> w2(4096, 0.0f), e2(4096, 0.0f);
            std::vector<SpecPair> p2(4096);
            fft1k_AVX2(w2.data(), e2.data(), p2.data(), tables->window_long, samples.data());
            expect_same_bits(w2, wr, "fft1k_AVX2 work against the SSE form");
            expect_same_bits(e2, er, "fft1k_AVX2 energy against the SSE form");
            ASSERT_EQ(std::memcmp(p2.data(), pr.data(), p2.size() * sizeof(SpecPair)), 0)
                << "fft1k_AVX2";
        }

        // Kept before fft256_SSE writes into e and p. The AVX2 form must start from the same
        // state, because the whole buffers are compared, including parts that the short transform
        // does not touch.
        const std::vector<float> e_before = e;
        const std::vector<SpecPair> p_before = p;
        // The work areas alone are cleared; energies and pairs stay, equal in both builds at this
        // point.
        std::fill(w.begin(), w.end(), 0.0f);
        std::fill(wr.begin(), wr.end(), 0.0f);
        fft256_SSE(w.data(), e.data(), p.data(), tables->window_short, samples.data() + 100);
        ref::fft256_SSE(wr.data(), er.data(), pr.data(), tables->window_short,
                        samples.data() + 100);
        expect_same_bits(w, wr, "fft256_SSE work");
        expect_same_bits(e, er, "fft256_SSE energy");
        ASSERT_EQ(std::memcmp(p.data(), pr.data(), p.size() * sizeof(SpecPair)), 0) << "fft256_SSE";
        if (avx2) {
            std::vector<float> w2(4096, 0.0f), e2 = e_before;
            std::vector<SpecPair> p2 = p_before;
            fft256_AVX2(w2.data(), e2.data(), p2.data(), tables->window_short,
                        samples.data() + 100);
            expect_same_bits(w2, wr, "fft256_AVX2 work against the SSE form");
            expect_same_bits(e2, er, "fft256_AVX2 energy against the SSE form");
            ASSERT_EQ(std::memcmp(p2.data(), pr.data(), p2.size() * sizeof(SpecPair)), 0)
                << "fft256_AVX2";
        }
    }
    {
        const std::vector<float> work = probing_floats(2048, 20000.0f, 31);
        // Odd starts such as 1 and 7 are not on a four-float boundary of the work area, so loads
        // from such addresses are tried too.
        for (int first : {0, 1, 7, 200}) {
            float s[4] = {}, sr[4] = {};
            fft_side_SSE(work.data(), first, s);
            ref::fft_side_SSE(work.data(), first, sr);
            EXPECT_EQ(std::memcmp(s, sr, sizeof s), 0) << "fft_side_SSE from " << first;
        }
    }
    {
        std::vector<float> in = probing_floats(4096, 1e6f, 37);
        // The spreading works on energies, which are not negative.
        for (float& v : in) v = std::fabs(v);
        std::vector<float> out(4096, 0.0f), outr = out;
        sprdngf_SSE(out.data(), in.data(), *tables);
        ref::sprdngf_SSE(outr.data(), in.data(), tables.get());
        expect_same_bits(out, outr, "sprdngf_SSE");
        if (avx2) {
            // The eight-lane form writes the unused row 63 as zeros, as the
            // analysis's own output has it.
            std::vector<float> out2(4096, 0.0f), c_form = out2;
            sprdngf_AVX2(out2.data(), in.data(), *tables);
            sprdngf_C(c_form.data(), in.data(), *tables);
            expect_same_bits(out2, outr, "sprdngf_AVX2 against the SSE form");
            expect_same_bits(c_form, outr, "sprdngf_C against the SSE form");
        }
    }
    {
        std::vector<SpecPair> pairs(3 * 256);
        std::vector<float> energy(3 * 256);
        const std::vector<float> v = probing_floats(2 * pairs.size(), 5000.0f, 41);
        for (size_t i = 0; i < pairs.size(); ++i) {
            pairs[i] = {v[2 * i], v[2 * i + 1]};
            // The energy is built from its own pair, as re² + im², so the two inputs agree with
            // each other the way a transform's results would.
            energy[i] = v[2 * i] * v[2 * i] + v[2 * i + 1] * v[2 * i + 1];
        }
        // Silent lines in the older windows, the newest, and all three (the
        // guarded paths: no magnitude to predict from, nothing to divide by).
        for (int at : {5, 129 + 9, 258 + 13, 258 + 5, 17, 129 + 17, 258 + 17, 50, 258 + 56}) {
            pairs[size_t(at)] = {0.0f, 0.0f};
            energy[size_t(at)] = 0.0f;
        }
        std::vector<float> cw(1024, 0.0f), cwr = cw;
        calc_phase_SSE(pairs.data(), energy.data(), cw.data());
        ref::calc_phase_SSE(pairs.data(), energy.data(), cwr.data());
        expect_same_bits(cw, cwr, "calc_phase_SSE");
        if (avx2) {
            std::vector<float> cw2(1024, 0.0f);
            calc_phase_AVX2(pairs.data(), energy.data(), cw2.data());
            // Past line 229 neither form writes anything.
            expect_same_bits(cw2, cwr, "calc_phase_AVX2 against the SSE form");
        }
    }
}

// The older bit counters on the processor against their lane-by-lane form, with magnitudes up to
// 1, 15 and 40, so that small values and ones above 15 both come up.
TEST_F(SameBits, BitCounting) {
    std::mt19937 rng(43);
    for (int big : {1, 15, 40}) {
        std::uniform_int_distribution<int> mag(0, big);
        std::vector<int32_t> v(kGranuleLines);
        for (int32_t& x : v) x = mag(rng);
        for (int table : {1, 5, 13, 15, 16, 24})
            EXPECT_EQ(count_bit_MMX(v.data(), 0, 288, table),
                      ref::count_bit_MMX(v.data(), 0, 288, table))
                << "table " << table;
        // Turns the lines from 300 on into ones and zeros, with a one at 306, 315 and so on, after
        // count_bit has used the larger values below 288. This gives calc_runlen_count1 a long
        // tail of small values to find.
        for (int i = 300; i < kGranuleLines; ++i) v[i] = i % 9 == 0 ? 1 : 0;
        GranuleInfo a{}, b{};
        // Both records start empty and are compared whole afterwards, so a field written by one
        // form alone is found as well as a wrong count.
        EXPECT_EQ(calc_runlen_count1_CMOV(v.data(), a), ref::calc_runlen_count1_CMOV(v.data(), &b));
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "calc_runlen_count1_CMOV's side info";
    }
}

// The AVX2 table choice and count1 counter done lane by lane give the
// portable form's counts and choices, so the register lookups are checked
// on any processor; where AVX2 runs, the processor's results are the lane
// by lane ones too. Regions of every size class, lengths across the 32-pair
// steps, values past every limit of the tables.
TEST_F(SameBits, BitCountingAvx2) {
    const bool avx2 = (cpu_detect() & CPU_AVX2) != 0;
    std::mt19937 rng(61);
    // Holds the portable kernels, so the wanted results rest on no vector code.
    // new_choose_table_NONE and count_long_bits_C are handed this table.
    KernelTable portable{};
    portable.count_bit = count_bit_NONE;
    portable.new_choose_table = new_choose_table_NONE;
    portable.calc_runlen_count1 = calc_runlen_count1_NONE;
    portable.max_value = max_value;
    const int peaks[] = {0, 1, 2, 3, 5, 7, 8, 15, 16, 31, 300, 8206, 8207, 70000};
    // 14 peaks and 9 band tables share no factor, so each pairing comes up within 126 rounds and
    // over twenty times in 3000. The data is taken from mt19937 directly, whose sequence the
    // standard fixes, so the round number in a message is enough to find the same input again.
    for (int round = 0; round < 3000; ++round) {
        const int peak = peaks[round % 14];
        std::vector<int32_t> v(kGranuleLines, 0);
        const int top = static_cast<int>(rng() % (kGranuleLines + 1));
        for (int i = 0; i < top; ++i)
            v[i] =
                rng() % 3 == 0 ? static_cast<int>(rng() % (peak + 1)) : static_cast<int>(rng() % 2);
        // Makes sure the peak occurs, since the random lines may miss it. With top at 0 there is
        // no line to set, and rng() % top would divide by zero.
        if (top > 0) v[rng() % top] = peak;
        const int start = 2 * static_cast<int>(rng() % 288);
        // start is even, 0 to 574, and the length is a whole number of pairs that ends at 576 at
        // most: for start = 574 the remainder is taken by 2, which leaves none or one pair. Empty
        // regions therefore occur and must agree too.
        const int end = start + 2 * static_cast<int>(rng() % (289 - start / 2));
        // Starting at 3 rather than 0 shows up a form that sets the count where the portable one
        // adds to it, or the other way round.
        int want_bits = 3, ref_bits = 3;
        const int want = new_choose_table_NONE(v.data(), start, end, &want_bits, portable);
        ASSERT_EQ(ref::new_choose_table_AVX2(v.data(), start, end, &ref_bits), want)
            << "lane by lane, round " << round;
        ASSERT_EQ(ref_bits, want_bits) << "lane by lane, round " << round;
        if (avx2) {
            int bits = 3;
            ASSERT_EQ(new_choose_table_AVX2(v.data(), start, end, &bits, portable), want)
                << "round " << round;
            ASSERT_EQ(bits, want_bits) << "round " << round;
        }
        GranuleInfo a{}, b{}, c{};
        const int runlen = calc_runlen_count1_NONE(v.data(), a);
        ASSERT_EQ(ref::calc_runlen_count1_AVX2(v.data(), &b), runlen) << "round " << round;
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "lane-by-lane side info, round " << round;
        if (avx2) {
            ASSERT_EQ(calc_runlen_count1_AVX2(v.data(), c), runlen) << "round " << round;
            ASSERT_EQ(std::memcmp(&a, &c, sizeof a), 0) << "side info, round " << round;
        }
        // The whole long-block count in one body, against the portable
        // composition, within limits that cut it at every stage.
        const BandTable& bands = band_tables[round % 9];
        GranuleInfo whole{};
        // With the limit at INT32_MAX nothing is cut short, so all is the full count and whole the
        // full side info that the limited calls are held to.
        const int all = count_long_bits_C(v.data(), whole, bands, portable, INT32_MAX, top);
        // all itself must still pass, as a count equal to the limit is not over it; all - 1 is
        // missed by one bit, and all / 3 is usually passed early on.
        for (int limit : {INT32_MAX, all, all - 1, all / 3}) {
            GranuleInfo d{}, e{};
            const int lane = ref::count_long_bits_AVX2(v.data(), &d, &bands, limit, top);
            // Without AVX2 the lane-by-lane count stands in, so the loop below merely checks it
            // twice.
            const int here =
                avx2 ? count_long_bits_AVX2(v.data(), e, bands, portable, limit, top) : lane;
            for (int got : {lane, here}) {
                if (all <= limit) {
                    ASSERT_EQ(got, all) << "round " << round << " limit " << limit;
                } else {
                    // A count given up early need not be the true one. The caller can rely on its
                    // being above the limit and on nothing more, so the forms may stop at
                    // different places.
                    ASSERT_GT(got, limit) << "round " << round << " limit " << limit;
                }
            }
            // The side info is compared when the count was finished; after a cut the records may
            // be half filled. e is written on the AVX2 path alone, hence the inner check.
            if (all <= limit) {
                ASSERT_EQ(std::memcmp(&d, &whole, sizeof d), 0) << "lane by lane, round " << round;
                if (avx2) {
                    ASSERT_EQ(std::memcmp(&e, &whole, sizeof e), 0) << "round " << round;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vantrel
