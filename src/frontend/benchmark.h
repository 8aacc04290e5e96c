// Benchmark mode: generated noise in, nothing out.
#pragma once

#include <array>
#include <cstdint>

namespace vantrel {

constexpr int kBenchmarkBlocks = 16;
constexpr int kBenchmarkBlockSamples = 2304;  // 4608 bytes: one 44.1 kHz stereo frame
constexpr int kBenchmarkBlockBytes = kBenchmarkBlockSamples * 2;

struct BenchmarkSource {
    uint32_t random_state = 0;
    int blocks_unbuilt = 1;
    int32_t seconds = 600;
    int32_t blocks_left = 0;
    std::array<std::array<int16_t, kBenchmarkBlockSamples>, kBenchmarkBlocks> blocks = {};
};

uint32_t benchmark_random(BenchmarkSource& src);
// One PcmSourceFn call on `src`.
int benchmark_fill(BenchmarkSource& src, void* buffer, int bytes);

// The process-wide source behind benchmark_source; `seconds` must be set
// before the first call.
BenchmarkSource& benchmark_state();

int benchmark_source(void* buffer, int bytes);   // PcmSourceFn
int discard_sink(const void* bytes, int count);  // OutputSinkFn

}  // namespace vantrel
