// The processor feature word.
#pragma once

#include <cstdint>

namespace vantrel {

using CpuFeatures = uint32_t;

constexpr CpuFeatures CPU_FPU = 0x00000001;
constexpr CpuFeatures CPU_MMX = 0x00000002;
constexpr CpuFeatures CPU_3DNOW = 0x00000004;
constexpr CpuFeatures CPU_SSE = 0x00000008;
constexpr CpuFeatures CPU_CMOV = 0x00000010;
constexpr CpuFeatures CPU_E3DNOW = 0x00000020;
constexpr CpuFeatures CPU_EMMX = 0x00000040;
// AVX2, with the system saving the 256-bit registers. Only wider forms of
// SSE kernels need it, so their entries ask for CPU_SSE as well: switching
// SSE off switches them off too.
constexpr CpuFeatures CPU_AVX2 = 0x00000080;
constexpr CpuFeatures CPU_INTEL = 0x00000100;
constexpr CpuFeatures CPU_AMD = 0x00000200;
constexpr CpuFeatures CPU_CYRIX = 0x00000400;
constexpr CpuFeatures CPU_CENTAUR = 0x00000800;
constexpr CpuFeatures CPU_OTHER_VENDOR = 0x00008000;
constexpr CpuFeatures CPU_SPC1 = 0x00010000;
constexpr CpuFeatures CPU_SPC2 = 0x00020000;
constexpr CpuFeatures CPU_FAMILY4 = 0x00100000;
constexpr CpuFeatures CPU_FAMILY5 = 0x00200000;
constexpr CpuFeatures CPU_FAMILY6 = 0x00400000;

}  // namespace vantrel
