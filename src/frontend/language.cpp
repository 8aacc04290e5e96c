/*
 * Keeps one LanguageChoice for the whole program; select_language changes which table later
 * message calls read.
 */
#include "frontend/language.h"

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

}  // namespace vantrel
