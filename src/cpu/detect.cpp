#include "cpu/detect.h"

#include <cstdio>

#include "base/message_slots.h"
#include "base/report.h"
#include "cpu/detect_core.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define VANTREL_DETECT_X86 1
#endif

namespace vantrel {

namespace {

#if VANTREL_DETECT_X86
#if defined(__x86_64__)
using FlagsWord = uint64_t;
#else
using FlagsWord = uint32_t;
#endif

// Flips `bit` of EFLAGS and reports whether the change stuck; the original
// flags are restored at once (AC must not stay set).
bool eflags_bit_toggles(FlagsWord bit) {
    FlagsWord before, after;
#if defined(__x86_64__)
    __asm__ volatile(
        "pushfq\n\t"
        "popq %0\n\t"
        "movq %0, %1\n\t"
        "xorq %2, %1\n\t"
        "pushq %1\n\t"
        "popfq\n\t"
        "pushfq\n\t"
        "popq %1\n\t"
        "pushq %0\n\t"
        "popfq\n\t"
        : "=&r"(before), "=&r"(after)
        : "r"(bit)
        : "cc");
#else
    __asm__ volatile(
        "pushfl\n\t"
        "popl %0\n\t"
        "movl %0, %1\n\t"
        "xorl %2, %1\n\t"
        "pushl %1\n\t"
        "popfl\n\t"
        "pushfl\n\t"
        "popl %1\n\t"
        "pushl %0\n\t"
        "popfl\n\t"
        : "=&r"(before), "=&r"(after)
        : "r"(bit)
        : "cc");
#endif
    return ((before ^ after) & bit) != 0;
}

class NativeProbe final : public CpuProbe {
  public:
    bool fpu_present() override {
        uint16_t status = 0x5A5A;
        uint16_t control = 0;
        __asm__ volatile("fninit\n\tfnstsw %0" : "+m"(status));
        if ((status & 0xFF) != 0) return false;
        __asm__ volatile("fnstcw %0" : "=m"(control));
        return (control & 0x103F) == 0x003F;
    }
    bool can_toggle_ac() override { return eflags_bit_toggles(0x40000); }
    bool can_toggle_id() override { return eflags_bit_toggles(0x200000); }
    uint8_t flags_after_div() override {
        uint32_t ah;
        __asm__ volatile(
            "xorl %%eax, %%eax\n\t"
            "sahf\n\t"
            "movl $5, %%eax\n\t"
            "movb $2, %%cl\n\t"
            "divb %%cl\n\t"
            "lahf\n\t"
            "shrl $8, %%eax\n\t"
            : "=a"(ah)
            :
            : "ecx", "cc");
        return static_cast<uint8_t>(ah);
    }
    CpuidRegs cpuid(uint32_t leaf) override {
        CpuidRegs r;
        // Sub-leaf 0: leaf 7 has several; the others ignore ECX.
        __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
        return r;
    }
    uint64_t xcr0() override {
        uint32_t lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        return static_cast<uint64_t>(hi) << 32 | lo;
    }
};
#endif

// Vendor from the last four characters of the vendor string (register ECX).
CpuFeatures vendor_bit(uint32_t ecx) {
    auto tag = [](const char(&s)[5]) {
        return static_cast<uint32_t>(static_cast<unsigned char>(s[0])) |
               static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(s[3])) << 24;
    };
    if (ecx == tag("ntel")) return CPU_INTEL;
    if (ecx == tag("cAMD")) return CPU_AMD;
    if (ecx == tag("tead")) return CPU_CYRIX;
    if (ecx == tag("auls")) return CPU_CENTAUR;
    return CPU_OTHER_VENDOR;
}

// CPU_AVX2 when leaf 7 announces AVX2 and the system saves the SSE and
// AVX register state (XGETBV enabled and XCR0 bits 1 and 2).
CpuFeatures avx2_bit(CpuProbe& probe) {
    constexpr uint32_t kEcxOsxsave = 1u << 27, kEcxAvx = 1u << 28, kEbxAvx2 = 1u << 5;
    constexpr uint64_t kXcr0SseAvx = 0x6;
    const uint32_t ecx = probe.cpuid(1).ecx;
    if ((ecx & kEcxOsxsave) == 0 || (ecx & kEcxAvx) == 0) return 0;
    if ((probe.cpuid(7).ebx & kEbxAvx2) == 0) return 0;
    return (probe.xcr0() & kXcr0SseAvx) == kXcr0SseAvx ? CPU_AVX2 : 0;
}

}  // namespace

