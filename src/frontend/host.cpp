/*
 * Handles the program's dialogue with the user on stderr and stdin: it passes messages on, asks
 * before an output is overwritten, judging the first letter of the reply by the current language,
 * and turns a final status into text and an exit code.
 */
#include "frontend/host.h"

#include <cstring>

#include "base/message_slots.h"
#include "frontend/language.h"
#include "vantrel/encoder.h"

namespace vantrel {

void console_message(void*, int, const char* text) {
    std::fputs(text, stderr);
}

int console_ask(void*, const char* output_name) {
    return ask_overwrite(output_name, stdin) ? 1 : 0;
}

bool overwrite_accepted(const char* answer, int language) {
    const char c = answer[0];
    if (language == LANG_GER) return c == 'j' || c == 'J';
    if (language == LANG_ESP) return c == 's' || c == 'S';
    return c == 'y' || c == 'Y';
}

bool ask_overwrite(const char* name, std::FILE* answers) {
    std::fprintf(stderr, "%s[%s]\n", message(MSG_OVERWRITE), name);
    // Holds three characters and the terminator. The rest of a longer reply is read away below, or
    // the next question would take it as its answer. End of input counts as a no.
    char line[4] = {};
    if (!answers || !std::fgets(line, sizeof line, answers)) return false;
    if (!std::strchr(line, '\n')) {
        int c;
        do c = std::fgetc(answers);
        while (c != '\n' && c != EOF);
    }
    return overwrite_accepted(line, current_language());
}

// A result of 0 means that nothing was printed here.
int failure_exit(int status, bool during_start) {
    int slot;
    switch (status) {
        case ST_WRITE:
            slot = MSG_STATUS_WRITE;
            break;
        case ST_NO_MEMORY:
            slot = MSG_STATUS_INTERNAL;
            break;
        case ST_INTERNAL:
            if (during_start) return 0;
            slot = MSG_STATUS_INTERNAL;
            break;
        case ST_READ:
            // The encoder said what failed; the output is discarded.
            if (during_start) return 0;
            std::fprintf(stderr, "%s\n", status_message(status));
            return 1;
        default:
            return 0;
    }
    std::fprintf(stderr, "\n\n%s\n", message(slot));
    return status;
}

}  // namespace vantrel
