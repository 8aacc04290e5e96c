// Tags around the stream, end to end: what ffprobe lists from them, what
// they do to decoding and to the header frame's counts, pipes, and the
// option errors.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/containers.h"
#include "support/decoder.h"
#include "support/encode.h"
#include "support/header_frame_reader.h"
#include "support/images.h"
#include "support/shell.h"
#include "support/signals.h"
#include "support/tag_readers.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

// Drives the encoder with tag settings, through the program's options and through the library's
// keys, and reads the result back with several independent readers. make_fixture gives the program
// tests a WAV of known length and a cover picture; the library tests pass samples to encode_pcm
// with a callback that makes the settings. Checks on the bytes and on decoding always run where a
// test gets that far, while checks that need an external tool depend on its being installed. The
// last part builds its own FLAC and Ogg inputs to follow a comment from the input's tags to the
// output's.
constexpr int kSamples = 44100 + 333;

// Returns ffprobe's listing as key="value" lines with its error output mixed in, so callers can
// search the one string for warnings too. The path stands between single quotes in the shell
// command and must not contain one itself.
std::string ffprobe(const std::string& path) {
    const std::string cmd =
        "ffprobe -v warning -of flat -show_entries "
        "format_tags:stream=codec_name:stream_disposition=attached_pic '" +
        path + "' 2>&1";
    std::string out;
    std::FILE* p = popen(cmd.c_str(), "r");
    // A listing line longer than the buffer arrives in pieces, which the loop joins again. If
    // popen fails the loop does not run and the result is empty.
    char line[1024];
    while (p && std::fgets(line, sizeof line, p)) out += line;
    if (p) pclose(p);
    return out;
}

// The static keeps the first answer, so the shell is started once per process however often this
// is asked.
bool have_ffprobe() {
    static const bool found = std::system("command -v ffprobe >/dev/null 2>&1") == 0;
    return found;
}

// Holds paths, not contents; make_fixture writes the files behind `in` and `cover`.
struct Fixture {
    std::string dir, in, cover;
};

Fixture make_fixture(const std::string& name) {
    Fixture f;
    f.dir = temp_dir(name);
    f.in = f.dir + "/in.wav";
    f.cover = f.dir + "/cover.png";
    std::vector<int16_t> pcm = chord(44100, 2, 1.1);
    // 1.1 seconds are about 48510 sample pairs, cut here to exactly 44433. That is no multiple of
    // the 1152 samples in a frame, so the end padding matters in every count checked against
    // kSamples.
    pcm.resize(size_t(kSamples) * 2);
    write_wav(f.in, pcm, 44100, 2);
    write_file(f.cover, png_image(24, 24, 3000));
    return f;
}

// The parameter is true for ID3v2.3 and false for ID3v2.4.
class TagVersions : public ::testing::TestWithParam<bool> {};

