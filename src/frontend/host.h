// What the program installs in the encoder for its texts and the overwrite
// question, and how it turns the statuses that end an encoding into its
// exit codes.
#pragma once

#include <cstdio>

namespace vantrel {

// Message callback: every text of the encoder goes to standard error as it is.
void console_message(void* user, int kind, const char* text);
// Ask callback: the question on standard error, the answer from standard input.
int console_ask(void* user, const char* output_name);

// An answer to the overwrite question in the given language.
bool overwrite_accepted(const char* answer, int language);
// Writes the question and reads one line of at most 3 characters from `answers`.
bool ask_overwrite(const char* name, std::FILE* answers);

// For a status that ends the program with its own exit code (internal error
// 10 during the encoding, out of memory 21, write failure 24): prints
// "\n\n<text>\n" on standard error and returns that code. 0 for any other.
// `during_start`: an internal error of start ends as other start failures.
int failure_exit(int status, bool during_start);

}  // namespace vantrel
