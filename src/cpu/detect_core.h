// Detection logic separated from the processor, so that the answers of any
// processor can be fed to it.
#pragma once

#include <cstdint>

#include "model/features.h"

namespace vantrel {

struct CpuidRegs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// What detection asks the processor.
class CpuProbe {
  public:
    virtual ~CpuProbe() = default;
    virtual bool fpu_present() = 0;
    virtual bool can_toggle_ac() = 0;  // EFLAGS bit 18 (absent on a 386)
    virtual bool can_toggle_id() = 0;  // EFLAGS bit 21 (CPUID available)
    // Flags byte read back after clearing it and dividing 5 by 2 (8-bit DIV);
    // 0x02 means the division left the flags alone.
    virtual uint8_t flags_after_div() = 0;
    virtual CpuidRegs cpuid(uint32_t leaf) = 0;
    // XCR0, the register states the system saves; asked only when CPUID
    // reports that the system has enabled XGETBV.
    virtual uint64_t xcr0() = 0;
};

// The probe of the processor this program runs on (x86 only).
CpuProbe& native_cpu_probe();

CpuFeatures cpu_detect_with(CpuProbe& probe);

// Whether the system saves the SSE registers, for a processor that has SSE.
// long_mode: the program runs as x86-64 code.
bool os_saves_sse_with(CpuProbe& probe, bool long_mode);

}  // namespace vantrel
