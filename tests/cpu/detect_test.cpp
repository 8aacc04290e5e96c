// Processor detection: other processors' answers through a fake probe, this
// machine against /proc/cpuinfo, and the operating-system SSE check.
#include "cpu/detect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/message_slots.h"
#include "base/messages.h"
#include "cpu/detect_core.h"
#include "support/message_log.h"

namespace vantrel {
namespace {

// Packs bytes 8 to 11 of a vendor string into a register value by copying them, so on
// little-endian x86 the "ntel" of "GenuineIntel" becomes 0x6C65746E. The argument must hold at
// least 12 characters, since the copy checks no length.
uint32_t vendor_ecx(const char* vendor12) {
    uint32_t v = 0;
    std::memcpy(&v, vendor12 + 8, 4);  // the string is EBX, EDX, ECX
    return v;
}

// A processor described by its answers; remembers which leaves were asked.
struct FakeProbe : CpuProbe {
    bool fpu = true, ac = true, id = true;
    uint8_t div_flags = 0x02;
    uint64_t xcr0_value = 0;
    bool xcr0_asked = false;
    std::map<uint32_t, CpuidRegs> leaves;
    std::set<uint32_t> asked;

    bool fpu_present() override { return fpu; }
    bool can_toggle_ac() override { return ac; }
    bool can_toggle_id() override { return id; }
    uint8_t flags_after_div() override { return div_flags; }
    // Records the leaf before looking it up, so a question about a leaf with no entry still shows
    // in asked. Such a leaf answers with all registers zero.
    CpuidRegs cpuid(uint32_t leaf) override {
        asked.insert(leaf);
        auto it = leaves.find(leaf);
        return it == leaves.end() ? CpuidRegs{} : it->second;
    }
    uint64_t xcr0() override {
        xcr0_asked = true;
        return xcr0_value;
    }

