#include "frontend/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/message_slots.h"
#include "frontend/language.h"
#include "frontend/options.h"
#include "model/settings.h"
#include "vantrel/encoder.h"

namespace vantrel {

namespace {

// Standard descriptors whose reader is gone; a broken pipe stays broken.
bool console_gone[3] = {false, false, false};

bool stdout_closed_at_start = false;

// Descriptor 1 as a pipe without a reader: every write to it fails (EPIPE),
// so a stream sent there by another name (/dev/stdout) is a write error
// rather than bytes lost without a word.
bool reserve_dead_end(int fd) {
    int ends[2];
    if (pipe(ends) != 0) return false;
    close(ends[0]);
    const bool moved = dup2(ends[1], fd) == fd;
    close(ends[1]);
    return moved;
}

// Guards the index into console_gone, which has three entries.
bool is_standard(int fd) {
    return fd >= 0 && fd <= 2;
}

// Formats into a local buffer; a longer text (an option word or file name
// of about a thousand characters) is formatted again in full, never cut.
void console_vprintf(int fd, const char* format, va_list args) {
    char buffer[1024];
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy, taken beforehand.
    va_copy(again, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    // vsnprintf returns the full length without the terminator: 1023 characters still fit, 1024
    // take the second pass.
    if (n >= 0 && static_cast<size_t>(n) < sizeof buffer) {
        console_write(fd, buffer, static_cast<size_t>(n));
    } else if (n >= 0) {
        std::string text(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        console_write(fd, text.data(), static_cast<size_t>(n));
    }
    va_end(again);
}

__attribute__((format(printf, 2, 3))) void console_printf(int fd, const char* format, ...) {
    va_list args;
    va_start(args, format);
    console_vprintf(fd, format, args);
    va_end(args);
}

}  // namespace

bool open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) stdout_closed_at_start = true;
        const int got = open("/dev/null", O_RDWR);
        if (got < 0) return false;
        // The lowest free number is taken, which is fd itself as the lower
        // ones are open; moved only to be safe.
        if (got != fd) {
            const bool moved = dup2(got, fd) == fd;
            close(got);
            if (!moved) return false;
        }
    }
    // With all three taken, the pipe's ends get numbers above them.
    return !stdout_closed_at_start || reserve_dead_end(STDOUT_FILENO);
}

bool standard_output_closed_at_start() {
    return stdout_closed_at_start;
}

bool console_writable(int fd) {
    return !is_standard(fd) || !console_gone[fd];
}

void console_write(int fd, const char* text, size_t n) {
    if (!console_writable(fd)) return;
    while (n > 0) {
        const ssize_t w = write(fd, text, n);
        if (w > 0) {
            // write may take part of the text, so the loop goes on with the rest.
            text += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;  // a console that is full for now loses this text only
        } else {
            // Any other error, or a write of 0 bytes, counts as final. Descriptors above 2 are not
            // remembered, so a later call tries them again.
            if (is_standard(fd)) console_gone[fd] = true;
            return;
        }
    }
}

void console_text(int fd, const char* text) {
    console_write(fd, text, std::strlen(text));
}

void print_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    console_vprintf(STDERR_FILENO, format, args);
    va_end(args);
}

void print_banner() {
    for (int slot = MSG_PROGRAM_NAME; slot <= MSG_CREDITS; ++slot)
        console_text(STDERR_FILENO, message(slot));
}

void print_usage(std::FILE* out) {
    std::fflush(out);  // nothing buffered may come after the raw writes
    const int fd = fileno(out);
    for (int slot = MSG_USAGE_FIRST; slot <= MSG_USAGE_RAW_LAST; ++slot)
        console_text(fd, message(slot));
    for (int slot = MSG_USAGE_MORE_FIRST; slot <= MSG_USAGE_MORE_LAST; ++slot)
        console_text(fd, message(slot));
    console_text(fd, message(MSG_USAGE_LANGUAGE));
    for (int slot = MSG_USAGE_EXTRA_FIRST; slot <= MSG_USAGE_EXTRA_LAST; ++slot)
        console_text(fd, message(slot));
}

void print_settings(VantrelEncoder* h) {
    const int fd = STDERR_FILENO;
    // The stream's own version once started; the fixed head before.
    int v = 1, mpeg25 = 0;
    vantrel_get(h, INFO_MPEG_VERSION, &v);
    vantrel_get(h, INFO_MPEG_2_5, &mpeg25);
    console_text(fd, mpeg25   ? "MPEG 2.5, layer 3 "
                     : v == 0 ? "MPEG 2, layer 3 "
                              : "MPEG 1, layer 3 ");
    if (vantrel_get(h, INFO_MODE, &v) == ST_OK)
        console_printf(fd, "%s\n",
                       message(v >= 0 && v <= 4 ? MSG_MODE_MONO + v : MSG_MODE_UNDEFINED));
    if (vantrel_get(h, INFO_INPUT_RATE, &v) == ST_OK)
        console_printf(fd, "%s=%.1fkHz ", message(MSG_INPUT_RATE), v * 0.001);
    if (vantrel_get(h, INFO_OUTPUT_RATE, &v) == ST_OK)
        console_printf(fd, "%s=%.1fkHz ", message(MSG_OUTPUT_RATE), v * 0.001);
    int vbr = 0, lo = 0, hi = 0, quality = 0;
    if (vantrel_get(h, INFO_BITRATE, &v) == ST_OK) {
        // A variable bitrate says so, with its quality or mean and its range.
        if (vantrel_get(h, INFO_VBR, &vbr) == ST_OK && vbr != 0 &&
            vantrel_get(h, INFO_VBR_MIN_BITRATE, &lo) == ST_OK &&
            vantrel_get(h, INFO_VBR_MAX_BITRATE, &hi) == ST_OK) {
            if (vbr == 2)
                console_printf(fd, "%s=ABR %dkbps (%d-%dkbps)\n", message(MSG_BITRATE), v, lo, hi);
            else if (vantrel_get(h, INFO_VBR_QUALITY, &quality) == ST_OK)
                console_printf(fd, "%s=VBR -v %d (%d-%dkbps)\n", message(MSG_BITRATE), quality, lo,
                               hi);
        } else {
            console_printf(fd, "%s=%dkbps\n", message(MSG_BITRATE), v);
        }
    }
    char input[kNameMax];
    char output[kNameMax];
    if (vantrel_get(h, INFO_INPUT_NAME, input) == ST_OK &&
        vantrel_get(h, INFO_OUTPUT_NAME, output) == ST_OK)
        console_printf(fd, "%s `%s'\n%s `%s'\n", message(MSG_INPUT_FILE),
                       input[0] != '\0' ? input : "stdin", message(MSG_OUTPUT_FILE), output);
    char choice[96] = {};
    if (vantrel_get(h, INFO_RATE_CHOICE, choice) == ST_OK && choice[0] != '\0')
        console_printf(fd, "%s\n", choice);
}

}  // namespace vantrel
