// The command-line front end: option parsing, console texts, program flow.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

struct VantrelEncoder;

namespace vantrel {

constexpr const char* kVersion = "0.1.0";

// One encoder setting of the command line: a key with its value and
// pointer. The pointer is into argv, an integer, or into `bytes`, the
// setting's own copy of data that does not outlive the option (a cover).
struct Setting {
    int key;
    int32_t value;
    const void* pointer;
    std::shared_ptr<const std::vector<unsigned char>> bytes;
};

// The settings of the command line in their order. Every handle that gets
// them (the program's, each batch worker's) encodes as the options say. A
// setting the encoder refused without failing its option (a -vb range) is
// in the list too: set again, it is refused again and changes the same.
using SettingsList = std::vector<Setting>;

// Sets every setting of `list` on `h` in order, refused ones included, so
// that `h` ends as the handle the options were parsed on; the status of the
// first one refused, ST_OK when none was.
int apply_settings(VantrelEncoder* h, const SettingsList& list);

// Front-end state of one run (debug_mode lives in frontend/debug.h).
struct FrontendState {
    int silent_count = 0;           // -silent: no progress report
    int delete_input = 0;           // -delete: remove the input after a complete encoding
    int benchmark_mode = 0;         // -test[N]
    int benchmark_seconds = 0;      // seconds of generated audio in benchmark mode
    bool output_is_stdout = false;  // the output word is "-"

    // The handle the options are checked on as they are parsed: each setting
    // is set on it when it is added to `settings`, so that a value the
    // encoder refuses fails its option at once.
    VantrelEncoder* handle = nullptr;
    SettingsList settings;  // every setting of the options, in order

    // -batch: set before parse_options when the words hold it. The file
    // words are then inputs, -o names the output tree, -j the workers.
    bool batch = false;
    int batch_jobs = 0;               // 0: one per core
    const char* batch_dir = nullptr;  // -o DIR
    std::vector<const char*> batch_inputs;
    bool replaygain_album = false;  // --replaygain-album: each folder is an album
};

// The word -batch is among the options (before any "--").
bool batch_requested(int argc, char** argv);

// Finds the language of the -lang options (1 sjis .. 5 esp, 0 when none).
// Returns -1 when -lang is the last word or its value is unknown.
int language_pass(int argc, char** argv);

// Turns the words after the program name into state.settings, each set on
// state.handle as it is added; prints the error of the first failing option
// and returns false. A word that starts with '-' and is no option fails too;
// "--" ends the options, and a lone "-" names standard input (first word) or
// standard output (second word). Under -batch the file words are inputs and
// go to state.batch_inputs, not into the settings.
bool parse_options(int argc, char** argv, FrontendState& state);
// Adds a setting to state.settings and sets it on state.handle: that call's
// status. add_setting_bytes keeps a copy of the bytes instead of their address.
int add_setting(FrontendState& state, int key, int32_t value, const void* pointer);
int add_setting_bytes(FrontendState& state, int key, std::vector<unsigned char> bytes);

// The tag option at argv[i]: the words it took (1 or 2), 0 when argv[i] is
// no tag option, -1 after printing why its value was refused.
int tag_option(int i, int argc, char** argv, FrontendState& state);

// Decimal readers of option values: leading blanks, sign, digits; the
// longest valid prefix counts, none gives 0. Results saturate.
int32_t option_int(const char* word);
double option_double(const char* word);

// Formats with a catalogue text (or a fixed text) as the format and writes
// the result to standard error. Outside text goes in as arguments only.
void print_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_banner();
void print_usage(std::FILE* out);
// The stream's settings once `h` has started (the fixed head before).
void print_settings(VantrelEncoder* h);

// The whole program: returns the exit status.
int run_program(int argc, char** argv);

}  // namespace vantrel
