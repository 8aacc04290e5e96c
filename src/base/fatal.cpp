/*
 * Turns a status code into a message on standard error and a process exit, and provides a
 * zero-filled allocator that ends the same way when memory runs out.
 */
#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "base/messages.h"
#include "vantrel/encoder.h"

namespace vantrel {

namespace {

// The fatal exit names only the conditions a user can act on; everything
// else is an internal error.
const char* fatal_text(int code) {
    switch (code) {
        case ST_BAD_PARAM:
            return message(71);
        case ST_NO_FPU:
            return message(72);
        case ST_OPEN_INPUT:
            return message(73);
        case ST_OPEN_OUTPUT:
            return message(74);
        case ST_BAD_BITRATE:
            return message(76);
        case ST_BAD_WAVE:
            return message(77);
        case ST_WRITE:
            return message(80);
        default:
            return message(70);
    }
}

}  // namespace

void fatal_exit(int code) {
    if (code < 10) return;
    std::fprintf(stderr, "\n\n%s\n", fatal_text(code));
    std::exit(code);
}

void* checked_calloc(size_t bytes, const char* tag) {
    (void)tag;
    // calloc may return null for a size of 0, which the check below would take for a failure, so
    // one byte is requested instead.
    void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (p == nullptr) {
        std::fprintf(stderr, "malloc err [%d]byte.\n", static_cast<int>(bytes));
        // Does not return, as 21 is not below 10, so callers never receive null; without a case of
        // its own, the code prints text 70.
        fatal_exit(ST_NO_MEMORY);
    }
    return p;
}

}  // namespace vantrel
