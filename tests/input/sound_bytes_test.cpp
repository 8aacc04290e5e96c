// The byte sources under libsndfile: the Ogg page follower on streams fed
// in pieces of every size, a pipe's going back into its kept first bytes,
// and the frame counts the sized containers declare.
#include "input/sound_bytes.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/signals.h"

namespace vantrel::test {
namespace {

// A stereo file of `frames` sample frames of a tone over noise, written by libsndfile.
std::vector<uint8_t> sound_file(const std::string& dir, int format, int frames, int rate = 44100) {
    const std::string path = dir + "/made.snd";
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf) return {};
    std::vector<float> pcm(size_t(frames) * 2);
    uint32_t seed = 7;
    for (size_t i = 0; i < pcm.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        pcm[i] = float(0.3 * std::sin(double(i / 2) * 0.05) + int32_t(seed) / 2147483648.0 * 0.2);
    }
    const bool ok = sf_writef_float(sf, pcm.data(), frames) == frames;
    sf_close(sf);
    return ok ? read_file(path) : std::vector<uint8_t>{};
}

// Where the Ogg pages of `b` begin.
std::vector<size_t> page_starts(const std::vector<uint8_t>& b) {
    std::vector<size_t> at;
    size_t p = 0;
    while (p + 27 <= b.size() && std::memcmp(b.data() + p, "OggS", 4) == 0) {
        at.push_back(p);
        size_t body = 0;
        for (size_t i = 0; i < b[p + 26]; ++i) body += b[p + 27 + i];
        p += 27 + b[p + 26] + body;
    }
    return at;
}

// The follower's verdict on `b` passed in pieces of `piece` bytes.
bool cut_in_pieces(const std::vector<uint8_t>& b, size_t piece) {
    OggPages pages;
    for (size_t at = 0; at < b.size(); at += piece)
        pages.pass(b.data() + at, std::min(piece, b.size() - at));
    pages.at_end();
    return pages.cut();
}

TEST(OggPages, TellsAWholeStreamFromOneCutShort) {
    const std::string dir = temp_dir("ogg_pages");
    const std::vector<uint8_t> whole = sound_file(dir, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 100000);
    const std::vector<size_t> pages = page_starts(whole);
    ASSERT_GE(pages.size(), 5u);
    std::vector<uint8_t> no_last(whole.begin(), whole.begin() + long(pages.back()));
    std::vector<uint8_t> mid_page(whole.begin(), whole.end() - 100);
    std::vector<uint8_t> trailing = whole;
    trailing.insert(trailing.end(), {'T', 'A', 'G', 0, 1, 2, 3});
    for (size_t piece : {size_t(1), size_t(13), size_t(4096), whole.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        EXPECT_FALSE(cut_in_pieces(whole, piece));
        EXPECT_TRUE(cut_in_pieces(no_last, piece));
        EXPECT_TRUE(cut_in_pieces(mid_page, piece));
        EXPECT_FALSE(cut_in_pieces(trailing, piece));  // bytes after the end are not judged
    }
    // Not seen to its end, or not Ogg at all: no verdict of a cut.
    OggPages open;
    open.pass(no_last.data(), no_last.size());
    EXPECT_FALSE(open.cut());
    const std::vector<uint8_t> flac = sound_file(dir, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 20000);
    EXPECT_FALSE(cut_in_pieces({flac.begin(), flac.begin() + long(flac.size() / 2)}, 512));
}

// A pipe (here a file read as a stream) whose first bytes were taken by
// another reader: read again from the first, back into the kept bytes,
// never ahead of what the pipe gave, and on from where the pipe is.
TEST(StreamBytes, GoesBackOnlyIntoTheKeptFirstBytes) {
    std::vector<uint8_t> all(3 << 20);
    for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i * 7 + i / 251);
    std::FILE* source = std::tmpfile();
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(std::fwrite(all.data(), 1, all.size(), source), all.size());
    std::rewind(source);
    const size_t taken = 100;  // what the other reader took
    std::vector<uint8_t> head(taken);
    ASSERT_EQ(std::fread(head.data(), 1, taken, source), taken);
    std::unique_ptr<SoundBytes> b = stream_sound_bytes(head, nullptr, source, true, nullptr);
    EXPECT_TRUE(b->streamed());

    std::vector<uint8_t> got(5000);
    ASSERT_EQ(b->read(got.data(), 5000), 5000);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
    EXPECT_EQ(b->seek(6000), -1) << "ahead of what the pipe gave";
    ASSERT_EQ(b->seek(40), 40);
    ASSERT_EQ(b->read(got.data(), 5000), 5000);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + 40));
    // Past the kept first MiB the pipe is read on once, with no way back.
    std::vector<uint8_t> rest(all.size());
    const int64_t n = b->read(rest.data(), int64_t(rest.size()));
    EXPECT_EQ(n, int64_t(all.size()) - 5040);
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + n, all.begin() + 5040));
    EXPECT_EQ(b->seek(2 << 20), -1) << "behind the pipe, past the kept bytes";
    EXPECT_EQ(b->seek(int64_t(all.size())), int64_t(all.size()));
    ASSERT_EQ(b->seek(1000), 1000);
    ASSERT_EQ(b->read(got.data(), 16), 16);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 16, all.begin() + 1000));
    EXPECT_EQ(b->error, 0);
}

struct DeclaredCase {
    const char* name;
    int format;
};

class DeclaredFrames : public ::testing::TestWithParam<DeclaredCase> {};

TEST_P(DeclaredFrames, AreTheFramesWrittenEvenWhenTheFileIsCut) {
    const std::string dir = temp_dir(std::string("declared_") + GetParam().name);
    const std::vector<uint8_t> b = sound_file(dir, GetParam().format, 12345);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(declared_frames(b.data(), b.size()), 12345);
    // The header alone says the same.
    const size_t head = std::min<size_t>(b.size(), 4096);
    EXPECT_EQ(declared_frames(b.data(), head), 12345);
}

INSTANTIATE_TEST_SUITE_P(Containers, DeclaredFrames,
                         ::testing::Values(DeclaredCase{"wave", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                           DeclaredCase{"float_wave",
                                                        SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                                           DeclaredCase{"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
                                           DeclaredCase{"wave64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
                                           DeclaredCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                                           DeclaredCase{"aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
                                           DeclaredCase{"au", SF_FORMAT_AU | SF_FORMAT_ULAW},
                                           DeclaredCase{"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_32}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeclaredFramesOther, NoCountForOtherFormats) {
    const std::string dir = temp_dir("declared_other");
    const std::vector<uint8_t> flac = sound_file(dir, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1000);
    EXPECT_EQ(declared_frames(flac.data(), flac.size()), -1);
    const std::vector<uint8_t> text(400, 'x');
    EXPECT_EQ(declared_frames(text.data(), text.size()), -1);
    EXPECT_EQ(declared_frames(nullptr, 0), -1);
}

}  // namespace
}  // namespace vantrel::test
