// Golden output: every case of tests/e2e/golden_table.txt encodes a generated
// input and must give exactly the stream whose SHA-256 the table records, with
// g++ and clang builds alike. A deliberate change of output updates the table
// (VANTREL_UPDATE_GOLDEN=1, or `make golden-update`) in the same commit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/cli.h"
#include "support/decoder.h"
#include "support/sha256.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

// Turns each valid row of a text table into one parameterised test that generates a signal,
// encodes it through the command line or the library, decodes the result and compares the file's
// hash with the row. load_table supplies the rows when the suite is instantiated and drops bad
// ones there, so GoldenTable.IsWellFormed loads the table again to report them. In update mode a
// differing hash goes back into the table through record_digest, under a file lock because the
// table is shared between processes.
const std::string kTablePath = std::string(VANTREL_SOURCE_DIR) + "/tests/e2e/golden_table.txt";

// One table row, its words in the order name, input, digest, via, then any number of args. For
// example "c1 chord44s - cli -b 128" gives args {"-b", "128"}; a single argument cannot contain a
// space.
struct Case {
    std::string name, input, digest, via;
    std::vector<std::string> args;
};

// GoogleTest finds this by overload and prints the case name in place of the object's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::string describe(const Case& c) {
    std::string s = "case '" + c.name + "' (input " + c.input + "; " + c.via;
    for (const std::string& a : c.args) s += " " + a;
    return s + ")";
}

// ---------------------------------------------------------------------------
// The inputs: short deterministic signals, named by the table.

struct Input {
    // Both the word a table row uses and the stem of the file that write_input creates.
    const char* id;
    int rate, channels;
    bool raw;  // headerless 16-bit little-endian PCM instead of a WAVE file
    std::vector<int16_t> (*make)(int rate, int channels);
};

// Sets the length of all the inputs, so a change here alters what every recorded digest was made
// from. At 44100 Hz it gives 66150 samples per channel.
constexpr double kSeconds = 1.5;

std::vector<int16_t> make_chord(int rate, int ch) {
    return chord(rate, ch, kSeconds);
}
std::vector<int16_t> make_noise(int rate, int ch) {
    return noise(rate, ch, kSeconds, 8000, 5);
}
std::vector<int16_t> make_clicks(int rate, int ch) {
    return clicks(rate, ch, kSeconds, 0.5);
}
std::vector<int16_t> make_silence(int rate, int ch) {
    // The cast cuts the duration to whole samples before multiplying by the channel count, so the
    // channels stay equally long: 22050 Hz gives 33075 for each.
    return std::vector<int16_t>(size_t(rate * kSeconds) * ch, 0);
}
// A chord with bursts on top: steady tones and attacks in one input, so the
// kernel cases run long and short blocks both.
std::vector<int16_t> make_music(int rate, int ch) {
    auto pcm = chord(rate, ch, kSeconds);
    const auto hits = clicks(rate, ch, kSeconds, 0.5);
    // The sum is made in int and narrowed without clipping, so the chord must leave room for the
    // added quarter, which is at most 8192 in size. Indexing hits by pcm's length relies on both
    // generators returning equally many samples for the same arguments.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(pcm[i] + hits[i] / 4);
    return pcm;
}

constexpr Input kInputs[] = {
    {"chord44s", 44100, 2, false, make_chord},     {"music44s", 44100, 2, false, make_music},
    {"noise44s", 44100, 2, false, make_noise},     {"clicks44s", 44100, 2, false, make_clicks},
    {"silence44s", 44100, 2, false, make_silence}, {"chord32s", 32000, 2, false, make_chord},
    {"chord48m", 48000, 1, false, make_chord},     {"noise48m", 48000, 1, false, make_noise},
    {"music22s", 22050, 2, false, make_music},     {"music22m_raw", 22050, 1, true, make_music},
};

// Returns null for an unknown id. load_table uses that to reject the row, which is why the Output
// test can dereference the result without a check.
const Input* find_input(const std::string& id) {
    for (const Input& in : kInputs)
        if (id == in.id) return &in;
    return nullptr;
}

