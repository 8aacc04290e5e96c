#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "model/settings.h"
#include "frontend/language.h"
#include "frontend/options.h"
#include "vantrel/encoder.h"

namespace vantrel {

void print_error(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof buffer)
        std::fputs(buffer, stderr);
    else if (n >= 0)
        std::vfprintf(stderr, format, again);  // a long word is written in full, never cut
    va_end(again);
}

void print_banner() {
    for (int slot = 0; slot <= 2; ++slot) std::fputs(message(slot), stderr);
}

void print_usage(std::FILE* out) {
    for (int slot = 35; slot <= 53; ++slot) std::fputs(message(slot), out);
    for (int slot = 58; slot <= 65; ++slot) std::fputs(message(slot), out);
    std::fputs(message(67), out);
}

void print_settings() {
    std::fputs("MPEG 1, layer 3 ", stderr);
    int v = 0;
    if (encoder_get(INFO_MODE, &v) == ST_OK)
        std::fprintf(stderr, "%s\n", message(v >= 0 && v <= 4 ? 23 + v : 28));
    if (encoder_get(INFO_INPUT_RATE, &v) == ST_OK)
        std::fprintf(stderr, "%s=%.1fkHz ", message(29), v * 0.001);
    if (encoder_get(INFO_OUTPUT_RATE, &v) == ST_OK)
        std::fprintf(stderr, "%s=%.1fkHz ", message(30), v * 0.001);
    if (encoder_get(INFO_BITRATE, &v) == ST_OK) std::fprintf(stderr, "%s=%dkbps\n", message(31), v);
    char input[kNameMax];
    char output[kNameMax];
    if (encoder_get(INFO_INPUT_NAME, input) == ST_OK &&
        encoder_get(INFO_OUTPUT_NAME, output) == ST_OK)
        std::fprintf(stderr, "%s `%s'\n%s `%s'\n", message(32), input[0] != '\0' ? input : "stdin",
                     message(33), output);
}

}  // namespace vantrel
