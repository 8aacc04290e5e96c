// The libsndfile reader: files are made by libsndfile itself in each format,
// read back, and checked for level, length, layout and refusals.
#include "input/sndfile_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "input/input_helpers.h"
#include "support/signals.h"

namespace vantrel {
namespace {

using test::temp_dir;

// Writes `frames` frames of a sine of the given peak in every channel.
bool make_file(const std::string& path, int format, int rate, int channels, int frames, double peak,
               double freq = 1000.0) {
    // When writing, sf_open takes the rate, channel count and format from this struct; the rest
    // stays zero.
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf) return false;
    std::vector<double> buf(size_t(frames) * size_t(channels));
    // All channels carry the same phase, so a downmix adds them up fully instead of cancelling.
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            buf[size_t(f) * channels + c] = peak * std::sin(2 * M_PI * freq * f / rate);
    // Has to be set before the write: integer formats then clip samples beyond full scale instead
    // of wrapping. Float files keep such values as they are.
    sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A short write counts as failure, but the file is still closed before returning.
    const bool ok = sf_writef_double(sf, buf.data(), frames) == frames;
    sf_close(sf);
    return ok;
}

std::vector<int16_t> read_all(SndfileInput& in) {
    std::vector<int16_t> out;
    // Room for 1152 sample frames of two channels, the most the reader hands out in these tests
    // even for a six-channel file.
    std::vector<int16_t> block(size_t(1152) * 2);
    for (;;) {
        const int got = sndfile_read(in, block.data(), 1152);
        // The end and a read error both stop the loop, so callers that care must check the length
        // themselves.
        if (got <= 0) break;
        // got counts sample frames, hence the factor: 1152 stereo frames append 2304 values.
        out.insert(out.end(), block.begin(), block.begin() + got * in.channels);
    }
    return out;
}

double peak_of(const std::vector<int16_t>& pcm, int channels, int channel) {
    double peak = 0;
    // Walks one channel of the interleaved samples: channel 1 of 2 visits indices 1, 3, 5. An
    // empty vector gives a peak of 0.
    for (size_t i = size_t(channel); i < pcm.size(); i += size_t(channels))
        peak = std::max(peak, std::fabs(double(pcm[i])));
    return peak;
}

struct FormatCase {
    // Used in both the file name and the test name, so it must be unique and limited to letters,
    // digits and underscores.
    const char* name;
    // A libsndfile container combined with a sample encoding.
    int format;
    int channels;
    // Loosens the length check to 2048 sample frames and the level check to 0.5 dB.
    bool lossy;
};

class SndfileFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SndfileFormats, HalfScaleToneKeepsLevelAndLength) {
    const FormatCase& c = GetParam();
    // The name has no usual extension, for example in_flac, so the format has to be recognised
    // from the content.
    const std::string path = temp_dir("sndfile_formats") + "/in_" + c.name;
    const int rate = 44100, frames = 22050;
    // With a null handle sf_strerror describes the last failed open, which is where make_file can
    // fail without a handle.
    ASSERT_TRUE(make_file(path, c.format, rate, c.channels, frames, 0.5)) << sf_strerror(nullptr);
    SndfileInput in;
    ASSERT_EQ(sndfile_open_path(in, path.c_str()), SndfileStatus::ok) << in.error;
    EXPECT_EQ(in.rate, rate);
    EXPECT_EQ(in.channels, c.channels == 1 ? 1 : 2);
    const std::vector<int16_t> pcm = read_all(in);
    // Lossy codecs may add priming or trim to their block; lossless ones may not.
    if (c.lossy)
        EXPECT_NEAR(double(pcm.size() / size_t(in.channels)), frames, 2048);
    else
        EXPECT_EQ(pcm.size(), size_t(frames) * size_t(in.channels));
    // Half scale is 16384 in 16-bit terms. The 0.01 dB allowed to lossless formats is about 19
    // steps there, and 0.5 dB nearly 1000.
    const double expected = 0.5 * 32768;
    EXPECT_NEAR(20 * std::log10(peak_of(pcm, in.channels, 0) / expected), 0.0,
                c.lossy ? 0.5 : 0.01);
}

