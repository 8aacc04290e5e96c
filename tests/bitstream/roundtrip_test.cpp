// Streams built from hand-made spectra, decoded by libmpg123: the decoder's
// view of our Huffman tables, band tables, side information and reservoir.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>

#include "bitstream/huffman_tables.h"
#include "bitstream/stream_harness.h"
#include "support/decoder.h"
#include "support/frame_walker.h"

namespace vantrel::test {
namespace {

struct Format {
    int version, sfreq, channels, bitrate_index;
    std::string name() const {
        return std::to_string(rate_of(version, sfreq)) + (channels == 1 ? " mono" : " stereo") +
               " @" + std::to_string(kbps_of(version, bitrate_index));
    }
};

// Every rate in both channel layouts at a comfortable bitrate.
const Format kFormats[] = {
    {1, 0, 1, 9},  {1, 0, 2, 14}, {1, 1, 1, 9},  {1, 1, 2, 14}, {1, 2, 1, 9},  {1, 2, 2, 14},
    {0, 0, 1, 10}, {0, 0, 2, 14}, {0, 1, 1, 10}, {0, 1, 2, 14}, {0, 2, 1, 10}, {0, 2, 2, 14},
};

DecodeResult decode_checked(const std::vector<uint8_t>& bytes, int frames, const Format& f) {
    const WalkResult walk = walk_frames(bytes);
    EXPECT_TRUE(walk.ok) << f.name() << ": " << walk.error;
    EXPECT_EQ(walk.audio_frames(), static_cast<size_t>(frames)) << f.name();
    EXPECT_EQ(walk.trailing_bytes, 0u) << f.name();
    DecodeResult r = decode_mp3_bytes(bytes);
    EXPECT_TRUE(r.ok) << f.name() << ": " << r.diagnostics;
    EXPECT_EQ(r.rate, rate_of(f.version, f.sfreq)) << f.name();
    EXPECT_EQ(r.channels, f.channels) << f.name();
    EXPECT_EQ(r.frames, static_cast<size_t>(frames)) << f.name();
    EXPECT_EQ(r.samples_per_channel(), static_cast<size_t>(frames) * (f.version == 1 ? 1152 : 576))
        << f.name();
    return r;
}

std::vector<uint8_t> build(const Format& f, const std::vector<FrameSpec>& frames) {
    StreamHarness h(f.version, f.sfreq, f.channels, f.bitrate_index);
    for (const auto& fr : frames) {
        if (!h.add(fr)) break;
    }
    return h.finish();
}

// Energy of x[from, from + n) at frequency f, in units of rate / 1152 (the
// line spacing of a 576-line granule), Hann-windowed.
double energy_at(const std::vector<int16_t>& x, size_t from, size_t n, double f) {
    const double pi = std::acos(-1.0);
    const std::complex<double> step = std::polar(1.0, 2 * pi * f / 1152.0);
    const std::complex<double> wstep = std::polar(1.0, 2 * pi / (n - 1));
    std::complex<double> phasor = 1, wphasor = 1, acc = 0;
    for (size_t i = 0; i < n; ++i) {
        acc += (0.5 - 0.5 * wphasor.real()) * x[from + i] * phasor;
        phasor *= step;
        wphasor *= wstep;
    }
    return std::norm(acc);
}

// Frequency with the most energy, to a quarter of a line spacing.
double dominant_frequency(const std::vector<int16_t>& x, size_t from, size_t n) {
    double best_f = 0, best_e = -1;
    for (int j = 0; j <= 576; ++j) {
        const double e = energy_at(x, from, n, j);
        if (e > best_e) best_e = e, best_f = j;
    }
    const double coarse = best_f;
    for (double f = coarse - 1; f <= coarse + 1; f += 0.25) {
        const double e = energy_at(x, from, n, f);
        if (e > best_e) best_e = e, best_f = f;
    }
    return best_f;
}

int peak_abs(const std::vector<int16_t>& x) {
    int m = 0;
    for (int16_t s : x) m = std::max(m, std::abs(static_cast<int>(s)));
    return m;
}

// Line k is centred on (k + 0.5) line spacings. Held at one value in every
// granule its overlapping blocks sound at the even neighbour k or k + 1;
// with the sign alternating from granule to granule, at the odd one. The two
// patterns together tell every line from its neighbours.
TEST(RoundTrip, SingleLineIsASinusoidOfItsFrequency) {
    const Format formats[] = {{1, 0, 1, 9}, {1, 1, 2, 14}, {0, 1, 1, 10}, {0, 2, 2, 14}};
    const int lines[] = {27, 190, 333, 500};
    for (const Format& f : formats) {
        for (int line : lines) {
            for (int alternate = 0; alternate < 2; ++alternate) {
                std::vector<FrameSpec> frames(12);
                int granule = 0;
                for (auto& fr : frames) {
                    for (int gr = 0; gr < (f.version == 1 ? 2 : 1); ++gr, ++granule) {
                        for (auto& g : fr.gr[gr]) {
                            g.q[line] = alternate && (granule & 1) ? -3 : 3;
                            g.global_gain = 170;
                        }
                    }
                }
                const DecodeResult r = decode_checked(build(f, frames), 12, f);
                const double expected = line + ((line + alternate) & 1);
                for (int c = 0; c < f.channels; ++c) {
                    const auto x = r.channel(c);
                    ASSERT_GE(x.size(), 6100u);
                    EXPECT_GT(peak_abs(x), 50) << f.name();
                    EXPECT_DOUBLE_EQ(dominant_frequency(x, 2000, 4096), expected)
                        << f.name() << " line " << line << " alternate " << alternate << " channel "
                        << c;
                }
            }
        }
    }
}

TEST(RoundTrip, SilenceDecodesToExactZeros) {
    for (const Format& f : kFormats) {
        std::vector<FrameSpec> frames(6);
        // Short, start and stop granules cost nothing either.
        frames[2].gr[0][0].block_type = 1;
        frames[3].gr[0][0].block_type = 2;
        frames[4].gr[0][0].block_type = 3;
        const auto bytes = build(f, frames);
        const DecodeResult r = decode_checked(bytes, 6, f);
        EXPECT_TRUE(std::all_of(r.pcm.begin(), r.pcm.end(), [](int16_t s) { return s == 0; }))
            << f.name();
    }
}

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

// The decoder wrapper must see faults, or every "no warning" check is empty.
TEST(DecoderWrapper, ReportsCorruptSideInformation) {
    const Format f{1, 0, 1, 9};
    auto bytes = build(f, std::vector<FrameSpec>(4));
    // big_values of frame 1, granule 0: bits 30..38 of the mono side information.
    const WalkResult walk = walk_frames(bytes);
    ASSERT_TRUE(walk.ok);
    const size_t side = walk.frames[1].offset + 4;
    bytes[side + 3] |= 0x03;  // big_values = 511, far above 288
    bytes[side + 4] |= 0xFE;
    const DecodeResult r = decode_mp3_bytes(bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.diagnostics.empty());
}

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

// Largest value + 1 each table codes directly.
int table_size(int t) {
    static const int sizes[16] = {0, 2, 3, 3, 0, 4, 4, 6, 6, 6, 8, 8, 8, 16, 0, 16};
    return t < 16 ? sizes[t] : 16;
}

// Granules whose pairs together cover table t's whole alphabet, plus (for
// tables with linbits) escapes up to the table's largest codable value.
std::vector<GranuleSpec> alphabet_granules(int t, const BandTable& bands, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<int, int>> pairs;
    const int n = table_size(t);
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) pairs.emplace_back(x, y);
    std::shuffle(pairs.begin(), pairs.end(), rng);
    std::vector<std::vector<std::pair<int, int>>> groups;
    for (size_t i = 0; i < pairs.size(); i += 48) {
        groups.emplace_back(pairs.begin() + i, pairs.begin() + std::min(pairs.size(), i + 48));
    }
    if (t >= 16) {
        const int linmax = huffman_tables[t].linmax;
        const int escapes[] = {15, 16, 15 + linmax / 2, std::min(15 + linmax, 8205)};
        const int smalls[] = {0, 1, 7};
        for (int e : escapes) {
            for (int s : smalls) {
                groups.push_back({{e, s}});
                groups.push_back({{s, e}});
            }
            for (int e2 : escapes) groups.push_back({{e, e2}});
        }
    }
    std::vector<GranuleSpec> out;
    for (const auto& g : groups) {
        GranuleSpec spec;
        double weight = std::pow(2.0, 4.0 / 3);
        const int m = static_cast<int>(g.size());
        for (int i = 0; i < m; ++i) {
            const int sx = rng() & 1 ? -1 : 1, sy = rng() & 1 ? -1 : 1;
            spec.q[2 * i] = sx * g[i].first;
            spec.q[2 * i + 1] = sy * g[i].second;
            weight += std::pow(g[i].first, 4.0 / 3) + std::pow(g[i].second, 4.0 / 3);
        }
        // A value of 2 ends the big-values region in region 2, past every
        // tested pair, so no tested pair falls into the count1 region or
        // into region 2.
        for (int len = 2 * m + 2; len <= 576; len += 2) {
            int i = 1;
            while (i < 22 && bands.l[i] < len) ++i;
            const int r2 = bands.l[region_split[i][0] + region_split[i][1] + 2];
            if (r2 >= 2 * m && r2 <= len - 2) {
                spec.q[len - 2] = rng() & 1 ? -2 : 2;
                break;
            }
        }
        // Keep the decoded peak below full scale while small values stay audible.
        spec.global_gain =
            210 + static_cast<int>(std::floor(4 * std::log2(0.4 / std::max(weight, 1.0))));
        out.push_back(spec);
    }
    return out;
}

std::vector<FrameSpec> to_frames(const std::vector<GranuleSpec>& gs, int granules, int channels,
                                 int table) {
    std::vector<FrameSpec> frames;
    const int per_frame = granules * channels;
    for (size_t i = 0; i < gs.size(); i += per_frame) {
        FrameSpec f;
        for (int k = 0; k < per_frame; ++k) {
            GranuleSpec g = i + k < gs.size() ? gs[i + k] : GranuleSpec{};
            g.force_table[0] = g.force_table[1] = table;
            f.gr[k / channels][k % channels] = g;
        }
        frames.push_back(f);
    }
    frames.emplace_back();  // the decoder confirms a frame by the header after it
    return frames;
}

// Every code of every table, checked against the decoder: a stream coded
// with table t must decode to exactly the samples of the same values coded
// with a table of the other family (16 vs 24 codes).
TEST(RoundTrip, EveryTableDecodesLikeAnotherFamily) {
    const Format formats[] = {{1, 0, 1, 9}, {0, 1, 2, 14}};
    for (const Format& f : formats) {
        const int granules = f.version == 1 ? 2 : 1;
        for (int t = 1; t < 32; ++t) {
            if (t == 4 || t == 14) continue;
            const auto gs = alphabet_granules(t, select_band_table(f.version, f.sfreq), 100 + t);
            const auto frames = to_frames(gs, granules, f.channels, t);
            const int reference = t >= 16 && t < 24 ? 31 : 23;
            const auto ref_frames = to_frames(gs, granules, f.channels, reference);
            const int n = static_cast<int>(frames.size());
            const DecodeResult a = decode_checked(build(f, frames), n, f);
            const DecodeResult b = decode_checked(build(f, ref_frames), n, f);
            ASSERT_EQ(a.pcm.size(), b.pcm.size());
            EXPECT_GT(peak_abs(a.pcm), 1000) << "table " << t;
            // Every tested pair sits in region 0 or 1, coded with table t.
            const WalkResult walk = walk_frames(build(f, frames));
            for (const auto& fr : walk.frames)
                for (int gr = 0; gr < granules; ++gr)
                    for (int c = 0; c < f.channels; ++c) {
                        if (fr.gr[gr][c].big_values == 2) continue;  // trailing silence
                        EXPECT_EQ(fr.gr[gr][c].table_select[0], t);
                        EXPECT_EQ(fr.gr[gr][c].table_select[1], t);
                    }
            EXPECT_TRUE(a.pcm == b.pcm) << f.name() << " table " << t << " vs " << reference;
        }
    }
}

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

// Magnitudes that fall off with frequency like a music spectrum: big values
// at the bottom, a tail of ones, then zeros from `top` on.
Spectrum random_spectrum(std::mt19937& rng, int top, int peak) {
    Spectrum q{};
    for (int i = 0; i < top; ++i) {
        const double scale = peak * std::pow(1.0 - double(i) / top, 3.0);
        int v = static_cast<int>(std::uniform_real_distribution<double>(0, scale + 1.2)(rng));
        if (i > top * 3 / 4) v = rng() % 3 == 0 ? 1 : 0;
        q[i] = rng() & 1 ? -v : v;
    }
    return q;
}

FrameSpec random_frame(std::mt19937& rng, const Format& f, int top, int peak) {
    FrameSpec fr;
    for (int gr = 0; gr < (f.version == 1 ? 2 : 1); ++gr)
        for (int c = 0; c < f.channels; ++c) {
            fr.gr[gr][c].q = random_spectrum(rng, top, peak);
            fr.gr[gr][c].global_gain = 180;
        }
    return fr;
}

// Count1 regions decode the same with table A and table B, and the coder
// picks A for sparse ones, B for dense ones.
TEST(RoundTrip, Count1TablesAgree) {
    struct Case {
        const char* name;
        int one_every;  // a one on every n-th line of the count1 region
        int expected_table;
    } cases[] = {{"sparse ones", 7, 0}, {"dense ones", 1, 1}};
    for (const Format& f : {Format{1, 0, 2, 14}, Format{0, 0, 1, 10}}) {
        for (const auto& c : cases) {
            std::mt19937 rng(5);
            std::vector<FrameSpec> natural(4), a(4), b(4);
            for (int i = 0; i < 4; ++i) {
                FrameSpec fr;
                for (int gr = 0; gr < 2; ++gr)
                    for (int ch = 0; ch < 2; ++ch) {
                        GranuleSpec& g = fr.gr[gr][ch];
                        g.q[0] = 9;
                        g.q[3] = -4;
                        for (int k = 8; k < 400; k += c.one_every) g.q[k] = rng() & 1 ? 1 : -1;
                        g.global_gain = 175;
                    }
                natural[i] = a[i] = b[i] = fr;
                for (auto& gch : a[i].gr)
                    for (auto& g : gch) g.force_count1 = 0;
                for (auto& gch : b[i].gr)
                    for (auto& g : gch) g.force_count1 = 1;
            }
            const auto bytes = build(f, natural);
            const WalkResult walk = walk_frames(bytes);
            ASSERT_TRUE(walk.ok) << walk.error;
            EXPECT_EQ(walk.frames[0].gr[0][0].count1table_select, c.expected_table) << c.name;
            const DecodeResult rn = decode_checked(bytes, 4, f);
            const DecodeResult ra = decode_checked(build(f, a), 4, f);
            const DecodeResult rb = decode_checked(build(f, b), 4, f);
            EXPECT_GT(peak_abs(rn.pcm), 100);
            EXPECT_TRUE(ra.pcm == rb.pcm) << f.name() << " " << c.name;
            EXPECT_TRUE(rn.pcm == ra.pcm) << f.name() << " " << c.name;
        }
    }
}

// Long, start, short and stop granules: the chosen tables decode exactly like
// the same values coded with an escape table.
TEST(RoundTrip, BlockTypesDecodeLikeEscapeTables) {
    const int types[] = {0, 1, 2, 2, 3, 0, 1, 2, 3, 0};
    for (const Format& f :
         {Format{1, 0, 2, 14}, Format{1, 1, 1, 9}, Format{0, 1, 2, 14}, Format{0, 2, 1, 10}}) {
        std::mt19937 rng(11);
        std::vector<FrameSpec> natural;
        for (int bt : types) {
            FrameSpec fr = random_frame(rng, f, 300, 20);
            for (auto& gch : fr.gr)
                for (auto& g : gch) g.block_type = bt;
            natural.push_back(fr);
        }
        auto forced = natural;
        for (auto& fr : forced)
            for (auto& gch : fr.gr)
                for (auto& g : gch) g.force_table[0] = g.force_table[1] = g.force_table[2] = 31;
        const int n = static_cast<int>(natural.size());
        const auto bytes = build(f, natural);
        const WalkResult walk = walk_frames(bytes);
        ASSERT_TRUE(walk.ok) << walk.error;
        for (int i = 0; i < n; ++i) {
            const WalkedGranule& g = walk.frames[i].gr[0][0];
            EXPECT_EQ(g.block_type, types[i]);
            EXPECT_EQ(g.window_switching_flag, types[i] != 0);
            if (types[i] == 2) {
                EXPECT_EQ(g.big_values, 288);
            }
        }
        const DecodeResult a = decode_checked(bytes, n, f);
        const DecodeResult b = decode_checked(build(f, forced), n, f);
        EXPECT_GT(peak_abs(a.pcm), 1000) << f.name();
        EXPECT_TRUE(a.pcm == b.pcm) << f.name();
    }
}

// Time centre of the energy of x[from, from + n).
double energy_centroid(const std::vector<int16_t>& x, size_t from, size_t n) {
    double e = 0, m = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s = double(x[from + i]) * x[from + i];
        e += s;
        m += s * i;
    }
    return e > 0 ? m / e : -1;
}

