// Hartley and windowed FFT kernels of the psychoacoustic model. Every
// variant has the type of its family in cpu/kernel_table.h; each family's
// list for kernel selection follows its declarations, best first.
#pragma once

#include <cstdint>

#include "cpu/kernel_entry.h"
#include "cpu/kernel_table.h"
#include "model/psy_types.h"

namespace vantrel {

// fht_cos[k] = cos(pi / 2^(k+1)), fht_sin[k] = sin(pi / 2^(k+1)).
extern const float fht_cos[16];
extern const float fht_sin[16];
// Entry k-1 = 2 + trailing zero bits of k (k = 1..255); entry 255 = 10.
extern const uint8_t bitrev_steps[256];
// Entry k = bitrev10(4 (k + 1)) (k = 0..62); entry 63 = 0.
extern const uint32_t bitrev_bases[64];

constexpr float kEnergyFloor = 0.0005f;
constexpr float kFloorPair = 0.02236068f;  // sqrt of the floor
constexpr float kFloorPair3DN = 0.022360669f;

void fht_FPU(float* x, int n);
void fht_SSE(float* x, int n);
void fht_3DN(float* x, int n);
void fht_AVX2(float* x, int n);
inline constexpr KernelEntry<fht_fn> fht_variants[] = {
    {"fht_3DN", fht_3DN, CPU_3DNOW},
    {"fht_AVX2", fht_AVX2, CPU_SSE | CPU_AVX2},
    {"fht_SSE", fht_SSE, CPU_SSE},
    {"fht_FPU", fht_FPU},
};

void fft1k_FPU(float* work, float* energy, SpecPair* pairs, const float* window,
               const int32_t* samples);
void fft1k_SSE(float* work, float* energy, SpecPair* pairs, const float* window,
               const int32_t* samples);
void fft1k_3DN(float* work, float* energy, SpecPair* pairs, const float* window,
               const int32_t* samples);
void fft1k_AVX2(float* work, float* energy, SpecPair* pairs, const float* window,
                const int32_t* samples);
inline constexpr KernelEntry<fft_fn> fft1k_variants[] = {
    {"fft1k_3DN", fft1k_3DN, CPU_3DNOW},
    {"fft1k_AVX2", fft1k_AVX2, CPU_SSE | CPU_AVX2},
    {"fft1k_SSE", fft1k_SSE, CPU_SSE},
    {"fft1k_FPU", fft1k_FPU},
};

void fft256_FPU(float* work, float* energy, SpecPair* pairs, const float* window,
                const int32_t* samples);
void fft256_SSE(float* work, float* energy, SpecPair* pairs, const float* window,
                const int32_t* samples);
void fft256_3DN(float* work, float* energy, SpecPair* pairs, const float* window,
                const int32_t* samples);
void fft256_AVX2(float* work, float* energy, SpecPair* pairs, const float* window,
                 const int32_t* samples);
inline constexpr KernelEntry<fft_fn> fft256_variants[] = {
    {"fft256_3DN", fft256_3DN, CPU_3DNOW},
    {"fft256_AVX2", fft256_AVX2, CPU_SSE | CPU_AVX2},
    {"fft256_SSE", fft256_SSE, CPU_SSE},
    {"fft256_FPU", fft256_FPU},
};

void fft_side_C(const float* work, int first, float* out);
void fft_side_SSE(const float* work, int first, float* out);
void fft_side_3DN(const float* work, int first, float* out);
inline constexpr KernelEntry<fft_side_fn> fft_side_variants[] = {
    {"fft_side_3DN", fft_side_3DN, CPU_3DNOW},
    {"fft_side_SSE", fft_side_SSE, CPU_SSE},
    {"fft_side_C", fft_side_C},
};

}  // namespace vantrel
