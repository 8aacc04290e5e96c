// push (C++): the push example through vantrel::Session, which owns the
// handle and throws vantrel::Error on a failed call.
//
//   push_cpp out.mp3
//
// Three seconds of the stereo chord of encode_buffer, pushed as float
// samples in pieces of 1000 sample frames; the whole stream is kept in
// memory, its head (tag and header frame) put in place, and written to the
// file.
//
// Build against an installed library:
//   c++ -std=c++20 push.cpp $(pkg-config --cflags --libs vantrel) -o push_cpp
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vantrel/encoder.hpp>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr long kFrames = 3L * kRate;
constexpr long kPiece = 1000;

short sample(double t, std::initializer_list<double> freqs) {
    double v = 0.0;
    for (double f : freqs) v += std::sin(2.0 * std::numbers::pi * f * t);
    if (t < 0.5) v *= t / 0.5;
    return static_cast<short>(std::lrint(v * 9000.0));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s out.mp3\n", argv[0]);
        return 2;
    }
    try {
        vantrel::Session session(vantrel::OnError::exception);
        session.set(CFG_INPUT, 5);
        session.set(CFG_INPUT_RATE, kRate);
        session.set(CFG_PUSH_CHANNELS, 2);
        session.set(CFG_VBR, 4);
        session.start();

        std::vector<uint8_t> stream;
        std::vector<float> pcm;
        for (long first = 0; first < kFrames; first += kPiece) {
            pcm.clear();
            for (long i = first; i < std::min(kFrames, first + kPiece); ++i) {
                const double t = double(i) / kRate;
                // Whole 16-bit values scaled down: the encoder's conversion
                // gives them back exactly.
                pcm.push_back(sample(t, {220.0, 329.63, 440.0}) / 32768.0f);
                pcm.push_back(sample(t, {277.18, 554.37}) / 32768.0f);
            }
            session.push(std::span<const float>(pcm), stream);
        }
        session.flush(stream);
        session.place_head(stream);

        std::FILE* f = std::fopen(argv[1], "wb");
        if (f == nullptr) {
            std::fprintf(stderr, "push_cpp: cannot create %s\n", argv[1]);
            return 1;
        }
        const bool ok = std::fwrite(stream.data(), 1, stream.size(), f) == stream.size();
        if (std::fclose(f) != 0 || !ok) {
            std::remove(argv[1]);
            std::fprintf(stderr, "push_cpp: writing %s failed\n", argv[1]);
            return 1;
        }
        std::printf("%s: %zu bytes\n", argv[1], stream.size());
    } catch (const vantrel::Error& e) {
        std::fprintf(stderr, "push_cpp: %s (status %d)\n", e.what(), e.status());
        return 1;
    }
    return 0;
}
