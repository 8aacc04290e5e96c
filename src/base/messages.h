// Message catalogue: the same slots in every language. The tables are read-only; the
// language is chosen by whoever asks (an encoder, the program).
#pragma once

#include "base/message_slots.h"

namespace vantrel {

constexpr int kMessageSlots = MSG_SLOT_COUNT;

enum Language : int {
    LANG_DETECT = 0,
    LANG_SJIS = 1,
    LANG_EUCJP = 2,
    LANG_ENG = 3,
    LANG_GER = 4,
    LANG_ESP = 5
};

// Slot n of the table of `table` (LANG_SJIS .. LANG_ESP; any other value
// reads English).
const char* message_in(int table, int n);
// The code a request puts in force: LANG_DETECT is taken from the environment.
int resolve_language(int code);
int detect_language();
void euc_to_sjis(char* text);
void sjis_to_euc(char* text);

// A chosen language: the code in force and the table it reads. An unknown
// code is kept as the code but leaves the table as it was.
struct LanguageChoice {
    int code = LANG_ENG;
    int table = LANG_ENG;
    // Returns the code in force.
    int select(int requested);
    const char* text(int n) const { return message_in(table, n); }
};

}  // namespace vantrel
