// -batch: many inputs at once, every output the bytes of a single run, a
// failed input named and the rest encoded, clashing outputs refused before
// anything is written. The Threads cases also run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/cli.h"
#include "support/decoder.h"
#include "support/images.h"
#include "support/signals.h"
#include "support/tag_readers.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// True for directories as well as files; the refusal test relies on that to see that no output
// folder was made.
bool exists(const std::string& p) {
    return fs::exists(p);
}

// Every file under `dir`, relative, hidden ones included (a temporary file
// left behind would show here).
std::vector<std::string> tree(const std::string& dir) {
    // A missing directory makes the iterator throw, which gtest reports as a failure of the
    // calling test.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
    // Directory iteration has no defined order, so the paths are sorted to compare equal to the
    // literal lists, which must be written in sorted order too.
    std::sort(out.begin(), out.end());
    return out;
}

// The first list is taken by value, so appending leaves the caller's words, such as those of a
// shared test parameter, unchanged.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// in/a.wav, in/b.wav (mono, 32 kHz), in/sub/c.wav, and a file that is no audio.
std::string make_inputs(const std::string& name) {
    // The three inputs differ in rate, channels and length, so settings carried over from one file
    // to the next would change an output's bytes.
    const std::string dir = temp_dir(name);
    fs::create_directories(dir + "/in/sub");
    write_wav(dir + "/in/a.wav", chord(44100, 2, 1.5), 44100, 2);
    write_wav(dir + "/in/b.wav", noise(32000, 1, 1.0, 6000.0), 32000, 1);
    write_wav(dir + "/in/sub/c.wav", sine(48000, 2, 1.2, 1000.0, 9000.0), 48000, 2);
    // A folder given to -batch has to pass over this file; the expected trees hold no output for
    // it.
    write_file(dir + "/in/notes.txt", {'h', 'i'});
    return dir;
}

// The same words go to the batch and to each single run, which makes the two outputs comparable
// byte for byte.
struct Options {
    const char* name;
    std::vector<std::string> words;
};

class BatchSameAsSingle : public ::testing::TestWithParam<Options> {};

// Encodes the whole folder with three jobs, then each input alone with the same options, and
// compares the bytes. The output folder does not exist beforehand, so the batch has to create it
// and its subfolder. The batch runs without -silent because its progress line is checked at the
// end.
TEST_P(BatchSameAsSingle, TreeMirroredAndBytesEqual) {
    const Options& o = GetParam();
    const std::string dir = make_inputs(std::string("batch_") + o.name);
    const CliResult r =
        run_vantrel(with(with({"-batch", "-j", "3"}, o.words), {"-o", dir + "/out", dir + "/in"}));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(tree(dir + "/out"), (std::vector<std::string>{"a.mp3", "b.mp3", "sub/c.mp3"}));
    for (const char* f : {"a", "b", "sub/c"}) {
        const std::string single = dir + "/single.mp3";
        const CliResult s =
            run_vantrel(with(o.words, {dir + "/in/" + f + ".wav", single, "-silent"}));
        ASSERT_EQ(s.exit_status, 0) << s.err;
        EXPECT_EQ(read_file(dir + "/out/" + f + ".mp3"), read_file(single)) << f;
        const DecodeResult d = decode_mp3_file(dir + "/out/" + f + ".mp3");
        EXPECT_TRUE(d.ok) << d.diagnostics;
    }
    // One progress line for the whole batch.
    EXPECT_NE(r.err.find("[3/3 files] "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" left"), std::string::npos);
}