    // Leaf 0 gives 1 as the highest basic leaf and fills only the ECX part of the vendor name; EBX
    // and EDX stay zero, so the vendor has to be recognised from ECX alone. Leaf 0x80000001 is
    // filled whatever max_ext says, so a detector that skips the limit check would pick up ext_edx
    // and fail.
    static FakeProbe with_cpuid(const char* vendor, uint32_t leaf1_eax, uint32_t leaf1_edx,
                                uint32_t max_ext, uint32_t ext_edx) {
        FakeProbe p;
        p.leaves[0] = CpuidRegs{1, 0, vendor_ecx(vendor), 0};
        p.leaves[1] = CpuidRegs{leaf1_eax, 0, 0, leaf1_edx};
        p.leaves[0x80000000u] = CpuidRegs{max_ext, 0, 0, 0};
        p.leaves[0x80000001u] = CpuidRegs{0, 0, 0, ext_edx};
        return p;
    }
};

// Bits of leaf 1 EDX. The next group belongs to EDX of leaf 0x80000001, a separate word, even
// though CMOV is bit 15 in both.
constexpr uint32_t kEdxMmx = 1u << 23, kEdxCmov = 1u << 15, kEdxSse = 1u << 25;
constexpr uint32_t kExt3dn = 1u << 31, kExtE3dn = 1u << 30, kExtEmmx = 1u << 22,
                   kExtCmov = 1u << 15;

// Each probe fails one question further along: FPU, then the AC flag, then the ID flag. A failed
// question ends the search, so without an FPU the word is 0 although AC and ID would pass, and
// without AC it holds CPU_FPU and no family bit. When only ID fails, the flags left after a
// division choose between Cyrix (0x02) and Intel (0x13).
TEST(CpuDetect, ProcessorsWithoutCpuid) {
    FakeProbe no_fpu;
    no_fpu.fpu = false;
    EXPECT_EQ(cpu_detect_with(no_fpu), 0u);

    FakeProbe i386;
    i386.ac = false;
    EXPECT_EQ(cpu_detect_with(i386), CPU_FPU);

    FakeProbe cyrix;
    cyrix.id = false;
    cyrix.div_flags = 0x02;
    EXPECT_EQ(cpu_detect_with(cyrix), CPU_FPU | CPU_CYRIX | CPU_FAMILY4);

    FakeProbe i486;
    i486.id = false;
    i486.div_flags = 0x13;
    EXPECT_EQ(cpu_detect_with(i486), CPU_FPU | CPU_INTEL | CPU_FAMILY4);
    // A processor that cannot toggle the ID flag must never be sent CPUID, so not even leaf 0 may
    // be asked.
    EXPECT_TRUE(i486.asked.empty());
}

// The family comes from leaf 1 EAX above bit 7: 0x543 gives 5, and 0xF29 gives 15, which is
// reported as CPU_FAMILY6. The bits above the family field are not masked off, so 0x1543 gives
// 0x15 and also counts as CPU_FAMILY6. The Pentium III row announces no extended leaves, so its
// CPU_EMMX follows from the SSE bit of leaf 1.
TEST(CpuDetect, ProcessorsWithCpuid) {
    struct Case {
        const char* name;
        FakeProbe probe;
        CpuFeatures expected;
    };
    // Not const, because detection writes to each probe's asked set. The checks after the loop
    // pick rows by index (0, 3 and 7), so a new row belongs at the end, or those indexes must move
    // with it.
    Case cases[] = {
        // family 4 ignores whatever leaf 1 announces
        {"486 with CPUID",
         FakeProbe::with_cpuid("GenuineIntel", 0x480, kEdxMmx | kEdxSse | kEdxCmov, 0x80000001u,
                               ~0u),
         CPU_FPU | CPU_INTEL | CPU_FAMILY4},
        {"Pentium MMX", FakeProbe::with_cpuid("GenuineIntel", 0x543, kEdxMmx, 0, 0),
         CPU_FPU | CPU_INTEL | CPU_FAMILY5 | CPU_MMX},
        {"K6-2",
         FakeProbe::with_cpuid("AuthenticAMD", 0x58C, kEdxMmx, 0x80000005u, kExt3dn | kEdxMmx),
         CPU_FPU | CPU_AMD | CPU_FAMILY5 | CPU_MMX | CPU_3DNOW},
        {"Athlon",
         FakeProbe::with_cpuid("AuthenticAMD", 0x621, kEdxMmx | kEdxCmov, 0x80000004u,
                               kExt3dn | kExtE3dn | kExtEmmx | kExtCmov),
         CPU_FPU | CPU_AMD | CPU_FAMILY6 | CPU_MMX | CPU_CMOV | CPU_3DNOW | CPU_E3DNOW | CPU_EMMX},
        {"Pentium III",
         FakeProbe::with_cpuid("GenuineIntel", 0x672, kEdxMmx | kEdxCmov | kEdxSse, 0, 0),
         CPU_FPU | CPU_INTEL | CPU_FAMILY6 | CPU_MMX | CPU_CMOV | CPU_SSE | CPU_EMMX},
        {"family 15",
         FakeProbe::with_cpuid("GenuineIntel", 0xF29, kEdxMmx | kEdxCmov | kEdxSse, 0x80000004u, 0),
         CPU_FPU | CPU_INTEL | CPU_FAMILY6 | CPU_MMX | CPU_CMOV | CPU_SSE | CPU_EMMX},
        {"type bits above family 5", FakeProbe::with_cpuid("GenuineIntel", 0x1543, 0, 0, 0),
         CPU_FPU | CPU_INTEL | CPU_FAMILY6},
        // extended leaf 0x80000001 only when announced
        {"highest extended leaf 0x80000000",
         FakeProbe::with_cpuid("AuthenticAMD", 0x58C, kEdxMmx, 0x80000000u,
                               kExt3dn | kExtE3dn | kExtEmmx | kExtCmov),
         CPU_FPU | CPU_AMD | CPU_FAMILY5 | CPU_MMX},
        {"Cyrix with CPUID", FakeProbe::with_cpuid("CyrixInstead", 0x520, 0, 0, 0),
         CPU_FPU | CPU_CYRIX | CPU_FAMILY5},
        {"IDT", FakeProbe::with_cpuid("CentaurHauls", 0x540, kEdxMmx, 0, 0),
         CPU_FPU | CPU_CENTAUR | CPU_FAMILY5 | CPU_MMX},
        {"other vendor", FakeProbe::with_cpuid("GenuineTMx86", 0x543, 0, 0, 0),
         CPU_FPU | CPU_OTHER_VENDOR | CPU_FAMILY5},
    };
    for (Case& c : cases) {
        EXPECT_EQ(cpu_detect_with(c.probe), c.expected) << c.name;
    }
    EXPECT_FALSE(cases[0].probe.asked.count(0x80000000u)) << "family 4 stops after leaf 1";
    EXPECT_FALSE(cases[7].probe.asked.count(0x80000001u)) << "leaf 0x80000001 was not announced";
    // The counterpart of the check above: the Athlon announces 0x80000004, so leaf 0x80000001 has
    // to be read.
    EXPECT_TRUE(cases[3].probe.asked.count(0x80000001u));
}

// AVX2 takes the leaf-7 bit, the AVX and XGETBV bits of leaf 1 and a system
// that saves both the SSE and the AVX state; leaf 7 is asked only when
// leaf 0 announces it.
TEST(CpuDetect, Avx2NeedsTheProcessorAndTheSystem) {
    constexpr uint32_t kEcxOsxsave = 1u << 27, kEcxAvx = 1u << 28, kEbxAvx2 = 1u << 5;
    struct Case {
        const char* name;
        uint32_t max_leaf, leaf1_ecx, leaf7_ebx;
        uint64_t xcr0;
        bool avx2;
    };
    // XCR0 bit 1 stands for SSE state and bit 2 for AVX state, so 0x6 is enough, while 0x3 lacks
    // bit 2 and 0x5 lacks bit 1. Every other row takes away one condition and leaves the rest in
    // place.
    const Case cases[] = {
        {"all there", 7, kEcxOsxsave | kEcxAvx, kEbxAvx2, 0x7, true},
        {"state saved exactly", 0xD, kEcxOsxsave | kEcxAvx, kEbxAvx2, 0x6, true},
        {"AVX state not saved", 7, kEcxOsxsave | kEcxAvx, kEbxAvx2, 0x3, false},
        {"SSE state not saved", 7, kEcxOsxsave | kEcxAvx, kEbxAvx2, 0x5, false},
        {"no XGETBV", 7, kEcxAvx, kEbxAvx2, 0x7, false},
        {"no AVX", 7, kEcxOsxsave, kEbxAvx2, 0x7, false},
        {"no AVX2", 7, kEcxOsxsave | kEcxAvx, 0, 0x7, false},
        {"leaf 7 not announced", 6, kEcxOsxsave | kEcxAvx, kEbxAvx2, 0x7, false},
    };
    for (const Case& c : cases) {
        FakeProbe p = FakeProbe::with_cpuid("GenuineIntel", 0x6A7, kEdxMmx | kEdxCmov | kEdxSse,
                                            0x80000001u, 0);
        // Replaces the limit of 1 set by with_cpuid, which would rule out leaf 7 in every row.
        p.leaves[0].eax = c.max_leaf;
        p.leaves[1].ecx = c.leaf1_ecx;
        // Filled even when max_leaf is 6, so asking for an unannounced leaf would find the AVX2
        // bit and show up as a wrong result.
        p.leaves[7] = CpuidRegs{0, c.leaf7_ebx, 0, 0};
        p.xcr0_value = c.xcr0;
        const CpuFeatures f = cpu_detect_with(p);
        EXPECT_EQ((f & CPU_AVX2) != 0, c.avx2) << c.name;
        // Losing AVX2 must leave the rest of the word as it was, so the other bits are compared
        // exactly in each row.
        EXPECT_EQ(f & ~CPU_AVX2,
                  CPU_FPU | CPU_INTEL | CPU_FAMILY6 | CPU_MMX | CPU_CMOV | CPU_SSE | CPU_EMMX)
            << c.name;
        // XCR0 has no part in this condition: with 0x3 or 0x5 leaf 7 is still asked, and only the
        // AVX2 bit is withheld.
        EXPECT_EQ(p.asked.count(7) != 0,
                  c.max_leaf >= 7 && (c.leaf1_ecx & kEcxAvx) && (c.leaf1_ecx & kEcxOsxsave))
            << c.name;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Returns the text after the colon of the first line that starts with name, including the leading
// space, or an empty string if the file or the field is absent. The match is by prefix, so a
// longer field name with the same start would match too.
std::string cpuinfo_field(const std::string& name) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name, 0) == 0) {
            auto colon = line.find(':');
            if (colon != std::string::npos) return line.substr(colon + 1);
        }
    }
    return {};
}

