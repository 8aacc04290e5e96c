// Option parsing through the real configuration interface: every row of the
// option table, its error text and the offending word in brackets.
#include "frontend/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/message_slots.h"
#include "control/encoder.h"
#include "frontend/debug.h"
#include "frontend/host.h"
#include "frontend/language.h"
#include "support/images.h"

namespace vantrel {
namespace {

// A fixed feature word, so that the -off rows can name the exact bits left over: -off mmx must
// give this word without CPU_MMX. CPU_SPC1 and CPU_SPC2 are left out on purpose of the check,
// because the -spc1 and -spc2 rows expect them to be added.
constexpr CpuFeatures kAllUnits =
    CPU_FPU | CPU_MMX | CPU_3DNOW | CPU_SSE | CPU_CMOV | CPU_E3DNOW | CPU_EMMX;

// The outcome of one parse. It holds no settings of its own: those live in the shared handle and
// are read through S(), so they have to be checked before the next parse resets them. The result
// must also stay alive while they are read.
struct ParseResult {
    bool ok;
    std::string err;
    FrontendState state;
    // The words, which the settings point into as they point into the
    // program's argv (a moved vector keeps its elements in place).
    std::vector<std::string> words;
};

// The handle the options are parsed on, as the program's own.
VantrelEncoder* H() {
    // Created on the first call and kept until the process ends, so the tests here share one
    // handle. A test that needs a known state has to initialise it again first.
    static VantrelEncoder* const h = vantrel_create();
    return h;
}

Encoder& E() {
    // Gives the tests direct access to fields such as started, features and params, which they set
    // by hand to reach a state without running an encode.
    return *H();
}

// Runs one command line from a fresh state: resets the shared handle and the globals, builds an
// argv as main would get it, and captures only what parse_options itself prints. The settings are
// left in the handle for S() to read.
ParseResult parse(std::vector<std::string> words) {
    // Console tests set this flag on the same handle, so it is cleared before the init rather than
    // relied on.
    E().started = false;
    EXPECT_EQ(vantrel_init(H()), ST_OK);
    // Replaces whatever the init left here, so the expected bits do not depend on the processor
    // the tests run on.
    E().settings.features = kAllUnits;
    select_language(LANG_ENG);
    // This is a global outside the handle, so vantrel_init is not relied on to clear it; without
    // this line the -debug row would leak into the rows after it.
    debug_mode = 0;
    // As the program does: the encoder's texts on standard error.
    vantrel_set(H(), CFG_MESSAGE_CALLBACK, 0, reinterpret_cast<const void*>(console_message));
    // The program name goes in before any pointer is taken. Inserting later could reallocate the
    // vector or shift its strings, and the pointers in argv would no longer match the words.
    words.insert(words.begin(), "vantrel");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    // The closing null pointer follows the C convention for argv and is not counted: the argc
    // passed below is words.size().
    argv.push_back(nullptr);
    ParseResult r{};
    r.state.handle = H();
    testing::internal::CaptureStderr();
    r.ok = parse_options(static_cast<int>(words.size()), argv.data(), r.state);
    r.err = testing::internal::GetCapturedStderr();
    // The vector is moved as a whole, not copied. A short word may be stored inside its
    // std::string object, so a copy would put its characters at a new address and leave the
    // settings pointing at the old one.
    r.words = std::move(words);
    return r;
}

// A live view of the shared handle, not a snapshot: a reference taken from it shows new values
// after the next parse.
const EncoderSettings& S() {
    return E().settings;
}

// One command line and its expected outcome. The flag and the text are independent: "-vb 33 320
// in.wav" prints two error lines and still succeeds, so neither can be derived from the other.
struct Row {
    std::vector<std::string> words;
    bool ok;
    std::string err;
    // Called only when the parse succeeded. Lambdas that need the front-end counters use the
    // argument; the others read the handle through S().
    std::function<void(const ParseResult&)> check;
};

// For rows that are refused, and for accepted rows where the error text is the whole point, such
// as a third file name.
void no_check(const ParseResult&) {}

// Builds names on both sides of the length limit: 255 characters are accepted as an input name,
// 256 are refused. For -o and the output name, 256 characters leave the setting empty without an
// error.
std::string long_name(size_t n) {
    return std::string(n, 'a');
}

// The table is built once, on the first call, and returned by reference. Row order carries no
// meaning, since parse starts from a fresh state for each row.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // -m
        {{"-m", "s"},
         true,
         "",
         [](auto&) {
             EXPECT_EQ(S().mode, 0);
             EXPECT_EQ(S().ms_forced, 0);
         }},
        {{"-m", "m"}, true, "", [](auto&) { EXPECT_EQ(S().mode, 3); }},
        {{"-m", "j"},
         true,
         "",
         [](auto&) {
             EXPECT_EQ(S().mode, 1);
             EXPECT_EQ(S().ms_forced, 0);
         }},
        {{"-m", "f"},
         true,
         "",
         [](auto&) {
             // Options j and f both give mode 1 and differ only in this flag, so checking the mode
             // alone could not tell them apart.
             EXPECT_EQ(S().mode, 1);
             EXPECT_EQ(S().ms_forced, 1);
         }},
        {{"-M", "D"}, true, "", [](auto&) { EXPECT_EQ(S().mode, 2); }},
        {{"-m", "x"}, false, "illegal -m option[x]\n", no_check},
        {{"-m", "sj"}, false, "illegal -m option[sj]\n", no_check},
        {{"-m"}, false, "illegal -m option[]\n", no_check},
        // -bswap before the -b prefix, case-insensitive; -b prefix exact
        {{"-bswap"}, true, "", [](auto&) { EXPECT_EQ(S().byte_swap, 1); }},
        {{"-BSWAP"}, true, "", [](auto&) { EXPECT_EQ(S().byte_swap, 1); }},
        {{"-b", "192"}, true, "", [](auto&) { EXPECT_EQ(S().bitrate_kbps, 192); }},
        {{"-br", "192000"}, true, "", [](auto&) { EXPECT_EQ(S().bitrate_kbps, 192); }},
        {{"-br", "192999"}, true, "", [](auto&) { EXPECT_EQ(S().bitrate_kbps, 192); }},
        {{"-br", "-1999"}, true, "", [](auto&) { EXPECT_EQ(S().bitrate_kbps, -1); }},
        {{"-bx", "128"}, false, "illegal -b[r] option[-bx]\n", no_check},
        {{"-b"}, false, "illegal -b[r] option[-b]\n", no_check},
        {{"-br"}, false, "illegal -b[r] option[-br]\n", no_check},
        {{"-B", "128"}, false, "illegal option\n[-B]\n", no_check},
        // -s / -d
        {{"-s", "44.1"}, true, "", [](auto&) { EXPECT_EQ(S().input_rate, 44100); }},
        {{"-s", "22.05"}, true, "", [](auto&) { EXPECT_EQ(S().input_rate, 22050); }},
        {{"-S", " 32kHz"}, true, "", [](auto&) { EXPECT_EQ(S().input_rate, 32000); }},
        {{"-s", "0"}, false, "is rate zero?\n", no_check},
        {{"-s", "abc"}, false, "is rate zero?\n", no_check},
        {{"-s", "inf"}, false, "is rate zero?\n", no_check},
        {{"-s"}, false, "illegal -s option\n", no_check},
        {{"-d", "0"}, true, "", [](auto&) { EXPECT_EQ(S().output_rate, 0); }},
        {{"-d", "48"}, true, "", [](auto&) { EXPECT_EQ(S().output_rate, 48000); }},
        {{"-d", "1e300"}, true, "", [](auto&) { EXPECT_EQ(S().output_rate, INT32_MAX); }},
        {{"-d"}, false, "illegal -d option\n", no_check},
        // -emp
        {{"-emp", "n"}, true, "", [](auto&) { EXPECT_EQ(S().emphasis, 0); }},
        {{"-emp", "5"}, true, "", [](auto&) { EXPECT_EQ(S().emphasis, 1); }},
        {{"-EMP", "C"}, true, "", [](auto&) { EXPECT_EQ(S().emphasis, 3); }},
        {{"-emp", "x"}, false, "illegal -emp option\n", no_check},
        {{"-emp"}, false, "illegal -emp option\n", no_check},
        // -off narrows the detected word; extended MMX stays with -off sse
        {{"-off", "mmx"}, true, "", [](auto&) { EXPECT_EQ(S().features, kAllUnits & ~CPU_MMX); }},
        {{"-off", "3dn"},
         true,
         "",
         [](auto&) { EXPECT_EQ(S().features, kAllUnits & ~(CPU_3DNOW | CPU_E3DNOW)); }},
        {{"-off", "kni"}, true, "", [](auto&) { EXPECT_EQ(S().features, kAllUnits & ~CPU_SSE); }},
        {{"-off", "SSE"}, true, "", [](auto&) { EXPECT_EQ(S().features, kAllUnits & ~CPU_SSE); }},
        {{"-off", "e3dn"},
         true,
         "",
         [](auto&) { EXPECT_EQ(S().features, kAllUnits & ~CPU_E3DNOW); }},
        {{"-off", "avx"}, false, "illegal -off option\n", no_check},
        {{"-off"}, false, "illegal -off option\n", no_check},
        // -lpf
        {{"-lpf", "on"}, true, "", [](auto&) { EXPECT_EQ(S().lowpass, 1); }},
        {{"-lpf", "OFF"}, true, "", [](auto&) { EXPECT_EQ(S().lowpass, 0); }},
        {{"-lpf", "50", "80"},
         true,
         "",
         [](auto&) {
             // The words are percentages and the settings are fractions: 50 becomes 0.5 and 80
             // becomes 0.8.
             EXPECT_FLOAT_EQ(S().lowpass_start, 0.5f);
             EXPECT_FLOAT_EQ(S().lowpass_stop, 0.8f);
             // An empty input name shows that both numbers were consumed. A number left over would
             // have been taken as a file name.
             EXPECT_EQ(S().input_name[0], '\0');
         }},
        {{"-lpf", "101", "50"}, false, "illegal -lpf option\n", no_check},
        {{"-lpf", "-1", "50"}, false, "illegal -lpf option\n", no_check},
        {{"-lpf", "50"}, false, "illegal -lpf option\n", no_check},
        {{"-lpf"}, false, "illegal -lpf option\n", no_check},
        // a word that looks like an option is never a value
        {{"-lpf", "10", "-silent"}, false, "illegal -lpf option\n", no_check},
        {{"-lpf", "-silent"}, false, "illegal -lpf option\n", no_check},
        {{"-b", "-v", "5"}, false, "illegal -b[r] option[-b]\n", no_check},
        {{"-br", "--"}, false, "illegal -b[r] option[-br]\n", no_check},
        {{"-s", "-d", "48"}, false, "illegal -s option\n", no_check},
        {{"-d", "-slient"}, false, "illegal -d option\n", no_check},
        {{"-offset", "-mono"}, false, "illegal -offset option\n", no_check},
        {{"-o", "-silent", "in.wav"}, false, "illegal -o option\n", no_check},
        {{"-th", "60", "-i"}, false, "illegal -th option\n", no_check},
        {{"-m", "-v"}, false, "illegal -m option[-v]\n", no_check},
        {{"-vb", "64", "-silent"}, false, "illegal -vb option\n", no_check},
        {{"-vb", "-silent", "in.wav"},
         true,
         "",
         [](auto& r) {
             // Since -silent cannot be a value, -vb is treated as having none: the index stays 0,
             // -silent is counted as an option of its own, and in.wav is still the input name.
             EXPECT_EQ(S().vbr_min_index, 0);
             EXPECT_EQ(r.state.silent_count, 1);
             EXPECT_STREQ(S().input_name, "in.wav");
         }},
        // negative numbers stay values
        {{"-offset", "-1"}, true, "", [](auto&) { EXPECT_EQ(S().raw_offset, -1); }},
        {{"-offset", "-7", "in.wav"},
         true,
         "",
         [](auto&) {
             // The minus sign is followed by a digit, so the word is a value, and only in.wav
             // remains as a name.
             EXPECT_EQ(S().raw_offset, -7);
             EXPECT_STREQ(S().input_name, "in.wav");
         }},
        {{"-s", "-.5"}, true, "", [](auto&) { EXPECT_EQ(S().input_rate, -499); }},  // -499.5 cut
        {{"-th", "-5", "10"}, false, "illegal -th option\n", no_check},  // refused by the range
        {{"-o", "-"}, true, "", [](auto&) { EXPECT_STREQ(S().output_dir, "-"); }},
        // -th
        {{"-th", "60", "40"},
         true,
         "",
         [](auto&) {
             EXPECT_FLOAT_EQ(S().ms_threshold, 0.6f);
             // The two thresholds are scaled differently: 60 becomes 60/100 = 0.6, while 40
             // becomes 40/200 = 0.2.
             EXPECT_FLOAT_EQ(S().ms_default_ratio, 0.2f);
         }},
        {{"-th", "60"}, false, "illegal -th option\n", no_check},
        {{"-th", "60", "101"}, false, "illegal -th option\n", no_check},
        // flags
        {{"-i"}, true, "", [](auto&) { EXPECT_EQ(S().verify_overwrite, 1); }},
        {{"-spc1"}, true, "", [](auto&) { EXPECT_EQ(S().features, kAllUnits | CPU_SPC1); }},
        {{"-SPC2"}, true, "", [](auto&) { EXPECT_EQ(S().features, kAllUnits | CPU_SPC2); }},
        {{"-debug"}, true, "", [](auto&) { EXPECT_EQ(debug_mode, 1); }},
        // -v: one decimal digit, compared exactly
        {{"-v", "0"},
         true,
         "",
         [](auto&) {
             // Quality 0 is a valid choice, so the quality alone cannot show that -v was given;
             // the separate flag does.
             EXPECT_EQ(S().vbr, 1);
             EXPECT_EQ(S().vbr_quality, 0);
         }},
        {{"-v", "9"}, true, "", [](auto&) { EXPECT_EQ(S().vbr_quality, 9); }},
        {{"-v", "10"}, false, "illegal -v option\n", no_check},
        {{"-v", "a"}, false, "illegal -v option\n", no_check},
        {{"-v"}, false, "illegal -v option\n", no_check},
        // -vb: a refused range is reported and parsing goes on
        {{"-vb", "32", "320"},
         true,
         "",
         [](auto&) {
             // The lower bound also becomes the plain bitrate, besides being turned into table
             // index 1.
             EXPECT_EQ(S().bitrate_kbps, 32);
             EXPECT_EQ(S().vbr_min_index, 1);
             EXPECT_EQ(S().vbr_max_index, 14);
         }},
        {{"-vb", "33", "320", "in.wav"},
         true,
         "BitrateIndex: 33 (layer 3) is not a legal bitrate\nillegal -vb option\n",
         [](auto&) {
             // A refused range is marked with -1, unlike the 0 left when no range is given. Both
             // numbers are still consumed, so in.wav becomes the input name and not 33.
             EXPECT_EQ(S().vbr_min_index, -1);
             EXPECT_STREQ(S().input_name, "in.wav");
         }},
        {{"-vb"},
         true,
         "",
         [](auto&) {
             EXPECT_EQ(S().vbr_min_index, 0);
             EXPECT_EQ(S().vbr_max_index, 0);
         }},
        {{"-vb", "64"},
         true,
         "",
         [](auto&) {
             // A lone number at the end of the line is not an error: -vb counts as given without a
             // range and the number falls through to the file names. The same number followed by
             // -silent is refused in a row above.
             EXPECT_EQ(S().vbr_min_index, 0);
             EXPECT_STREQ(S().input_name, "64");  // no word consumed
         }},
        // raw input
        {{"-offset", "44"}, true, "", [](auto&) { EXPECT_EQ(S().raw_offset, 44); }},
        {{"-offset", "99999999999"}, true, "", [](auto&) { EXPECT_EQ(S().raw_offset, INT32_MAX); }},
        {{"-offset"}, false, "illegal -offset option\n", no_check},
        {{"-8bit"}, true, "", [](auto&) { EXPECT_EQ(S().raw_8bit, 1); }},
        {{"-mono"}, true, "", [](auto&) { EXPECT_EQ(S().raw_mono, 1); }},
        {{"-tos"}, true, "", [](auto&) { EXPECT_EQ(S().raw_towns, 1); }},
        // -o
        {{"-o", "outdir"}, true, "", [](auto&) { EXPECT_STREQ(S().output_dir, "outdir"); }},
        {{"-o", long_name(256)}, true, "", [](auto&) { EXPECT_STREQ(S().output_dir, ""); }},
        {{"-o"}, false, "illegal -o option\n", no_check},
        // front-end counters
        {{"-silent", "-SILENT"}, true, "", [](auto& r) { EXPECT_EQ(r.state.silent_count, 2); }},
        {{"-test"},
         true,
         "test time 600sec\n",
         [](auto& r) {
             EXPECT_EQ(r.state.benchmark_mode, 1);
             // 600 seconds is the default when no number is attached. The -test0 row falls back to
             // it as well, while -test30 gives 30.
             EXPECT_EQ(r.state.benchmark_seconds, 600);
         }},
        {{"-test30"},
         true,
         "test time 30sec\n",
         [](auto& r) { EXPECT_EQ(r.state.benchmark_seconds, 30); }},
        {{"-test0"},
         true,
         "test time 600sec\n",
         [](auto& r) { EXPECT_EQ(r.state.benchmark_seconds, 600); }},
        {{"-TEST"}, false, "illegal option\n[-TEST]\n", no_check},
        {{"-nopsy"}, true, "", [](auto&) { EXPECT_EQ(S().psycho_off, 1); }},
        {{"-delete", "-delete"}, true, "", [](auto& r) { EXPECT_EQ(r.state.delete_input, 2); }},
        {{"-lang", "ger", "x.wav"}, true, "", [](auto&) { EXPECT_STREQ(S().input_name, "x.wav"); }},
        // -riff
        {{"-riff", "wave"}, true, "", [](auto&) { EXPECT_EQ(S().riff_type, 1); }},
        {{"-riff", "RMP"}, true, "", [](auto&) { EXPECT_EQ(S().riff_type, 2); }},
        {{"-riff", "avi"}, false, "illegal -riff option\n", no_check},
        {{"-riff"}, false, "illegal -riff option\n", no_check},
        // positional words
        {{"in.wav", "out.mp3"},
         true,
         "",
         [](auto&) {
             // Names are assigned by position, input first and output second. A third name is
             // reported but does not fail the parse, as the row with a.wav, b.mp3 and c shows.
             EXPECT_STREQ(S().input_name, "in.wav");
             EXPECT_STREQ(S().output_name, "out.mp3");
         }},
        {{"StdIn"}, true, "", [](auto&) { EXPECT_EQ(S().input_is_stdin, 1); }},
        {{"a.wav", "b.mp3", "c"}, true, "illegal option\n[c]\n", no_check},
        // A word that starts with '-' and is no option is an error, never a name.
        {{"-cpu", "2"}, false, "illegal option\n[-cpu]\n", no_check},
        {{"in.wav", "-priority", "1"}, false, "illegal option\n[-priority]\n", no_check},
        {{"in.wav", "out.mp3", "-readthread"}, false, "illegal option\n[-readthread]\n", no_check},
        {{"in.wav", "-slient"}, false, "illegal option\n[-slient]\n", no_check},
        {{"-5"}, false, "illegal option\n[-5]\n", no_check},
        {{"in.wav", "--silent"}, false, "illegal option\n[--silent]\n", no_check},
        // "--" ends the options: later words are names, even "-silent" or "--"
        {{"--", "-x.wav", "-silent"},
         true,
         "",
         [](auto& r) {
             EXPECT_STREQ(S().input_name, "-x.wav");
             EXPECT_STREQ(S().output_name, "-silent");
             // Zero proves that the word was stored as the output name without also being counted
             // as the option.
             EXPECT_EQ(r.state.silent_count, 0);
         }},
        {{"-silent", "--", "--"},
         true,
         "",
         [](auto& r) {
             // Only the first "--" is the separator. The second is already past it and becomes a
             // name, while the -silent before both keeps its effect.
             EXPECT_STREQ(S().input_name, "--");
             EXPECT_EQ(r.state.silent_count, 1);
         }},
        {{"--", "a.wav", "b.mp3", "-c"}, true, "illegal option\n[-c]\n", no_check},
        // a lone "-" is standard input first, an ordinary output name second
        {{"-", "-"},
         true,
         "",
         [](auto&) {
             EXPECT_EQ(S().input_is_stdin, 1);
             // Standard input is recorded by the flag alone and the name stays empty, yet the
             // first position is used up, so the second "-" lands in the output name.
             EXPECT_STREQ(S().input_name, "");
             EXPECT_STREQ(S().output_name, "-");
         }},
        {{"--", "-"}, true, "", [](auto&) { EXPECT_EQ(S().input_is_stdin, 1); }},
        {{long_name(255)},
         true,
         "",
         [](auto&) { EXPECT_EQ(std::string(S().input_name), long_name(255)); }},
        {{long_name(256)},
         false,
         "Sorry, this file name is too long.[" + long_name(256) + "]\n",
         no_check},
        {{"in.wav", long_name(256)}, true, "", [](auto&) { EXPECT_STREQ(S().output_name, ""); }},
        // outside text never becomes a format
        {{"a.wav", "b.mp3", "%s%n%d"}, true, "illegal option\n[%s%n%d]\n", no_check},
        {{"-m", "%n"}, false, "illegal -m option[%n]\n", no_check},
    };
    return table;
}

