// The key table against the public header and through the interface: every
// published key has its one row, and the ranges, lifetimes and odd rows
// behave as a caller sees them (statuses, queries, output bytes).
#include "control/key_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/decoder.h"
#include "support/frame_walker.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel {
namespace {

// name -> number of every CFG_ or INFO_ key of the public header, in the
// order written.
std::vector<std::pair<std::string, int>> header_keys(const std::string& prefix) {
    // The header is read from the source tree when the test runs, so a new key is picked up
    // without touching this test. A file that can't be opened gives empty text and so no keys.
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/include/vantrel/encoder.h");
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    // Matches only a key written with an explicit decimal number: "CFG_X = 12" yields the pair
    // CFG_X and 12, while a hexadecimal or implied value would be missed or misread.
    const std::regex key("\\b(" + prefix + "[A-Z0-9_]+)\\s*=\\s*(-?[0-9]+)");
    std::vector<std::pair<std::string, int>> keys;
    // The matches point into the text, so it has to be a named string that outlives the loop.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), key);
         it != std::sregex_iterator(); ++it)
        keys.emplace_back((*it)[1], std::stoi((*it)[2]));
    return keys;
}

TEST(KeyTable, EveryPublishedKeyHasExactlyOneRow) {
    for (const bool settings : {true, false}) {
        const auto keys = header_keys(settings ? "CFG_" : "INFO_");
        // Guards against an unread header or a pattern that no longer fits, either of which would
        // leave the loops below with little or nothing to check.
        ASSERT_GT(keys.size(), 20u);
        std::map<int, std::string> by_number;
        for (const auto& [name, number] : keys) {
            // emplace keeps the first name for a number, so on a clash the iterator leads to the
            // earlier key and the message can name both.
            const auto [it, fresh] = by_number.emplace(number, name);
            EXPECT_TRUE(fresh) << name << " and " << it->second << " are both " << number;
            EXPECT_NE(settings ? setting_row(number) : query_row(number), nullptr) << name;
        }
        // Now the other direction, from the rows back to the header. Rows of the other family are
        // skipped, since settings and queries are checked in separate passes.
        size_t rows = 0;
        for (const KeyRow& r : key_rows()) {
            if (is_setting(r) != settings) continue;
            ++rows;
            EXPECT_TRUE(by_number.count(r.key)) << "row " << r.key << " is not published";
            // A feature row acts by its bits; every other row by its function.
            const bool feature = r.kind == KeyKind::feature;
            EXPECT_EQ(r.set != nullptr, settings && !feature) << "row " << r.key;
            EXPECT_EQ(r.get != nullptr, !settings && !feature) << "row " << r.key;
        }
        // Each key was found and each row is published, so equal totals leave no room for a second
        // row with the same key.
        EXPECT_EQ(rows, keys.size());
    }
}

// ---- An encoding through a handle: a chord from a caller source into memory ----

struct Pcm {
    std::vector<uint8_t> bytes;
    size_t read = 0;
};

// Hands out the bytes in blocks of n and returns 1 once all are gone. A short last block is filled
// up with zeros: with 10 bytes and n of 4 the calls give 4, 4, then 2 and two zeros, then 1. A
// call without a buffer consumes nothing.
int pcm_source(void* user, void* buffer, int n) {
    auto* p = static_cast<Pcm*>(user);
    if (buffer == nullptr) return 0;
    if (p->read >= p->bytes.size()) return 1;
    const size_t k = std::min(p->bytes.size() - p->read, static_cast<size_t>(n));
    std::memcpy(buffer, p->bytes.data() + p->read, k);
    std::memset(static_cast<uint8_t*>(buffer) + k, 0, static_cast<size_t>(n) - k);
    p->read += k;
    return 0;
}

// Appends each block to the vector given as user. A call without bytes leaves the vector alone and
// still reports success.
int memory_sink(void* user, const void* bytes, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    if (bytes != nullptr)
        out->insert(out->end(), static_cast<const uint8_t*>(bytes),
                    static_cast<const uint8_t*>(bytes) + n);
    return 0;
}

constexpr double kSeconds = 1.0;