// Every field given, in both ID3v2 versions and with an ID3v1 tag at the end.
TEST_P(TagVersions, FfprobeListsEveryTagAndTheCover) {
    const bool v23 = GetParam();
    const Fixture f = make_fixture(v23 ? "tags_v23" : "tags_v24");
    const std::string out = f.dir + "/out.mp3";
    // The clef lies outside Unicode's basic plane, so in UTF-16, the Unicode encoding of ID3v2.3,
    // it takes a surrogate pair. The CATALOG field has a second equals sign in its value: the
    // description ends at the first one after TXXX=, leaving "A=1".
    std::vector<std::string> args = {f.in,
                                     out,
                                     "-silent",
                                     "--tt",
                                     "Tïtle ✓ 𝄞",
                                     "--ta",
                                     "Ärtist",
                                     "--tl",
                                     "Album",
                                     "--ty",
                                     "2024",
                                     "--tn",
                                     "3/12",
                                     "--tg",
                                     "Rock",
                                     "--tc",
                                     "A comment",
                                     "--ti",
                                     f.cover,
                                     "--tv",
                                     "TCOM=Composer",
                                     "--tv",
                                     "TPE2=Band",
                                     "--id3v1",
                                     "--tv",
                                     "TXXX=MOOD=ruhig ✓",
                                     "--tv",
                                     "TXXX=CATALOG=A=1"};
    // There is a switch only for 2.3; without it the checks below expect version 4.
    if (v23) args.push_back("--id3v2.3");
    const CliResult r = run_vantrel(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<uint8_t> bytes = read_file(out);
    ASSERT_GT(bytes.size(), 10u);
    // Byte 3 of an ID3v2 header, right after the letters "ID3", is the major version.
    EXPECT_EQ(bytes[3], v23 ? 3 : 4);
    // An empty string means no fault. The counts must give the input's length even though a tag
    // now stands in front of the header frame.
    EXPECT_EQ(header_frame_fault(bytes, kSamples), "");
    ASSERT_GE(bytes.size(), 128u);
    // An ID3v1 tag is the last 128 bytes of a file and begins with these three letters.
    EXPECT_EQ(std::string(bytes.end() - 128, bytes.end() - 125), "TAG");
    const DecodeResult d = decode_mp3_gapless(bytes);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    // The exact length shows that neither tag was decoded as sound and that delay and padding are
    // still cut off.
    EXPECT_EQ(d.samples_per_channel(), size_t(kSamples));

    if (have_program("mp3val")) {
        EXPECT_EQ(mp3val_problems(out), std::vector<std::string>{});
    }
    if (have_program("mutagen-inspect")) {
        // The frames as stored, in the version asked for.
        MutagenTags m = mutagen_tags(out);
        EXPECT_EQ(m.error, "");
        EXPECT_EQ(m.version, v23 ? 3 : 4);
        // The year is the one frame whose identifier depends on the version: TYER in 2.3, TDRC in
        // 2.4. The empty part after the colon in "COMM:" and "APIC:" is the frame's empty
        // description.
        const std::map<std::string, std::string> want = {
            {"TIT2", "Tïtle ✓ 𝄞"},           {"TPE1", "Ärtist"},      {"TALB", "Album"},
            {v23 ? "TYER" : "TDRC", "2024"}, {"TRCK", "3/12"},        {"TCON", "Rock"},
            {"COMM:", "A comment"},          {"TCOM", "Composer"},    {"TPE2", "Band"},
            {"TXXX:MOOD", "ruhig ✓"},        {"TXXX:CATALOG", "A=1"}, {"APIC:", "(binary)"}};
        // operator[] adds an empty entry for an absent identifier, so a missing frame fails the
        // comparison under its own name. This is why the tags are not const.
        for (const auto& [id, value] : want) EXPECT_EQ(m.frames[id], value) << id;
    }
    // Comes this late on purpose: the skip leaves the function, and all checks above have run by
    // then. A failure among them still counts.
    if (!have_ffprobe()) GTEST_SKIP() << "no ffprobe";
    // The expected names are the same for both versions, since ffprobe lists either year frame as
    // "date". The cover appears as a second stream marked as an attached picture.
    const std::string p = ffprobe(out);
    for (const char* want :
         {"format.tags.title=\"Tïtle ✓ 𝄞\"", "format.tags.artist=\"Ärtist\"",
          "format.tags.album=\"Album\"", "format.tags.date=\"2024\"", "format.tags.track=\"3/12\"",
          "format.tags.genre=\"Rock\"", "format.tags.comment=\"A comment\"",
          "format.tags.composer=\"Composer\"", "format.tags.album_artist=\"Band\"",
          "format.tags.MOOD=\"ruhig ✓\"", "format.tags.CATALOG=\"A=1\"",
          "streams.stream.1.codec_name=\"png\"", "streams.stream.1.disposition.attached_pic=1"})
        EXPECT_NE(p.find(want), std::string::npos) << want << "\n" << p;
    // The counts for players that read the comment, not the header frame.
    char smpb[64];
    // The number is printed as eight hexadecimal digits, 1689 giving 00000699, after a first field
    // of zeros.
    std::snprintf(smpb, sizeof smpb, "format.tags.iTunSMPB=\" 00000000 %08X", 1689);
    EXPECT_NE(p.find(smpb), std::string::npos) << p;
    char length[32];
    // The input's length as sixteen hexadecimal digits: 44433 gives 000000000000AD91. The spaces
    // on both sides keep it from matching inside a longer number.
    std::snprintf(length, sizeof length, " %016X ", kSamples);
    EXPECT_NE(p.find(length), std::string::npos) << p;
    // Leaving out the first letter finds the word with a capital or a small one. It works because
    // ffprobe() mixes the error output into the listing.
    EXPECT_EQ(p.find("arning"), std::string::npos) << p;
    EXPECT_EQ(p.find("rror"), std::string::npos) << p;
}

INSTANTIATE_TEST_SUITE_P(Versions, TagVersions, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "v23" : "v24"; });