// With -d 44.1 the 32000 and 48000 Hz inputs are resampled while a.wav already has that rate, so
// one batch mixes both paths.
INSTANTIATE_TEST_SUITE_P(Batch, BatchSameAsSingle,
                         ::testing::Values(Options{"cbr", {"-b", "128"}},
                                           Options{"vbr_mono", {"-v", "3", "-m", "m"}},
                                           Options{"resampled", {"-d", "44.1", "-b", "96"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The tag options (the cover a copy of the file's bytes, which are gone once
// the options are read) reach every output of a batch as they reach a
// single run's.
TEST(Batch, TagOptionsReachEveryOutput) {
    const std::string dir = make_inputs("batch_tags");
    write_file(dir + "/cover.png", png_image(16, 16, 2000));
    for (const bool v23 : {false, true}) {
        SCOPED_TRACE(v23 ? "ID3v2.3" : "ID3v2.4");
        // The title has characters outside Latin-1, and one user tag has a second equals sign:
        // TXXX=MOOD=calm must come back as the description MOOD with the value calm.
        std::vector<std::string> tags = {"--tt",   "Tïtle ✓",       "--ta", "Artist",
                                         "--tl",   "Album",         "--ty", "2024",
                                         "--tn",   "3/12",          "--tg", "Rock",
                                         "--tc",   "A comment",     "--ti", dir + "/cover.png",
                                         "--tv",   "TCOM=Composer", "--tv", "TXXX=MOOD=calm",
                                         "--id3v1"};
        if (v23) tags.push_back("--id3v2.3");
        // Outputs of the first pass would otherwise still be there and could stand in for ones the
        // second pass failed to write.
        fs::remove_all(dir + "/out");
        const CliResult r = run_vantrel(
            with(with({"-batch", "-j", "2", "-silent"}, tags), {"-o", dir + "/out", dir + "/in"}));
        ASSERT_EQ(r.exit_status, 0) << r.err;
        for (const char* f : {"a", "b", "sub/c"}) {
            const std::string out = dir + "/out/" + f + ".mp3";
            const std::string single = dir + "/single.mp3";
            const CliResult s =
                run_vantrel(with(tags, {dir + "/in/" + f + ".wav", single, "-silent"}));
            ASSERT_EQ(s.exit_status, 0) << s.err;
            const std::vector<uint8_t> bytes = read_file(out);
            EXPECT_EQ(bytes, read_file(single)) << f;
            // The checks below read byte 3 and the last 128 bytes, so a shorter file must stop the
            // test here.
            ASSERT_GE(bytes.size(), 128u) << f;
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3") << f;
            // The byte after "ID3" is the major version of the tag.
            EXPECT_EQ(bytes[3], v23 ? 3 : 4) << f;
            // An ID3v1 tag fills exactly the last 128 bytes of a file and starts with "TAG".
            EXPECT_EQ(std::string(bytes.end() - 128, bytes.end() - 125), "TAG") << f;
            EXPECT_TRUE(decode_mp3_file(out).ok) << f;
            // The external readers are optional: where one is not installed its checks are
            // skipped, and the comparisons above still apply.
            if (have_program("mutagen-inspect")) {
                MutagenTags m = mutagen_tags(out);
                EXPECT_EQ(m.error, "") << f;
                EXPECT_EQ(m.frames["TIT2"], "Tïtle ✓") << f;
                EXPECT_EQ(m.frames["TXXX:MOOD"], "calm") << f;
                // This shows just that a picture frame is present; the picture's bytes are covered
                // by the comparison with the single run.
                EXPECT_EQ(m.frames["APIC:"], "(binary)") << f;
            }
            if (have_program("ffprobe")) {
                FfprobeTags t = ffprobe_tags(out);
                EXPECT_EQ(t.tags["title"], "Tïtle ✓") << f;
                EXPECT_EQ(t.tags["artist"], "Artist") << f;
            }
        }
    }
}

// Without -o each output goes beside its input; a failing input is named
// with its reason, leaves its old output alone, and the rest are encoded.
TEST(Batch, FailureNamedOthersGoOn) {
    const std::string dir = make_inputs("batch_failure");
    // The file starts like a WAVE file but ends after 7 bytes, so it fails while its header is
    // read.
    write_file(dir + "/in/bad.wav", {'R', 'I', 'F', 'F', 1, 2, 3});
    // Stands at the path where the output of bad.wav would go, to show that a failed encoding does
    // not replace or remove it.
    write_file(dir + "/in/bad.mp3", {'o', 'l', 'd'});
    // Two of the four inputs are good, and the failing ones stand between them, so the last is
    // reached just if the batch goes on after a failure.
    const CliResult r = run_vantrel({"-batch", "-silent", dir + "/in/a.wav", dir + "/in/bad.wav",
                                     dir + "/in/missing.wav", dir + "/in/sub/c.wav"});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find(dir + "/in/bad.wav: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(dir + "/in/missing.wav: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 of 4 files encoded, 2 failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("files] "), std::string::npos) << "no progress with -silent";
    EXPECT_EQ(read_file(dir + "/in/bad.mp3"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // b.wav was not named on the command line and so has no output here; a leftover temporary file
    // would appear as an extra entry.
    EXPECT_EQ(tree(dir + "/in"),
              (std::vector<std::string>{"a.mp3", "a.wav", "b.wav", "bad.mp3", "bad.wav",
                                        "notes.txt", "sub/c.mp3", "sub/c.wav"}));
}

TEST(Batch, RefusedBeforeAnythingStarts) {
    const std::string dir = make_inputs("batch_refused");
    const std::string in = dir + "/in";
    // Each entry pairs a command line with text its error must contain. In the second, the folder
    // already includes a.wav, so both words lead to out/a.mp3.
    const struct {
        std::vector<std::string> words;
        const char* said;
    } cases[] = {
        // Two spellings of one output, and one input given twice.
        {{"-batch", in + "/a.wav", in + "/./a.wav"}, "would both be encoded to"},
        {{"-batch", "-o", dir + "/out", in, in + "/a.wav"}, "would both be encoded to"},
        {{"-batch", "-i", in + "/a.wav"}, "-i cannot be used with -batch"},
        {{"-batch", in + "/a.wav", "stdin"}, "stdin cannot be used with -batch"},
        {{"-batch", "-j", "0", in + "/a.wav"}, "-j needs"},
        {{"-batch", dir + "/in/sub/none"}, ""},
        {{"-j", "2", in + "/a.wav"}, "[-j]"},  // only with -batch
    };
    // An existing folder without any audio, so that case is refused for having nothing to encode
    // and not for a wrong path.
    fs::create_directories(dir + "/in/sub/none");
    for (const auto& c : cases) {
        const CliResult r = run_vantrel(c.words);
        EXPECT_NE(r.exit_status, 0) << c.words.back();
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // a.wav is a good input in these commands, so an output here would mean that encoding
        // began before the whole command line was checked.
        EXPECT_FALSE(exists(in + "/a.mp3")) << c.said;
        EXPECT_FALSE(exists(dir + "/out")) << c.said;
    }
}

TEST(Batch, DeleteRemovesFinishedInputsOnly) {
    const std::string dir = make_inputs("batch_delete");
    write_file(dir + "/in/bad.wav", {'R', 'I', 'F', 'F'});
    const CliResult r =
        run_vantrel({"-batch", "-delete", "-silent", "-o", dir + "/out", dir + "/in"});
    EXPECT_NE(r.exit_status, 0);
    // bad.wav stays because it failed, and notes.txt because it was never an input. Just files are
    // listed, so this says nothing about the emptied subfolder.
    EXPECT_EQ(tree(dir + "/in"), (std::vector<std::string>{"bad.wav", "notes.txt"}));
    EXPECT_EQ(tree(dir + "/out"), (std::vector<std::string>{"a.mp3", "b.mp3", "sub/c.mp3"}));
}

// Run by the ThreadSanitizer suite too: the program's workers, and push
// streams on many handles at once.
TEST(Threads, BatchOfManyFiles) {
    const std::string dir = temp_dir("threads_batch");
    fs::create_directories(dir + "/in");
    // Each file gets its own noise seed, so outputs swapped between workers would differ from the
    // single runs. Eight files on four jobs also make workers take more than one file.
    for (int i = 0; i < 8; ++i)
        write_wav(dir + "/in/f" + std::to_string(i) + ".wav", noise(44100, 2, 0.5, 5000.0, i + 1),
                  44100, 2);
    const CliResult r =
        run_vantrel({"-batch", "-j", "4", "-v", "4", "-o", dir + "/out", dir + "/in"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    for (int i : {0, 7}) {
        std::string name = "f";
        name += std::to_string(i);
        const CliResult s =
            run_vantrel({"-v", "4", "-silent", dir + "/in/" + name + ".wav", dir + "/one.mp3"});
        ASSERT_EQ(s.exit_status, 0) << s.err;
        EXPECT_EQ(read_file(dir + "/out/" + name + ".mp3"), read_file(dir + "/one.mp3"));
    }
}

// Encodes interleaved stereo through a handle of its own and returns the stream. It asserts
// nothing, as it also runs on other threads: if the start fails it returns an empty vector, which
// the caller's size check and comparisons catch.
std::vector<uint8_t> push_stream(const std::vector<int16_t>& pcm) {
    VantrelEncoder* h = vantrel_create();
    vantrel_set(h, CFG_INPUT, 5, nullptr);
    vantrel_set(h, CFG_INPUT_RATE, 48000, nullptr);
    vantrel_set(h, CFG_OUTPUT_RATE, 44100, nullptr);
    vantrel_set(h, CFG_VBR, 2, nullptr);
    std::vector<uint8_t> out;
    if (vantrel_start(h) == ST_OK) {
        // The bound is asked for after the start, for the largest push made below, so one buffer
        // serves the whole loop.
        std::vector<uint8_t> buf(size_t(vantrel_push_bound(h, 999)));
        int written = 0;
        // The index counts single values, two per sample pair, while n counts pairs. With 48000
        // pairs this makes 48 pushes of 999 and a last one of 48.
        for (size_t at = 0; at < pcm.size(); at += 2 * 999) {
            const int n = int(std::min<size_t>(999, (pcm.size() - at) / 2));
            vantrel_push_s16(h, pcm.data() + at, n, buf.data(), int(buf.size()), &written);
            out.insert(out.end(), buf.begin(), buf.begin() + written);
        }
        // The flush has its own bound, for no new input, so the buffer is resized before the
        // remaining bytes are fetched.
        buf.resize(size_t(vantrel_push_bound(h, 0)));
        vantrel_push_flush(h, buf.data(), int(buf.size()), &written);
        out.insert(out.end(), buf.begin(), buf.begin() + written);
    }
    vantrel_destroy(h);
    return out;
}

TEST(Threads, PushStreamsAtOnce) {
    const std::vector<int16_t> pcm = chord(48000, 2, 1.0);
    const std::vector<uint8_t> alone = push_stream(pcm);
    // Without this, five empty results from failed starts would compare equal and pass.
    ASSERT_GT(alone.size(), 1000u);
    // The vector has its full size before a thread starts, so the captured references stay valid
    // and each thread writes to its own element.
    std::vector<std::vector<uint8_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&r, &pcm] { r = push_stream(pcm); });
    // The joins must come before the comparison, which reads what the threads wrote.
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, alone);
}

}  // namespace
}  // namespace vantrel::test
