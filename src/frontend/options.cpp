/*
 * Turns the command words into an ordered list of settings, trying each on state.handle as it is
 * recorded, so that a refusal can fail the option that caused it. parse_options walks the words,
 * parse_option takes one option with its values, and what is left over becomes a file name or an
 * error. language_pass and batch_requested scan the same words beforehand, because error texts
 * depend on the language and several options change meaning under state.batch. apply_settings
 * replays the finished list on another handle.
 */
#include "frontend/options.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/message_slots.h"
#include "frontend/debug.h"
#include "frontend/language.h"
#include "model/settings.h"
#include "vantrel/encoder.h"

namespace vantrel {

namespace {

// Ignores case, so "-LPF ON" works. The tests for -b, -br, -test and the double-dash words in
// parse_option use strcmp or strncmp instead and accept lower case only.
bool same(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

int set_int(FrontendState& state, int key, int32_t value) {
    return add_setting(state, key, value, nullptr);
}

// The second number travels inside the pointer argument and is no address: "-th 10 20" gives value
// 10 and a pointer holding 20. The recorded setting can therefore be replayed without any storage
// behind it.
int set_pair(FrontendState& state, int key, int32_t a, int32_t b) {
    return add_setting(state, key, a, reinterpret_cast<const void*>(static_cast<intptr_t>(b)));
}

// Rate in kHz to Hz, rounded to nearest, saturated to the int range.
int32_t khz_to_hz(const char* word) {
    // Adding 0.5 before the truncating cast rounds: "44.1" becomes 44100.5 and then 44100. The two
    // range tests have to come before the cast, since converting a double outside the int32_t
    // range is undefined.
    double hz = option_double(word) * 1000.0 + 0.5;
    if (!(hz > -2147483648.0)) return INT32_MIN;
    if (hz >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(hz);  // truncation toward zero
}

// Gives an empty string for a missing word so that callers can compare it without a null test.
// They still check i against argc, because an empty argument looks the same.
const char* word_or_empty(int i, int argc, char** argv) {
    return i < argc ? argv[i] : "";
}

// A word that starts like an option is never taken as a value, so that a
// typo such as "-slient" after "-lpf 10" is reported instead of being read
// as a number or a directory. Negative numbers ("-5", "-.5") and the lone
// "-" stay values.
bool looks_like_option(const char* w) {
    // The cast to unsigned char is needed because isdigit is undefined for negative char values,
    // which bytes above 127 can be.
    return w[0] == '-' && w[1] != '\0' && !std::isdigit(static_cast<unsigned char>(w[1])) &&
           w[1] != '.';
}

// The value word at i, or nullptr when it is missing or looks like an option.
const char* value_at(int i, int argc, char** argv) {
    return i < argc && !looks_like_option(argv[i]) ? argv[i] : nullptr;
}

// Ends the option words; every later word is a file name.
constexpr const char* kEndOfOptions = "--";

}  // namespace

int apply_settings(VantrelEncoder* h, const SettingsList& list) {
    int first = ST_OK;
    for (const Setting& s : list) {
        const int st = vantrel_set(h, s.key, s.value, s.pointer);
        if (first == ST_OK) first = st;
    }
    return first;
}

int add_setting(FrontendState& state, int key, int32_t value, const void* pointer) {
    // Recorded before it is tried, so a refused setting stays in the list too. The pointer is kept
    // as given: what it points to must live as long as the list, as the words of argv do.
    state.settings.push_back(Setting{key, value, pointer, {}});
    return vantrel_set(state.handle, key, value, pointer);
}

int add_setting_bytes(FrontendState& state, int key, std::vector<unsigned char> bytes) {
    // The length is passed as an int32_t, so longer data is refused here, before anything is
    // recorded.
    if (bytes.size() > size_t(INT32_MAX)) return ST_BAD_PARAM;
    // The bytes sit in a shared heap block, so the address in the setting stays valid when the
    // list grows or is copied. Moving the shared_ptr into the setting does not move the bytes
    // either.
    auto copy = std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
    const int32_t count = static_cast<int32_t>(copy->size());
    const unsigned char* data = copy->data();
    state.settings.push_back(Setting{key, count, data, std::move(copy)});
    return vantrel_set(state.handle, key, count, data);
}

int32_t option_int(const char* word) {
    const char* p = word;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
        // Clamping after each digit keeps v small enough that the next multiplication cannot
        // overflow 64 bits, however many digits follow. The limit is one above INT32_MAX so that
        // "-2147483648" still comes out exactly; a positive value is cut to INT32_MAX below.
        if (v > INT64_C(2147483648)) v = INT64_C(2147483648);
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

double option_double(const char* word) {
    // Copy the longest plain decimal prefix so that strtod sees no
    // hexadecimal, infinity or NaN forms.
    const char* p = word;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    // Collects only the characters accepted so far: for "0x10" the copy ends before the x and
    // holds "0", so the result is 0 and not 16.
    std::string text;
    if (*p == '+' || *p == '-') text += *p++;
    size_t mantissa_digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) text += *p++, ++mantissa_digits;
    if (*p == '.') {
        text += *p++;
        while (std::isdigit(static_cast<unsigned char>(*p))) text += *p++, ++mantissa_digits;
    }
    // Digits on either side of the point count, so ".5" and "5." are numbers, while "." or a lone
    // sign gives 0.
    if (mantissa_digits == 0) return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        // The exponent is taken only when a digit follows it; otherwise the e counts as trailing
        // text, and "44.1e" reads as 44.1.
        if (std::isdigit(static_cast<unsigned char>(*q))) {
            while (p < q) text += *p++;
            while (std::isdigit(static_cast<unsigned char>(*p))) text += *p++;
        }
    }
    double v = std::strtod(text.c_str(), nullptr);
    // strtod returns an infinity when the number is too large. It is replaced by a finite value of
    // the same sign, which khz_to_hz can still multiply by 1000 without overflow.
    return std::isfinite(v) ? v : (v > 0 ? 1e300 : -1e300);
}

int language_pass(int argc, char** argv) {
    static const char* const words[] = {"sjis", "eucjp", "eng", "ger", "esp"};
    int language = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kEndOfOptions) == 0) break;
        if (!same(argv[i], "-lang")) continue;
        if (i + 1 >= argc) return -1;
        int found = -1;
        // The code is the index plus one, which leaves 0 for no -lang at all: "eng" is at index 2
        // and gives 3. With several -lang options the last one wins, but an unknown value in any
        // of them fails the pass.
        for (int k = 0; k < 5; ++k)
            if (same(argv[i + 1], words[k])) found = k + 1;
        if (found < 0) return -1;
        language = found;
    }
    return language;
}

