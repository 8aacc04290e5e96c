// Texts of the status codes, in the language in force.
#include "base/messages.h"
#include "vantrel/encoder.h"

extern "C" const char* status_text(int code) {
    using vantrel::message;
    switch (code) {
        case ST_OK:
            return message(68);
        case ST_END:
            return message(69);
        case ST_INTERRUPTED:
            return message(79);
        case ST_SAME_FILE:
            return "Input and output are the same file";
        case ST_RIFF_NOT_SEEKABLE:
            return "RIFF output needs a file that can be rewritten";
        default:
            if (code >= ST_INTERNAL && code <= ST_SEEK) return message(70 + (code - ST_INTERNAL));
            return "undefined error";
    }
}