// Short-block line j of window w sits at index 3j + w: window w's burst comes
// 192 samples (6 subband samples) after window w - 1's.
TEST(RoundTrip, ShortWindowsFollowEachOtherInTime) {
    const Format f{1, 0, 1, 9};
    double centre[3];
    for (int w = 0; w < 3; ++w) {
        std::vector<FrameSpec> frames(6);
        frames[2].gr[1][0].block_type = 1;
        frames[3].gr[0][0].block_type = 2;
        frames[3].gr[0][0].q[3 * 40 + w] = 12;
        frames[3].gr[0][0].global_gain = 200;
        frames[3].gr[1][0].block_type = 3;
        const DecodeResult r = decode_checked(build(f, frames), 6, f);
        centre[w] = energy_centroid(r.pcm, 0, r.pcm.size());
        EXPECT_GT(peak_abs(r.pcm), 100) << w;
    }
    EXPECT_NEAR(centre[1] - centre[0], 192, 24);
    EXPECT_NEAR(centre[2] - centre[1], 192, 24);
}

// The reservoir changes where main data sits, never what it decodes to:
// frames at a low bitrate that borrow from earlier slots (main_data_begin >
// 0), with zero stuffing and one-bit stuffing, decode exactly like the same
// granules at the highest bitrate.
TEST(RoundTrip, ReservoirLayoutDoesNotChangeTheAudio) {
    struct Case {
        Format low, high;
        int quiet_frames, top, peak;
    } cases[] = {
        {{1, 0, 2, 5}, {1, 0, 2, 14}, 3, 260, 12},
        {{1, 2, 1, 1}, {1, 2, 1, 14}, 3, 120, 8},
        {{0, 1, 2, 4}, {0, 1, 2, 14}, 4, 120, 8},
        {{0, 0, 1, 2}, {0, 0, 1, 14}, 4, 60, 6},
    };
    for (const auto& c : cases) {
        std::mt19937 rng(3);
        std::vector<FrameSpec> frames;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < c.quiet_frames; ++i) frames.emplace_back();
            frames.push_back(random_frame(rng, c.low, c.top, c.peak));
            frames.back().gr[0][0].one_bit_stuffing = 45 + round;
            frames.back().extra_drain_bytes = round;
        }
        const int n = static_cast<int>(frames.size());
        const auto low = build(c.low, frames);
        const WalkResult walk = walk_frames(low);
        ASSERT_TRUE(walk.ok) << c.low.name() << ": " << walk.error;
        int borrowed = 0;
        for (const auto& fr : walk.frames) borrowed = std::max(borrowed, fr.main_data_begin);
        EXPECT_GT(borrowed, 0) << c.low.name();
        const DecodeResult a = decode_checked(low, n, c.low);
        const DecodeResult b = decode_checked(build(c.high, frames), n, c.high);
        EXPECT_GT(peak_abs(a.pcm), 300) << c.low.name();
        EXPECT_TRUE(a.pcm == b.pcm) << c.low.name();
    }
}