// The handle is given the addresses of pcm and out, so both must stay in place while it lives.
// They do: the destructor body destroys the handle before the members go.
struct Encoding {
    Pcm pcm;
    std::vector<uint8_t> out;
    VantrelEncoder* h = vantrel_create();
    Encoding() {
        const std::vector<int16_t> s = test::chord(44100, 2, kSeconds);
        // The samples are taken as raw bytes in the machine's own order; one second of 16-bit
        // stereo at 44100 Hz makes 176400 bytes.
        pcm.bytes.assign(reinterpret_cast<const uint8_t*>(s.data()),
                         reinterpret_cast<const uint8_t*>(s.data() + s.size()));
        const VantrelSource source{pcm_source, &pcm,  static_cast<int64_t>(pcm.bytes.size()),
                                   16,         44100, 2};
        const VantrelSink sink{memory_sink, &out, 0};
        EXPECT_EQ(vantrel_set(h, CFG_INPUT, 3, &source), ST_OK);
        EXPECT_EQ(vantrel_set(h, CFG_OUTPUT, 4, &sink), ST_OK);
    }
    ~Encoding() { vantrel_destroy(h); }
    // A copy would destroy the same handle twice, and its callbacks would still reach the pcm and
    // out of the first object.
    Encoding(const Encoding&) = delete;
    Encoding& operator=(const Encoding&) = delete;
    // Starts the handle itself, so it suits only an object that has not been started. Tests that
    // need to act in mid-stream make the calls on h themselves.
    std::vector<uint8_t> run() {
        EXPECT_EQ(vantrel_start(h), ST_OK);
        EXPECT_EQ(vantrel_encode_all(h, nullptr), ST_END);
        return out;
    }
    // Folds the status into the result so that a failed query can't pass for an expected value:
    // status 2 would come back as -1002, and a query that succeeds without writing as -99. Only
    // for queries that write an int.
    int get(int key) {
        int v = -99;
        const int st = vantrel_get(h, key, &v);
        return st == ST_OK ? v : -1000 - st;
    }
};

// Some settings take a second integer in the pointer argument; the value is carried as an address
// and not meant to be dereferenced.
const void* as_pointer(intptr_t v) {
    return reinterpret_cast<const void*>(v);
}

// A call every setting takes before start (and one that would change the
// stream for the keys that shape it).
struct SetCall {
    int32_t value;
    const void* pointer;
};

SetCall accepted_call(int key) {
    // Keys for which the general call at the end, value 1 with a null or text pointer, is not the
    // one to use. A new key with a narrower range or a needed pointer belongs here.
    static const std::map<int, SetCall> special = {
        {CFG_INPUT, {1, nullptr}},
        {CFG_OUTPUT, {0, "other.mp3"}},
        {CFG_MODE, {0, nullptr}},
        {CFG_BITRATE, {320, nullptr}},
        {CFG_ID3_TAG, {3, "TAG"}},
        {CFG_RIFF_INFO, {5, "INAMx"}},
        {CFG_OUTPUT_DIR, {0, "elsewhere"}},
        {CFG_VBR_RANGE, {32, as_pointer(320)}},
        {CFG_LOWPASS_RATIO, {50, as_pointer(60)}},
        {CFG_MS_THRESHOLD, {50, as_pointer(60)}},
        {CFG_LANGUAGE, {4, nullptr}},
        {CFG_ABR, {96, nullptr}},
        {CFG_TAG_YEAR, {0, "1999"}},
        {CFG_TAG_TRACK, {0, "3"}},
        {CFG_TAG_TEXT, {0, "TPE2=band"}},
        {CFG_TAG_COVER, {0, nullptr}},
        {CFG_TAG_ID3V2_VERSION, {3, nullptr}},
        {CFG_MESSAGE_CALLBACK, {0, nullptr}},
        {CFG_ASK_CALLBACK, {0, nullptr}},
        {CFG_INTERRUPT_FLAG, {0, nullptr}},
        {CFG_REPLAYGAIN_ALBUM, {0, nullptr}},
    };
    const auto it = special.find(key);
    if (it != special.end()) return it->second;
    // Relies on the text tags being numbered in one run from title to comment. The map is searched
    // first, so a key listed there keeps its entry even if its number lies in this run.
    const bool text_tag = key >= CFG_TAG_TITLE && key <= CFG_TAG_COMMENT;
    return {1, text_tag ? "text" : nullptr};
}

