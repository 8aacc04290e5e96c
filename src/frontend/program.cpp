// The program flow: language, banner, options, start, frame loop, end.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/message_slots.h"
#include "frontend/batch.h"
#include "frontend/benchmark.h"
#include "frontend/console.h"
#include "frontend/debug.h"
#include "frontend/host.h"
#include "frontend/interrupt.h"
#include "frontend/language.h"
#include "frontend/options.h"
#include "frontend/progress.h"
#include "model/settings.h"
#include "vantrel/encoder.h"

namespace vantrel {

namespace {

uint32_t now_ms() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Process-wide profiling counters of the debug line; nothing advances them.
int profile_calls = 0;
float profile_cycles = 0.0f;

struct ProgressInfo {
    int32_t total_frames = 0;
    int32_t frame_samples = 0;
    int32_t output_rate = 0;
};

void report_progress(int fd, uint32_t t0, uint32_t now, int32_t n, const ProgressInfo& info) {
    uint32_t elapsed = now - t0;
    progress_line(fd, static_cast<int32_t>(elapsed / 1000),
                  static_cast<int32_t>((elapsed % 1000) * 1000), n, info.total_frames,
                  info.output_rate, info.frame_samples);
}

[[noreturn]] void end_interrupted() {
    print_error("\n%s\n", status_message(ST_INTERRUPTED));
    end_by_signal(interrupt_signal);
}

// --help and --version, exactly, anywhere before a "--" that ends the options.
bool has_word(int argc, char** argv, const char* word) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], word) == 0) return true;
    }
    return false;
}

}  // namespace