// MPEG-2, 24 kHz stereo, 8 kbit/s: a 192-bit slot keeps 24 bits for main
// data, so 32-bit fields and codes are split across several slots.
TEST(RoundTrip, LowestBitrateSplitsFieldsAcrossSeveralSlots) {
    const Format low{0, 1, 2, 1}, high{0, 1, 2, 14};
    StreamHarness probe(0, 1, 2, 1);
    EXPECT_EQ(probe.frame_bits(), 192);
    EXPECT_EQ(header_side_bits(0, 2), 168);
    std::vector<FrameSpec> frames(45);
    for (int i : {20, 40}) {
        for (int c = 0; c < 2; ++c) {
            GranuleSpec& g = frames[i].gr[0][c];
            g.q[5] = 40;  // an escape: 15..19-bit code plus 28-bit extension
            g.q[6] = -700;
            g.q[31] = 3;
            g.global_gain = 150;
            g.one_bit_stuffing = 70;  // two 32-bit words and six bits
        }
        frames[i].extra_drain_bytes = 9;  // 72 zero bits: two words and a remainder
    }
    const auto bytes = build(low, frames);
    const WalkResult walk = walk_frames(bytes);
    ASSERT_TRUE(walk.ok) << walk.error;
    EXPECT_GT(walk.frames[20].main_data_bits, 5 * 24);  // needs more than five slots
    const DecodeResult a = decode_checked(bytes, 45, low);
    const DecodeResult b = decode_checked(build(high, frames), 45, high);
    EXPECT_GT(peak_abs(a.pcm), 300);
    EXPECT_TRUE(a.pcm == b.pcm);
}

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