TEST(KeyTable, EverySettingIsTakenBeforeStartAndRefusedOnceStarted) {
    Encoding reference;
    // The same chord encoded without any interference, as the bytes to compare with at the end.
    const std::vector<uint8_t> undisturbed = reference.run();
    ASSERT_FALSE(undisturbed.empty());

    VantrelEncoder* fresh = vantrel_create();
    Encoding e;
    ASSERT_EQ(vantrel_start(e.h), ST_OK);
    // One frame is encoded first, so the refused calls arrive in the middle of a stream.
    ASSERT_EQ(vantrel_encode_frame(e.h), ST_OK);
    for (const auto& [name, key] : header_keys("CFG_")) {
        const SetCall c = accepted_call(key);
        // The same call goes to both handles. Success on the fresh one shows that the arguments
        // are good, so the refusal on the other comes from its having started.
        EXPECT_EQ(vantrel_set(fresh, key, c.value, c.pointer), ST_OK) << name << " before start";
        EXPECT_EQ(vantrel_set(e.h, key, c.value, c.pointer), ST_BAD_PARAM) << name << " started";
    }
    vantrel_destroy(fresh);
    EXPECT_EQ(vantrel_encode_all(e.h, nullptr), ST_END);
    // A call that was refused but still changed something that shapes the stream would show here
    // as different bytes.
    EXPECT_EQ(e.out, undisturbed);
    EXPECT_STREQ(vantrel_status_text(e.h, ST_OK), "Complete");  // the language stayed
}

// The described ranges: the values just outside are refused, the ends taken.
TEST(KeyTable, RangesRefuseTheValuesJustOutside) {
    struct Case {
        const char* name;
        int key;
        int32_t lo, hi;
        bool pair;  // the pointer is a second integer with the same range
    };
    const Case cases[] = {
        {"mode", CFG_MODE, 0, 4, false},
        {"riff", CFG_RIFF, 0, 2, false},
        {"abr", CFG_ABR, 8, 320, false},
        {"replaygain", CFG_REPLAYGAIN, 0, 1, false},
        {"push channels", CFG_PUSH_CHANNELS, 1, 2, false},
        {"lowpass ratio", CFG_LOWPASS_RATIO, 0, 100, true},
        {"ms threshold", CFG_MS_THRESHOLD, 0, 100, true},
    };
    VantrelEncoder* h = vantrel_create();
    for (const Case& c : cases) {
        // For a single value b is dropped and the pointer is null. For a pair b is widened with
        // its sign, so -1 stays -1 in the pointer.
        const auto set = [&](int32_t a, int32_t b) {
            return vantrel_set(h, c.key, a, c.pair ? as_pointer(b) : nullptr);
        };
        EXPECT_EQ(set(c.lo, c.lo), ST_OK) << c.name;
        EXPECT_EQ(set(c.hi, c.hi), ST_OK) << c.name;
        // The second value stays in range here, so only the first can cause the refusal. For the
        // lowpass ratio this tries -1 and then 101.
        EXPECT_EQ(set(c.lo - 1, c.lo), ST_BAD_PARAM) << c.name;
        EXPECT_EQ(set(c.hi + 1, c.hi), ST_BAD_PARAM) << c.name;
        // The extremes catch a check made on a narrowed value: the low 16 bits of INT32_MIN are
        // all zero and would pass for 0.
        EXPECT_EQ(set(INT32_MIN, c.lo), ST_BAD_PARAM) << c.name;
        EXPECT_EQ(set(INT32_MAX, c.lo), ST_BAD_PARAM) << c.name;
        if (c.pair) {
            // The reverse case: the first value is good and only the second lies outside.
            EXPECT_EQ(set(c.lo, c.lo - 1), ST_BAD_PARAM) << c.name;
            EXPECT_EQ(set(c.lo, c.hi + 1), ST_BAD_PARAM) << c.name;
        }
    }
    vantrel_destroy(h);

    // A refused value leaves the setting as it was: no average bitrate, no
    // ReplayGain, the mode that was set.
    Encoding e;
    ASSERT_EQ(vantrel_set(e.h, CFG_MODE, 0, nullptr), ST_OK);
    EXPECT_EQ(vantrel_set(e.h, CFG_MODE, 5, nullptr), ST_BAD_PARAM);
    EXPECT_EQ(vantrel_set(e.h, CFG_ABR, 321, nullptr), ST_BAD_PARAM);
    EXPECT_EQ(vantrel_set(e.h, CFG_ABR, 7, nullptr), ST_BAD_PARAM);
    EXPECT_EQ(vantrel_set(e.h, CFG_REPLAYGAIN, 2, nullptr), ST_BAD_PARAM);
    ASSERT_EQ(vantrel_start(e.h), ST_OK);
    // A bitrate of 321 or 7 that had been stored despite the refusal would show as a variable rate
    // here.
    EXPECT_EQ(e.get(INFO_VBR), 0);
    EXPECT_EQ(e.get(INFO_MODE), 0);
    EXPECT_EQ(vantrel_encode_all(e.h, nullptr), ST_END);
    const test::DecodeResult d = test::decode_mp3_bytes(e.out);
    EXPECT_TRUE(d.ok) << d.diagnostics;
    // Mode 0 turns the two-channel source into one channel, so the decoded stream confirms the
    // mode apart from the query.
    EXPECT_EQ(d.channels, 1);
}