// A pipe cannot be rewritten: the tag carries the counts the input's length
// announces, which are those a file gets at the end.
TEST(Tags, PipeGetsTheSameTagAsAFile) {
    const Fixture f = make_fixture("tags_pipe");
    const std::string out = f.dir + "/out.mp3";
    // Both runs take this one list, so the output name is the only difference between them.
    const std::vector<std::string> tags = {"-silent", "--tt", "Piped", "--ti", f.cover, "-v", "3"};
    std::vector<std::string> file_args = {f.in, out};
    file_args.insert(file_args.end(), tags.begin(), tags.end());
    ASSERT_EQ(run_vantrel(file_args).exit_status, 0);
    std::vector<std::string> pipe_args = {f.in, "-"};
    pipe_args.insert(pipe_args.end(), tags.begin(), tags.end());
    const CliResult r = run_vantrel(pipe_args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<uint8_t> file = read_file(out);
    const std::vector<uint8_t> pipe(r.out.begin(), r.out.end());
    const size_t tag = id3v2_length(file);
    // Far more than a five-letter title needs, so a tag that lost its cover is likely to fail
    // here.
    ASSERT_GT(tag, 3000u);
    // Fatal, because `tag` serves below as the offset into both outputs.
    ASSERT_EQ(id3v2_length(pipe), tag);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + long(tag), pipe.begin()));
    // Behind the tag the pipe has no header frame: the file's audio follows.
    const HeaderFrameView v = read_header_frame(file);
    ASSERT_TRUE(v.found) << v.error;
    // The form of std::equal with four iterators compares lengths as well, so a missing or extra
    // byte at the end fails. The file's side starts one header frame later than the pipe's.
    EXPECT_TRUE(std::equal(file.begin() + long(tag + v.frame_bytes), file.end(),
                           pipe.begin() + long(tag), pipe.end()));
    EXPECT_FALSE(read_header_frame(pipe).found);
    const DecodeResult d = decode_mp3_bytes(pipe);
    EXPECT_TRUE(d.ok) << d.diagnostics;
}

struct BadTag {
    const char* name;
    std::vector<std::string> options;  // COVER, INPUT and EMPTY stand for the fixture's files
    // Searched for as a part of the error output, so a row may give only the front of the message.
    const char* message;
};

class BadTagOption : public ::testing::TestWithParam<BadTag> {};

// Refused values: status 1, a message naming the option, no output file.
TEST_P(BadTagOption, IsAnOptionError) {
    const BadTag& c = GetParam();
    const Fixture f = make_fixture(std::string("badtag_") + c.name);
    const std::string out = f.dir + "/out.mp3";
    std::vector<std::string> args = {f.in, out, "-silent"};
    // The name ends in .png like a real cover, which leaves the empty content as the reason for
    // the refusal.
    write_file(f.dir + "/empty.png", {});
    // A placeholder is replaced only when it is the whole option; everything else passes
    // unchanged. MISSING also stands for a path, one that is never written.
    for (const std::string& o : c.options)
        args.push_back(o == "COVER"     ? f.cover
                       : o == "INPUT"   ? f.in
                       : o == "EMPTY"   ? f.dir + "/empty.png"
                       : o == "MISSING" ? f.dir + "/none.png"
                                        : o);
    const CliResult r = run_vantrel(args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
}

// In "not_utf8" the byte C3 opens a two-byte sequence, but "(" is 28 in hexadecimal and no
// continuation byte, which would be 80 to BF. "twice" clashes because --tt already fills TIT2, and
// "user_text_twice" because both fields are described as MOOD. "no_value" works only while --tc is
// the last argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadTagOption,
    ::testing::Values(
        BadTag{"missing_cover", {"--ti", "MISSING"}, "illegal --ti option: cannot read the file"},
        BadTag{"cover_not_an_image", {"--ti", "INPUT"}, "illegal --ti option: not a PNG or JPEG"},
        BadTag{"empty_cover", {"--ti", "EMPTY"}, "illegal --ti option: not a PNG or JPEG"},
        BadTag{"year", {"--ty", "24"}, "illegal --ty option: a year of four digits [24]"},
        BadTag{"track", {"--tn", "3 of 12"}, "illegal --tn option: a track number N or N/M"},
        BadTag{"frame_id", {"--tv", "XYZ1=value"}, "illegal --tv option"},
        BadTag{"no_equals", {"--tv", "TCOM"}, "illegal --tv option"},
        BadTag{"user_text_without_value", {"--tv", "TXXX=MOOD"}, "illegal --tv option"},
        BadTag{"user_text_twice",
               {"--tv", "TXXX=MOOD=a", "--tv", "TXXX=MOOD=b"},
               "illegal --tv option"},
        BadTag{"twice", {"--tt", "One", "--tv", "TIT2=Two"}, "illegal --tv option"},
        BadTag{"not_utf8", {"--ta", "\xC3("}, "illegal --ta option: UTF-8 text"},
        BadTag{"no_value", {"--tc"}, "--tc needs a value"},
        BadTag{"riff",
               {"-riff", "wave", "--tt", "T"},
               "ID3 tags cannot go into a RIFF wrapped output"}),
    [](const auto& info) { return std::string(info.param.name); });