// Runs the rows one after another on the shared handle, comparing the return value and the full
// captured text before looking at the settings.
TEST(ParseOptions, EveryRowOfTheOptionTable) {
    for (const Row& row : rows()) {
        std::string joined;
        // Words over 40 characters are cut to their first ten and "..." in the trace, so the 255
        // and 256 character names do not swamp a failure message.
        for (auto& w : row.words) joined += (w.size() > 40 ? w.substr(0, 10) + "..." : w) + " ";
        SCOPED_TRACE("words: " + joined);
        ParseResult r = parse(row.words);
        EXPECT_EQ(r.ok, row.ok);
        EXPECT_EQ(r.err, row.err);
        // Skipped after a failure, because options ahead of the failing word have already taken
        // effect and the rows do not describe that partial state.
        if (r.ok) row.check(r);
    }
    debug_mode = 0;
}

// Nothing is rolled back and nothing further is read: -b 64 stays in force, -v x fails, and
// neither the later -b 96 nor in.wav is reached. A bitrate of 96 would mean parsing had gone on.
TEST(ParseOptions, StopsAtTheFirstFailingOption) {
    ParseResult r = parse({"-b", "64", "-v", "x", "-b", "96", "in.wav"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "illegal -v option\n");
    EXPECT_EQ(S().bitrate_kbps, 64);
    EXPECT_STREQ(S().input_name, "");
}

// A batch worker's handle gets the settings list of the program's: set on a
// fresh handle it must give the same settings, the cover's bytes kept by the
// list after the file is gone and a refused -vb range refused again, and the
// process's default encoder is never touched by the program.
TEST(ParseOptions, TheSettingsListGivesAnotherHandleTheSameSettings) {
    const std::string cover_name = testing::TempDir() + "options_cover.png";
    const std::vector<uint8_t> png = test::png_image(4, 4);
    {
        // The file is closed inside this block, which flushes it, so the parser reads the complete
        // image.
        std::FILE* f = std::fopen(cover_name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(png.data(), 1, png.size(), f), png.size());
        std::fclose(f);
    }
    ASSERT_EQ(encoder_init(), ST_OK);
    // A copy, not a reference, so that the values from before the parse are still there to compare
    // with at the end.
    const EncoderSettings untouched = the_encoder().settings;
    ParseResult r = parse({"-b",       "192",   "-m",   "m",  "-lpf",   "50",     "80",     "-vb",
                           "33",       "320",   "-th",  "60", "40",     "--tt",   "Title",  "--ti",
                           cover_name, "-riff", "wave", "-o", "outdir", "in.wav", "out.mp3"});
    ASSERT_TRUE(r.ok) << r.err;
    // Deleted before the list is applied, so the second handle can get the cover only from bytes
    // the list carries.
    std::remove(cover_name.c_str());
    // The line gives nine options and two file names, eleven settings in all, so a list with an
    // entry for each has more than ten.
    EXPECT_GT(r.state.settings.size(), 10u);

    VantrelEncoder* other = vantrel_create();
    ASSERT_NE(other, nullptr);
    testing::internal::CaptureStderr();
    // The refusal is returned, but it must not cut the list short: the threshold, tags and names
    // that follow -vb on the line are checked below on the same handle.
    EXPECT_EQ(apply_settings(other, r.state.settings), ST_BAD_PARAM);  // the -vb range
    testing::internal::GetCapturedStderr();
    const EncoderSettings& a = S();
    const EncoderSettings& b = other->settings;
    // Compared with the literal as well as through the first handle, since two handles that had
    // both kept their defaults would also be equal.
    EXPECT_EQ(b.bitrate_kbps, 192);
    EXPECT_EQ(b.mode, a.mode);
    EXPECT_EQ(b.lowpass_start, a.lowpass_start);
    EXPECT_EQ(b.lowpass_stop, a.lowpass_stop);
    EXPECT_EQ(b.vbr_min_index, a.vbr_min_index);
    EXPECT_EQ(b.vbr_max_index, a.vbr_max_index);
    EXPECT_EQ(b.ms_threshold, a.ms_threshold);
    EXPECT_EQ(b.riff_type, 1);
    EXPECT_EQ(b.tags.title, a.tags.title);
    EXPECT_EQ(b.tags.cover, png);
    // Applying the list must leave the first handle's cover in place, not hand its bytes over.
    EXPECT_EQ(a.tags.cover, png);
    EXPECT_STREQ(b.output_dir, "outdir");
    EXPECT_STREQ(b.input_name, "in.wav");
    EXPECT_STREQ(b.output_name, "out.mp3");
    // Ends the life of the settings b refers to, so the checks on this handle have to come before
    // it.
    vantrel_destroy(other);

    const EncoderSettings& d = the_encoder().settings;
    EXPECT_EQ(d.bitrate_kbps, untouched.bitrate_kbps);
    EXPECT_EQ(d.mode, untouched.mode);
    EXPECT_STREQ(d.input_name, "");
    EXPECT_TRUE(d.tags.cover.empty());
}

// Builds its own argv because parse() would switch the language back to English. The third name is
// used as the trigger: it prints a translated text while the parse still succeeds.
TEST(ParseOptions, ErrorTextsFollowTheLanguage) {
    E().started = false;
    vantrel_init(H());
    select_language(LANG_GER);
    // Named strings, because argv needs writable characters that outlive the parse.
    std::string w0 = "vantrel", w1 = "a", w2 = "b", w3 = "c";
    char* argv[] = {w0.data(), w1.data(), w2.data(), w3.data(), nullptr};
    FrontendState st;
    st.handle = H();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(parse_options(4, argv, st));
    // The hex escape ends at the t, which is no hex digit, so the text holds the single byte 0x81
    // there. The offending word is appended unchanged.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Ung\x81tiger Option\n[c]\n");
    // The language is global to the process, so it is set back for the tests that follow.
    select_language(LANG_ENG);
}

// Feeds the same words to both readers to show where they part: on "1e3" the integer reader stops
// at the e and gives 1, the other gives 1000. Text without a leading number gives 0, hexadecimal
// is not understood, and integers out of range are clamped to the int32_t limits.
TEST(OptionValues, DecimalReaders) {
    struct Case {
        const char* word;
        int32_t i;
        double d;
    };
    const Case cases[] = {
        {"42", 42, 42.0},
        {"  -7x", -7, -7.0},
        {"+3.5", 3, 3.5},
        {"abc", 0, 0.0},
        {"", 0, 0.0},
        {".5", 0, 0.5},
        {"1e3", 1, 1000.0},
        {"1e", 1, 1.0},
        {"0x10", 0, 0.0},
        {"nan", 0, 0.0},
        {"-99999999999", INT32_MIN, -99999999999.0},
        {"2147483647", INT32_MAX, 2147483647.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(option_int(c.word), c.i);
        EXPECT_DOUBLE_EQ(option_double(c.word), c.d);
    }
}

// The result is 0 without a -lang, 1 to 5 for a known language and -1 for a missing or unknown
// one. With several, the last one counts, but a bad one fails the pass even after a good one, as
// in "-lang eng -lang".
TEST(LanguagePass, PicksTheLastValidLanguageOrFails) {
    struct Case {
        std::vector<std::string> words;
        int expected;
    };
    const Case cases[] = {
        {{}, 0},
        {{"in.wav"}, 0},
        {{"-lang", "sjis"}, 1},
        {{"-LANG", "EucJp"}, 2},
        {{"-lang", "eng"}, 3},
        {{"-lang", "ger"}, 4},
        {{"-lang", "esp"}, 5},
        {{"-lang", "ger", "x", "-lang", "esp"}, 5},
        {{"-lang"}, -1},
        {{"x", "-lang", "fr"}, -1},
        {{"-lang", "eng", "-lang"}, -1},
        // words after "--" are names, whatever they look like
        {{"--", "-lang"}, 0},
        {{"-lang", "ger", "--", "-lang", "x"}, 4},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        words.insert(words.begin(), "vantrel");
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        EXPECT_EQ(language_pass(static_cast<int>(words.size()), argv.data()), c.expected);
    }
}

// The expected text is assembled from the message slots in print order, so this test fixes the
// selection and sequence of the slots rather than their wording.
TEST(Console, UsageListsTheDescribedSlotsThenTheAddedOnes) {
    select_language(LANG_ENG);
    std::string expected;
    for (int s = 35; s <= 53; ++s) expected += message(s);
    for (int s = 58; s <= 65; ++s) expected += message(s);
    expected += message(MSG_USAGE_LANGUAGE);
    for (int s = MSG_USAGE_EXTRA_FIRST; s <= MSG_USAGE_EXTRA_LAST; ++s) expected += message(s);
    testing::internal::CaptureStderr();
    print_usage(stderr);
    std::string got = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, expected);
    // A literal check beside the assembled text, which comes from the same table as the output and
    // would match even if this wording were wrong.
    EXPECT_NE(got.find("usage\nvantrel inputPCM [outputPCM] [options]\n\n"), std::string::npos);
    // The search relies on these slots holding text, because an empty string would be found at
    // position 0 and fail the check.
    for (int s = 54; s <= 57; ++s)  // slots 54 to 57 are not shown
        EXPECT_EQ(got.find(message(s)), std::string::npos) << s;
    EXPECT_EQ(got.find("push return key"), std::string::npos);
}

// The whole output is 3018 bytes: 16 up to and including the bracket, 3000 for the word and 2 at
// the end. A fixed buffer shorter than that would cut it.
TEST(Console, PrintErrorWritesLongTextsInFull) {
    std::string word(3000, 'w');
    testing::internal::CaptureStderr();
    print_error("%s[%s]\n", "illegal option\n", word.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "illegal option\n[" + word + "]\n");
}

// No encode is started: the test fills params by hand and raises the started flag, which is enough
// for print_settings to write the full text.
TEST(Console, SettingsAfterStart) {
    E().started = false;
    ASSERT_EQ(vantrel_init(H()), ST_OK);
    select_language(LANG_ENG);
    vantrel_set(H(), CFG_INPUT, 1, nullptr);
    vantrel_set(H(), CFG_OUTPUT, 0, "out.mp3");
    // Mode 3 is what the -m m row reads back, yet the expected text says m/s stereo, after the
    // MODE_JOINT put in params below. The printed mode therefore has to come from params.
    vantrel_set(H(), CFG_MODE, 3, nullptr);
    Encoder& e = E();
    e.params.version = 1;
    e.params.mode = MODE_JOINT;
    // Rates are stored in Hz and printed in kHz with one decimal: 44100 appears as 44.1 and 32000
    // as 32.0.
    e.params.input_rate = 44100;
    e.params.output_rate = 32000;
    e.params.bitrate_kbps = 96;
    e.started = true;
    testing::internal::CaptureStderr();
    print_settings(H());
    std::string got = testing::internal::GetCapturedStderr();
    // Lowered again because the handle is shared and later tests expect one that has not started.
    e.started = false;
    EXPECT_EQ(got,
              "MPEG 1, layer 3 m/s stereo\ninp sampling-freq=44.1kHz out sampling-freq=32.0kHz "
              "bitrate=96kbps\ninput  file `stdin'\noutput file `out.mp3'\n");
}

// Before the start, the output stops after the fixed head, with its trailing space and no line
// end; no rates, bitrate or file names follow.
TEST(Console, SettingsPrintOnlyTheFixedHeadBeforeStart) {
    E().started = false;
    ASSERT_EQ(vantrel_init(H()), ST_OK);
    select_language(LANG_ENG);
    testing::internal::CaptureStderr();
    print_settings(H());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "MPEG 1, layer 3 ");
}

}  // namespace
}  // namespace vantrel