std::string write_input(const Input& in, const std::string& dir) {
    const std::vector<int16_t> pcm = in.make(in.rate, in.channels);
    if (!in.raw) {
        const std::string path = dir + "/" + in.id + ".wav";
        write_wav(path, pcm, in.rate, in.channels);
        return path;
    }
    std::vector<uint8_t> bytes;
    for (int16_t s : pcm) {
        // Low byte first, whatever the host's byte order. Going through uint16_t makes negative
        // samples plain bit patterns: -2 is 0xFFFE and is written as FE FF.
        bytes.push_back(uint8_t(uint16_t(s) & 0xff));
        bytes.push_back(uint8_t(uint16_t(s) >> 8));
    }
    const std::string path = dir + "/" + in.id + ".pcm";
    write_file(path, bytes);
    return path;
}

// ---------------------------------------------------------------------------
// The table.

struct Table {
    std::vector<Case> cases;
    std::vector<std::string> errors;  // "line N: what is wrong"
};

// Accepts lower-case hex only, because the digest is later compared as text and not as a number.
bool is_digest(const std::string& s) {
    if (s == "-") return true;  // not recorded yet
    if (s.size() != 64) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    return true;
}

// Case names become GoogleTest parameter names, which must be non-empty and hold only letters,
// digits and underscores. The unsigned char cast matters because isalnum is undefined for negative
// values.
bool is_name(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

Table load_table(const std::string& path) {
    Table t;
    std::ifstream f(path);
    if (!f) {
        t.errors.push_back("cannot read " + path);
        return t;
    }
    std::set<std::string> names, settings;
    std::string line;
    for (int number = 1; std::getline(f, line); ++number) {
        std::istringstream words(line);
        Case c;
        // Blank lines and lines whose first word starts with # are skipped, but still counted, so
        // the reported line numbers match the file.
        if (!(words >> c.name) || c.name[0] == '#') continue;
        // A row that is too short leaves the missing fields empty, and the checks below reject an
        // empty input, digest or via.
        words >> c.input >> c.digest >> c.via;
        for (std::string a; words >> a;) c.args.push_back(a);
        const std::string where = "line " + std::to_string(number) + ": ";
        // Name and digest stay out of the key, so one setup listed under two names is caught.
        // Argument order counts: "-b 128 -m j" and "-m j -b 128" are different keys.
        std::string key = c.input + " " + c.via;
        for (const std::string& a : c.args) key += " " + a;
        if (!is_name(c.name))
            t.errors.push_back(where + "case name '" + c.name + "' is not [A-Za-z0-9_]+");
        else if (!names.insert(c.name).second)
            t.errors.push_back(where + "case name '" + c.name + "' is used twice");
        else if (!find_input(c.input))
            t.errors.push_back(where + "unknown input '" + c.input + "'");
        else if (!is_digest(c.digest))
            t.errors.push_back(where + "'" + c.digest + "' is neither 64 hex digits nor -");
        else if (c.via != "cli" && c.via != "lib")
            t.errors.push_back(where + "'" + c.via + "' is neither cli nor lib");
        else if (!settings.insert(key).second)
            t.errors.push_back(where + "same input and settings as an earlier case");
        else
            t.cases.push_back(c);
    }
    return t;
}

// Start and end of each word of `line`.
std::vector<std::pair<size_t, size_t>> word_spans(const std::string& line) {
    // Half-open byte offsets into the line: "a  bc" gives (0,1) and (3,5). Offsets are kept
    // instead of the words so that record_digest can replace one word and leave the spacing alone.
    std::vector<std::pair<size_t, size_t>> spans;
    for (size_t p = 0; p < line.size();) {
        while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p]))) ++p;
        const size_t start = p;
        while (p < line.size() && !std::isspace(static_cast<unsigned char>(line[p]))) ++p;
        // Trailing white space leaves start equal to p at the end of the line, which must not
        // become an empty word.
        if (p > start) spans.emplace_back(start, p);
    }
    return spans;
}