// Through the library: a refused value is ST_BAD_PARAM and leaves the tag as
// it was; without any field no tag is written at all.
TEST(TagKeys, RefusedValuesLeaveTheTagAsItWas) {
    const std::vector<int16_t> pcm = chord(44100, 1, 0.3);
    const EncodeResult r = encode_pcm(pcm, 44100, 1, [] {
        EXPECT_EQ(encoder_set(CFG_TAG_YEAR, 0, "1999"), ST_OK);
        // Refused after a good value was set; the year frame must still be in the tag afterwards.
        EXPECT_EQ(encoder_set(CFG_TAG_YEAR, 0, "99"), ST_BAD_PARAM);
        EXPECT_EQ(encoder_set(CFG_TAG_TEXT, 0, "TYER"), ST_BAD_PARAM);
        EXPECT_EQ(encoder_set(CFG_TAG_TEXT, 0, nullptr), ST_BAD_PARAM);
        // Four bytes that begin neither a PNG nor a JPEG; the 4 in the call below is their size.
        const uint8_t not_image[4] = {1, 2, 3, 4};
        EXPECT_EQ(encoder_set(CFG_TAG_COVER, 4, not_image), ST_BAD_PARAM);
        EXPECT_EQ(encoder_set(CFG_TAG_ID3V2_VERSION, 2, nullptr), ST_BAD_PARAM);
        // Set after the year, yet the year has to come out as TYER, the identifier of 2.3. The
        // refused version 2 just before must not get in the way.
        EXPECT_EQ(encoder_set(CFG_TAG_ID3V2_VERSION, 3, nullptr), ST_OK);
    });
    ASSERT_EQ(r.start_status, ST_OK);
    ASSERT_GT(r.bytes.size(), 10u);
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.begin() + 4), std::string("ID3\x03", 4));
    // Limited to the tag, so that audio bytes cannot happen to match the searches below.
    const std::string text(r.bytes.begin(), r.bytes.begin() + long(id3v2_length(r.bytes)));
    EXPECT_NE(text.find("TYER"), std::string::npos);
    EXPECT_EQ(text.find("APIC"), std::string::npos);
    EXPECT_TRUE(decode_mp3_bytes(r.bytes).ok);

    const EncodeResult plain = encode_pcm(pcm, 44100, 1, [] {
        encoder_set(CFG_TAG_TITLE, 0, "gone");
        encoder_set(CFG_TAG_TITLE, 0, "");
    });
    ASSERT_EQ(plain.start_status, ST_OK);
    EXPECT_EQ(id3v2_length(plain.bytes), 0u);
    // Looks at the bytes directly, so the result does not rest on id3v2_length alone.
    EXPECT_NE(std::string(plain.bytes.begin(), plain.bytes.begin() + 3), "ID3");
}

