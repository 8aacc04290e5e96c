/*
 * Builds repeatable 16-bit PCM test inputs, wraps PCM in WAVE files, and measures the level of one
 * tone in a signal. The generators compute samples in double and pass them through clamp16,
 * interleaved frame by frame. The noise comes from a seeded generator, so equal arguments give
 * equal samples. write_wav turns samples into little-endian bytes, lets wav_bytes put the header
 * before them and hands the result to write_file.
 */
#include "support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace vantrel::test {

static int16_t clamp16(double v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(std::lrint(v));
}

std::vector<int16_t> sine(int rate, int channels, double seconds, double freq, double amplitude) {
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        const int16_t s = clamp16(amplitude * std::sin(2 * M_PI * freq * double(i) / rate));
        for (int c = 0; c < channels; ++c) out[i * channels + c] = s;
    }
    return out;
}

std::vector<int16_t> chord(int rate, int channels, double seconds) {
    const double notes[] = {220.0, 277.18, 329.63, 440.0};
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        for (int c = 0; c < channels; ++c) {
            double v = 0;
            // Odd channels swap the weights, so the channels differ: channel 0 uses 1, 0.7, 1, 0.7
            // and channel 1 the reverse. The weights add up to 3.4, which keeps the scaled peak
            // within 17000.
            for (int n = 0; n < 4; ++n)
                v += std::sin(2 * M_PI * notes[n] * t) * ((n + c) % 2 ? 0.7 : 1.0);
            out[i * channels + c] = clamp16(v * 5000);
        }
    }
    return out;
}

std::vector<int16_t> noise(int rate, int channels, double seconds, double amplitude,
                           uint32_t seed) {
    const size_t n = static_cast<size_t>(rate * seconds) * channels;
    std::vector<int16_t> out(n);
    uint32_t s = seed;
    for (size_t i = 0; i < n; ++i) {
        // A linear congruential step modulo 2^32, which relies on unsigned wrap.
        s = s * 1664525u + 1013904223u;
        // The upper 24 bits become a fraction in [0, 1) and then a value in [-1, 1).
        out[i] = clamp16((double(s >> 8) / double(1u << 24) * 2 - 1) * amplitude);
    }
    return out;
}

std::vector<int16_t> clicks(int rate, int channels, double seconds, double period) {
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> out(frames * channels);
    // rate * period has to reach 1, because the loop takes i modulo step.
    const size_t step = static_cast<size_t>(rate * period);
    uint32_t s = 7;
    for (size_t i = 0; i < frames; ++i) {
        const size_t phase = i % step;
        double v = 0;
        // A burst sits just past the middle of each period: at 44100 Hz and 0.5 s, step is 22050
        // and phases 11026 to 11465 carry noise.
        if (phase > step / 2 && phase < step / 2 + rate / 100) {
            s = s * 1664525u + 1013904223u;
            v = (double(s >> 8) / double(1u << 24) * 2 - 1) * 20000;
        }
        for (int c = 0; c < channels; ++c) out[i * channels + c] = clamp16(v);
    }
    return out;
}

std::vector<int16_t> chord_noise_clicks(int rate, int channels, double seconds, double hiss,
                                        uint32_t seed, double click_period, int click_divisor) {
    auto pcm = chord(rate, channels, seconds);
    const auto n = noise(rate, channels, seconds, hiss, seed);
    const auto hits = clicks(rate, channels, seconds, click_period);
    // The three signals have equal length, as they share rate, channels and seconds. The sum is
    // formed in int, so it cannot wrap before the clamp.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = clamp16(double(pcm[i] + n[i] + hits[i] / click_divisor));
    return pcm;
}

static void put_tag(std::vector<uint8_t>& b, const char* tag) {
    for (const char* p = tag; *p; ++p) b.push_back(static_cast<uint8_t>(*p));
}

static void put_le(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> wav_bytes(const std::vector<uint8_t>& data, int rate, int channels, int bits,
                               int format_tag) {
    std::vector<uint8_t> b;
    // Bits round up to whole bytes: 12 bits take 2 bytes, 24 bits take 3.
    const uint32_t block = channels * ((bits + 7) / 8);
    put_tag(b, "RIFF");
    // 36 is the header after this field: 4 for WAVE, 24 for the format chunk, 8 for the data
    // chunk's header.
    put_le(b, 36 + uint32_t(data.size()), 4);
    put_tag(b, "WAVEfmt ");
    put_le(b, 16, 4);
    put_le(b, format_tag, 2);
    put_le(b, channels, 2);
    put_le(b, rate, 4);
    put_le(b, rate * block, 4);
    put_le(b, block, 2);
    put_le(b, bits, 2);
    put_tag(b, "data");
    put_le(b, uint32_t(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

void write_wav(const std::string& path, const std::vector<int16_t>& pcm, int rate, int channels) {
    std::vector<uint8_t> data;
    data.reserve(pcm.size() * 2);
    for (int16_t s : pcm) put_le(data, uint16_t(s), 2);
    write_file(path, wav_bytes(data, rate, channels, 16));
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // Stream buffer iterators read raw bytes without skipping white space. A file that cannot be
    // opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string temp_dir(const std::string& name) {
#ifdef VANTREL_BUILD_DIR
    std::filesystem::path base = VANTREL_BUILD_DIR;
#else
    std::filesystem::path base = std::filesystem::temp_directory_path();
#endif
    // Under the running test's own name as well: ctest runs every test in a
    // process of its own, in parallel, and two tests may pick the same name.
    // A short hash keeps paths well below the 256-byte name limit that some
    // tests probe.
    std::string owner = "none";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        char hex[17];
        std::snprintf(
            hex, sizeof hex, "%016zx",
            std::hash<std::string>{}(std::string(info->test_suite_name()) + "." + info->name()));
        owner = hex;
    }
    const auto dir = base / "test-tmp" / owner / name;
    // Clears leftovers of an earlier run; a second call with the same name in one test deletes the
    // first call's files too.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

double tone_dbfs(const std::vector<int16_t>& x, size_t from, size_t count, int rate, double freq) {
    const double w = 2 * M_PI * freq / rate;
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + count; ++i) {
        const double s0 = x[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The floor keeps the logarithm finite for silence, or when rounding leaves a tiny negative
    // power.
    const double power = std::max(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2, 1e-30);
    // A sine of amplitude 16384 over whole periods gives about -6.02.
    return 20 * std::log10(2 * std::sqrt(power) / double(count) / kFullScale);
}

}  // namespace vantrel::test
