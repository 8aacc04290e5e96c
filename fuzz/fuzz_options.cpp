// Fuzz target: the option parser with whole argument vectors. The input is
// split at NUL bytes into words that follow the program name; the language
// pass and the option pass run on them as the program runs them. Nothing is
// started, so no file named by the input is ever opened.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/debug.h"
#include "frontend/options.h"
#include "vantrel/encoder.h"

namespace {

constexpr size_t kMaxWords = 64;

// The decimal reader's contract: the longest sign-and-digits prefix after
// blanks, saturated to the 32-bit range.
int32_t reference_int(const char* word) {
    errno = 0;
    const long long v = std::strtoll(word, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool plain_decimal_start(const char* w) {
    while (*w == ' ' || (*w >= '\t' && *w <= '\r')) ++w;
    if (*w == '+' || *w == '-') ++w;
    return *w != '0' || (w[1] != 'x' && w[1] != 'X');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vantrel;
    std::vector<std::string> words(1, "vantrel");
    std::string cur;
    for (size_t i = 0; i < size && words.size() <= kMaxWords; ++i) {
        if (data[i] == 0) {
            words.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    if (!cur.empty() && words.size() <= kMaxWords) words.push_back(cur);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    for (int i = 1; i < argc; ++i) {
        // strtoll reads "0x" the same way (as 0) but this keeps the oracle honest.
        if (plain_decimal_start(argv[i]) && option_int(argv[i]) != reference_int(argv[i]))
            std::abort();
        if (!std::isfinite(option_double(argv[i]))) std::abort();
    }

    debug_mode = 0;
    // One handle for the whole run, as the program has one.
    static VantrelEncoder* const handle = vantrel_create();
    if (handle == nullptr || vantrel_init(handle) != ST_OK) return 0;
    const int language = language_pass(argc, argv.data());
    if (language < -1 || language > 5) std::abort();
    if (language >= 0) vantrel_set(handle, CFG_LANGUAGE, language, nullptr);
    FrontendState state;
    state.handle = handle;
    (void)parse_options(argc, argv.data(), state);
    if (state.benchmark_mode && state.benchmark_seconds <= 0) std::abort();
    // The list sets a second handle as the parse set the first.
    static VantrelEncoder* const copy = vantrel_create();
    if (copy != nullptr && vantrel_init(copy) == ST_OK) {
        (void)apply_settings(copy, state.settings);
        vantrel_end(copy);
    }
    vantrel_end(handle);
    vantrel_set(handle, CFG_LANGUAGE, 3, nullptr);
    return 0;
}