// The 24-bit, float and double cases also cover the reduction to 16 bits. A new codec that does
// not keep the exact length needs the lossy flag.
INSTANTIATE_TEST_SUITE_P(
    Formats, SndfileFormats,
    ::testing::Values(FormatCase{"float_wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, false},
                      FormatCase{"double_wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, false},
                      FormatCase{"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 2, false},
                      FormatCase{"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, false},
                      FormatCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, false},
                      FormatCase{"aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2, false},
                      FormatCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, false},
                      FormatCase{"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 1, false},
                      FormatCase{"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, false},
                      FormatCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, true}),
    [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

TEST(SndfileInput, FloatBeyondFullScaleClipsInsteadOfWrapping) {
    const std::string path = temp_dir("sndfile_clip") + "/loud.wav";
    // A peak of 2.0 survives in a float file, so the clipping has to happen on reading.
    ASSERT_TRUE(make_file(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, 4800, 2.0));
    SndfileInput in;
    ASSERT_EQ(sndfile_open_path(in, path.c_str()), SndfileStatus::ok);
    const std::vector<int16_t> pcm = read_all(in);
    int16_t lo = 0, hi = 0;
    for (int16_t s : pcm) {
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    // Both limits must be reached exactly. Unclipped, this tone moves by at most about 8600
    // between neighbouring samples, while a wrap would jump by about 65536; the bound of 40000
    // below separates the two.
    EXPECT_EQ(hi, 32767);
    EXPECT_EQ(lo, -32768);
    // A wrapped sample would flip sign next to a clipped one.
    for (size_t i = 1; i < pcm.size(); ++i)
        EXPECT_LT(std::abs(int(pcm[i]) - int(pcm[i - 1])), 40000) << i;
}

TEST(SndfileInput, FiveOneDownmixUsesMinus3dBForCentreAndSurroundsAndDropsLfe) {
    const std::vector<int> map = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                  SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    // Two rows of six gains in the order of the map: left output first, right output from index 6.
    const std::vector<float> g = downmix_gains(map);
    ASSERT_EQ(g.size(), 12u);
    const float* l = g.data();
    const float* r = g.data() + 6;
    // Relative gains: centre and surrounds 3 dB below the fronts, LFE silent.
    EXPECT_NEAR(l[2] / l[0], 0.7071f, 1e-4);
    EXPECT_NEAR(l[4] / l[0], 0.7071f, 1e-4);
    // The right front and right rear channels must not leak into the left output.
    EXPECT_EQ(l[1], 0.0f);
    EXPECT_EQ(l[5], 0.0f);
    EXPECT_EQ(l[3], 0.0f);
    EXPECT_EQ(r[3], 0.0f);
    EXPECT_NEAR(r[5] / r[1], 0.7071f, 1e-4);
    // Every channel at full scale together stays within full scale.
    float sum_l = 0, sum_r = 0;
    // With relative gains of 1, 0.7071 and 0.7071 a row adds up to 2.414, so the front gain can be
    // at most about 0.414 for the sum to stay within 1.
    for (int c = 0; c < 6; ++c) {
        sum_l += l[c];
        sum_r += r[c];
    }
    EXPECT_LE(sum_l, 1.0f + 1e-6f);
    EXPECT_LE(sum_r, 1.0f + 1e-6f);
}

TEST(SndfileInput, SixChannelWaveIsMixedToStereoWithoutClipping) {
    const std::string path = temp_dir("sndfile_51") + "/six.wav";
    ASSERT_TRUE(make_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 6, 9600, 0.99));
    SndfileInput in;
    ASSERT_EQ(sndfile_open_path(in, path.c_str()), SndfileStatus::ok) << in.error;
    // The file's own channel count is kept beside the count handed out after the mix.
    EXPECT_EQ(in.source_channels, 6);
    EXPECT_EQ(in.channels, 2);
    EXPECT_NE(sndfile_downmix_note(in).find("5.1 downmixed to stereo"), std::string::npos)
        << sndfile_downmix_note(in);
    const std::vector<int16_t> pcm = read_all(in);
    // Mixing changes the channel count, not the length: 9600 sample frames remain.
    ASSERT_EQ(pcm.size(), 9600u * 2);
    // The same tone in every channel: the mix is the tone at the summed gain.
    const double left = peak_of(pcm, 2, 0);
    // The lower bound, about 29196, rules out a mix that avoids clipping merely by being too
    // quiet: the gains must sum to roughly 0.9 or more.
    EXPECT_GT(left, 0.9 * 0.99 * 32768);
    // A sample of -32768 would give a peak of 32768 and fail here.
    EXPECT_LE(left, 32767);
}

TEST(SndfileInput, TagsTravelFromFlacComments) {
    const std::string path = temp_dir("sndfile_tags") + "/tagged.flac";
    SF_INFO info = {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr);
    // Strings are set before any audio is written, since FLAC keeps its comments in metadata ahead
    // of the audio. The non-ASCII letter shows whether the bytes come through unchanged.
    sf_set_string(sf, SF_STR_TITLE, "Tïtle");
    sf_set_string(sf, SF_STR_ARTIST, "Artist");
    sf_set_string(sf, SF_STR_ALBUM, "Album");
    sf_set_string(sf, SF_STR_TRACKNUMBER, "3");
    sf_set_string(sf, SF_STR_DATE, "1999");
    sf_set_string(sf, SF_STR_GENRE, "Jazz");
    sf_set_string(sf, SF_STR_COMMENT, "Note");
    // 8820 values are 4410 stereo sample frames, a tenth of a second.
    std::vector<short> silence(44100 * 2 / 10, 0);
    sf_writef_short(sf, silence.data(), 4410);
    // Closing finishes the file; it must happen before the reader opens it.
    sf_close(sf);

    SndfileInput in;
    ASSERT_EQ(sndfile_open_path(in, path.c_str()), SndfileStatus::ok) << in.error;
    const InputTags t = sndfile_tags(in);
    EXPECT_EQ(t.title, "Tïtle");
    EXPECT_EQ(t.artist, "Artist");
    EXPECT_EQ(t.album, "Album");
    EXPECT_EQ(t.track, "3");
    EXPECT_EQ(t.date, "1999");
    EXPECT_EQ(t.genre, "Jazz");
    EXPECT_EQ(t.comment, "Note");
}

TEST(SndfileInput, RefusesWhatCannotBeEncoded) {
    const std::string dir = temp_dir("sndfile_refuse");
    // One object serves all the attempts, so each open also has to work after an earlier refusal.
    SndfileInput in;

    EXPECT_EQ(sndfile_open_path(in, (dir + "/missing.flac").c_str()), SndfileStatus::cannot_open);
    EXPECT_FALSE(in.error.empty());

    test::write_file(dir + "/junk.bin", std::vector<uint8_t>(4096, 0x5A));
    EXPECT_EQ(sndfile_open_path(in, (dir + "/junk.bin").c_str()), SndfileStatus::cannot_open);

    // A FLAC cut after its first bytes has no usable stream information.
    ASSERT_TRUE(
        make_file(dir + "/whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 44100, 0.5));
    std::vector<uint8_t> bytes = test::read_file(dir + "/whole.flac");
    // The marker, a block header and the stream information take 42 bytes, so 20 end inside the
    // stream information.
    bytes.resize(20);
    test::write_file(dir + "/cut.flac", bytes);
    EXPECT_EQ(sndfile_open_path(in, (dir + "/cut.flac").c_str()), SndfileStatus::cannot_open);

    // The files from here on are well formed, so the refusal comes from the rate or the channel
    // count and has its own status.
    ASSERT_TRUE(make_file(dir + "/slow.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1000, 1, 100, 0.5));
    EXPECT_EQ(sndfile_open_path(in, (dir + "/slow.wav").c_str()), SndfileStatus::bad_rate);
    ASSERT_TRUE(make_file(dir + "/fast.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 384000, 1, 100, 0.5));
    EXPECT_EQ(sndfile_open_path(in, (dir + "/fast.wav").c_str()), SndfileStatus::bad_rate);
    ASSERT_TRUE(
        make_file(dir + "/many.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 12, 100, 0.5));
    EXPECT_EQ(sndfile_open_path(in, (dir + "/many.wav").c_str()), SndfileStatus::bad_channels);
}

TEST(SndfileInput, TruncatedFlacEndsEarlyWithoutGarbage) {
    const std::string dir = temp_dir("sndfile_trunc");
    ASSERT_TRUE(
        make_file(dir + "/whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 88200, 0.5));
    std::vector<uint8_t> bytes = test::read_file(dir + "/whole.flac");
    bytes.resize(bytes.size() / 2);
    test::write_file(dir + "/half.flac", bytes);
    SndfileInput in;
    // The open succeeds because the header at the start of the file is intact; the loss shows only
    // while reading.
    ASSERT_EQ(sndfile_open_path(in, (dir + "/half.flac").c_str()), SndfileStatus::ok);
    const std::vector<int16_t> pcm = read_all(in);
    // frames holds the length the header still announces, frames_read what was actually decoded.
    EXPECT_LT(in.frames_read, in.frames);
    // Garbage from the cut would likely be louder than the tone, whose peak is 16384; two steps
    // are left for rounding.
    EXPECT_LE(peak_of(pcm, 2, 0), 0.5 * 32768 + 2);
}

// A WAVE file's title wherever its LIST chunk stands, found by libsndfile;
// a file of chunks that hold no text has no tags without it.
TEST(WaveTags, TheTitleIsFoundAroundTheAudioAndNothingElseHoldsText) {
    // The size 6 covers the five letters of the title and the zero added below. The body comes to
    // 18 bytes, so it needs no padding.
    std::vector<uint8_t> list = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 6, 0, 0, 0};
    for (char ch : std::string("Title")) list.push_back(uint8_t(ch));
    list.push_back(0);
    // 100 stereo sample frames of silence.
    const std::vector<uint8_t> data(400, 0);
    const std::vector<uint8_t> fmt = test::fmt_body(1, 2, 44100, 16);
    struct Case {
        const char* name;
        std::vector<test::RiffChunk> chunks;
        const char* title;
    };
    const std::vector<uint8_t> junk(10, 0);
    for (const Case& c :
         {Case{"before the audio", {{"fmt ", fmt}, {"LIST", list}, {"data", data}}, "Title"},
          Case{"after the audio", {{"fmt ", fmt}, {"data", data}, {"LIST", list}}, "Title"},
          Case{"after padding",
               {{"fmt ", fmt}, {"JUNK", junk}, {"data", data}, {"LIST", list}},
               "Title"},
          Case{"no text chunk", {{"fmt ", fmt}, {"JUNK", junk}, {"data", data}}, ""}}) {
        const std::vector<uint8_t> file = test::riff_image(c.chunks);
        // The same image is looked up in memory and then through a descriptor, and both ways must
        // find the same title.
        EXPECT_EQ(sndfile_tags_of_bytes(file.data(), file.size()).title, c.title) << c.name;
        const std::string path = temp_dir("wave_tags") + "/in.wav";
        test::write_file(path, file);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        int error = 0;
        // EXPECT lets a mismatch pass on to the close below, so the descriptor is not leaked.
        EXPECT_EQ(sndfile_tags_of_fd(fd, &error).title, c.title) << c.name;
        // Holds for the file without text as well: having no title is not an error.
        EXPECT_EQ(error, 0);
        ::close(fd);
    }
}

}  // namespace
}  // namespace vantrel