namespace {

// not_an_option leaves the decision to parse_options, which takes the word as a file name or
// reports it as a bad option.
enum class Parsed { done, failed, not_an_option };

// One option word at argv[i] with its values; advances i past the values.
Parsed parse_option(int& i, int argc, char** argv, FrontendState& state) {
    const char* w = argv[i];
    if (state.batch && same(w, "-batch")) return Parsed::done;  // before -b's prefix
    if (state.batch && (same(w, "-i") || same(w, "stdin") || std::strcmp(w, "-") == 0)) {
        print_error("%s cannot be used with -batch\n", w);
        return Parsed::failed;
    }
    if (same(w, "-m")) {
        static const char modes[] = "smjfd";
        static const int32_t values[] = {1, 0, 2, 3, 4};
        const char* v = word_or_empty(i + 1, argc, argv);
        // The letter's position in modes picks the entry of values: "j" is at index 2 and gives 2,
        // "m" at index 1 gives 0. The length test matters because strchr would find the
        // terminating null if asked for an empty word's first character.
        const char* hit = (i + 1 < argc && std::strlen(v) == 1)
                              ? std::strchr(modes, std::tolower(static_cast<unsigned char>(v[0])))
                              : nullptr;
        if (hit == nullptr || *hit == '\0') {
            print_error("%s[%s]\n", message(MSG_BAD_MODE_OPTION), v);
            return Parsed::failed;
        }
        set_int(state, CFG_MODE, values[hit - modes]);
        ++i;
    } else if (same(w, "-bswap")) {
        set_int(state, CFG_BYTE_SWAP, 1);
    } else if (std::strncmp(w, "-b", 2) == 0) {
        // The prefix test catches every remaining word that starts with -b, so -batch and -bswap
        // must be matched earlier, and an unknown one such as "-bx" ends as a bitrate error. -b
        // passes its number on as it is, while -br divides by 1000 and drops the remainder: 128000
        // gives 128.
        const bool kbps = std::strcmp(w, "-b") == 0;
        const char* v = value_at(i + 1, argc, argv);
        if ((!kbps && std::strcmp(w, "-br") != 0) || v == nullptr) {
            print_error("%s[%s]\n", message(MSG_BAD_BITRATE_OPTION), w);
            return Parsed::failed;
        }
        ++i;
        const int32_t n = option_int(v);
        set_int(state, CFG_BITRATE, kbps ? n : n / 1000);
    } else if (same(w, "-s")) {
        const char* v = value_at(i + 1, argc, argv);
        if (v == nullptr) {
            print_error("%s", message(MSG_BAD_INPUT_RATE_OPTION));
            return Parsed::failed;
        }
        ++i;
        const int32_t hz = khz_to_hz(v);
        // Also catches a word that is no number: option_double gives 0 for it, which rounds to 0
        // Hz.
        if (hz == 0) {
            print_error("%s", message(MSG_RATE_ZERO));
            return Parsed::failed;
        }
        set_int(state, CFG_INPUT_RATE, hz);
    } else if (same(w, "-d")) {
        const char* v = value_at(i + 1, argc, argv);
        if (v == nullptr) {
            print_error("%s", message(MSG_BAD_OUTPUT_RATE_OPTION));
            return Parsed::failed;
        }
        ++i;
        set_int(state, CFG_OUTPUT_RATE, khz_to_hz(v));
    } else if (same(w, "-emp")) {
        const char* v = word_or_empty(i + 1, argc, argv);
        const int32_t e = same(v, "n") ? 0 : same(v, "5") ? 1 : same(v, "c") ? 3 : -1;
        if (i + 1 >= argc || e < 0) {
            print_error("%s", message(MSG_BAD_EMPHASIS_OPTION));
            return Parsed::failed;
        }
        set_int(state, CFG_EMPHASIS, e);
        ++i;
    } else if (same(w, "-off")) {
        const char* v = word_or_empty(i + 1, argc, argv);
        // 0 marks an unknown name; "kni" and "sse" select the same key.
        const int key = same(v, "mmx")                     ? CFG_USE_MMX
                        : same(v, "3dn")                   ? CFG_USE_3DNOW
                        : same(v, "kni") || same(v, "sse") ? CFG_USE_SSE
                        : same(v, "e3dn")                  ? CFG_USE_E3DNOW
                        : same(v, "avx2")                  ? CFG_USE_AVX2
                                                           : 0;
        if (i + 1 >= argc || key == 0) {
            print_error("%s", message(MSG_BAD_OFF_OPTION));
            return Parsed::failed;
        }
        set_int(state, key, 0);
        ++i;
    } else if (same(w, "-lpf")) {
        const char* v = word_or_empty(i + 1, argc, argv);
        if (same(v, "on") || same(v, "off")) {
            set_int(state, CFG_LOWPASS, same(v, "on") ? 1 : 0);
            ++i;
        } else {
            const char* a = value_at(i + 1, argc, argv);
            const char* b = value_at(i + 2, argc, argv);
            // The order matters: set_pair runs only once both words are known to be there. Its
            // status is tested as well, so numbers the encoder refuses fail the option just like
            // missing ones.
            if (a == nullptr || b == nullptr ||
                set_pair(state, CFG_LOWPASS_RATIO, option_int(a), option_int(b)) != ST_OK) {
                print_error("%s", message(MSG_BAD_LOWPASS_OPTION));
                return Parsed::failed;
            }
            i += 2;
        }
    } else if (same(w, "-th")) {
        const char* a = value_at(i + 1, argc, argv);
        const char* b = value_at(i + 2, argc, argv);
        if (a == nullptr || b == nullptr ||
            set_pair(state, CFG_MS_THRESHOLD, option_int(a), option_int(b)) != ST_OK) {
            print_error("%s", message(MSG_BAD_THRESHOLD_OPTION));
            return Parsed::failed;
        }
        i += 2;
    } else if (same(w, "-i")) {
        set_int(state, CFG_VERIFY_OVERWRITE, 1);
    } else if (same(w, "-spc1")) {
        set_int(state, CFG_SPC1, 1);
    } else if (same(w, "-spc2")) {
        set_int(state, CFG_SPC2, 1);
    } else if (same(w, "-debug")) {
        debug_mode = 1;
    } else if (same(w, "-v")) {
        const char* v = word_or_empty(i + 1, argc, argv);
        // Exactly one digit is accepted, so "-v 10" is an error and not level 1 followed by a
        // stray 0.
        if (i + 1 >= argc || std::strlen(v) != 1 || v[0] < '0' || v[0] > '9') {
            print_error("%s", message(MSG_BAD_VBR_OPTION));
            return Parsed::failed;
        }
        set_int(state, CFG_VBR, v[0] - '0');
        ++i;
    } else if (same(w, "-abr")) {
        const char* v = value_at(i + 1, argc, argv);
        if (v == nullptr || set_int(state, CFG_ABR, option_int(v)) != ST_OK) {
            print_error("-abr needs a mean bitrate in kbit/s, 8 to 320\n");
            return Parsed::failed;
        }
        ++i;
    } else if (same(w, "-vb")) {
        // The range is optional: with no value word -vb selects the free
        // choice (0, 0). A first value followed by an option word is an error.
        const char* lo = value_at(i + 1, argc, argv);
        // Two words are taken or none. When a single word is left, as in "-vb name.wav" at the end
        // of the line, the range is 0, 0 and i stays put, so that word is read next as a file
        // name.
        const bool two_words = lo != nullptr && i + 2 < argc;
        if (two_words && looks_like_option(argv[i + 2])) {
            print_error("%s", message(MSG_BAD_VBR_RANGE_OPTION));
            return Parsed::failed;
        }
        int st;
        if (two_words) {
            st = set_pair(state, CFG_VBR_RANGE, option_int(lo), option_int(argv[i + 2]));
            i += 2;
        } else {
            st = set_pair(state, CFG_VBR_RANGE, 0, 0);
        }
        // A refused range is reported, but parsing goes on, unlike for -lpf and -th.
        if (st == ST_BAD_PARAM) print_error("%s", message(MSG_BAD_VBR_RANGE_OPTION));
    } else if (same(w, "-offset")) {
        const char* v = value_at(i + 1, argc, argv);
        if (v == nullptr) {
            print_error("%s", message(MSG_BAD_OFFSET_OPTION));
            return Parsed::failed;
        }
        ++i;
        set_int(state, CFG_RAW_OFFSET, option_int(v));
    } else if (same(w, "-8bit")) {
        set_int(state, CFG_RAW_8BIT, 1);
    } else if (same(w, "-mono")) {
        set_int(state, CFG_RAW_MONO, 1);
    } else if (same(w, "-tos")) {
        set_int(state, CFG_RAW_TOWNS, 1);
    } else if (same(w, "-o")) {
        const char* v = value_at(i + 1, argc, argv);
        if (v == nullptr) {
            print_error("%s", message(MSG_BAD_OUTPUT_DIR_OPTION));
            return Parsed::failed;
        }
        ++i;
        // Under -batch the directory is kept apart from the settings, so replaying the list does
        // not set an output directory on the handles that receive it.
        if (state.batch)
            state.batch_dir = v;
        else
            add_setting(state, CFG_OUTPUT_DIR, 0, v);  // a name too long is ignored
    } else if (state.batch && same(w, "-j")) {
        const char* v = value_at(i + 1, argc, argv);
        // A missing value is treated as 0, so the one test below covers missing, unreadable, zero
        // and negative counts.
        const int32_t n = v != nullptr ? option_int(v) : 0;
        if (n <= 0) {
            print_error("-j needs a number of workers, 1 or more\n");
            return Parsed::failed;
        }
        ++i;
        state.batch_jobs = n;

    } else if (same(w, "-silent")) {
        ++state.silent_count;
    } else if (std::strncmp(w, "-test", 5) == 0) {
        ++state.benchmark_mode;
        // The number is joined to the option word: "-test30" runs 30 seconds, while plain "-test"
        // leaves an empty rest that reads as 0 and falls back to 600.
        const int32_t seconds = option_int(w + 5);
        state.benchmark_seconds = seconds > 0 ? seconds : 600;
        print_error("test time %dsec\n", state.benchmark_seconds);
    } else if (same(w, "-nopsy")) {
        set_int(state, CFG_PSYCHO, 0);
    } else if (std::strcmp(w, "--replaygain") == 0) {
        set_int(state, CFG_REPLAYGAIN, 1);
    } else if (std::strcmp(w, "--replaygain-album") == 0) {
        // state.batch was set before parsing began, so -batch may also come after this word.
        if (!state.batch) {
            print_error("--replaygain-album needs -batch: the files of each folder are an album\n");
            return Parsed::failed;
        }
        state.replaygain_album = true;
        set_int(state, CFG_REPLAYGAIN, 1);
    } else if (std::strcmp(w, "--notags") == 0) {
        set_int(state, CFG_NO_INPUT_TAGS, 1);
    } else if (same(w, "-hq")) {
        set_int(state, CFG_QUALITY_MODE, 1);
    } else if (same(w, "-delete")) {
        ++state.delete_input;
    } else if (same(w, "-lang")) {
        // The value still has to be stepped over here, or "eng" would be taken for a file name.
        if (i + 1 < argc) ++i;  // chosen by the language pass
    } else if (same(w, "-riff")) {
        const char* v = word_or_empty(i + 1, argc, argv);
        const int32_t type = same(v, "wave") ? 1 : same(v, "rmp") ? 2 : 0;
        if (i + 1 >= argc || type == 0) {
            print_error("%s", message(MSG_BAD_RIFF_OPTION));
            return Parsed::failed;
        }
        set_int(state, CFG_RIFF, type);
        ++i;
    } else if (const int used = tag_option(i, argc, argv, state); used != 0) {
        // The count includes the option word itself, which the loop in parse_options steps past,
        // so only the extra words are added: 2 moves i by 1.
        if (used < 0) return Parsed::failed;
        i += used - 1;
    } else {
        return Parsed::not_an_option;
    }
    return Parsed::done;
}

// "-" names standard input as the input and standard output as the output.
bool is_standard_stream(const char* w) {
    return w[0] == '-' && w[1] == '\0';
}

}  // namespace

