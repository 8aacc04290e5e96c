// The program on inputs that fail it: reads that fail (injected by strace
// on the input's own reads), reads cut short by a signal, inputs without one
// sample, sized containers that hold less than they declare, coded streams
// that end early, and pipes that must be read as they come. Every failure
// keeps an existing output file byte for byte and the input in place.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/cli.h"
#include "support/decoder.h"
#include "support/signals.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

constexpr int kDelay = 1689;  // decoded lag of the encoder (INFO_ENCODER_DELAY)
constexpr int kFrames = 20000;

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

std::string as_text(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

std::vector<uint8_t> sentinel() {
    const std::string s = "an older file that must survive";
    return std::vector<uint8_t>(s.begin(), s.end());
}

size_t frames_for(int64_t samples) {
    return size_t((samples + kDelay + 1151) / 1152);
}

// A stereo file of `frames` sample frames written by libsndfile: two tones,
// with noise under them when `noisy` (which coded formats take many pages for).
std::vector<uint8_t> sound_file(const std::string& dir, int format, int frames = kFrames,
                                int rate = 44100, bool noisy = false) {
    const std::string path = dir + "/made.snd";
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf) return {};
    std::vector<float> pcm(size_t(frames) * 2);
    uint32_t seed = 1;
    const auto hiss = [&seed, noisy] {
        seed = seed * 1664525u + 1013904223u;
        return noisy ? float(int32_t(seed) / 2147483648.0 * 0.2) : 0.0f;
    };
    for (int f = 0; f < frames; ++f) {
        pcm[size_t(f) * 2] = float(0.4 * std::sin(2 * M_PI * 440.0 * f / rate)) + hiss();
        pcm[size_t(f) * 2 + 1] = float(0.3 * std::sin(2 * M_PI * 660.0 * f / rate)) + hiss();
    }
    const bool ok = sf_writef_float(sf, pcm.data(), frames) == frames;
    sf_close(sf);
    std::vector<uint8_t> bytes = ok ? read_file(path) : std::vector<uint8_t>{};
    fs::remove(path);
    return bytes;
}

std::vector<uint8_t> native_wave(const std::string&, int frames = kFrames) {
    std::vector<int16_t> pcm = chord(44100, 2, double(frames) / 44100 + 0.1);
    pcm.resize(size_t(frames) * 2);
    const auto* p = reinterpret_cast<const uint8_t*>(pcm.data());
    return wav_bytes(std::vector<uint8_t>(p, p + pcm.size() * 2), 44100, 2, 16);
}

// Where the Ogg pages of `b` begin.
std::vector<size_t> ogg_pages(const std::vector<uint8_t>& b) {
    std::vector<size_t> at;
    size_t p = 0;
    while (p + 27 <= b.size() && std::memcmp(b.data() + p, "OggS", 4) == 0) {
        at.push_back(p);
        size_t body = 0;
        const size_t segments = b[p + 26];
        if (p + 27 + segments > b.size()) break;
        for (size_t i = 0; i < segments; ++i) body += b[p + 27 + i];
        p += 27 + segments + body;
    }
    return at;
}

// ---- strace ---------------------------------------------------------------------