int run_program(int argc, char** argv) {
    // The program's own handle: the options are set on it, and a single
    // run encodes with it.
    const std::unique_ptr<VantrelEncoder, void (*)(VantrelEncoder*)> handle(vantrel_create(),
                                                                            vantrel_destroy);
    VantrelEncoder* const h = handle.get();
    if (h == nullptr) {
        std::fprintf(stderr, "\n\n%s\n", message(MSG_STATUS_INTERNAL));
        return ST_NO_MEMORY;
    }
    if (vantrel_init(h) == ST_NO_FPU) {
        std::fprintf(stderr, "%s\n", message(MSG_STATUS_NO_FPU));
        return 1;
    }
    // The encoder's texts and its overwrite question go to the console.
    vantrel_set(h, CFG_MESSAGE_CALLBACK, 0, reinterpret_cast<const void*>(console_message));
    vantrel_set(h, CFG_ASK_CALLBACK, 0, reinterpret_cast<const void*>(console_ask));
    const int language = language_pass(argc, argv);
    if (language < 0) {
        std::fputs(message(MSG_USAGE_LANGUAGE), stderr);
        return 1;
    }
    vantrel_set(h, CFG_LANGUAGE, select_language(language), nullptr);

    if (has_word(argc, argv, "--help")) {
        print_usage(stdout);
        return 0;
    }
    if (has_word(argc, argv, "--version")) {
        std::printf("Vantrel %s\n", kVersion);
        return 0;
    }

    print_banner();
    if (argc < 2) {
        print_usage(stderr);
        return 1;
    }
    FrontendState state;
    state.handle = h;
    state.batch = batch_requested(argc, argv);
    if (!parse_options(argc, argv, state)) {
        print_usage(stderr);
        vantrel_end(h);
        return 1;
    }
    vantrel_set(h, CFG_DEBUG, debug_mode, nullptr);
    catch_interrupts();
    if (state.batch) return run_batch(state, select_language(language));
    vantrel_set(h, CFG_INTERRUPT_FLAG, 0, const_cast<const sig_atomic_t*>(&interrupt_signal));
    if (state.benchmark_mode) {
        benchmark_state().seconds = state.benchmark_seconds;
        PcmSourceDesc desc = {};
        desc.callback = benchmark_source;
        const int64_t total = static_cast<int64_t>(state.benchmark_seconds) * 176400;
        desc.total_bytes = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
        desc.bits = 16;
        desc.rate = 44100;
        desc.channels = 2;
        vantrel_set(h, CFG_INPUT, 2, &desc);
        vantrel_set(h, CFG_OUTPUT, 2, reinterpret_cast<const void*>(discard_sink));
        std::fputs(message(MSG_BENCHMARK_BANNER), stderr);
    }

    // Checked before start opens anything: nothing is read, written or deleted.
    if (state.output_is_stdout && !state.benchmark_mode && standard_output_closed_at_start()) {
        print_error("Standard output is closed: the stream has nowhere to go.\n");
        vantrel_end(h);
        return 1;
    }
    const int start_status = vantrel_start(h);
    if (start_status != ST_OK) {
        // A signal during start (a blocked header read, the overwrite
        // question) is what made it fail.
        if (interrupt_signal) end_interrupted();
        if (const int code = failure_exit(start_status, true)) return code;
        print_error("%s\n", status_message(start_status));
        return 1;
    }
    print_settings(h);
    // An input of more than two channels says how it was mixed down.
    char downmix[kNameMax] = {};
    if (vantrel_get(h, INFO_DOWNMIX_NOTE, downmix) == ST_OK && downmix[0] != '\0')
        std::fprintf(stderr, "%s\n", downmix);
    ProgressInfo info;
    vantrel_get(h, INFO_TOTAL_FRAMES, &info.total_frames);
    vantrel_get(h, INFO_FRAME_SAMPLES, &info.frame_samples);
    vantrel_get(h, INFO_OUTPUT_RATE, &info.output_rate);
    char input_name[kNameMax] = {};
    vantrel_get(h, INFO_INPUT_NAME, input_name);
    // With the stream on standard output, every console text goes to standard error.
    char output_name[kNameMax] = {};
    vantrel_get(h, INFO_OUTPUT_NAME, output_name);
    const bool stream_on_stdout = std::strcmp(output_name, "-") == 0;
    const int progress_fd = stream_on_stdout ? STDERR_FILENO : STDOUT_FILENO;
    std::FILE* console = stream_on_stdout ? stderr : stdout;
    if (debug_mode) cpu_report();

    const uint32_t t0 = now_ms();
    uint32_t last = t0;
    int32_t n = 0;
    bool completed = false;
    for (;;) {
        if (state.silent_count == 0) {
            if (n % 32 == 31) {
                const uint32_t now = now_ms();
                if (now - last >= 200) {
                    report_progress(progress_fd, t0, now, n, info);
                    last = now;
                }
            }
            ++n;
        }
        // After a signal the stream ends now, properly, with what was read.
        const int st = interrupt_signal ? vantrel_flush(h) : vantrel_encode_frame(h);
        if (st == ST_OK) continue;
        if (st == ST_END) {
            completed = true;
        } else {
            // A write that a signal cut short (a reader that stopped
            // reading) ends as the signal does.
            if (interrupt_signal) {
                vantrel_end(h);
                end_interrupted();
            }
            // Write failures and the like end the program at once with
            // their own codes; the output is discarded already.
            if (const int code = failure_exit(st, false)) {
                vantrel_end(h);
                return code;
            }
            print_error("%s", status_message(st));
        }
        break;
    }
    // Only an input read to its declared end and encoded is removed.
    int input_complete = 0;
    int64_t samples_encoded = 0;
    // A signal that came after the stream was being put in place changes
    // nothing: the status says what the output holds.
    int interrupted = interrupt_signal != 0 ? 1 : 0;
    if (completed) {
        vantrel_get(h, INFO_INTERRUPTED, &interrupted);
        vantrel_get(h, INFO_INPUT_COMPLETE, &input_complete);
        vantrel_get(h, INFO_SAMPLES_ENCODED, &samples_encoded);
        // The last report counts the frames written, not the calls made or
        // what the start estimated.
        if (vantrel_get(h, INFO_TOTAL_FRAMES, &info.total_frames) == ST_OK &&
            state.silent_count == 0)
            n = info.total_frames;
    }
    vantrel_end(h);
    if (interrupted) end_interrupted();

    // A failed encoding leaves its input in place.
    bool delete_failed = false;
    if (completed && input_complete == 1 && samples_encoded > 0 && state.delete_input &&
        input_name[0] != '\0') {
        if (std::remove(input_name) == 0) {
            if (debug_mode) std::fprintf(stderr, "%s[%s]\n", message(MSG_DELETE), input_name);
        } else {
            print_error("Cannot delete `%s': %s\n", input_name, std::strerror(errno));
            delete_failed = true;
        }
    }
    const uint32_t end = now_ms();
    const uint32_t elapsed = end - t0;
    if (state.silent_count == 0) report_progress(progress_fd, t0, end, n, info);

    const double seconds = elapsed * 0.001;
    std::fprintf(stderr, "%s=%8.3fsec ", message(MSG_END_OF_ENCODING), seconds);
    if (state.benchmark_mode)
        std::fprintf(stderr, "(%6.2fx)\n", state.benchmark_seconds / static_cast<float>(seconds));
    else
        std::fputs("\n", stderr);
    if (debug_mode)
        std::fprintf(console, "call %dtimes:ave %fclk\n", profile_calls,
                     profile_calls != 0
                         ? static_cast<double>(profile_cycles / static_cast<float>(profile_calls))
                         : 0.0);
    return completed && !delete_failed ? 0 : 1;
}

}  // namespace vantrel
