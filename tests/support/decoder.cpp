/*
 * Decodes a complete MP3 stream in memory with libmpg123 and gathers every sign of trouble in one
 * result. All entry points end in the same function, which redirects standard error, runs the
 * decode loop and then merges the captured text with the recorded error codes. File descriptor 2
 * belongs to the whole process, so output from other threads during a decode would be captured as
 * well.
 */
#include "support/decoder.h"

#include <fcntl.h>
#include <mpg123.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

namespace vantrel::test {

namespace {

// Redirects file descriptor 2 into a temporary file for its lifetime and
// returns what was written there.
class StderrCapture {
  public:
    // Flushes first, so that text buffered earlier still goes to the real standard error. A
    // non-negative saved_ means that the redirection is active.
    StderrCapture() {
        std::fflush(stderr);
        tmp_ = std::tmpfile();
        if (tmp_ == nullptr) return;
        saved_ = dup(2);
        if (saved_ < 0 || dup2(fileno(tmp_), 2) < 0) {
            if (saved_ >= 0) close(saved_);
            saved_ = -1;
        }
    }
    ~StderrCapture() {
        restore();
        if (tmp_ != nullptr) std::fclose(tmp_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string finish() {
        restore();
        std::string text;
        // Returned as text, so that a decode whose warnings could not be seen counts as failed.
        if (tmp_ == nullptr) return "could not capture stderr\n";
        std::fseek(tmp_, 0, SEEK_SET);
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, tmp_)) > 0) text.append(chunk, got);
        return text;
    }

  private:
    // May run twice, from finish() and from the destructor; the second call finds saved_ at -1 and
    // does nothing. The flush must come before dup2, or buffered warnings would go to the real
    // standard error and be missed.
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* tmp_ = nullptr;
    int saved_ = -1;
};

// With a handle, the text describes that handle's last error; without one, only the code is
// available.
void note_error(DecodeResult& r, const char* what, int code, mpg123_handle* h) {
    r.error_codes.push_back(code);
    r.diagnostics += what;
    r.diagnostics += ": ";
    r.diagnostics += h != nullptr ? mpg123_strerror(h) : mpg123_plain_strerror(code);
    r.diagnostics += '\n';
}

void decode_into(DecodeResult& r, const uint8_t* data, size_t size, bool gapless) {
    static std::once_flag init_once;
    // Library setup runs once per process, however many decodes there are.
    std::call_once(init_once, [] { mpg123_init(); });
    int err = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (h == nullptr) {
        note_error(r, "mpg123_new", err, nullptr);
        return;
    }
    // Clearing the quiet flag lets the library print its warnings, which the capture depends on.
    // Gapless trimming is cleared first and added back only on request, so the library's default
    // does not matter.
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
    if (gapless) mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS, 0.0);
    // Only 16-bit output is allowed, at every rate the library lists; the cast of the audio buffer
    // below relies on this.
    mpg123_format_none(h);
    const long* rates = nullptr;
    size_t nrates = 0;
    mpg123_rates(&rates, &nrates);
    for (size_t i = 0; i < nrates; ++i) {
        mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if ((err = mpg123_open_feed(h)) != MPG123_OK) {
        note_error(r, "mpg123_open_feed", err, h);
        mpg123_delete(h);
        return;
    }
    // The whole stream goes in at once, so a later request for more data simply means the end.
    if (size > 0 && (err = mpg123_feed(h, data, size)) != MPG123_OK) {
        note_error(r, "mpg123_feed", err, h);
    }
    for (;;) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        err = mpg123_decode_frame(h, &num, &audio, &bytes);
        // Announces a format and carries no audio, so it is not counted as a frame. The first one
        // sets rate and channels; a later one is an error only if either differs.
        if (err == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, enc = 0;
            mpg123_getformat(h, &rate, &channels, &enc);
            if (r.rate != 0 && (r.rate != rate || r.channels != channels)) {
                r.diagnostics += "format changed within the stream\n";
                r.error_codes.push_back(MPG123_NEW_FORMAT);
            }
            r.rate = static_cast<int>(rate);
            r.channels = channels;
            continue;
        }
        if (err == MPG123_NEED_MORE || err == MPG123_DONE) break;
        if (err != MPG123_OK) {
            note_error(r, "mpg123_decode_frame", err, h);
            break;
        }
        ++r.frames;
        const auto* s = reinterpret_cast<const int16_t*>(audio);
        // The byte count covers all channels: 1152 stereo samples are 4608 bytes, or 2304 values.
        r.pcm.insert(r.pcm.end(), s, s + bytes / sizeof(int16_t));
    }
    mpg123_delete(h);
}

}  // namespace

// Takes every channels-th value starting at c: from 1 2 3 4 in stereo, channel 1 is 2 4. A channel
// that does not exist gives an empty vector, also when nothing was decoded.
std::vector<int16_t> DecodeResult::channel(int c) const {
    std::vector<int16_t> out;
    if (channels <= 0 || c < 0 || c >= channels) return out;
    out.reserve(pcm.size() / channels);
    for (size_t i = static_cast<size_t>(c); i < pcm.size(); i += channels) out.push_back(pcm[i]);
    return out;
}

DecodeResult decode_mp3_bytes(const uint8_t* data, size_t size) {
    return decode_mp3_bytes(data, size, false);
}

DecodeResult decode_mp3_gapless(const std::vector<uint8_t>& bytes) {
    return decode_mp3_bytes(bytes.data(), bytes.size(), true);
}

DecodeResult decode_mp3_bytes(const uint8_t* data, size_t size, bool gapless) {
    DecodeResult r;
    {
        StderrCapture capture;
        decode_into(r, data, size, gapless);
        // The library's own text comes first, then the lines for the error codes.
        r.diagnostics = capture.finish() + r.diagnostics;
    }
    // Says only that nothing was reported: a stream without a decodable frame can still be ok, so
    // a test should look at `frames` too.
    r.ok = r.diagnostics.empty() && r.error_codes.empty();
    return r;
}

DecodeResult decode_mp3_bytes(const std::vector<uint8_t>& bytes) {
    return decode_mp3_bytes(bytes.data(), bytes.size());
}

DecodeResult decode_mp3_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        DecodeResult r;
        r.diagnostics = "cannot read " + path + "\n";
        return r;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    return decode_mp3_bytes(bytes);
}

}  // namespace vantrel::test
