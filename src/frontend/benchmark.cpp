/*
 * Feeds an encoder a set amount of pseudo-random noise. The first benchmark_fill call builds a
 * table of blocks and turns the seconds into a number of requests; each request then copies from a
 * randomly chosen block until that number is used up and 1 is returned. All state sits in
 * BenchmarkSource, and benchmark_source uses the one static instance.
 */
#include "frontend/benchmark.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

uint32_t benchmark_random(BenchmarkSource& src) {
    src.random_state = src.random_state * 0x32842851u + 0xBD2EF1u;
    return src.random_state & 0x7FFFFFFFu;
}

int benchmark_fill(BenchmarkSource& src, void* buffer, int bytes) {
    if (src.blocks_unbuilt) {
        src.blocks_unbuilt = 0;
        for (int k = 0; k < kBenchmarkBlocks; ++k) {
            // Later blocks are louder: block 0 spans -8192 to 8191 and block 15 spans -19712 to
            // 19711, which still fits 16 bits.
            const int32_t range = 16384 + 1536 * k;
            for (auto& sample : src.blocks[k])
                sample = static_cast<int16_t>(static_cast<int32_t>(benchmark_random(src) % range) -
                                              range / 2);
        }
        // 44100 / 1152 = 38.28125 stereo frames a second, so 600 seconds give 22968 requests after
        // truncation.
        src.blocks_left = static_cast<int32_t>(src.seconds * 38.28125);
    }
    if (buffer == nullptr || bytes <= 0) return 0;  // the close call
    if (src.blocks_left-- <= 0) return 1;
    // A request longer than a block continues into the following blocks and
    // wraps at the end of the table instead of running past it.
    const auto* table = reinterpret_cast<const uint8_t*>(src.blocks.data());
    constexpr size_t table_bytes = sizeof src.blocks;
    size_t offset =
        (benchmark_random(src) % kBenchmarkBlocks) * static_cast<size_t>(kBenchmarkBlockBytes);
    auto* out = static_cast<uint8_t*>(buffer);
    size_t remaining = static_cast<size_t>(bytes);
    while (remaining > 0) {
        size_t n = std::min(remaining, table_bytes - offset);
        std::memcpy(out, table + offset, n);
        out += n;
        remaining -= n;
        // Another pass happens only when the copy reached the table's end, so it starts at block
        // 0.
        offset = 0;
    }
    return 0;
}

BenchmarkSource& benchmark_state() {
    static BenchmarkSource src;
    return src;
}

int benchmark_source(void* buffer, int bytes) {
    return benchmark_fill(benchmark_state(), buffer, bytes);
}

int discard_sink(const void*, int) {
    return 0;
}

}  // namespace vantrel