#if VANTREL_DETECT_X86
CpuProbe& native_cpu_probe() {
    static NativeProbe probe;
    return probe;
}
#endif

CpuFeatures cpu_detect_with(CpuProbe& probe) {
    CpuFeatures f = 0;
    if (!probe.fpu_present()) return 0;
    f |= CPU_FPU;
    if (!probe.can_toggle_ac()) return f;  // a 386
    if (!probe.can_toggle_id()) {
        // No CPUID: a Cyrix leaves the flags alone across DIV.
        f |= probe.flags_after_div() == 0x02 ? CPU_CYRIX : CPU_INTEL;
        return f | CPU_FAMILY4;
    }
    const CpuidRegs leaf0 = probe.cpuid(0);
    f |= vendor_bit(leaf0.ecx);
    uint32_t family = (probe.cpuid(1).eax >> 8) & 0xFF;
    if (family == 4) return f | CPU_FAMILY4;
    f |= family == 5 ? CPU_FAMILY5 : CPU_FAMILY6;

    if (probe.cpuid(0x80000000u).eax >= 0x80000001u) {
        uint32_t edx = probe.cpuid(0x80000001u).edx;
        if (edx & (1u << 31)) f |= CPU_3DNOW;
        if (edx & (1u << 15)) f |= CPU_CMOV;
        if (edx & (1u << 30)) f |= CPU_E3DNOW;
        if (edx & (1u << 22)) f |= CPU_EMMX;
    }
    uint32_t edx = probe.cpuid(1).edx;
    if (edx & (1u << 23)) f |= CPU_MMX;
    if (edx & (1u << 15)) f |= CPU_CMOV;
    if (edx & (1u << 25)) f |= CPU_SSE | CPU_EMMX;
    if (leaf0.eax >= 7) f |= avx2_bit(probe);
    return f;
}

bool os_saves_sse_with(CpuProbe& probe, bool long_mode) {
    // SSE and SSE2 are part of x86-64: every system that runs such code
    // saves the XMM registers.
    if (long_mode) return true;
    const CpuidRegs leaf1 = probe.cpuid(1);
    constexpr uint32_t kEcxOsxsave = 1u << 27, kEdxFxsr = 1u << 24;
    constexpr uint64_t kXcr0Sse = 1u << 1;
    if (leaf1.ecx & kEcxOsxsave) return (probe.xcr0() & kXcr0Sse) != 0;
    // Without XSAVE a system enables SSE through FXSAVE/FXRSTOR; whether it
    // did (CR4.OSFXSR) cannot be read outside the kernel.
    return (leaf1.edx & kEdxFxsr) != 0;
}

// Both answers are computed on the first call, thread-safely, and are plain
// copies afterwards.
CpuFeatures cpu_detect() {
#if VANTREL_DETECT_X86
    static const CpuFeatures detected = cpu_detect_with(native_cpu_probe());
    return detected;
#else
    return CPU_FPU;
#endif
}

bool os_supports_sse() {
#if VANTREL_DETECT_X86
#if defined(__x86_64__)
    constexpr bool kLongMode = true;
#else
    constexpr bool kLongMode = false;
#endif
    static const bool supported =
        (cpu_detect() & CPU_SSE) != 0 && os_saves_sse_with(native_cpu_probe(), kLongMode);
    return supported;
#else
    return false;
#endif
}

CpuFeatures sse_os_check_with(CpuFeatures f, const Reporter& r, bool supported) {
    if ((f & CPU_SSE) == 0) return f;
    if (r.debug) r.sayf(VANTREL_MSG_DEBUG, "%s\n", r.text(MSG_SSE_CHECK));
    if (!supported) {
        if (r.debug) r.sayf(VANTREL_MSG_DEBUG, "%s\n", r.text(MSG_SSE_NO));
        return f & ~CPU_SSE;
    }
    if (r.debug) r.sayf(VANTREL_MSG_DEBUG, "%s\n", r.text(MSG_SSE_YES));
    return f;
}

CpuFeatures sse_os_check(CpuFeatures f, const Reporter& r) {
    return sse_os_check_with(f, r, os_supports_sse());
}

int cpu_features_query(CpuFeatures* out) {
    // The report copy ignores -off, -spc1 and -spc2: it is detection alone.
    static const CpuFeatures report = os_supports_sse() ? cpu_detect() : cpu_detect() & ~CPU_SSE;
    if (out != nullptr) *out = report;
    return 0;
}

}  // namespace vantrel
