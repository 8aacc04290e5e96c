// Test signals and a WAVE writer shared by the test suites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// Interleaved 16-bit PCM.
std::vector<int16_t> sine(int rate, int channels, double seconds, double freq, double amplitude);
std::vector<int16_t> chord(int rate, int channels, double seconds);
std::vector<int16_t> noise(int rate, int channels, double seconds, double amplitude,
                           uint32_t seed = 1);
// Silence with short full-band bursts every `period` seconds (block switching).
std::vector<int16_t> clicks(int rate, int channels, double seconds, double period);
// A music-like mix: the chord over noise of amplitude `hiss` (seed `seed`),
// with clicks every `click_period` seconds at 1/click_divisor of their level,
// clamped to 16 bits. Tonal bands, noisy bands and attacks in one input.
std::vector<int16_t> chord_noise_clicks(int rate, int channels, double seconds, double hiss,
                                        uint32_t seed, double click_period, int click_divisor);

constexpr double kFullScale = 32768.0;
// Amplitude of one frequency (Goertzel) over `count` samples of a mono
// signal from `from` on, relative to full scale, in dB.
double tone_dbfs(const std::vector<int16_t>& x, size_t from, size_t count, int rate, double freq);

// Writes a canonical 16-bit PCM WAVE file.
void write_wav(const std::string& path, const std::vector<int16_t>& pcm, int rate, int channels);
// Builds a WAVE file image with arbitrary format fields and extra chunks.
std::vector<uint8_t> wav_bytes(const std::vector<uint8_t>& data, int rate, int channels, int bits,
                               int format_tag = 1);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);

// A fresh directory under the build tree for one test's files, private to the
// running test.
std::string temp_dir(const std::string& name);

}  // namespace vantrel::test
