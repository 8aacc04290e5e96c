/*
 * Turns a list of files and folders into input/output pairs and encodes them on a pool of threads
 * that draw job indices from one shared counter. run_batch fills a Batch with jobs and sizes, runs
 * a measuring pass if album gain is wanted, then the encoding pass; both go through run_workers,
 * one after the other, because they share the counters. While workers run, the calling thread
 * waits and draws progress, and the console mutex keeps that line and the workers' messages apart.
 * An interrupt makes workers leave early, and the program ends by signal once they are joined.
 */
#include "frontend/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/output_name.h"
#include "frontend/console.h"
#include "frontend/debug.h"
#include "frontend/interrupt.h"
#include "frontend/language.h"
#include "model/settings.h"
#include "vantrel/encoder.h"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

// What a walked folder offers as input: the formats the reader takes.
bool audio_name(const fs::path& p) {
    // Compared with a lowered extension that still has its dot, so a new entry must be in lower
    // case and start with one.
    static const char* const kExtensions[] = {".wav",  ".wave", ".aif", ".aiff", ".aifc",
                                              ".flac", ".ogg",  ".oga", ".au",   ".snd",
                                              ".caf",  ".w64",  ".rf64"};
    std::string ext = p.extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can have.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* e : kExtensions)
        if (ext == e) return true;
    return false;
}

bool hidden(const fs::path& p) {
    const std::string name = p.filename().string();
    return !name.empty() && name[0] == '.';
}

// Files of a folder tree in name order, hidden entries and what they hold left out.
std::vector<fs::path> walk(const fs::path& root) {
    std::vector<fs::path> found;
    std::error_code ec;
    // With the error_code overloads a folder that cannot be opened gives an empty list instead of
    // an exception, and the caller then reports it as holding no audio files.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (hidden(it->path())) {
            // Skipping the entry alone would not be enough: the files below a hidden folder need
            // not have dotted names themselves, so the descent is cancelled too.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec) && audio_name(it->path())) found.push_back(it->path());
    }
    // Directory iteration has no specified order; sorting makes the job order the same from run to
    // run.
    std::sort(found.begin(), found.end());
    return found;
}

// The same file under different spellings compares equal.
std::string output_key(const std::string& name) {
    std::error_code ec;
    // weakly_canonical also accepts a path whose last parts do not exist yet, as is usual for an
    // output. "./x.mp3" and "x.mp3" get the same key.
    const fs::path p = fs::weakly_canonical(fs::absolute(name, ec), ec);
    return ec ? fs::path(name).lexically_normal().string() : p.string();
}

}  // namespace

std::string batch_output_name(const std::string& input) {
    return mp3_name_for(input);
}

// Jobs are appended in the order of the words, so a false return can leave part of them in `jobs`.
bool collect_batch_jobs(const std::vector<const char*>& words, const char* dir,
                        std::vector<BatchJob>& jobs) {
    for (const char* w : words) {
        std::error_code ec;
        if (fs::is_directory(w, ec)) {
            const std::vector<fs::path> files = walk(w);
            if (files.empty()) {
                print_error("%s: no audio files in this folder\n", w);
                return false;
            }
            for (const fs::path& f : files) {
                std::string out;
                if (dir != nullptr) {
                    // The path below the walked folder is kept: word "music", dir "out" and file
                    // "music/a/b.wav" give "a/b.wav" here and "out/a/b.mp3" as output.
                    const fs::path rel = f.lexically_relative(w);
                    out = batch_output_name((fs::path(dir) / rel).string());
                } else {
                    out = batch_output_name(f.string());
                }
                jobs.push_back(BatchJob{f.string(), out});
            }
        } else {
            // A file that cannot be read fails on its own when its turn comes.
            const std::string out =
                dir != nullptr
                    ? batch_output_name((fs::path(dir) / fs::path(w).filename()).string())
                    : batch_output_name(w);
            jobs.push_back(BatchJob{w, out});
        }
    }
    // Checked over the complete list before any encoding, since a.wav and a.ogg side by side both
    // become a.mp3. The map points into `jobs`, which must not grow while it is in use.
    std::map<std::string, const BatchJob*> outputs;
    for (const BatchJob& j : jobs) {
        const auto [it, fresh] = outputs.emplace(output_key(j.output), &j);
        if (!fresh) {
            print_error("%s and %s would both be encoded to %s: nothing was encoded\n",
                        it->second->input.c_str(), j.input.c_str(), j.output.c_str());
            return false;
        }
    }
    return true;
}