// Replaces the recorded digest of one case, keeping every other byte of the
// table. ctest runs the cases in parallel processes, so the read-modify-write
// holds an exclusive lock on the file.
bool record_digest(const std::string& path, const std::string& name, const std::string& digest,
                   std::string& error) {
    // Opened without O_TRUNC: truncating here would empty the table before the lock is held, while
    // another process may be reading it.
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        error = "cannot open " + path + " for update: " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
    std::string updated;
    bool found = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto words = word_spans(line);
        // The whole first word must match, so "chord" does not hit a row named "chord_vbr". Three
        // words are needed because the digest is the third.
        if (!found && words.size() >= 3 &&
            line.compare(words[0].first, words[0].second - words[0].first, name) == 0 &&
            words[0].second - words[0].first == name.size()) {
            // The line may change length here, as when "-" becomes 64 digits, so the spans no
            // longer fit it afterwards.
            line.replace(words[2].first, words[2].second - words[2].first, digest);
            found = true;
        }
        updated += line + "\n";
    }
    bool ok = found;
    if (!found) error = "case '" + name + "' not found in " + path;
    // Reading left the offset at the end, hence the seek first. A short write counts as failure,
    // and ftruncate runs last to drop any old tail beyond the new text.
    if (found && (lseek(fd, 0, SEEK_SET) != 0 ||
                  write(fd, updated.data(), updated.size()) != ssize_t(updated.size()) ||
                  ftruncate(fd, off_t(updated.size())) != 0)) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    // Closing the descriptor also releases the lock, so it has to come after the last write.
    close(fd);
    return ok;
}

// Only the exact value "1" turns updating on; "0", "yes" or an empty value leave the table
// untouched.
bool updating() {
    const char* v = std::getenv("VANTREL_UPDATE_GOLDEN");
    return v && std::strcmp(v, "1") == 0;
}

// ---------------------------------------------------------------------------
// Encoding one case.

// Every case starts without 3DNow!, so a processor that has it picks the same
// kernels as one that has not; the 3DNow! cases switch it on explicitly.
const std::vector<std::string> kCliPrefix = {"-silent", "-off", "3dn"};

// Translates the KEY part of a lib case's KEY=VALUE words. A row using a key that is not listed
// here fails its test, so a new key needs an entry first.
const std::map<std::string, int> kLibKeys = {
    {"CFG_MODE", CFG_MODE},
    {"CFG_BITRATE", CFG_BITRATE},
    {"CFG_OUTPUT_RATE", CFG_OUTPUT_RATE},
    {"CFG_PSYCHO", CFG_PSYCHO},
    {"CFG_LOWPASS", CFG_LOWPASS},
    {"CFG_USE_MMX", CFG_USE_MMX},
    {"CFG_USE_3DNOW", CFG_USE_3DNOW},
    {"CFG_USE_SSE", CFG_USE_SSE},
    {"CFG_USE_E3DNOW", CFG_USE_E3DNOW},
    {"CFG_SPC1", CFG_SPC1},
    {"CFG_SPC2", CFG_SPC2},
    {"CFG_USE_AVX2", CFG_USE_AVX2},
    {"CFG_VBR", CFG_VBR},
    {"CFG_RIFF", CFG_RIFF},
};

// Runs the case and leaves the stream in `out`; returns false (with a
// failure already reported) when the encoder refused or failed.
bool encode_case(const Case& c, const std::string& in, const std::string& out) {
    if (c.via == "cli") {
        std::vector<std::string> args = {in, out};
        // The common options go before the case's own, so a case that switches 3DNow! on does so
        // after it was switched off.
        args.insert(args.end(), kCliPrefix.begin(), kCliPrefix.end());
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = run_vantrel(args);
        EXPECT_EQ(r.exit_status, 0) << describe(c) << "\n" << r.err;
        return r.exit_status == 0;
    }
    EXPECT_EQ(encoder_init(), ST_OK);
    encoder_set(CFG_INPUT, 0, in.c_str());
    encoder_set(CFG_OUTPUT, 0, out.c_str());
    // Set ahead of the loop for the same reason: a case's CFG_USE_3DNOW=1 must be the later call.
    encoder_set(CFG_USE_3DNOW, 0, nullptr);
    for (const std::string& a : c.args) {
        // For "CFG_BITRATE=128" eq is 11, the key is the text before it and the number starts at
        // 12. Without "=" substr takes the whole word, which is harmless because npos is tested
        // next.
        const size_t eq = a.find('=');
        const auto key = kLibKeys.find(a.substr(0, eq));
        if (eq == std::string::npos || key == kLibKeys.end()) {
            ADD_FAILURE() << describe(c) << ": '" << a << "' is not KEY=VALUE with a known KEY";
            // Keeps encoder_init paired with encoder_end on this early return too.
            encoder_end();
            return false;
        }
        const int status = encoder_set(key->second, std::atoi(a.c_str() + eq + 1), nullptr);
        EXPECT_EQ(status, ST_OK) << describe(c) << ": " << a;
    }
    const int start = encoder_start();
    EXPECT_EQ(start, ST_OK) << describe(c) << ": " << status_text(start);
    int frames = 0;
    // A failed start skips the encoding and carries its status on. Success here is ST_END, not
    // ST_OK.
    const int end = start == ST_OK ? encoder_encode_all(&frames) : start;
    EXPECT_EQ(end, ST_END) << describe(c) << ": " << status_text(end);
    encoder_end();
    return start == ST_OK && end == ST_END;
}

