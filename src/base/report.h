// Where an encoder's texts go: the caller's message and ask callbacks, in
// the encoder's language, with its debug flag. Library code never writes to
// the console itself.
#pragma once

#include <cstddef>
#include <new>

#include "base/messages.h"
#include "vantrel/encoder.h"

namespace vantrel {

struct Reporter {
    VantrelMessageFn message = nullptr;
    void* message_user = nullptr;
    VantrelAskFn ask = nullptr;
    void* ask_user = nullptr;
    LanguageChoice language;
    bool debug = false;

    const char* text(int slot) const { return language.text(slot); }
    void say(int kind, const char* text) const {
        if (message != nullptr) message(message_user, kind, text);
    }
    // Formats only when someone listens.
    void sayf(int kind, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    // The ask callback's answer; no callback refuses.
    bool ask_overwrite(const char* output_name) const {
        return ask != nullptr && ask(ask_user, output_name) == 1;
    }
};

// An allocation that failed, with its size for the "malloc err" text. The
// interface functions catch it (and std::bad_alloc) and return ST_NO_MEMORY.
struct AllocationFailed : std::bad_alloc {
    size_t bytes;
    explicit AllocationFailed(size_t n) : bytes(n) {}
};

// A check of the encoder's own consistency failed; the interface returns
// ST_INTERNAL after handing `text` (may be empty) to the message callback.
struct InternalFault : std::exception {
    const char* text;
    explicit InternalFault(const char* t = "") : text(t) {}
    const char* what() const noexcept override { return text; }
};

}  // namespace vantrel