std::string batch_progress_text(int done, int total, double speed, double seconds_left) {
    char text[96];
    // The upper limit is 99:59:59, which keeps the hours at two digits. 3725 seconds print as
    // 01:02:05.
    const long left = std::lround(std::clamp(seconds_left, 0.0, 359999.0));
    std::snprintf(text, sizeof text, "[%d/%d files] %.1fx, %02ld:%02ld:%02ld left", done, total,
                  speed, left / 3600, left / 60 % 60, left % 60);
    return text;
}

namespace {

// A name that is missing or not a regular file, such as a pipe, counts as 0 bytes and so carries
// no weight in the time estimate.
int64_t file_bytes(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
}

// Shared by reference between the calling thread and the workers. Jobs, sizes and album_of are
// filled before threads start and only read afterwards; the atomics change without a lock;
// progress_shown belongs to `console`.
struct Batch {
    const FrontendState& state;
    int language = 0;
    std::vector<BatchJob> jobs;
    std::vector<int64_t> sizes;
    int64_t total_bytes = 0;

    std::atomic<size_t> next{0};
    std::atomic<int> finished{0};  // files done, failed ones included
    std::atomic<int> failed{0};
    std::atomic<int64_t> audio_us{0};    // audio encoded so far, all files
    std::atomic<int64_t> bytes_done{0};  // input bytes the encoded audio stands for
    std::atomic<bool> stopped{false};    // an interrupt arrived
    std::atomic<int> workers_left{0};

    // --replaygain-album: one loudness per input folder, measured over all
    // its files before any is encoded. A folder of which a file could not
    // be measured gets no album gain (its files keep their track gain).
    std::vector<std::unique_ptr<VantrelLoudness, void (*)(VantrelLoudness*)>> albums;
    std::vector<size_t> album_of;  // by job
    // Atomic because several workers can mark the same folder at once. Atomics cannot be moved,
    // hence an array allocated at its final size rather than a growing vector.
    std::unique_ptr<std::atomic<bool>[]> album_failed;
    // Elements are char because workers may set neighbouring entries at the same time;
    // vector<bool> would pack them into shared bytes.
    std::vector<char> measure_failed;  // by job: told already, not tried again
    bool measuring = false;

    std::mutex console;
    std::condition_variable wake;
    size_t progress_shown = 0;  // length of the progress line on screen

    explicit Batch(const FrontendState& s) : state(s) {}