// Needs four bytes from `at` on; mpeg_stream's loop condition guarantees them. Widening before the
// shift keeps a top byte of 0x80 or more out of int's sign bit.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// The MPEG stream itself: a RIFF file's "data" chunk, otherwise all of it.
std::vector<uint8_t> mpeg_stream(const std::vector<uint8_t>& file) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0) return file;
    for (size_t at = 12; at + 8 <= file.size();) {
        const size_t size = le32(file, at + 4);
        if (std::memcmp(file.data() + at, "data", 4) == 0) {
            // A chunk size reaching past the file is cut at the file's end, so the copy stays in
            // bounds.
            const size_t end = std::min(file.size(), at + 8 + size);
            return std::vector<uint8_t>(file.begin() + long(at) + 8, file.begin() + long(end));
        }
        // Chunks are padded to even length and the size field leaves the padding out: a 15-byte
        // chunk at 12 is followed by one at 12 + 8 + 15 + 1 = 36.
        at += 8 + size + (size & 1);
    }
    // Without a data chunk the decoder gets nothing, so a container lacking audio is not mistaken
    // for a stream.
    return {};
}

class Golden : public ::testing::TestWithParam<Case> {};

TEST_P(Golden, Output) {
    const Case& c = GetParam();
    const std::string dir = temp_dir("golden");
    const std::string in = write_input(*find_input(c.input), dir);
    const std::string out = dir + "/out.mp3";
    if (!encode_case(c, in, out)) return;
    const std::vector<uint8_t> bytes = read_file(out);
    ASSERT_FALSE(bytes.empty()) << describe(c) << ": no output";

    // A recorded stream must be one an independent decoder accepts.
    const DecodeResult d = decode_mp3_bytes(mpeg_stream(bytes));
    EXPECT_TRUE(d.ok) << describe(c) << ": " << d.diagnostics;
    EXPECT_GT(d.frames, 0u) << describe(c);

    // The hash covers the complete file, RIFF headers included, while the decoder above saw only
    // the stream. A matching digest does not excuse a decoding failure, since those checks ran
    // first.
    const std::string actual = sha256_hex(bytes);
    if (actual == c.digest) return;
    // Tested before the "-" case below, so an update run also fills in digests not yet recorded.
    if (updating()) {
        if (HasFailure()) return;  // a broken stream is never recorded
        std::string error;
        EXPECT_TRUE(record_digest(kTablePath, c.name, actual, error)) << error;
        std::printf("golden: %s now %s (was %s)\n", c.name.c_str(), actual.c_str(),
                    c.digest.c_str());
        return;
    }
    if (c.digest == "-") {
        ADD_FAILURE() << describe(c) << ": no digest recorded yet (" << actual
                      << "); run `make golden-update`";
        return;
    }
    ADD_FAILURE() << describe(c) << ": output changed\n"
                  << "  expected " << c.digest << "\n"
                  << "  actual   " << actual << "\n"
                  << "If the change is deliberate, run `make golden-update` and say why in the "
                     "commit.";
}

// The case name becomes the last part of the test's name, which is why load_table insists on
// unique names.
INSTANTIATE_TEST_SUITE_P(Table, Golden, ::testing::ValuesIn(load_table(kTablePath).cases),
                         [](const auto& info) { return info.param.name; });

TEST(GoldenTable, IsWellFormed) {
    const Table t = load_table(kTablePath);
    // ADD_FAILURE does not end the test, so one run lists every bad row.
    for (const std::string& e : t.errors) ADD_FAILURE() << kTablePath << " " << e;
    EXPECT_FALSE(t.cases.empty()) << kTablePath << " holds no case";
}

}  // namespace
}  // namespace vantrel::test
