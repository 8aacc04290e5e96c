// Batch mode: many inputs encoded at once, one encoder handle per worker
// thread, each file exactly as a single run with the same options would
// encode it.
#pragma once

#include <string>
#include <vector>

#include "frontend/options.h"

namespace vantrel {

struct BatchJob {
    std::string input;
    std::string output;
};

// The inputs of the words: files as given, folders walked (hidden entries
// skipped, names in order) for audio files. With `dir` the outputs go under
// it, a folder's tree mirrored; without, beside their inputs. False, after
// the message, when two inputs would write the same output or a folder holds
// no input.
bool collect_batch_jobs(const std::vector<const char*>& words, const char* dir,
                        std::vector<BatchJob>& jobs);

// The output name of a single run: a short extension (up to three letters)
// replaced by ".mp3", else ".mp3" appended.
std::string batch_output_name(const std::string& input);

// "[12/32 files] 45.3x, 00:00:07 left"
std::string batch_progress_text(int done, int total, double speed, double seconds_left);

// Runs the batch after the options were parsed; returns the exit status.
int run_batch(FrontendState& state, int language);

}  // namespace vantrel