// When a query answers: while started, after the end of the stream, or both;
// the frame count changes from the estimate to the count of frames written.
TEST(KeyTable, QueriesAnswerInTheirLifetime) {
    // Keys in neither set are expected to answer only while started, so a new query with another
    // lifetime has to be added to one of them.
    const std::set<int> ended_only = {INFO_END_PADDING, INFO_SAMPLES_ENCODED, INFO_INPUT_COMPLETE,
                                      INFO_INTERRUPTED};
    const std::set<int> both = {INFO_TOTAL_FRAMES, INFO_ENCODER_DELAY, INFO_TAG_BYTES};
    Encoding e;
    char out[256];
    const auto keys = header_keys("INFO_");
    for (const auto& [name, key] : keys)
        EXPECT_EQ(vantrel_get(e.h, key, out), ST_BAD_PARAM) << name << " before start";
    ASSERT_EQ(vantrel_start(e.h), ST_OK);
    ASSERT_EQ(vantrel_encode_frame(e.h), ST_OK);
    for (const auto& [name, key] : keys)
        EXPECT_EQ(vantrel_get(e.h, key, out), ended_only.count(key) ? ST_BAD_PARAM : ST_OK)
            << name << " while started";
    // Has to be read before the stream ends, because the same key gives the written count
    // afterwards.
    const int estimate = e.get(INFO_TOTAL_FRAMES);
    EXPECT_EQ(vantrel_encode_all(e.h, nullptr), ST_END);
    for (const auto& [name, key] : keys)
        EXPECT_EQ(vantrel_get(e.h, key, out),
                  ended_only.count(key) || both.count(key) ? ST_OK : ST_BAD_PARAM)
            << name << " after the end";

    const test::WalkResult w = test::walk_frames(e.out);
    ASSERT_TRUE(w.ok) << w.error;
    const int frames = e.get(INFO_TOTAL_FRAMES);
    EXPECT_EQ(frames, static_cast<int>(w.audio_frames()));
    EXPECT_GT(estimate, 0);
    // This query writes 64 bits, so it can't go through get, which passes the address of an int.
    int64_t samples = 0;
    ASSERT_EQ(vantrel_get(e.h, INFO_SAMPLES_ENCODED, &samples), ST_OK);
    EXPECT_EQ(samples, static_cast<int64_t>(44100 * kSeconds));
    // A frame holds 1152 samples per channel at this rate, and delay, input and padding must fill
    // the frames exactly. With 40 frames that is 46080, leaving 1980 for delay and padding around
    // the 44100 samples.
    EXPECT_EQ(e.get(INFO_ENCODER_DELAY) + samples + e.get(INFO_END_PADDING), frames * 1152);
    EXPECT_EQ(e.get(INFO_INPUT_COMPLETE), 1);
    EXPECT_EQ(e.get(INFO_INTERRUPTED), 0);
}

