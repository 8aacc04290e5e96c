// Whole streams with and without the AVX2 kernels: a processor without AVX2
// (or an encoder told not to use it) must write exactly the bytes an AVX2
// processor writes, in every mode that runs a widened kernel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli.h"
#include "support/decoder.h"
#include "support/encode.h"
#include "support/signals.h"
#include "vantrel/encoder.h"

namespace vantrel::test {
namespace {

// The processor announces AVX2 (the encoder also asks whether the system
// saves its registers; where it does not, both runs take the SSE kernels).
bool has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

struct Stream {
    const char* name;
    int rate, channels;
    std::vector<std::pair<int, int>> keys;  // encoder_set(key, value) in order
};

const Stream kStreams[] = {
    {"cbr128", 44100, 2, {{CFG_BITRATE, 128}}},
    {"cbr64_resampled", 44100, 2, {{CFG_BITRATE, 64}}},
    {"cbr320_stereo", 48000, 2, {{CFG_BITRATE, 320}, {CFG_MODE, 1}}},
    {"vbr0", 44100, 2, {{CFG_VBR, 0}}},
    {"vbr4", 44100, 2, {{CFG_VBR, 4}}},
    {"mono64", 48000, 1, {{CFG_BITRATE, 64}}},
    {"mpeg2_stereo", 22050, 2, {{CFG_BITRATE, 64}}},
    {"forced_ms32", 32000, 2, {{CFG_BITRATE, 96}, {CFG_MODE, 3}}},
    {"hq_cbr128", 44100, 2, {{CFG_QUALITY_MODE, 1}, {CFG_BITRATE, 128}}},
    {"hq_cbr64_24k", 44100, 2, {{CFG_QUALITY_MODE, 1}, {CFG_BITRATE, 64}}},
    {"hq_cbr96", 48000, 2, {{CFG_QUALITY_MODE, 1}, {CFG_BITRATE, 96}}},
    {"hq_vbr2", 44100, 2, {{CFG_QUALITY_MODE, 1}, {CFG_VBR, 2}}},
    {"hq_abr160", 44100, 2, {{CFG_QUALITY_MODE, 1}, {CFG_ABR, 160}}},
};

void PrintTo(const Stream& s, std::ostream* os) {
    *os << s.name;
}

class WithoutAvx2 : public ::testing::TestWithParam<Stream> {};

TEST_P(WithoutAvx2, GivesTheSameBytes) {
    if (!has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
    const Stream& st = GetParam();
    // Tones, noise and attacks: long and short blocks, every band busy.
    const auto pcm = chord_noise_clicks(st.rate, st.channels, 2.0, 3000.0, 7, 0.4, 3);
    auto encode = [&](bool avx2) {
        return encode_pcm(pcm, st.rate, st.channels, [&] {
            encoder_set(CFG_USE_3DNOW, 0, nullptr);
            if (!avx2) encoder_set(CFG_USE_AVX2, 0, nullptr);
            for (const auto& [key, value] : st.keys) encoder_set(key, value, nullptr);
        });
    };
    const EncodeResult wide = encode(true), narrow = encode(false);
    ASSERT_EQ(wide.start_status, ST_OK);
    ASSERT_EQ(narrow.start_status, ST_OK);
    const DecodeResult d = decode_mp3_bytes(wide.bytes);
    ASSERT_TRUE(d.ok) << d.diagnostics;
    ASSERT_GT(d.frames, 20u);
    EXPECT_TRUE(wide.bytes == narrow.bytes)
        << st.name << ": " << wide.bytes.size() << " bytes with AVX2, " << narrow.bytes.size()
        << " without";
}

INSTANTIATE_TEST_SUITE_P(Streams, WithoutAvx2, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// The program's "-off avx2": the AVX2 kernels leave the kernel choices, and
// turning the key back on gives them back only where the processor has them.
TEST(WithoutAvx2, ProgramSwitchAndKey) {
    const std::string dir = temp_dir("without_avx2");
    write_wav(dir + "/in.wav", chord(44100, 2, 0.5), 44100, 2);
    const CliResult off =
        run_vantrel({dir + "/in.wav", dir + "/a.mp3", "-silent", "-debug", "-off", "avx2"});
    ASSERT_EQ(off.exit_status, 0) << off.err;
    EXPECT_EQ(off.err.find("AVX2"), std::string::npos) << off.err;
    const CliResult on = run_vantrel({dir + "/in.wav", dir + "/b.mp3", "-silent", "-debug"});
    ASSERT_EQ(on.exit_status, 0) << on.err;
    EXPECT_EQ(on.err.find("AVX2") != std::string::npos, has_avx2()) << on.err;
    EXPECT_EQ(read_file(dir + "/a.mp3"), read_file(dir + "/b.mp3"));
    const CliResult bad = run_vantrel({dir + "/in.wav", dir + "/c.mp3", "-off", "avx512"});
    EXPECT_NE(bad.exit_status, 0);
}

}  // namespace
}  // namespace vantrel::test
