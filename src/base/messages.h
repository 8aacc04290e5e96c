// Message catalogue: 87 slots per language.
#pragma once

namespace vantrel {

constexpr int kMessageSlots = 87;

enum Language : int { LANG_DETECT = 0, LANG_SJIS = 1, LANG_EUCJP = 2, LANG_ENG = 3, LANG_GER = 4, LANG_ESP = 5 };

const char* message(int n);        // slot n of the current table
int select_language(int code);     // returns the code in force
int current_language();
int detect_language();
void euc_to_sjis(char* text);
void sjis_to_euc(char* text);

}  // namespace vantrel