    // A line of its own, the progress line cleared first (under `console`).
    void say(const std::string& text) {
        // The old progress line is overwritten with as many blanks as it had characters. Setting
        // progress_shown to 0 tells the next message that there is nothing left to clear.
        std::string out;
        if (progress_shown > 0) {
            out.reserve(progress_shown + 2 + text.size());
            out.push_back('\r');
            out.append(progress_shown, ' ');
            out.push_back('\r');
            progress_shown = 0;
        }
        out += text;
        console_text(STDERR_FILENO, out.c_str());
    }
};

// The encoder's texts for one file, told with the file's name.
struct FileTexts {
    std::string errors;
    std::string warnings;
};

// Collects instead of printing, so the lines of files encoded at the same time do not interleave.
// `user` is the FileTexts of the worker that owns the handle; kinds other than these three are
// dropped.
void file_message(void* user, int kind, const char* text) {
    auto* t = static_cast<FileTexts*>(user);
    if (kind == VANTREL_MSG_ERROR)
        t->errors += text;
    else if (kind == VANTREL_MSG_WARNING || kind == VANTREL_MSG_DEBUG)
        t->warnings += text;
}

// Puts the name before each line, drops blank lines and ends the last one with a newline: "x\n\ny"
// for a.wav becomes "a.wav: x\na.wav: y\n".
std::string indented(const std::string& name, const std::string& texts) {
    std::string out;
    size_t at = 0;
    while (at < texts.size()) {
        size_t end = texts.find('\n', at);
        if (end == std::string::npos) end = texts.size();
        if (end > at) out += name + ": " + texts.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return out;
}

// The handle set up for one file as a single run would be.
void set_up_file(const Batch& b, VantrelEncoder* h, const BatchJob& job) {
    // The handle is reused from file to file and from one status to the next, so each file starts
    // with an init before its options. The output name is left to encode_file, as measuring has
    // none.
    vantrel_init(h);
    vantrel_set(h, CFG_LANGUAGE, b.language, nullptr);
    vantrel_set(h, CFG_DEBUG, debug_mode, nullptr);
    apply_settings(h, b.state.settings);  // refused settings as on the program's handle
    vantrel_set(h, CFG_INPUT, 0, job.input.c_str());
}

// One file's loudness added to its folder's; true when it was measured.
bool measure_file(Batch& b, VantrelEncoder* h, FileTexts& texts, size_t index) {
    const BatchJob& job = b.jobs[index];
    texts = FileTexts{};
    set_up_file(b, h, job);
    const int st = vantrel_measure(h, b.albums[b.album_of[index]].get());
    if (st == ST_OK) return true;
    // One failed file marks the whole folder, while measure_failed marks only this job, which the
    // encoding pass then skips without a second message.
    b.album_failed[b.album_of[index]] = true;
    b.measure_failed[index] = 1;
    // An interrupt is not reported per file: `stopped` sends the other workers home and
    // measure_albums prints the one message after the join.
    if (st == ST_INTERRUPTED && interrupt_signal) {
        b.stopped = true;
        return false;
    }
    std::lock_guard<std::mutex> lock(b.console);
    b.say(indented(job.input,
                   std::string(vantrel_status_text(h, st)) + "\n" + texts.errors + texts.warnings));
    return false;
}

// One file through the handle; true when it was encoded.
bool encode_file(Batch& b, VantrelEncoder* h, FileTexts& texts, size_t index) {
    const BatchJob& job = b.jobs[index];
    const int64_t size = b.sizes[index];
    texts = FileTexts{};
    // Takes the console lock itself, so it must not be called with that lock held. It returns
    // false so that callers can return its result directly.
    auto fail = [&](const std::string& reason) {
        std::lock_guard<std::mutex> lock(b.console);
        b.say(indented(job.input, reason + "\n" + texts.errors + texts.warnings));
        return false;
    };
    // A name of exactly kNameMax characters is refused as well, since the terminating zero would
    // no longer fit in a buffer of that size.
    if (job.output.size() >= size_t(kNameMax)) return fail("the output name is too long");
    if (job.input.size() >= size_t(kNameMax)) return fail("the input name is too long");
    set_up_file(b, h, job);
    vantrel_set(h, CFG_OUTPUT, 0, job.output.c_str());
    // The list has entries only when the measuring pass has run.
    if (!b.albums.empty()) {
        // Its reason was told when it was measured.
        if (b.measure_failed[index]) return false;
        if (!b.album_failed[b.album_of[index]]) {
            vantrel_set(h, CFG_REPLAYGAIN_ALBUM, 0, b.albums[b.album_of[index]].get());
        } else {
            std::lock_guard<std::mutex> lock(b.console);
            b.say(
                indented(job.input, "no album gain: a file of its folder could not be measured\n"));
        }
    }
    const fs::path parent = fs::path(job.output).parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
        // Another worker may create the same folder at this moment; create_directories does not
        // treat an existing folder as an error, so the two do not disturb each other.
        fs::create_directories(parent, ec);
        if (ec) return fail("cannot create the folder " + parent.string() + ": " + ec.message());
    }
    const int started = vantrel_start(h);
    if (started != ST_OK) return fail(vantrel_status_text(h, started));

    int32_t total_frames = 0, frame_samples = 0, rate = 0;
    vantrel_get(h, INFO_TOTAL_FRAMES, &total_frames);
    vantrel_get(h, INFO_FRAME_SAMPLES, &frame_samples);
    vantrel_get(h, INFO_OUTPUT_RATE, &rate);
    // Length of a frame in microseconds, rounded down: 1152 samples at 44100 Hz give 26122. An
    // unknown rate gives 0 and adds nothing to the speed.
    const int64_t frame_us = rate > 0 ? int64_t(frame_samples) * 1000000 / rate : 0;
    int64_t frames = 0, bytes_told = 0;
    int st;
    while ((st = vantrel_encode_frame(h)) == ST_OK) {
        ++frames;
        // The shared counters and the interrupt are looked at once per 16 frames, not for each
        // one; with 26122 us frames that is about 0.42 s of audio.
        if (frames % 16 != 0) continue;
        b.audio_us += 16 * frame_us;
        if (total_frames > 0) {
            // Input bytes are credited in proportion to the frames: 1000000 bytes and 1000 frames
            // give 32000 after frame 32, of which 16000 were told before. The min keeps a file
            // that runs past its announced total from counting more than its size.
            const int64_t now = size * std::min<int64_t>(frames, total_frames) / total_frames;
            b.bytes_done += now - bytes_told;
            bytes_told = now;
        }
        if (interrupt_signal) {
            // Abandoned: the file under the output name stays as it was.
            vantrel_end(h);
            b.stopped = true;
            return false;
        }
    }
    // Adds the frames since the last multiple of 16 and whatever bytes are still untold, so a file
    // that breaks off with an error also counts with its full size and the estimate does not wait
    // for it.
    b.audio_us += (frames % 16) * frame_us;
    b.bytes_done += size - bytes_told;
    if (st != ST_END) {
        vantrel_end(h);
        return fail(vantrel_status_text(h, st));
    }
    int input_complete = 0;
    int64_t samples = 0;
    // Both figures are fetched while the encoding is still open; they decide below whether the
    // input may be deleted.
    vantrel_get(h, INFO_INPUT_COMPLETE, &input_complete);
    vantrel_get(h, INFO_SAMPLES_ENCODED, &samples);
    vantrel_end(h);
    if (!texts.warnings.empty()) {
        std::lock_guard<std::mutex> lock(b.console);
        b.say(indented(job.input, texts.warnings));
    }
    // Only an input read to its end and encoded is removed; a file that
    // stays against the -delete asked for counts as failed.
    if (b.state.delete_input && input_complete == 1 && samples > 0 &&
        std::remove(job.input.c_str()) != 0) {
        // The text is made first, because taking the lock or building the message could change
        // errno.
        const std::string why = std::strerror(errno);
        std::lock_guard<std::mutex> lock(b.console);
        b.say(indented(job.input, "encoded, but cannot be deleted: " + why));
        return false;
    }
    return true;
}

// Thread body of both passes: one handle and one FileTexts serve all the files this thread draws.
// `texts` is registered with the handle and therefore has to outlive it.
void worker(Batch& b) {
    VantrelEncoder* h = vantrel_create();
    FileTexts texts;
    if (h != nullptr)
        vantrel_set(h, CFG_MESSAGE_CALLBACK, 0, reinterpret_cast<const void*>(file_message));
    if (h != nullptr) vantrel_set(h, CFG_MESSAGE_USER, 0, &texts);
    for (;;) {
        if (b.stopped || interrupt_signal) break;
        // The atomic increment gives each index to exactly one worker. Workers that arrive after
        // the last job draw a number past the end and leave.
        const size_t i = b.next++;
        if (i >= b.jobs.size()) break;
        bool ok = false;
        if (h == nullptr) {
            std::lock_guard<std::mutex> lock(b.console);
            b.say(b.jobs[i].input + ": " + status_message(ST_NO_MEMORY) + "\n");
        } else {
            ok = b.measuring ? measure_file(b, h, texts, i) : encode_file(b, h, texts, i);
        }
        // After a stop the current file counts neither as finished nor as failed.
        if (b.stopped) break;
        if (!ok) ++b.failed;
        ++b.finished;
    }
    vantrel_destroy(h);
    {
        // The count drops under the lock the waiting thread holds while it tests it, so the
        // notification cannot fall between its test and its wait.
        std::lock_guard<std::mutex> lock(b.console);
        --b.workers_left;
    }
    b.wake.notify_all();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Must be called with `console` held, as it changes progress_shown. The time left scales the
// elapsed time by the bytes to go: 25 of 100 MB in 10 s leave 10 * 75 / 25 = 30 s.
void show_progress(Batch& b, double elapsed) {
    const int64_t done = b.bytes_done;
    const double left = done > 0 ? elapsed * double(b.total_bytes - done) / double(done) : 0.0;
    const double speed = elapsed > 0 ? double(b.audio_us) * 1e-6 / elapsed : 0.0;
    const std::string line = batch_progress_text(b.finished, int(b.jobs.size()), speed, left);
    std::string out = "\r" + line;
    // A line shorter than the last one is padded with blanks, or the old tail would stay on
    // screen.
    if (line.size() < b.progress_shown) out += std::string(b.progress_shown - line.size(), ' ');
    b.progress_shown = line.size();
    console_text(STDERR_FILENO, out.c_str());
}

void run_workers(Batch& b, size_t workers, std::chrono::steady_clock::time_point t0) {
    // Reset because the function runs twice with album gain. audio_us and bytes_done need no
    // reset, since measuring does not touch them.
    b.next = 0;
    b.finished = 0;
    b.failed = 0;
    b.workers_left = int(workers);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < workers; ++i) threads.emplace_back(worker, std::ref(b));
    {
        std::unique_lock<std::mutex> lock(b.console);
        while (b.workers_left > 0) {
            // The wait releases `console`, which lets workers print. It ends after 200 ms at the
            // latest, and that sets the pace of the progress line.
            b.wake.wait_for(lock, std::chrono::milliseconds(200));
            if (b.state.silent_count == 0 && !b.measuring && b.workers_left > 0)
                show_progress(b, seconds_since(t0));
        }
    }
    // A count of 0 does not mean the threads have returned: they may still be notifying through
    // `b`, which has to stay alive until they are joined.
    for (std::thread& t : threads) t.join();
}

// The first pass of --replaygain-album: every file measured into its
// folder's loudness. False when no album could be had at all.
bool measure_albums(Batch& b, size_t workers) {
    std::map<std::string, size_t> folders;
    for (const BatchJob& j : b.jobs) {
        // The key is the file's direct parent, so music/cd1 and music/cd2 are separate albums even
        // when "music" was the word given. Normalizing makes "a/./b" and "a/b" one folder.
        const std::string folder = fs::path(j.input).parent_path().lexically_normal().string();
        const auto [it, fresh] = folders.emplace(folder, b.albums.size());
        if (fresh) {
            b.albums.emplace_back(vantrel_loudness_create(), vantrel_loudness_destroy);
            if (!b.albums.back()) {
                print_error("%s\n", status_message(ST_NO_MEMORY));
                return false;
            }
        }
        b.album_of.push_back(it->second);
    }
    b.measure_failed.assign(b.jobs.size(), 0);
    b.album_failed = std::make_unique<std::atomic<bool>[]>(b.albums.size());
    for (size_t i = 0; i < b.albums.size(); ++i) b.album_failed[i] = false;
    // A plain bool is enough, since it changes only while no worker is running.
    b.measuring = true;
    run_workers(b, workers, std::chrono::steady_clock::now());
    b.measuring = false;
    if (b.stopped || interrupt_signal) {
        print_error("\n%s\n", status_message(ST_INTERRUPTED));
        end_by_signal(interrupt_signal ? interrupt_signal : SIGINT);
    }
    return true;
}

}  // namespace