// The calls of `syscall` the program makes on `path` when nothing fails.
int calls_on(const std::string& path, const std::string& syscall,
             const std::vector<std::string>& args, const std::string& log) {
    const CliResult r = run_vantrel_traced({"-o", log, "-e", "trace=" + syscall, "-P", path}, args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::ifstream in(log);
    int lines = 0;
    for (std::string line; std::getline(in, line);)
        if (contains(line, syscall + "(")) ++lines;
    return lines;
}

// Runs the program with the `when`-th call of `syscall` on `path` failing
// with `error` (strace counts each system call on its own).
CliResult with_failing(const std::string& path, const std::string& syscall,
                       const std::string& error, const std::string& when,
                       const std::vector<std::string>& args) {
    return run_vantrel_traced({"-o", "/dev/null", "-e", "trace=" + syscall, "-P", path, "-e",
                               "inject=" + syscall + ":error=" + error + ":when=" + when},
                              args);
}

struct FormatCase {
    const char* name;
    std::vector<uint8_t> (*make)(const std::string& dir);
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> flac(const std::string& dir) {
    return sound_file(dir, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
}
std::vector<uint8_t> aiff(const std::string& dir) {
    return sound_file(dir, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
}
std::vector<uint8_t> vorbis(const std::string& dir) {
    return sound_file(dir, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
}
std::vector<uint8_t> wave(const std::string& dir) {
    return native_wave(dir);
}

const FormatCase kFormats[] = {{"wave", wave}, {"flac", flac}, {"aiff", aiff}, {"vorbis", vorbis}};

class FailingRead : public ::testing::TestWithParam<FormatCase> {};

// The first, a middle and the last read on the input fail, by read(2) (the
// native reader) and pread(2) (libsndfile, the tag reader): each time the run
// fails naming the file and the reason, and nothing else changes.
TEST_P(FailingRead, IsAnErrorThatKeepsTheOutputAndTheInput) {
    if (!strace_usable()) GTEST_SKIP() << "strace is missing or may not trace";
    const FormatCase& c = GetParam();
    const std::string dir = temp_dir(std::string("readfault_") + c.name);
    const std::string in = dir + "/in.snd", out = dir + "/out.mp3";
    write_file(in, c.make(dir));
    const std::vector<std::string> args = {in, out, "-silent", "-delete"};
    // Counted on a copy, which -delete may remove.
    const std::string copy = dir + "/count.snd";
    fs::copy_file(in, copy);
    int faults = 0;
    for (const std::string syscall : {"read", "pread64"}) {
        const int calls =
            calls_on(copy, syscall, {copy, dir + "/count.mp3", "-silent"}, dir + "/calls.log");
        for (int when : {1, (calls + 1) / 2, calls}) {
            if (when < 1) continue;
            ++faults;
            SCOPED_TRACE(syscall + " " + std::to_string(when) + " of " + std::to_string(calls));
            write_file(out, sentinel());
            const CliResult r = with_failing(in, syscall, "EIO", std::to_string(when), args);
            EXPECT_EQ(r.exit_status, 1) << r.err;
            EXPECT_TRUE(contains(r.err, "Can't read `" + in + "': Input/output error.")) << r.err;
            EXPECT_EQ(read_file(out), sentinel());
            EXPECT_TRUE(fs::exists(in)) << "-delete removed the input";
            EXPECT_TRUE(hidden_files(dir).empty());
        }
    }
    EXPECT_GE(faults, 3);
}

// Every other read is cut short by a signal: retried, the stream is the
// same as without, and the complete input is deleted.
TEST_P(FailingRead, CutBySignalsIsRetried) {
    if (!strace_usable()) GTEST_SKIP() << "strace is missing or may not trace";
    const FormatCase& c = GetParam();
    const std::string dir = temp_dir(std::string("readeintr_") + c.name);
    const std::string in = dir + "/in.snd";
    write_file(in, c.make(dir));
    const CliResult clean = run_vantrel({in, dir + "/clean.mp3", "-silent"});
    ASSERT_EQ(clean.exit_status, 0) << clean.err;
    for (const std::string syscall : {"read", "pread64"}) {
        SCOPED_TRACE(syscall);
        write_file(dir + "/out.mp3", sentinel());
        const std::string copy = dir + "/" + syscall + ".snd";
        fs::copy_file(in, copy);
        const CliResult r = with_failing(copy, syscall, "EINTR", "1+2",
                                         {copy, dir + "/out.mp3", "-silent", "-delete"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(read_file(dir + "/out.mp3"), read_file(dir + "/clean.mp3"));
        EXPECT_FALSE(fs::exists(copy));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FailingRead, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- No audio ------------------------------------------------------------------

struct NoAudioCase {
    const char* name;
    std::vector<uint8_t> input;
    bool via_stdin;
    std::vector<std::string> options;
};

void PrintTo(const NoAudioCase& c, std::ostream* os) {
    *os << c.name;
}

// A WAVE header that declares 4000 bytes of audio, and none of them.
std::vector<uint8_t> wave_header_only() {
    std::vector<uint8_t> b = wav_bytes(std::vector<uint8_t>(4000, 0), 44100, 2, 16);
    b.resize(44);
    return b;
}

class NoAudio : public ::testing::TestWithParam<NoAudioCase> {};

TEST_P(NoAudio, IsAStartErrorAsForWave) {
    const NoAudioCase& c = GetParam();
    const std::string dir = temp_dir(std::string("noaudio_") + c.name);
    const std::string in = dir + "/in.pcm", out = dir + "/out.mp3";
    write_file(out, sentinel());
    std::vector<std::string> args = {c.via_stdin ? "-" : in, out, "-silent"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    CliResult r;
    if (c.via_stdin) {
        r = run_vantrel(args, as_text(c.input));
    } else {
        write_file(in, c.input);
        args.push_back("-delete");
        r = run_vantrel(args);
        EXPECT_TRUE(fs::exists(in)) << "-delete removed an input without audio";
    }
    EXPECT_EQ(r.exit_status, 1) << r.err;
    const std::string shown = c.via_stdin ? "stdin" : in;
    EXPECT_TRUE(contains(r.err, "Can't read `" + shown + "': it holds no audio.\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "Illegal wave type")) << r.err;
    EXPECT_EQ(read_file(out), sentinel());
    EXPECT_TRUE(hidden_files(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, NoAudio,
    ::testing::Values(
        NoAudioCase{
            "raw_shorter_than_offset", std::vector<uint8_t>(4000, 7), false, {"-offset", "5000"}},
        NoAudioCase{"raw_part_of_a_sample", std::vector<uint8_t>(3, 7), false, {"-offset", "0"}},
        NoAudioCase{"raw_pipe_empty", {}, true, {"-offset", "0"}},
        NoAudioCase{
            "raw_pipe_part_of_a_sample", std::vector<uint8_t>(3, 7), true, {"-offset", "0"}},
        NoAudioCase{"raw_pipe_shorter_than_offset",
                    std::vector<uint8_t>(4000, 7),
                    true,
                    {"-offset", "5000"}},
        NoAudioCase{"wave_header_only", wave_header_only(), false, {}},
        NoAudioCase{"wave_pipe_header_only", wave_header_only(), true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Sized containers cut short --------------------------------------------------

struct SizedCase {
    const char* name;
    int format;
    int frame_bytes;         // stored bytes per stereo sample frame
    bool file_opens = true;  // libsndfile opens the cut file (not only the pipe)
};

void PrintTo(const SizedCase& c, std::ostream* os) {
    *os << c.name;
}

class CutContainer : public ::testing::TestWithParam<SizedCase> {};

// The file loses the last half of its audio: encoded to its real end with
// the warning and the status of a cut WAVE file, and never deleted; the
// whole file is encoded without a word and deleted.
TEST_P(CutContainer, IsEncodedToItsEndWithTheWarning) {
    const SizedCase& c = GetParam();
    const std::string dir = temp_dir(std::string("cutsized_") + c.name);
    const std::vector<uint8_t> whole = sound_file(dir, c.format);
    ASSERT_FALSE(whole.empty());
    const std::string declared = " of " + std::to_string(kFrames * 4) + " bytes)\n";
    for (bool via_stdin : {false, true}) {
        SCOPED_TRACE(via_stdin ? "standard input" : "file");
        std::vector<uint8_t> cut = whole;
        cut.resize(whole.size() - size_t(kFrames / 2 * c.frame_bytes));
        const std::string in = dir + "/in.snd", out = dir + "/out.mp3";
        CliResult r;
        if (via_stdin) {
            r = run_vantrel({"-", out, "-silent"}, as_text(cut));
        } else {
            write_file(in, cut);
            r = run_vantrel({in, out, "-silent", "-delete"});
            EXPECT_TRUE(fs::exists(in)) << "-delete removed a cut input";
        }
        if (!via_stdin && !c.file_opens) {
            // Refused with libsndfile's reason instead, before anything is written.
            EXPECT_EQ(r.exit_status, 1) << r.err;
            EXPECT_TRUE(contains(r.err, "Can't read `" + in + "': ")) << r.err;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(count(r.err, "Warning: input ended early ("), 1u) << r.err;
        EXPECT_EQ(count(r.err, declared), 1u) << r.err;
        const DecodeResult d = decode_mp3_file(out);
        ASSERT_TRUE(d.ok) << d.diagnostics;
        // About half the audio, in whole frames of the encoder.
        EXPECT_LE(d.samples_per_channel(), frames_for(kFrames / 2) * 1152);
        EXPECT_GE(d.samples_per_channel(), frames_for(kFrames / 2 - 1152) * 1152);

        write_file(in, whole);
        const CliResult all = via_stdin ? run_vantrel({"-", out, "-silent"}, as_text(whole))
                                        : run_vantrel({in, out, "-silent", "-delete"});
        EXPECT_EQ(all.exit_status, 0) << all.err;
        EXPECT_FALSE(contains(all.err, "Warning")) << all.err;
        EXPECT_EQ(fs::exists(in), via_stdin);
        EXPECT_EQ(decode_mp3_file(out).samples_per_channel(), frames_for(kFrames) * 1152);
        fs::remove(in);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CutContainer,
    ::testing::Values(SizedCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 4},
                      SizedCase{"aifc", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 6},
                      SizedCase{"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 4},
                      SizedCase{"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 4},
                      SizedCase{"wave64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 4},
                      SizedCase{"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 4, false},
                      SizedCase{"float_wave", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Coded streams cut short --------------------------------------------------------

struct CodedCase {
    const char* name;
    std::vector<uint8_t> (*make)(const std::string& dir);
    const char* reason;  // in the message after "Can't read `name': "
};

void PrintTo(const CodedCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> cut_flac(const std::string& dir) {
    std::vector<uint8_t> b = sound_file(dir, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 4 * kFrames);
    b.resize(b.size() * 3 / 5);
    return b;
}
std::vector<uint8_t> damaged_flac(const std::string& dir) {
    std::vector<uint8_t> b = sound_file(dir, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 4 * kFrames);
    for (size_t i = b.size() / 2; i < b.size() / 2 + 300; ++i) b[i] ^= 0xA5;
    return b;
}
// Whole pages, the last ones with the end-of-stream page gone: nothing but
// the missing end says that audio is missing.
std::vector<uint8_t> ogg_without_last_pages(std::vector<uint8_t> b) {
    const std::vector<size_t> pages = ogg_pages(b);
    if (pages.size() < 6) return {};
    b.resize(pages[pages.size() * 2 / 3]);
    return b;
}
std::vector<uint8_t> cut_vorbis(const std::string& dir) {
    return ogg_without_last_pages(
        sound_file(dir, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 8 * kFrames, 44100, true));
}
std::vector<uint8_t> cut_opus(const std::string& dir) {
    return ogg_without_last_pages(
        sound_file(dir, SF_FORMAT_OGG | SF_FORMAT_OPUS, 8 * kFrames, 48000, true));
}

// Bytes in the middle of the page of the comment and set-up headers
// changed: libsndfile's own open of it would fail and leave libvorbis's
// set-up allocated, which the leak checker of a sanitizer build reports.
std::vector<uint8_t> damaged_vorbis_headers(const std::string& dir) {
    std::vector<uint8_t> b = sound_file(dir, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 4 * kFrames);
    const std::vector<size_t> pages = ogg_pages(b);
    if (pages.size() < 3) return {};
    const size_t middle = (pages[1] + pages[2]) / 2;
    for (size_t i = middle; i < middle + 50; ++i) b[i] ^= 0xA5;
    return b;
}

class CutCoded : public ::testing::TestWithParam<CodedCase> {};

// A file is refused at start; a pipe, which cannot be read twice, fails at
// its end. Either way the existing output and the input stay.
TEST_P(CutCoded, FailsAndKeepsTheOutputAndTheInput) {
    const CodedCase& c = GetParam();
    const std::string dir = temp_dir(std::string("cutcoded_") + c.name);
    const std::vector<uint8_t> bytes = c.make(dir);
    ASSERT_FALSE(bytes.empty());
    const std::string in = dir + "/in.snd", out = dir + "/out.mp3";
    for (bool via_stdin : {false, true}) {
        SCOPED_TRACE(via_stdin ? "standard input" : "file");
        write_file(out, sentinel());
        CliResult r;
        if (via_stdin) {
            r = run_vantrel({"-", out, "-silent"}, as_text(bytes));
        } else {
            write_file(in, bytes);
            r = run_vantrel({in, out, "-silent", "-delete"});
            EXPECT_TRUE(fs::exists(in)) << "-delete removed a cut input";
            EXPECT_FALSE(contains(r.err, "End of encoding")) << r.err;
        }
        EXPECT_EQ(r.exit_status, 1) << r.err;
        const std::string shown = via_stdin ? "stdin" : in;
        EXPECT_TRUE(contains(r.err, "Can't read `" + shown + "': ")) << r.err;
        EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
        EXPECT_EQ(read_file(out), sentinel());
        EXPECT_TRUE(hidden_files(dir).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CutCoded,
    ::testing::Values(CodedCase{"flac", cut_flac, "sample frames"},
                      CodedCase{"damaged_flac", damaged_flac, "the audio is damaged after"},
                      CodedCase{"vorbis", cut_vorbis, "before the end of its last Ogg page"},
                      CodedCase{"opus", cut_opus, "before the end of its last Ogg page"},
                      CodedCase{"vorbis_headers", damaged_vorbis_headers,
                                "its Vorbis headers are damaged."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Pipes ------------------------------------------------------------------------------

// Data of no known format is refused as soon as its first bytes are seen,
// while the pipe is still open, not after reading it to its end.
TEST(PipedInput, UnknownDataIsRefusedAtOnce) {
    const std::string dir = temp_dir("pipe_unknown");
    const std::string out = dir + "/out.mp3";
    write_file(out, sentinel());
    Child child({"-", out, "-silent"});
    child.write_input(std::vector<uint8_t>(1 << 16, 0));
    ASSERT_TRUE(child.wait()) << "the program waited for the end of an endless input";
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1) << child.err;
    EXPECT_TRUE(contains(child.err, "Can't read `stdin': File contains data in an unknown format."))
        << child.err;
    EXPECT_EQ(read_file(out), sentinel());
}

// A coded stream from a pipe is encoded as it arrives: the output is begun
// before the input has ended, and the stream is the file's.
TEST(PipedInput, CodedStreamIsEncodedAsItComes) {
    const std::string dir = temp_dir("pipe_streamed");
    const std::vector<uint8_t> bytes =
        sound_file(dir, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 10 * kFrames, 44100, true);
    // Well more than any block libsndfile's FLAC decoder reads at once.
    ASSERT_GT(bytes.size(), size_t(1) << 19);
    write_file(dir + "/in.flac", bytes);
    const CliResult file = run_vantrel({dir + "/in.flac", dir + "/file.mp3", "-silent"});
    ASSERT_EQ(file.exit_status, 0) << file.err;
    const std::string out = dir + "/pipe.mp3";
    Child child({"-", out, "-silent"});
    const size_t head = bytes.size() / 2;
    ASSERT_TRUE(child.write_input({bytes.begin(), bytes.begin() + long(head)}));
    // The output's temporary file exists once the encoding has begun.
    EXPECT_TRUE(poll_until([&] { return !hidden_files(dir).empty() && child.blocked(); }))
        << "nothing was encoded before the end of the input";
    ASSERT_TRUE(child.write_input({bytes.begin() + long(head), bytes.end()}));
    child.close_input();
    ASSERT_TRUE(child.wait());
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.err;
    EXPECT_EQ(read_file(out), read_file(dir + "/file.mp3"));
}

// The first bytes a pipe gave while its header was examined are kept in a
// temporary file in $TMPDIR when they are many: a WAVE file whose long
// chunk comes before a format the native reader leaves to libsndfile.
TEST(PipedInput, LongHeadersAreKeptInTmpdir) {
    const std::string dir = temp_dir("pipe_tmpdir");
    std::vector<uint8_t> pcm(size_t(kFrames) * 8, 0);  // float samples of silence
    const std::vector<uint8_t> plain = wav_bytes(pcm, 44100, 2, 32, 3);
    // RIFF header, then a JUNK chunk of 2 MiB, then the rest.
    std::vector<uint8_t> b(plain.begin(), plain.begin() + 12);
    const uint32_t junk = 2u << 20;
    const uint8_t chunk[8] = {'J',
                              'U',
                              'N',
                              'K',
                              uint8_t(junk),
                              uint8_t(junk >> 8),
                              uint8_t(junk >> 16),
                              uint8_t(junk >> 24)};
    b.insert(b.end(), chunk, chunk + 8);
    b.resize(b.size() + junk, 0);
    b.insert(b.end(), plain.begin() + 12, plain.end());
    const uint32_t riff = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[size_t(4 + i)] = uint8_t(riff >> (8 * i));
    const std::string out = dir + "/out.mp3";

    write_file(out, sentinel());
    const CliResult missing =
        run_vantrel({"-", out, "-silent"}, as_text(b), {"TMPDIR=" + dir + "/missing"});
    EXPECT_EQ(missing.exit_status, 1) << missing.err;
    EXPECT_TRUE(contains(missing.err, "Can't read `stdin': no room was left to keep its first"))
        << missing.err;
    EXPECT_EQ(read_file(out), sentinel());

    fs::create_directory(dir + "/tmp");
    const CliResult kept =
        run_vantrel({"-", out, "-silent"}, as_text(b), {"TMPDIR=" + dir + "/tmp"});
    EXPECT_EQ(kept.exit_status, 0) << kept.err;
    EXPECT_EQ(decode_mp3_file(out).samples_per_channel(), frames_for(kFrames) * 1152);
    EXPECT_TRUE(fs::is_empty(dir + "/tmp"));
}

// NaN in a float file is silence and infinity full scale: the stream is the
// one of the 16-bit file holding 0 and the extremes there.
TEST(FloatInput, NanIsSilenceAndInfinityFullScale) {
    const std::string dir = temp_dir("float_nan_inf");
    std::vector<int16_t> pcm = chord(44100, 2, 1.0);
    std::vector<float> x(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) x[i] = float(pcm[i]) / 32768.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        size_t from, count;
        float value;
        int16_t as_pcm;
    } runs[] = {{5000, 3000, nan, 0},
                {9001, 1, -nan, 0},
                {12000, 700, inf, 32767},
                {20000, 700, -inf, -32768},
                {30001, 1, nan, 0}};
    for (const auto& r : runs)
        for (size_t i = r.from; i < r.from + r.count; ++i) {
            x[i] = r.value;
            pcm[i] = r.as_pcm;
        }
    std::vector<uint8_t> data(x.size() * 4);
    for (size_t i = 0; i < x.size(); ++i) {
        uint32_t u;
        std::memcpy(&u, &x[i], 4);
        for (int b = 0; b < 4; ++b) data[4 * i + size_t(b)] = uint8_t(u >> (8 * b));
    }
    write_file(dir + "/float.wav", wav_bytes(data, 44100, 2, 32, 3));
    write_wav(dir + "/s16.wav", pcm, 44100, 2);
    for (const char* mode : {"j", "m"}) {
        SCOPED_TRACE(mode);
        const CliResult f =
            run_vantrel({dir + "/float.wav", dir + "/float.mp3", "-silent", "-m", mode});
        ASSERT_EQ(f.exit_status, 0) << f.err;
        const CliResult s =
            run_vantrel({dir + "/s16.wav", dir + "/s16.mp3", "-silent", "-m", mode});
        ASSERT_EQ(s.exit_status, 0) << s.err;
        EXPECT_EQ(read_file(dir + "/float.mp3"), read_file(dir + "/s16.mp3"));
        const DecodeResult d = decode_mp3_file(dir + "/float.mp3");
        EXPECT_TRUE(d.ok) << d.diagnostics;
        EXPECT_GE(d.samples_per_channel(), pcm.size() / 2);
    }
}

}  // namespace
}  // namespace vantrel::test
