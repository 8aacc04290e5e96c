// Constant-bitrate streams at every rate and bitrate (MPEG-2.5 included), as
// users get them from the program: one bitrate from the first frame to the last (the header
// frame included), and a length that independent readers state within one
// frame. A reader that ignores the gapless fields counts the encoder delay
// and the end padding, one that ignores the header frame counts it as one
// more frame; one that honours the fields states the input's length.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/decoder.h"
#include "support/frame_walker.h"
#include "support/header_frame_reader.h"
#include "support/length_readers.h"
#include "support/signals.h"

namespace vantrel::test {
namespace {

constexpr double kSeconds = 2.0;

struct RateCase {
    int rate, channels;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.rate << " Hz, " << c.channels << " channel(s)";
}

std::vector<int> bitrates_of(int rate) {
    if (rate >= 32000) return {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    if (rate <= 12000) return {8, 16, 24, 32, 40, 48, 56, 64};  // MPEG-2.5
    return {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
}

struct Encoded {
    int kbps = 0;
    std::string path;
    size_t audio_frames = 0;
};

// True when `seconds` is within one frame of the audio frames, of the audio
// frames and the header frame, or of the input.
bool length_agrees(double seconds, const Encoded& e, int frame_samples, int rate) {
    const double frame = double(frame_samples) / rate;
    const double frames = double(e.audio_frames) * frame;
    const double tolerance = frame + 1e-6;
    return std::fabs(seconds - frames) <= tolerance ||
           std::fabs(seconds - frames - frame) <= tolerance ||
           std::fabs(seconds - kSeconds) <= tolerance;
}

class ConstantBitrateStream : public ::testing::TestWithParam<RateCase> {};

TEST_P(ConstantBitrateStream, KeepsOneBitrateAndReadersAgreeOnItsLength) {
    const RateCase c = GetParam();
    const int frame_samples = c.rate >= 32000 ? 1152 : 576;
    const std::string dir = temp_dir("cbr_length");
    const std::string in = dir + "/in.wav";
    write_wav(in, chord(c.rate, c.channels, kSeconds), c.rate, c.channels);
    const int64_t input_samples = int64_t(kSeconds * c.rate);

    std::vector<Encoded> encoded;
    for (int kbps : bitrates_of(c.rate)) {
        SCOPED_TRACE(testing::Message() << kbps << " kbit/s");
        Encoded e;
        e.kbps = kbps;
        e.path = dir + "/b" + std::to_string(kbps) + ".mp3";
        const CliResult r = run_vantrel({in, e.path, "-silent", "-b", std::to_string(kbps), "-d",
                                         std::to_string(c.rate / 1000.0)});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const std::vector<uint8_t> bytes = read_file(e.path);

        // Every frame, the header frame too, at the stream's bitrate.
        const WalkResult w = walk_frames(bytes);
        ASSERT_TRUE(w.ok) << w.error;
        for (const WalkedFrame& f : w.frames) {
            ASSERT_EQ(f.bitrate_kbps, kbps) << "frame at byte " << f.offset;
            ASSERT_EQ(f.sample_rate, c.rate);
        }
        e.audio_frames = w.audio_frames();

        // The header frame's counts, where it has them, are the stream's.
        const HeaderFrameView v = read_header_frame(bytes);
        if (v.found) {
            EXPECT_EQ(v.error, "");
            EXPECT_EQ(v.tag, "Info");
            EXPECT_EQ(v.frames, e.audio_frames);
            if (v.flags & 2) {
                EXPECT_EQ(v.bytes, bytes.size());
            }
            if (!v.encoder.empty()) {
                EXPECT_TRUE(v.tag_crc_ok);
                EXPECT_EQ(int64_t(e.audio_frames) * frame_samples - v.delay - v.padding,
                          input_samples);
            }
        }

        // libmpg123 decodes it without a word, frame for frame.
        const DecodeResult d = decode_mp3_bytes(bytes);
        ASSERT_TRUE(d.ok) << d.diagnostics;
        EXPECT_EQ(d.frames, e.audio_frames);
        for (bool gapless : {false, true}) {
            const int64_t n = mpg123_stated_samples(e.path, gapless);
            EXPECT_TRUE(length_agrees(double(n) / c.rate, e, frame_samples, c.rate))
                << "libmpg123" << (gapless ? " (gapless)" : "") << ": " << n << " samples, "
                << e.audio_frames << " frames";
        }

        std::string notes;
        const double ffprobe = ffprobe_duration(e.path, &notes);
        if (ffprobe >= 0) {
            EXPECT_TRUE(length_agrees(ffprobe, e, frame_samples, c.rate))
                << "ffprobe: " << ffprobe << " s, " << e.audio_frames << " frames";
            // Only a stream without a header frame leaves it to estimate.
            if (v.found) {
                EXPECT_EQ(notes, "");
            }
        }
        // mp3check knows no MPEG-2.5 ("not an audio mpeg stream", for any
        // encoder's file).
        std::vector<CheckerVerdict> verdicts = {mp3val_verdict(e.path)};
        if (c.rate > 12000) verdicts.push_back(mp3check_verdict(e.path));
        for (const CheckerVerdict& verdict : verdicts)
            for (const std::string& p : verdict.problems) ADD_FAILURE() << p;
        encoded.push_back(e);
    }

    std::vector<std::string> paths;
    for (const Encoded& e : encoded) paths.push_back(e.path);
    const std::vector<double> mutagen = mutagen_durations(paths);
    const std::vector<double> eyed3 = eyed3_durations(paths);
    for (size_t i = 0; i < encoded.size(); ++i) {
        SCOPED_TRACE(testing::Message() << encoded[i].kbps << " kbit/s");
        if (mutagen[i] >= 0) {
            EXPECT_TRUE(length_agrees(mutagen[i], encoded[i], frame_samples, c.rate))
                << "mutagen: " << mutagen[i] << " s, " << encoded[i].audio_frames << " frames";
        }
        if (eyed3[i] >= 0) {
            EXPECT_TRUE(length_agrees(eyed3[i], encoded[i], frame_samples, c.rate))
                << "eyeD3: " << eyed3[i] << " s, " << encoded[i].audio_frames << " frames";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryRate, ConstantBitrateStream,
    ::testing::Values(RateCase{8000, 1}, RateCase{8000, 2}, RateCase{11025, 1}, RateCase{11025, 2},
                      RateCase{12000, 1}, RateCase{12000, 2}, RateCase{16000, 1},
                      RateCase{16000, 2}, RateCase{22050, 1}, RateCase{22050, 2},
                      RateCase{24000, 1}, RateCase{24000, 2}, RateCase{32000, 1},
                      RateCase{32000, 2}, RateCase{44100, 1}, RateCase{44100, 2},
                      RateCase{48000, 1}, RateCase{48000, 2}));

}  // namespace
}  // namespace vantrel::test