// Returns 1 for missing inputs, an unusable job list, a failed album setup or at least one failed
// file, and 0 otherwise.
int run_batch(FrontendState& state, int language) {
    Batch b(state);
    b.language = language;
    if (state.batch_inputs.empty()) {
        print_error("-batch needs at least one file or folder\n");
        return 1;
    }
    if (!collect_batch_jobs(state.batch_inputs, state.batch_dir, b.jobs)) return 1;
    for (const BatchJob& j : b.jobs) {
        b.sizes.push_back(file_bytes(j.input));
        b.total_bytes += b.sizes.back();
    }
    unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown, hence the minimum of 1. There
    // are never more workers than jobs: 3 files on 8 cores get 3.
    const size_t workers = std::min(
        b.jobs.size(), size_t(state.batch_jobs > 0 ? state.batch_jobs : std::max(1u, cores)));

    // Taken before the measuring pass, so the time in the summary covers both passes.
    const auto t0 = std::chrono::steady_clock::now();
    if (state.replaygain_album && !measure_albums(b, workers)) return 1;
    run_workers(b, workers, t0);
    const double elapsed = seconds_since(t0);
    if (b.stopped || interrupt_signal) {
        print_error("\n%s\n", status_message(ST_INTERRUPTED));
        end_by_signal(interrupt_signal ? interrupt_signal : SIGINT);
    }
    if (state.silent_count == 0) {
        std::lock_guard<std::mutex> lock(b.console);
        show_progress(b, elapsed);
        console_text(STDERR_FILENO, "\n");
    }
    // `finished` includes the failures: 12 finished with 2 failed are 10 encoded.
    const int encoded = b.finished - b.failed;
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  "%d of %zu files encoded, %d failed, %.3f s with %zu workers\n", encoded,
                  b.jobs.size(), int(b.failed), elapsed, workers);
    console_text(STDERR_FILENO, summary);
    return b.failed > 0 ? 1 : 0;
}

}  // namespace vantrel
