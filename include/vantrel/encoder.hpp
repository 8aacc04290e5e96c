// Vantrel for C++: a header-only owner of one encoder handle of the C
// interface (vantrel/encoder.h), for the push interface above all.
//
//   vantrel::Session s(vantrel::OnError::exception);   // or OnError::status
//   s.set(CFG_INPUT, 5);
//   s.set(CFG_INPUT_RATE, 48000);
//   s.set(CFG_VBR, 4);
//   s.start();
//   std::vector<uint8_t> mp3;
//   s.push(std::span<const int16_t>(pcm), mp3);         // any number of times
//   s.flush(mp3);
//   s.place_header_frame(mp3);                         // mp3 holds the whole stream
//
// A Session is move-only; a moved-from one holds no handle and every call on
// it fails with ST_BAD_PARAM. Each call returns the library's status; with
// OnError::exception a status other than ST_OK and ST_END throws
// vantrel::Error instead. Needs C++20 (std::span).
#ifndef VANTREL_ENCODER_HPP
#define VANTREL_ENCODER_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/encoder.h"

namespace vantrel {

// A failed call under OnError::exception: the status and its text.
class Error : public std::runtime_error {
  public:
    Error(int status, const std::string& text) : std::runtime_error(text), status_(status) {}
    int status() const noexcept { return status_; }

  private:
    int status_;
};

enum class OnError { status, exception };

class Session {
  public:
    // Without memory for the handle: valid() is false under OnError::status,
    // Error(ST_NO_MEMORY) is thrown under OnError::exception.
    explicit Session(OnError policy = OnError::status) : h_(vantrel_create()), policy_(policy) {
        if (h_ == nullptr) check(ST_NO_MEMORY);
    }
    ~Session() { vantrel_destroy(h_); }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Session(Session&& other) noexcept
        : h_(std::exchange(other.h_, nullptr)),
          policy_(other.policy_),
          channels_(other.channels_) {}
    Session& operator=(Session&& other) noexcept {
        if (this != &other) {
            vantrel_destroy(h_);
            h_ = std::exchange(other.h_, nullptr);
            policy_ = other.policy_;
            channels_ = other.channels_;
        }
        return *this;
    }

    bool valid() const noexcept { return h_ != nullptr; }
    VantrelEncoder* handle() const noexcept { return h_; }

    int set(int key, int32_t value, const void* pointer = nullptr) {
        const int st = vantrel_set(h_, key, value, pointer);
        if (st == ST_OK && key == CFG_PUSH_CHANNELS) channels_ = value;
        return check(st);
    }
    int start() { return check(vantrel_start(h_)); }
    int get(int key, void* out) const { return check(vantrel_get(h_, key, out)); }
    int end() { return check(vantrel_end(h_)); }

    // Interleaved samples (whole sample frames) in; the bytes made so far
    // are appended to `out`.
    int push(std::span<const int16_t> pcm, std::vector<uint8_t>& out) {
        return push_all(pcm, out, vantrel_push_s16);
    }
    int push(std::span<const float> pcm, std::vector<uint8_t>& out) {
        return push_all(pcm, out, vantrel_push_float);
    }
    // Ends the stream and appends the rest to `out`: ST_END.
    int flush(std::vector<uint8_t>& out) {
        for (;;) {
            const int bound = vantrel_push_bound(h_, 0);
            if (bound < 0) return check(ST_BAD_PARAM);
            const size_t at = out.size();
            out.resize(at + static_cast<size_t>(bound));
            int written = 0;
            const int st = vantrel_push_flush(h_, out.data() + at, bound, &written);
            out.resize(at + static_cast<size_t>(written));
            if (st != ST_OK) return check(st);
        }
    }
    // After the end: the VBR header frame, empty when the stream has none.
    int header_frame(std::vector<uint8_t>& frame) const {
        frame.resize(VANTREL_HEADER_FRAME_MAX);
        int written = 0;
        const int st =
            vantrel_header_frame(h_, frame.data(), static_cast<int>(frame.size()), &written);
        frame.resize(st == ST_OK ? static_cast<size_t>(written) : 0);
        return check(st);
    }
    // After the end: the stream's head, the ID3v2 tag with its final counts
    // (when there is one) and the header frame; empty when it has neither.
    int head(std::vector<uint8_t>& bytes) const {
        int size = 0;
        int st = vantrel_push_head(h_, nullptr, 0, &size);
        bytes.assign(static_cast<size_t>(size > 0 ? size : 0), 0);
        if (st == ST_BAD_PARAM && size > 0)
            st = vantrel_push_head(h_, bytes.data(), size, &size);
        if (st != ST_OK) bytes.clear();
        return check(st);
    }
    // Writes the head over the start of a whole stream: then it is the file
    // an encoding of the same audio writes.
    int place_head(std::vector<uint8_t>& stream) const {
        std::vector<uint8_t> bytes;
        const int st = head(bytes);
        if (st != ST_OK) return st;
        if (bytes.size() > stream.size()) return check(ST_BAD_PARAM);
        std::copy(bytes.begin(), bytes.end(), stream.begin());
        return ST_OK;
    }
    // The earlier name of place_head, which it now is: the header frame
    // alone at the start was right for untagged streams only.
    int place_header_frame(std::vector<uint8_t>& stream) const { return place_head(stream); }

  private:
    template <typename Sample, typename Fn>
    int push_all(std::span<const Sample> pcm, std::vector<uint8_t>& out, Fn fn) {
        const size_t channels = channels_ == 1 ? 1 : 2;
        if (pcm.size() % channels != 0) return check(ST_BAD_PARAM);
        // Pieces whose count fits an int, each into a buffer its bound fits.
        constexpr size_t kPiece = size_t(1) << 20;
        size_t frames = pcm.size() / channels;
        const Sample* p = pcm.data();
        do {
            const int n = static_cast<int>(frames < kPiece ? frames : kPiece);
            const int bound = vantrel_push_bound(h_, n);
            if (bound < 0) return check(ST_BAD_PARAM);
            const size_t at = out.size();
            out.resize(at + static_cast<size_t>(bound));
            int written = 0;
            const int st = fn(h_, p, n, out.data() + at, bound, &written);
            out.resize(at + static_cast<size_t>(written));
            if (st != ST_OK) return check(st);
            p += static_cast<size_t>(n) * channels;
            frames -= static_cast<size_t>(n);
        } while (frames > 0);
        return ST_OK;
    }

    int check(int st) const {
        if (st != ST_OK && st != ST_END && policy_ == OnError::exception)
            throw Error(st, vantrel_status_text(h_, st));
        return st;
    }

    VantrelEncoder* h_ = nullptr;
    OnError policy_ = OnError::status;
    int32_t channels_ = 2;
};

}  // namespace vantrel

#endif  // VANTREL_ENCODER_HPP