// Rows that act on more than their own bit: off for 3DNow! also turns the
// extension off, on for the extension also turns 3DNow! on, as the queries
// after start tell.
TEST(KeyTable, FeatureKeysActOnTheirNeighbours) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int32_t>> calls;
        int now_3dnow, e3dnow;
    };
    // The first two cases make the same two calls in opposite order and end with both on or both
    // off, so the later call decides. The last shows that 7 counts as on, and that turning 3DNow!
    // back on does not bring the extension back.
    const Case cases[] = {
        {"extension on", {{CFG_USE_3DNOW, 0}, {CFG_USE_E3DNOW, 1}}, 1, 1},
        {"3dnow off after the extension", {{CFG_USE_E3DNOW, 1}, {CFG_USE_3DNOW, 0}}, 0, 0},
        {"extension off keeps 3dnow", {{CFG_USE_E3DNOW, 1}, {CFG_USE_E3DNOW, 0}}, 1, 0},
        {"3dnow on leaves the extension", {{CFG_USE_3DNOW, 0}, {CFG_USE_3DNOW, 7}}, 1, 0},
    };
    for (const Case& c : cases) {
        Encoding e;
        for (auto [key, value] : c.calls) ASSERT_EQ(vantrel_set(e.h, key, value, nullptr), ST_OK);
        // The feature queries are refused before start, so the outcome of the calls can only be
        // read from here on.
        ASSERT_EQ(vantrel_start(e.h), ST_OK);
        EXPECT_EQ(e.get(INFO_3DNOW), c.now_3dnow) << c.name;
        EXPECT_EQ(e.get(INFO_E3DNOW), c.e3dnow) << c.name;
    }
}

// Flag keys ignore their value: byte swapping asked with 0 swaps, as the
// stream shows.
TEST(KeyTable, FlagKeysIgnoreTheirValue) {
    const std::string dir = test::temp_dir("key_flags");
    const std::string raw = dir + "/in.raw";
    const std::vector<int16_t> s = test::chord(44100, 2, 0.5);
    // The file holds the bare samples with no header.
    test::write_file(raw,
                     std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(s.data()),
                                          reinterpret_cast<const uint8_t*>(s.data() + s.size())));
    // Each call uses a new handle on the same file, so two results can differ only through the
    // settings passed in.
    const auto encode = [&](const std::vector<std::pair<int, int32_t>>& calls) {
        std::vector<uint8_t> out;
        VantrelEncoder* h = vantrel_create();
        const VantrelSink sink{memory_sink, &out, 0};
        EXPECT_EQ(vantrel_set(h, CFG_INPUT, 0, raw.c_str()), ST_OK);
        EXPECT_EQ(vantrel_set(h, CFG_OUTPUT, 4, &sink), ST_OK);
        EXPECT_EQ(vantrel_set(h, CFG_RAW_OFFSET, 0, nullptr), ST_OK);
        for (auto [key, value] : calls) EXPECT_EQ(vantrel_set(h, key, value, nullptr), ST_OK);
        EXPECT_EQ(vantrel_start(h), ST_OK);
        EXPECT_EQ(vantrel_encode_all(h, nullptr), ST_END);
        vantrel_destroy(h);
        return out;
    };
    const std::vector<uint8_t> plain = encode({});
    const std::vector<uint8_t> swapped = encode({{CFG_BYTE_SWAP, 1}});
    ASSERT_FALSE(plain.empty());
    // Shows first that the key has an effect; without this the comparison below would also hold
    // for a key that did nothing.
    EXPECT_NE(plain, swapped);
    EXPECT_EQ(encode({{CFG_BYTE_SWAP, 0}}), swapped);
    // The inverted keys: psychoacoustics off with 0, as the query tells.
    Encoding e;
    ASSERT_EQ(vantrel_set(e.h, CFG_PSYCHO, 0, nullptr), ST_OK);
    ASSERT_EQ(vantrel_start(e.h), ST_OK);
    EXPECT_EQ(e.get(INFO_PSYCHO), 0);
}

}  // namespace
}  // namespace vantrel