// Tagged streams at every rate, at the lowest and highest bitrates and in
// VBR, in both tag versions (one with a cover and an ID3v1 tag): mp3val finds
// nothing wrong, and mutagen reads the tag in front of the header frame.
TEST(TaggedStreams, Mp3valCleanAtEveryRateAndBitrate) {
    if (!have_program("mp3val")) GTEST_SKIP() << "mp3val is not installed";
    const Fixture f = make_fixture("tags_matrix");
    // The position matters: the version check in the loop expects 2.4 from set 0 and 2.3 from set
    // 1.
    const std::vector<std::vector<std::string>> tag_sets = {
        {"--tt", "Matrix ✓", "--ti", f.cover, "--id3v1"},
        {"--tt", "Matrix ✓", "--tv", "TXXX=MOOD=calm", "--id3v2.3"}};
    // Each mode has exactly two entries, because the trace below reads both. Not every bitrate
    // exists at every rate: 8 kbit/s is no MPEG-1 bitrate and 320 no MPEG-2 one, so these rows
    // also cover streams whose rate or bitrate the encoder had to change.
    const std::vector<std::vector<std::string>> modes = {
        {"-b", "8"}, {"-b", "64"}, {"-b", "320"}, {"-v", "2"}};
    // Six rates, four modes and two tag sets make 48 runs; the input is written once per rate.
    for (int rate : {16000, 22050, 24000, 32000, 44100, 48000}) {
        const std::string in = f.dir + "/in" + std::to_string(rate) + ".wav";
        write_wav(in, chord(rate, 2, 0.6), rate, 2);
        for (size_t m = 0; m < modes.size(); ++m) {
            for (size_t t = 0; t < tag_sets.size(); ++t) {
                SCOPED_TRACE(std::to_string(rate) + " " + modes[m][0] + " " + modes[m][1] +
                             " tags " + std::to_string(t));
                const std::string out = f.dir + "/out.mp3";
                std::vector<std::string> args = {in, out, "-silent"};
                args.insert(args.end(), modes[m].begin(), modes[m].end());
                args.insert(args.end(), tag_sets[t].begin(), tag_sets[t].end());
                const CliResult r = run_vantrel(args);
                // Every round writes the same out.mp3, so going on after a failed run could check
                // the file of the round before.
                ASSERT_EQ(r.exit_status, 0) << r.err;
                EXPECT_EQ(mp3val_problems(out), std::vector<std::string>{});
                EXPECT_TRUE(read_header_frame(read_file(out)).found);
                if (have_program("mutagen-inspect")) {
                    MutagenTags tags = mutagen_tags(out);
                    EXPECT_EQ(tags.version, t == 0 ? 4 : 3);
                    EXPECT_EQ(tags.frames["TIT2"], "Matrix ✓");
                }
            }
        }
    }
}

// The library's text key takes user text frames as the option does; mutagen
// and ffprobe read them from the file, in both versions.
TEST(TagKeys, UserTextFramesThroughTheTextKey) {
    const std::vector<int16_t> pcm = chord(44100, 2, 0.5);
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const EncodeResult r = encode_pcm(
            pcm, 44100, 2,
            [version] {
                EXPECT_EQ(encoder_set(CFG_TAG_ID3V2_VERSION, version, nullptr), ST_OK);
                EXPECT_EQ(encoder_set(CFG_TAG_TEXT, 0, "TXXX=REPLAYGAIN_TRACK_GAIN=-6.50 dB"),
                          ST_OK);
                EXPECT_EQ(encoder_set(CFG_TAG_TEXT, 0, "TXXX=Ünïcode=𝄞"), ST_OK);
                // A description may occur once. The refusal must keep the first value, which the
                // readers below look for.
                EXPECT_EQ(encoder_set(CFG_TAG_TEXT, 0, "TXXX=Ünïcode=again"), ST_BAD_PARAM);
                // There is no second equals sign to part the description from the value.
                EXPECT_EQ(encoder_set(CFG_TAG_TEXT, 0, "TXXX=no value"), ST_BAD_PARAM);
            },
            true);
        ASSERT_EQ(r.start_status, ST_OK);
        const std::string path =
            temp_dir("tags_txxx_key") + "/v2" + std::to_string(version) + ".mp3";
        write_file(path, r.bytes);
        EXPECT_TRUE(decode_mp3_bytes(r.bytes).ok);
        if (have_program("mp3val")) {
            EXPECT_EQ(mp3val_problems(path), std::vector<std::string>{});
        }
        // Set by whichever reader is installed; the test counts as skipped only if neither could
        // look at the file.
        bool read = false;
        if (have_program("mutagen-inspect")) {
            read = true;
            MutagenTags m = mutagen_tags(path);
            EXPECT_EQ(m.error, "");
            EXPECT_EQ(m.version, version);
            EXPECT_EQ(m.frames["TXXX:REPLAYGAIN_TRACK_GAIN"], "-6.50 dB");
            EXPECT_EQ(m.frames["TXXX:Ünïcode"], "𝄞");
        }
        if (have_program("ffprobe")) {
            read = true;
            FfprobeTags f = ffprobe_tags(path);
            EXPECT_EQ(f.diagnostics, "");
            EXPECT_EQ(f.tags["REPLAYGAIN_TRACK_GAIN"], "-6.50 dB");
            EXPECT_EQ(f.tags["Ünïcode"], "𝄞");
        }
        if (!read) GTEST_SKIP() << "neither ffprobe nor mutagen is installed";
    }
}

