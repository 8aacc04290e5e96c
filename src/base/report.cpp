/*
 * Formats a text in a 512-byte stack buffer and passes it to the message callback, allocating a
 * string only when the text does not fit.
 */
#include "base/report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace vantrel {

void Reporter::sayf(int kind, const char* format, ...) const {
    if (message == nullptr) return;
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs this copy; each later return ends
    // it.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        message(message_user, kind, small);
        return;
    }
    // A long name is handed over whole, never cut.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    message(message_user, kind, big.c_str());
}

}  // namespace vantrel
