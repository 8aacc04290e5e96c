// The command-line front end: option parsing, console texts, program flow.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace vantrel {

constexpr const char* kVersion = "0.1.0";

// One encoder setting an option made, kept to be made again on other
// handles (the batch workers); pointers are into argv, integers, or into
// `bytes`, the call's own copy of data that does not outlive the option.
struct OptionCall {
    int key;
    int32_t value;
    const void* pointer;
    std::shared_ptr<const std::vector<unsigned char>> bytes;
};

// Front-end state of one run (debug_mode lives in frontend/debug.h).
struct FrontendState {
    int silent_count = 0;           // -silent: no progress report
    int delete_input = 0;           // -delete: remove the input after a complete encoding
    int benchmark_mode = 0;         // -test[N]
    int benchmark_seconds = 0;      // seconds of generated audio in benchmark mode
    bool output_is_stdout = false;  // the output word is "-"

    // -batch: set before parse_options when the words hold it. The file
    // words are then inputs, -o names the output tree, -j the workers.
    bool batch = false;
    int batch_jobs = 0;               // 0: one per core
    const char* batch_dir = nullptr;  // -o DIR
    std::vector<const char*> batch_inputs;
    std::vector<OptionCall> batch_calls;  // the settings of the options, in order
    bool replaygain_album = false;        // --replaygain-album: each folder is an album
};

// The word -batch is among the options (before any "--").
bool batch_requested(int argc, char** argv);

// Finds the language of the -lang options (1 sjis .. 5 esp, 0 when none).
// Returns -1 when -lang is the last word or its value is unknown.
int language_pass(int argc, char** argv);

// Turns the words after the program name into encoder_set calls; prints the
// error of the first failing option and returns false. A word that starts
// with '-' and is no option fails too; "--" ends the options, and a lone "-"
// names standard input (first word) or standard output (second word).
bool parse_options(int argc, char** argv, FrontendState& state);
// encoder_set, and the same call kept for the batch workers during a batch
// run's parse_options. option_set_bytes keeps a copy of the bytes instead of
// their address.
int option_set(int key, int32_t value, const void* pointer);
int option_set_bytes(int key, std::vector<unsigned char> bytes);

// The tag option at argv[i]: the words it took (1 or 2), 0 when argv[i] is
// no tag option, -1 after printing why its value was refused.
int tag_option(int i, int argc, char** argv);

// Decimal readers of option values: leading blanks, sign, digits; the
// longest valid prefix counts, none gives 0. Results saturate.
int32_t option_int(const char* word);
double option_double(const char* word);

// Formats with a catalogue text (or a fixed text) as the format and writes
// the result to standard error. Outside text goes in as arguments only.
void print_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_banner();
void print_usage(std::FILE* out);
void print_settings();

// The whole program: returns the exit status.
int run_program(int argc, char** argv);

}  // namespace vantrel