// ---- The comment of a Vorbis comment list ------------------------------------------

// A Vorbis comment list of these KEY=value fields; `overrun` is added to the
// length of the last one, making it point past the list.
std::vector<uint8_t> vorbis_comments(const std::vector<std::string>& fields, uint32_t overrun) {
    std::string b;
    const auto le32 = [&b](size_t v) {
        // Lowest byte first, as Vorbis comments store their numbers: 300 becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i) b += char(uint8_t(v >> (8 * i)));
    };
    const std::string vendor = "test writer";
    le32(vendor.size());
    b += vendor;
    le32(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        // Only the stated length grows, not the data. "DESCRIPTION=Told once" has 21 bytes, so an
        // overrun of 100 makes the list claim 121.
        le32(fields[i].size() + (i + 1 == fields.size() ? overrun : 0));
        b += fields[i];
    }
    return std::vector<uint8_t>(b.begin(), b.end());
}

// A FLAC file (written by libsndfile, untagged) whose VORBIS_COMMENT block is
// replaced by `comments`.
bool make_flac_with(const std::string& path, const std::vector<uint8_t>& comments) {
    std::vector<int16_t> pcm = chord(44100, 2, 0.3);
    SF_INFO info = {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf) return false;
    const sf_count_t frames = sf_count_t(pcm.size() / 2);
    const bool wrote = sf_writef_short(sf, pcm.data(), frames) == frames;
    // Closing finishes the file, so it has to come before the file is read back.
    sf_close(sf);
    const std::vector<uint8_t> plain = read_file(path);
    if (!wrote || plain.size() < 8 || std::string(plain.begin(), plain.begin() + 4) != "fLaC")
        return false;
    std::vector<uint8_t> out(plain.begin(), plain.begin() + 4);
    size_t at = 4;
    bool last = false;
    // Walks the metadata blocks. Each starts with a byte holding the last-block flag and a
    // seven-bit type, then a length of three bytes, highest first; 00 00 22 means 34. The bounds
    // are tested by subtracting from the size, and `at` never passes the end, so the differences
    // cannot wrap.
    while (!last) {
        if (plain.size() - at < 4) return false;
        last = (plain[at] & 0x80) != 0;
        const size_t len = size_t(plain[at + 1]) << 16 | size_t(plain[at + 2]) << 8 | plain[at + 3];
        if (plain.size() - at - 4 < len) return false;
        if ((plain[at] & 0x7f) != 4) {
            // The flag is cleared on every block kept, because the new comment block goes behind
            // them and is the last one.
            out.push_back(plain[at] & 0x7f);
            out.insert(out.end(), plain.begin() + long(at) + 1, plain.begin() + long(at + 4 + len));
        }
        at += 4 + len;
    }
    // Flag and type 4, VORBIS_COMMENT, in one byte. After the loop `at` stands at the first audio
    // frame, and everything from there is copied unchanged.
    out.push_back(0x80 | 4);
    for (int shift : {16, 8, 0}) out.push_back(uint8_t(comments.size() >> shift));
    out.insert(out.end(), comments.begin(), comments.end());
    out.insert(out.end(), plain.begin() + long(at), plain.end());
    write_file(path, out);
    return true;
}

// A row describes one of two kinds of input: with ffmpeg_codec null the FLAC is built from
// `fields` and `overrun`, otherwise ffmpeg makes the file and those two are not used.
struct DescriptionCase {
    const char* name;
    const char* ext;
    std::vector<std::string> fields;  // FLAC: the comment block's fields
    uint32_t overrun;                 // FLAC: the last field's length past the block
    const char* ffmpeg_codec;         // Ogg: made by ffmpeg with this codec instead
    std::vector<std::string> options;
    const char* comment;  // the output's comment; nullptr for none
};

