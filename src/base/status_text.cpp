// Texts of the status codes in a given table.
#include "base/status_text.h"

#include "base/message_slots.h"
#include "base/messages.h"
#include "vantrel/encoder.h"

namespace vantrel {

// The texts written out below are English whatever the table; the others follow it.
const char* status_text_in(int table, int code) {
    switch (code) {
        case ST_OK:
            return message_in(table, MSG_STATUS_OK);
        case ST_END:
            return message_in(table, MSG_STATUS_END);
        case ST_INTERRUPTED:
            return message_in(table, MSG_STATUS_INTERRUPTED);
        case ST_SAME_FILE:
            return "Input and output are the same file";
        case ST_RIFF_NOT_SEEKABLE:
            return "RIFF output needs a file that can be rewritten";
        case ST_NO_MEMORY:
            return "Out of memory";
        case ST_WRITE:
            return message_in(table, MSG_STATUS_WRITE);
        case ST_READ:
            return "Fail to read the input";
        default:
            // Only codes without a case of their own get here. The sum relies on the slots
            // standing in the order of the codes: ST_INTERNAL + 2 reads slot 72,
            // MSG_STATUS_NO_FPU. A new code inside the range needs its slot in the same place.
            if (code >= ST_INTERNAL && code <= ST_SEEK)
                return message_in(table, MSG_STATUS_INTERNAL + (code - ST_INTERNAL));
            return "undefined error";
    }
}

}  // namespace vantrel
