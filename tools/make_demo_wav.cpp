// Writes the demo input used by `make run`: a C major chord with a slow
// tremolo and a little noise, 44.1 kHz 16-bit stereo, four seconds unless a
// length is given.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Shifts fix the byte order on any host: 0x01020304 is written as 04 03 02 01.
static void put_u32(std::FILE* f, uint32_t v) {
    const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}
static void put_u16(std::FILE* f, uint16_t v) {
    const unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_demo_wav out.wav [seconds]\n");
        return 1;
    }
    const int rate = 44100, seconds = argc == 3 ? std::atoi(argv[2]) : 4;
    // atoi gives 0 for text without a leading number, so this check rejects that too. The upper
    // limit keeps sizes in range: 3600 seconds make 158760000 frames and 635040000 data bytes,
    // within int and uint32_t.
    if (seconds <= 0 || seconds > 3600) {
        std::fprintf(stderr, "make_demo_wav: seconds must be 1..3600\n");
        return 1;
    }
    const int frames = rate * seconds;
    uint32_t seed = 12345;
    const double notes[] = {261.63, 329.63, 392.00, 523.25};
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        double l = 0, r = 0;
        for (int n = 0; n < 4; ++n) {
            const double s = std::sin(2 * M_PI * notes[n] * t);
            // Even notes lean left and odd ones right; the weights sum to 3.2 per channel.
            l += s * (n % 2 ? 0.6 : 1.0);
            r += s * (n % 2 ? 1.0 : 0.6);
        }
        // Swings between 0.6 and 1.0 once every two seconds.
        const double env = 0.8 + 0.2 * std::sin(2 * M_PI * 0.5 * t);
        seed = seed * 1664525u + 1013904223u;
        const double hiss = (double(seed >> 8) / double(1u << 24) - 0.5) * 400;
        // No clamp is needed: the chord stays within 3.2 * 5000 = 16000 and the hiss adds at most
        // 200. The hiss has opposite signs in the two channels.
        pcm[2 * i] = int16_t(std::lrint(l * env * 5000 + hiss));
        pcm[2 * i + 1] = int16_t(std::lrint(r * env * 5000 - hiss));
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const uint32_t data = uint32_t(pcm.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    put_u32(f, 36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put_u32(f, 16);
    put_u16(f, 1);
    put_u16(f, 2);
    put_u32(f, rate);
    put_u32(f, rate * 4);
    put_u16(f, 4);
    put_u16(f, 16);
    std::fwrite("data", 1, 4, f);
    put_u32(f, data);
    for (int16_t s : pcm) put_u16(f, uint16_t(s));  // little-endian on disk
    // fclose flushes samples still buffered, so its failure must reach the exit code.
    return std::fclose(f) == 0 ? 0 : 1;
}
