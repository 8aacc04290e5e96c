// Streams built from hand-made spectra, decoded by libmpg123: the decoder's
// view of our Huffman tables, band tables, side information and reservoir.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    {1, 0, 1, 9}, {1, 0, 2, 14}, {1, 1, 1, 9}, {1, 1, 2, 14}, {1, 2, 1, 9}, {1, 2, 2, 14},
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
    const double w = 2 * pi * f / 1152.0;
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * pi * i / (n - 1));
        re += hann * x[from + i] * std::cos(w * i);
        im += hann * x[from + i] * std::sin(w * i);
    }
    return re * re + im * im;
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
                        << f.name() << " line " << line << " alternate " << alternate
                        << " channel " << c;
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
