// Block switching and mid/side decisions as they appear in the written stream.
#include <gtest/gtest.h>

#include <string>

#include "support/decoder.h"
#include "support/encode.h"
#include "support/frame_walker.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

// Block types per channel, granule by granule, as "0123" characters.
std::string block_types(const WalkResult& w, int ch) {
    std::string s;
    for (const WalkedFrame& f : w.frames) {
        if (f.is_xing) continue;
        for (int g = 0; g < f.granules; ++g)
            s += char('0' + (f.gr[g][ch].window_switching_flag ? f.gr[g][ch].block_type : 0));
    }
    return s;
}

// Every transition must be one a decoder can overlap: long -> start -> short
// ... -> stop -> long, with short -> short allowed and stop -> start allowed.
bool legal_sequence(const std::string& s) {
    for (size_t i = 1; i < s.size(); ++i) {
        const char a = s[i - 1], b = s[i];
        const bool prev_long_end = a == '0' || a == '3';  // window ends long
        const bool next_long_start = b == '0' || b == '1';
        if (prev_long_end != next_long_start) return false;
    }
    return true;
}

WalkResult encode_and_walk(const std::vector<int16_t>& pcm, int channels, int mode,
                           int kbps = 128) {
    const EncodeResult r = encode_pcm(pcm, 44100, channels, [&] {
        encoder_set(CFG_MODE, mode, nullptr);
        encoder_set(CFG_BITRATE, kbps, nullptr);
    });
    EXPECT_EQ(r.start_status, ST_OK);
    const DecodeResult d = decode_mp3_bytes(r.bytes);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    WalkResult w = walk_frames(r.bytes);
    EXPECT_TRUE(w.ok) << w.error;
    return w;
}

TEST(BlockSwitching, ClicksGiveStartShortStopAroundEachAttack) {
    const auto pcm = clicks(44100, 1, 3.0, 0.5);
    const WalkResult w = encode_and_walk(pcm, 1, 0);
    const std::string t = block_types(w, 0);
    EXPECT_TRUE(legal_sequence(t)) << t;
    size_t attacks = 0;
    for (size_t p = t.find("12"); p != std::string::npos; p = t.find("12", p + 1)) ++attacks;
    EXPECT_GE(attacks, 5u) << t;  // six clicks, the first may fall in the first granules
    EXPECT_NE(t.find("23"), std::string::npos) << t;
}

// Granules before the one holding the input's last sample: the cut to the
// silence that follows the input may switch from there to the end.
size_t granules_before_cut(size_t samples_per_channel) {
    return samples_per_channel / 576 - 1;
}

TEST(BlockSwitching, SteadyToneStaysLong) {
    const auto pcm = sine(44100, 1, 2.0, 1000, 8000);
    const WalkResult w = encode_and_walk(pcm, 1, 0);
    const std::string t = block_types(w, 0);
    // The onset may switch once, and the cut to silence at the end may start
    // a switch; everything between is long.
    const size_t cut = granules_before_cut(pcm.size());
    ASSERT_GT(t.size(), cut);
    EXPECT_EQ(t.substr(8, cut - 8).find_first_not_of('0'), std::string::npos) << t;
}

std::vector<int16_t> tone_left_clicks_right() {
    const auto tone = sine(44100, 1, 3.0, 600, 6000);
    const auto hits = clicks(44100, 1, 3.0, 0.5);
    std::vector<int16_t> pcm(tone.size() * 2);
    for (size_t i = 0; i < tone.size(); ++i) {
        pcm[2 * i] = tone[i];
        pcm[2 * i + 1] = hits[i];
    }
    return pcm;
}

TEST(BlockSwitching, JointStereoSwitchesBothChannelsStereoOnlyTheAttackedOne) {
    const auto pcm = tone_left_clicks_right();
    const WalkResult joint = encode_and_walk(pcm, 2, 2);
    EXPECT_EQ(block_types(joint, 0), block_types(joint, 1));
    EXPECT_NE(block_types(joint, 1).find('2'), std::string::npos);

    const WalkResult stereo = encode_and_walk(pcm, 2, 1);
    const std::string left = block_types(stereo, 0), right = block_types(stereo, 1);
    EXPECT_NE(right.find('2'), std::string::npos) << right;
    EXPECT_EQ(left.substr(8, granules_before_cut(pcm.size() / 2) - 8).find('2'), std::string::npos)
        << left;
    EXPECT_TRUE(legal_sequence(left) && legal_sequence(right));
}

TEST(MidSide, JointStereoDecidesPerFrame) {
    // Nearly identical channels favour mid/side; the first frame never is.
    auto pcm = chord(44100, 2, 2.0);
    for (size_t i = 1; i < pcm.size(); i += 2) pcm[i] = pcm[i - 1];
    const WalkResult w = encode_and_walk(pcm, 2, 2);
    ASSERT_GT(w.frames.size(), 10u);
    EXPECT_EQ(w.frames[0].mode_extension, 0);
    int ms = 0;
    for (const WalkedFrame& f : w.frames) ms += f.mode_extension == 2;
    EXPECT_GT(ms, int(w.frames.size()) / 2);
}

TEST(MidSide, DecisionFollowsTheStereoImage) {
    // Two seconds of identical channels, then two of unrelated ones.
    const auto left = chord(44100, 1, 4.0);
    const auto other = noise(44100, 1, 4.0, 6000, 21);
    std::vector<int16_t> pcm(left.size() * 2);
    for (size_t i = 0; i < left.size(); ++i) {
        pcm[2 * i] = left[i];
        pcm[2 * i + 1] = i < left.size() / 2 ? left[i] : other[i];
    }
    const WalkResult w = encode_and_walk(pcm, 2, 2);
    const size_t n = w.frames.size();
    ASSERT_GT(n, 100u);
    int ms_first = 0, ms_second = 0;
    for (size_t i = 1; i < n / 2 - 2; ++i) ms_first += w.frames[i].mode_extension == 2;
    for (size_t i = n / 2 + 2; i < n; ++i) ms_second += w.frames[i].mode_extension == 2;
    EXPECT_GT(ms_first, int(n / 2) * 9 / 10);
    EXPECT_LT(ms_second, int(n / 2) / 10);
}

TEST(MidSide, ForcedMidSideMarksEveryFrame) {
    const auto pcm = chord(44100, 2, 1.0);
    const WalkResult w = encode_and_walk(pcm, 2, 3);
    for (const WalkedFrame& f : w.frames) EXPECT_EQ(f.mode_extension, 2);
}

}  // namespace
}  // namespace vantrel::test
