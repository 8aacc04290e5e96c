// Independent decoder for tests: libmpg123 decodes an MP3 stream to
// interleaved 16-bit PCM and reports everything it complained about.
//
//   auto r = vantrel::test::decode_mp3_file(path);
//   EXPECT_TRUE(r.ok) << r.diagnostics;   // no error code, nothing on stderr
//   EXPECT_EQ(r.rate, 44100);
//   EXPECT_EQ(r.samples_per_channel(), r.frames * 1152u);
//
// Any text the library printed (warnings go to stderr) is captured into
// `diagnostics`; any failing return code is recorded in `error_codes`, with a
// line describing it appended to `diagnostics`. A decode counts as failed when
// either is non-empty. Gapless trimming is off: the PCM holds every sample of
// every decoded frame. libmpg123 confirms the first frame by the header that
// follows it, so a stream of a single frame decodes to nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

struct DecodeResult {
    bool ok = false;           // decoded without any error code or diagnostic text
    int rate = 0;              // Hz, 0 if no frame was decoded
    int channels = 0;          // 1 or 2, 0 if no frame was decoded
    size_t frames = 0;         // audio frames decoded (an info/Xing frame is not counted)
    std::vector<int16_t> pcm;  // interleaved
    std::string diagnostics;   // captured stderr plus one line per error code
    std::vector<int> error_codes;

    size_t samples_per_channel() const { return channels ? pcm.size() / channels : 0; }
    // Samples of channel c (0-based).
    std::vector<int16_t> channel(int c) const;
};

DecodeResult decode_mp3_bytes(const uint8_t* data, size_t size);
DecodeResult decode_mp3_bytes(const std::vector<uint8_t>& bytes);
// With libmpg123's gapless trimming on, as players use it: the encoder delay
// and end padding that the header frame states are cut off.
DecodeResult decode_mp3_gapless(const std::vector<uint8_t>& bytes);
DecodeResult decode_mp3_bytes(const uint8_t* data, size_t size, bool gapless);
// A file that cannot be read gives ok = false with a diagnostic.
DecodeResult decode_mp3_file(const std::string& path);

}  // namespace vantrel::test