// Needs a scan of its own because -batch may stand after words whose meaning it changes, such as
// -o, -j, -i and the file names.
bool batch_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kEndOfOptions) == 0) break;
        if (same(argv[i], "-batch")) return true;
    }
    return false;
}

bool parse_options(int argc, char** argv, FrontendState& state) {
    int positional = 0;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        // After "--" this block is skipped, so a name such as "-a.wav" goes straight to the file
        // words.
        if (!options_ended) {
            if (std::strcmp(w, kEndOfOptions) == 0) {
                options_ended = true;
                continue;
            }
            // i is passed by reference and comes back on the last word the option took; the loop's
            // own increment then moves to the next one.
            const Parsed p = parse_option(i, argc, argv, state);
            if (p == Parsed::failed) return false;
            if (p == Parsed::done) continue;
            // A mistyped option must not become a file name.
            if (w[0] == '-' && !is_standard_stream(w)) {
                print_error("%s[%s]\n", message(MSG_BAD_OPTION), w);
                return false;
            }
        }
        if (state.batch) {
            // parse_option refuses these words too, but it is not called after "--", so the test
            // is needed again here.
            if (same(w, "stdin") || is_standard_stream(w)) {
                print_error("%s cannot be used with -batch\n", w);
                return false;
            }
            state.batch_inputs.push_back(w);
        } else if (positional == 0) {
            ++positional;
            if (same(w, "stdin") || is_standard_stream(w)) {
                // The value tells the kinds of input apart: 1 with no pointer for standard input,
                // 0 with a pointer to the name.
                add_setting(state, CFG_INPUT, 1, nullptr);
            } else if (std::strlen(w) >= static_cast<size_t>(kNameMax)) {
                // A name of kNameMax characters would leave no room for its terminating null in a
                // buffer of that size.
                print_error("Sorry, this file name is too long.[%s]\n", w);
                return false;
            } else {
                add_setting(state, CFG_INPUT, 0, w);
            }
        } else if (positional == 1) {
            ++positional;
            // Lets run_program check for a closed standard output before the encoder starts.
            state.output_is_stdout = is_standard_stream(w);
            add_setting(state, CFG_OUTPUT, 0, w);  // a name too long is ignored: derived at start
        } else {
            // A third file word is reported and dropped, but does not make the parse fail.
            print_error("%s[%s]\n", message(MSG_BAD_OPTION), w);
        }
    }
    return true;
}

}  // namespace vantrel
