// The program's language: its own texts come from the catalogue table chosen
// here; the same code is handed to the encoder with CFG_LANGUAGE.
#pragma once

#include "base/messages.h"

namespace vantrel {

const char* message(int n);     // slot n of the program's table
int select_language(int code);  // returns the code in force
int current_language();
// The text of a status code in the program's language (the one its handles
// are given).
const char* status_message(int code);

}  // namespace vantrel
