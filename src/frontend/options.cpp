#include "frontend/options.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/settings.h"
#include "base/debug.h"
#include "base/messages.h"
#include "vantrel/encoder.h"

namespace vantrel {

namespace {

bool same(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

int set_int(int key, int32_t value) {
    return encoder_set(key, value, nullptr);
}

int set_pair(int key, int32_t a, int32_t b) {
    return encoder_set(key, a, reinterpret_cast<const void*>(static_cast<intptr_t>(b)));
}

// Rate in kHz to Hz, rounded to nearest, saturated to the int range.
int32_t khz_to_hz(const char* word) {
    double hz = option_double(word) * 1000.0 + 0.5;
    if (!(hz > -2147483648.0)) return INT32_MIN;
    if (hz >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(hz);  // truncation toward zero
}

const char* word_or_empty(int i, int argc, char** argv) {
    return i < argc ? argv[i] : "";
}

}  // namespace

int32_t option_int(const char* word) {
    const char* p = word;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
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
    std::string text;
    if (*p == '+' || *p == '-') text += *p++;
    size_t mantissa_digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) text += *p++, ++mantissa_digits;
    if (*p == '.') {
        text += *p++;
        while (std::isdigit(static_cast<unsigned char>(*p))) text += *p++, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (std::isdigit(static_cast<unsigned char>(*q))) {
            while (p < q) text += *p++;
            while (std::isdigit(static_cast<unsigned char>(*p))) text += *p++;
        }
    }
    double v = std::strtod(text.c_str(), nullptr);
    return std::isfinite(v) ? v : (v > 0 ? 1e300 : -1e300);
}

int language_pass(int argc, char** argv) {
    static const char* const words[] = {"sjis", "eucjp", "eng", "ger", "esp"};
    int language = 0;
    for (int i = 1; i < argc; ++i) {
        if (!same(argv[i], "-lang")) continue;
        if (i + 1 >= argc) return -1;
        int found = -1;
        for (int k = 0; k < 5; ++k)
            if (same(argv[i + 1], words[k])) found = k + 1;
        if (found < 0) return -1;
        language = found;
    }
    return language;
}

bool parse_options(int argc, char** argv, FrontendState& state) {
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        const bool has1 = i + 1 < argc;
        const bool has2 = i + 2 < argc;
        if (same(w, "-m")) {
            static const char modes[] = "smjfd";
            static const int32_t values[] = {1, 0, 2, 3, 4};
            const char* v = word_or_empty(i + 1, argc, argv);
            const char* hit =
                (has1 && std::strlen(v) == 1)
                    ? std::strchr(modes, std::tolower(static_cast<unsigned char>(v[0])))
                    : nullptr;
            if (hit == nullptr || *hit == '\0') {
                print_error("%s[%s]\n", message(4), v);
                return false;
            }
            set_int(CFG_MODE, values[hit - modes]);
            ++i;
        } else if (same(w, "-bswap")) {
            set_int(CFG_BYTE_SWAP, 1);
        } else if (std::strncmp(w, "-b", 2) == 0) {
            const bool kbps = std::strcmp(w, "-b") == 0;
            if ((!kbps && std::strcmp(w, "-br") != 0) || !has1) {
                print_error("%s[%s]\n", message(5), w);
                return false;
            }
            int32_t v = option_int(argv[++i]);
            set_int(CFG_BITRATE, kbps ? v : v / 1000);
        } else if (same(w, "-s")) {
            if (!has1) {
                print_error("%s", message(6));
                return false;
            }
            int32_t hz = khz_to_hz(argv[++i]);
            if (hz == 0) {
                print_error("%s", message(8));
                return false;
            }
            set_int(CFG_INPUT_RATE, hz);
        } else if (same(w, "-d")) {
            if (!has1) {
                print_error("%s", message(9));
                return false;
            }
            set_int(CFG_OUTPUT_RATE, khz_to_hz(argv[++i]));
        } else if (same(w, "-emp")) {
            const char* v = word_or_empty(i + 1, argc, argv);
            int32_t e = same(v, "n") ? 0 : same(v, "5") ? 1 : same(v, "c") ? 3 : -1;
            if (!has1 || e < 0) {
                print_error("%s", message(7));
                return false;
            }
            set_int(CFG_EMPHASIS, e);
            ++i;
        } else if (same(w, "-off")) {
            const char* v = word_or_empty(i + 1, argc, argv);
            int key = same(v, "mmx")                     ? CFG_USE_MMX
                      : same(v, "3dn")                   ? CFG_USE_3DNOW
                      : same(v, "kni") || same(v, "sse") ? CFG_USE_SSE
                      : same(v, "e3dn")                  ? CFG_USE_E3DNOW
                                                         : 0;
            if (!has1 || key == 0) {
                print_error("%s", message(10));
                return false;
            }
            set_int(key, 0);
            ++i;
        } else if (same(w, "-lpf")) {
            if (has1 && same(argv[i + 1], "on")) {
                set_int(CFG_LOWPASS, 1);
                ++i;
            } else if (has1 && same(argv[i + 1], "off")) {
                set_int(CFG_LOWPASS, 0);
                ++i;
            } else {
                if (!has2 || set_pair(CFG_LOWPASS_RATIO, option_int(argv[i + 1]),
                                      option_int(argv[i + 2])) != ST_OK) {
                    print_error("%s", message(11));
                    return false;
                }
                i += 2;
            }
        } else if (same(w, "-th")) {
            if (!has2 || set_pair(CFG_MS_THRESHOLD, option_int(argv[i + 1]),
                                  option_int(argv[i + 2])) != ST_OK) {
                print_error("%s", message(22));
                return false;
            }
            i += 2;
        } else if (same(w, "-i")) {
            set_int(CFG_VERIFY_OVERWRITE, 1);
        } else if (same(w, "-spc1")) {
            set_int(CFG_SPC1, 1);
        } else if (same(w, "-spc2")) {
            set_int(CFG_SPC2, 1);
        } else if (same(w, "-debug")) {
            debug_mode = 1;
        } else if (same(w, "-v")) {
            const char* v = word_or_empty(i + 1, argc, argv);
            if (!has1 || std::strlen(v) != 1 || v[0] < '0' || v[0] > '9') {
                print_error("%s", message(18));
                return false;
            }
            set_int(CFG_VBR, v[0] - '0');
            ++i;
        } else if (same(w, "-vb")) {
            int st;
            if (has2) {
                st = set_pair(CFG_VBR_RANGE, option_int(argv[i + 1]), option_int(argv[i + 2]));
                i += 2;
            } else {
                st = set_pair(CFG_VBR_RANGE, 0, 0);
            }
            if (st == ST_BAD_PARAM) print_error("%s", message(21));
        } else if (same(w, "-offset")) {
            if (!has1) {
                print_error("%s", message(19));
                return false;
            }
            set_int(CFG_RAW_OFFSET, option_int(argv[++i]));
        } else if (same(w, "-8bit")) {
            set_int(CFG_RAW_8BIT, 1);
        } else if (same(w, "-mono")) {
            set_int(CFG_RAW_MONO, 1);
        } else if (same(w, "-tos")) {
            set_int(CFG_RAW_TOWNS, 1);
        } else if (same(w, "-o")) {
            if (!has1) {
                print_error("%s", message(12));
                return false;
            }
            encoder_set(CFG_OUTPUT_DIR, 0, argv[++i]);  // a name too long is ignored
        } else if (same(w, "-silent")) {
            ++state.silent_count;
        } else if (std::strncmp(w, "-test", 5) == 0) {
            ++state.benchmark_mode;
            int32_t seconds = option_int(w + 5);
            state.benchmark_seconds = seconds > 0 ? seconds : 600;
            std::fprintf(stderr, "test time %dsec\n", state.benchmark_seconds);
        } else if (same(w, "-nopsy")) {
            set_int(CFG_PSYCHO, 0);
        } else if (same(w, "-hq")) {
            set_int(CFG_QUALITY_MODE, 1);
        } else if (same(w, "-delete")) {
            ++state.delete_input;
        } else if (same(w, "-lang")) {
            if (has1) ++i;  // chosen by the language pass
        } else if (same(w, "-riff")) {
            const char* v = word_or_empty(i + 1, argc, argv);
            int32_t type = same(v, "wave") ? 1 : same(v, "rmp") ? 2 : 0;
            if (!has1 || type == 0) {
                print_error("%s", message(17));
                return false;
            }
            set_int(CFG_RIFF, type);
            ++i;
        } else if (const int used = tag_option(i, argc, argv); used != 0) {
            if (used < 0) return false;
            i += used - 1;
        } else if (positional == 0) {
            ++positional;
            if (same(w, "stdin")) {
                encoder_set(CFG_INPUT, 1, nullptr);
            } else if (std::strlen(w) >= static_cast<size_t>(kNameMax)) {
                print_error("Sorry, this file name is too long.[%s]\n", w);
                return false;
            } else {
                encoder_set(CFG_INPUT, 0, w);
            }
        } else if (positional == 1) {
            ++positional;
            encoder_set(CFG_OUTPUT, 0, w);  // a name too long is ignored: derived at start
        } else {
            print_error("%s[%s]\n", message(20), w);
        }
    }
    return true;
}

}  // namespace vantrel
