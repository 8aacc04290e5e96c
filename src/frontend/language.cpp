/*
 * Keeps one process-wide language choice and answers the text lookups from it, so select_language
 * has to run before texts are fetched in that language.
 */
#include "frontend/language.h"

#include "base/status_text.h"

namespace vantrel {

namespace {

LanguageChoice program_language;

}  // namespace

const char* message(int n) {
    return program_language.text(n);
}

int select_language(int code) {
    return program_language.select(code);
}

int current_language() {
    return program_language.code;
}

const char* status_message(int code) {
    return status_text_in(program_language.table, code);
}

}  // namespace vantrel