class DescriptionComment : public ::testing::TestWithParam<DescriptionCase> {};

// Many writers (ffmpeg among them) store the comment as DESCRIPTION: it
// reaches the output's comment from a file and from a pipe, unless a
// COMMENT field or --tc gives one; a damaged comment block gives none.
TEST_P(DescriptionComment, BecomesTheCommentUnlessOneIsGiven) {
    const DescriptionCase& c = GetParam();
    const std::string dir = temp_dir(std::string("tags_description_") + c.name);
    const std::string in = dir + "/in." + c.ext;
    if (c.ffmpeg_codec) {
        if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        shell_output(
            "ffmpeg -nostdin -v error -f lavfi -i sine=d=0.5 -c:a " + std::string(c.ffmpeg_codec) +
            " -metadata title=Tone -metadata comment='Told twice' " + shell_quoted(in) + " 2>&1");
        // The command's output is not examined, so this is where an ffmpeg without the codec shows
        // up.
        ASSERT_TRUE(std::filesystem::exists(in)) << "ffmpeg could not write " << in;
    } else {
        ASSERT_TRUE(make_flac_with(in, vorbis_comments(c.fields, c.overrun)));
    }
    const std::string from_file = dir + "/file.mp3", from_stdin = dir + "/stdin.mp3";
    std::vector<std::string> args = c.options;
    // Input, output and -silent must stay the last three arguments, since the second run replaces
    // the first two of them by counting back from the end.
    for (const std::string& a : {in, from_file, std::string("-silent")}) args.push_back(a);
    CliResult r = run_vantrel(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    args[args.size() - 3] = "-";
    args[args.size() - 2] = from_stdin;
    const std::vector<uint8_t> input = read_file(in);
    r = run_vantrel(args, std::string(input.begin(), input.end()));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Standard input has no file name, so the format has to be recognised from the data, and the
    // outputs must agree to the byte.
    EXPECT_EQ(read_file(from_stdin), read_file(from_file));
    EXPECT_TRUE(decode_mp3_bytes(read_file(from_file)).ok);

    const std::string want = c.comment ? c.comment : "(none)";
    bool read = false;
    if (have_program("ffprobe")) {
        read = true;
        const FfprobeTags f = ffprobe_tags(from_file);
        const auto it = f.tags.find("comment");
        EXPECT_EQ(it == f.tags.end() ? std::string("(none)") : it->second, want);
        // The title shows that the input's tags were read at all.
        if (c.ffmpeg_codec) {
            EXPECT_EQ(f.tags.count("title"), 1u);
        }
    }
    if (have_program("mutagen-inspect")) {
        read = true;
        const MutagenTags m = mutagen_tags(from_file);
        EXPECT_EQ(m.error, "");
        const auto it = m.frames.find("COMM:");
        EXPECT_EQ(it == m.frames.end() ? std::string("(none)") : it->second, want);
    }
    if (!read) GTEST_SKIP() << "neither ffprobe nor mutagen is installed";
}

// The first row spells the key in small letters, as field names ignore case. In
// "flac_comment_first" DESCRIPTION comes first in the list and COMMENT still wins, so the order of
// the fields does not decide. The damaged row must still encode with status 0, only without a
// comment.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DescriptionComment,
    ::testing::Values(
        DescriptionCase{
            "flac", "flac", {"TITLE=Tone", "description=Told once"}, 0, nullptr, {}, "Told once"},
        DescriptionCase{"flac_comment_first",
                        "flac",
                        {"DESCRIPTION=Told once", "COMMENT=Said plainly"},
                        0,
                        nullptr,
                        {},
                        "Said plainly"},
        DescriptionCase{"flac_option_first",
                        "flac",
                        {"DESCRIPTION=Told once"},
                        0,
                        nullptr,
                        {"--tc", "From the option"},
                        "From the option"},
        DescriptionCase{
            "flac_damaged", "flac", {"DESCRIPTION=Told once"}, 100, nullptr, {}, nullptr},
        DescriptionCase{"vorbis", "ogg", {}, 0, "libvorbis", {}, "Told twice"},
        DescriptionCase{"opus", "opus", {}, 0, "libopus", {}, "Told twice"}),
    [](const ::testing::TestParamInfo<DescriptionCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vantrel::test