TEST(CpuDetect, ThisMachineAgreesWithProcCpuinfo) {
    const std::string flags_line = cpuinfo_field("flags");
    if (flags_line.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
    std::set<std::string> flags;
    std::istringstream words(flags_line);
    // Splitting into whole words keeps "sse" from matching "sse2" or "3dnow" from matching
    // "3dnowext", as a substring search would.
    for (std::string w; words >> w;) flags.insert(w);
    const CpuFeatures f = cpu_detect();
    auto has = [&](const char* flag) { return flags.count(flag) != 0; };

    EXPECT_EQ((f & CPU_FPU) != 0, has("fpu"));
    EXPECT_EQ((f & CPU_MMX) != 0, has("mmx"));
    EXPECT_EQ((f & CPU_SSE) != 0, has("sse"));
    EXPECT_EQ((f & CPU_CMOV) != 0, has("cmov"));
    EXPECT_EQ((f & CPU_3DNOW) != 0, has("3dnow"));
    EXPECT_EQ((f & CPU_E3DNOW) != 0, has("3dnowext"));
    // Either source is enough: SSE brings these instructions with it, and AMD processors can
    // announce them separately as mmxext.
    EXPECT_EQ((f & CPU_EMMX) != 0, has("sse") || has("mmxext"));
    // The system lists avx2 only when it saves the 256-bit registers.
    EXPECT_EQ((f & CPU_AVX2) != 0, has("avx2"));

    const std::string vendor = cpuinfo_field("vendor_id");
    // Comparing under a mask of all the vendor bits also fails if a second vendor bit is set
    // beside the right one.
    const CpuFeatures vendor_bits =
        CPU_INTEL | CPU_AMD | CPU_CYRIX | CPU_CENTAUR | CPU_OTHER_VENDOR;
    if (vendor.find("GenuineIntel") != std::string::npos)
        EXPECT_EQ(f & vendor_bits, CPU_INTEL);
    else if (vendor.find("AuthenticAMD") != std::string::npos)
        EXPECT_EQ(f & vendor_bits, CPU_AMD);
    else if (vendor.find("CentaurHauls") != std::string::npos)
        EXPECT_EQ(f & vendor_bits, CPU_CENTAUR);
    else
        EXPECT_EQ(f & vendor_bits, CPU_OTHER_VENDOR);

    // std::stoi skips the leading space that cpuinfo_field leaves in, but throws if the field is
    // empty.
    const int family = std::stoi(cpuinfo_field("cpu family"));
    const CpuFeatures family_bits = CPU_FAMILY4 | CPU_FAMILY5 | CPU_FAMILY6;
    EXPECT_EQ(f & family_bits, family == 4   ? CPU_FAMILY4
                               : family == 5 ? CPU_FAMILY5
                                             : CPU_FAMILY6)
        << family;
    EXPECT_EQ(f & (CPU_SPC1 | CPU_SPC2), 0u);
    // A feature bit added outside this mask makes the test fail until the mask is widened, as was
    // done with CPU_AVX2.
    EXPECT_EQ(f & ~(0x0073FF7Fu | CPU_AVX2), 0u) << "only known bits";
    EXPECT_TRUE(native_cpu_probe().fpu_present());
}

#endif

// With OSXSAVE set, bit 1 of XCR0 decides: 0x3 passes and 0x1 does not. Without it the FXSR bit
// decides and XCR0 must stay unread, because XGETBV is an invalid instruction there. The "neither"
// row offers 0x3 in XCR0 to prove that it is ignored.
TEST(SseOsCheck, SystemSupportFromCpuidAndXcr0) {
    constexpr uint32_t kEcxOsxsave = 1u << 27, kEdxFxsr = 1u << 24;
    struct Case {
        const char* name;
        bool long_mode;
        uint32_t leaf1_ecx, leaf1_edx;
        uint64_t xcr0;
        bool supported, xcr0_read;
    };
    const Case cases[] = {
        // x86-64 code runs with SSE by definition; nothing is asked.
        {"x86-64", true, 0, 0, 0, true, false},
        {"XSAVE system saving SSE state", false, kEcxOsxsave, kEdxFxsr, 0x3, true, true},
        {"XSAVE system without SSE state", false, kEcxOsxsave, kEdxFxsr, 0x1, false, true},
        {"FXSAVE system", false, 0, kEdxFxsr, 0, true, false},
        {"neither", false, 0, 0, 0x3, false, false},
    };
    for (const Case& c : cases) {
        // A fresh probe for each row, so xcr0_asked and asked start clear.
        FakeProbe p;
        p.leaves[1] = CpuidRegs{0x672, 0, c.leaf1_ecx, c.leaf1_edx | kEdxSse};
        p.xcr0_value = c.xcr0;
        EXPECT_EQ(os_saves_sse_with(p, c.long_mode), c.supported) << c.name;
        EXPECT_EQ(p.xcr0_asked, c.xcr0_read) << c.name;
        if (c.long_mode) {
            EXPECT_TRUE(p.asked.empty()) << c.name;
        }
    }
}

// A failed check removes CPU_SSE alone; CPU_EMMX stays in the word. Verbosity changes only the
// text, never the result.
TEST(SseOsCheck, MessagesOnlyWhenVerbose) {
    const CpuFeatures f = CPU_FPU | CPU_SSE | CPU_EMMX;
    struct Case {
        bool supported;
        bool verbose;
        CpuFeatures result;
        const char* err;
    };
    const Case cases[] = {
        {true, true, f, "check whether OS supports SSE.\n... yes.\n"},
        {true, false, f, ""},
        {false, true, f & ~CPU_SSE,
         "check whether OS supports SSE.\nThis OS doesn't support SSE instructions.\n"},
        {false, false, f & ~CPU_SSE, ""},
    };
    for (const Case& c : cases) {
        test::MessageLog log;
        CpuFeatures got = sse_os_check_with(f, log.reporter(c.verbose), c.supported);
        EXPECT_EQ(log.text(), c.err);
        // All text must arrive at debug level. In the silent rows there are no entries and the
        // loop checks nothing, so the empty text above covers them.
        for (const auto& e : log.entries) EXPECT_EQ(e.first, VANTREL_MSG_DEBUG);
        EXPECT_EQ(got, c.result);
    }
    // Without the SSE bit nothing is checked or said.
    test::MessageLog log;
    // The unsupported answer and the verbose reporter would both leave a trace if the check went
    // ahead without the SSE bit.
    EXPECT_EQ(sse_os_check_with(CPU_FPU | CPU_MMX, log.reporter(true), false), CPU_FPU | CPU_MMX);
    EXPECT_EQ(log.text(), "");
}

TEST(SseOsCheck, LocalizedMessages) {
    test::MessageLog log;
    sse_os_check_with(CPU_SSE, log.reporter(true, LANG_GER), true);
    // The expected text is built from the message table, so rewording a translation does not break
    // the test; what is fixed is the choice of messages, their order and the line ends.
    EXPECT_EQ(log.text(), std::string(message_in(LANG_GER, MSG_SSE_CHECK)) + "\n" +
                              message_in(LANG_GER, MSG_SSE_YES) + "\n");
}

TEST(SseOsCheck, ThisMachineRunsSse) {
    const CpuFeatures f = cpu_detect();
    if ((f & CPU_SSE) == 0) GTEST_SKIP() << "no SSE";
    EXPECT_TRUE(os_supports_sse());
    test::MessageLog log;
    // With the system supporting SSE the word comes back unchanged, and the default reporter lets
    // no debug text through.
    EXPECT_EQ(sse_os_check(f, log.reporter()), f);
    EXPECT_EQ(log.text(), "");
}

#if defined(__x86_64__) || defined(__i386__)
// The 32-bit path of the check, on this processor's real answers: a system
// running this test saves the SSE state whichever way it reports it.
TEST(SseOsCheck, ThisMachineAnswersTheThirtyTwoBitQuestions) {
    CpuProbe& probe = native_cpu_probe();
    if ((cpu_detect() & CPU_SSE) == 0) GTEST_SKIP() << "no SSE";
    EXPECT_TRUE(os_saves_sse_with(probe, false));
    // Bit 27 is OSXSAVE. Reading XCR0 without it would raise an invalid-opcode fault on the real
    // processor, so the guard has to come first.
    if (probe.cpuid(1).ecx & (1u << 27)) {
        // The mask leaves out the higher state bits, such as AVX, which vary from machine to
        // machine.
        EXPECT_EQ(probe.xcr0() & 0x3u, 0x3u) << "x87 and SSE state saved";
    }
}
#endif

TEST(CpuFeaturesQuery, ReportsTheDetectedWordOnly) {
    // Starts from a junk pattern so that a query which writes nothing, or only merges bits in,
    // differs from the expected word. The second call starts from 0 and must still give the same
    // answer.
    CpuFeatures out = 0xDEADBEEF;
    EXPECT_EQ(cpu_features_query(&out), 0);
    EXPECT_EQ(out, sse_os_check(cpu_detect(), Reporter{}));
    CpuFeatures again = 0;
    cpu_features_query(&again);
    EXPECT_EQ(again, out);
}

}  // namespace
}  // namespace vantrel