// Big values ending below l[2] are counted with whole regions; the surplus
// goes out as one bits after the count1 region, which a decoder reads as
// empty quadruples: the audio equals that of the exact length.
TEST(RoundTrip, OvercountedGranuleDecodesLikeExactLength) {
    for (const Format& f : {Format{1, 0, 1, 9}, Format{0, 1, 1, 10}}) {
        const BandTable& bands = select_band_table(f.version, f.sfreq);
        for (int table : {0, 1}) {
            std::vector<FrameSpec> counted(3), exact(3);
            for (int i = 0; i < 2; ++i) {
                for (int gr = 0; gr < 2; ++gr) {
                    GranuleSpec g;
                    g.q[0] = 2;
                    g.q[1] = -1;
                    g.q[3] = 1;
                    g.q[6] = -1;
                    g.q[9 + 4 * gr] = 1;
                    g.global_gain = 200;
                    Spectrum mag;
                    for (int k = 0; k < 576; ++k) mag[k] = std::abs(g.q[k]);
                    GranuleInfo gi{};
                    const int c = count_granule_bits(mag.data(), gi, bands, portable_kernels());
                    ASSERT_EQ(gi.big_values, 1);
                    const int surplus = c - written_huffman_bits(g.q.data(), gi, bands);
                    EXPECT_GT(surplus, 0) << f.name();
                    g.force_count1 = table;
                    exact[i].gr[gr][0] = g;
                    g.one_bit_stuffing = surplus;
                    counted[i].gr[gr][0] = g;
                }
            }
            const DecodeResult a = decode_checked(build(f, counted), 3, f);
            const DecodeResult b = decode_checked(build(f, exact), 3, f);
            EXPECT_GT(peak_abs(a.pcm), 100) << f.name();
            EXPECT_TRUE(a.pcm == b.pcm) << f.name() << " count1 table " << table;
        }
    }
}

}  // namespace
}  // namespace vantrel::test
