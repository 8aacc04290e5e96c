// Kernel selection: the choices and announcements per feature word, and the
// shape of the variant lists they come from.
#include "control/select_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "control/kernel_families.h"
#include "support/message_log.h"

namespace vantrel {
namespace {

// Runs one selection into a fresh table with debug reporting switched on, then cuts the logged
// text into lines. The table is copied to out only when a caller asks for it. std::getline drops
// the newline, so a final line break adds no empty entry to the result.
std::vector<std::string> all_lines(CpuFeatures f, KernelTable* out = nullptr) {
    KernelTable kt;
    test::MessageLog log;
    select_kernels(kt, f, log.reporter(true));
    const std::string err = log.text();
    // EXPECT rather than ASSERT: an announcement at another level fails the calling test, but the
    // lines are still returned for it to compare.
    for (const auto& e : log.entries) EXPECT_EQ(e.first, VANTREL_MSG_DEBUG);
    if (out) *out = kt;
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The heading and the "use:" lines, or only the "with:" lines after them.
std::vector<std::string> announced(CpuFeatures f, KernelTable* out = nullptr) {
    std::vector<std::string> lines = all_lines(f, out);
    // With a start position of 0, rfind can match only at index 0, so this is a prefix test. A
    // "with:" further inside a line does not count.
    std::erase_if(lines, [](const std::string& l) { return l.rfind("with:", 0) == 0; });
    return lines;
}

// The opposite filter to the one in announced: each line of all_lines lands in exactly one of the
// two results, so their sizes add up to the whole.
std::vector<std::string> shown_with(CpuFeatures f) {
    std::vector<std::string> lines = all_lines(f);
    std::erase_if(lines, [](const std::string& l) { return l.rfind("with:", 0) != 0; });
    return lines;
}

// Builds the expected output, heading first, so index 0 is the heading and index i is the i-th
// choice. For example, use({"fht_C"}) gives the heading and then "use:fht_C".
std::vector<std::string> use(std::initializer_list<const char*> names) {
    std::vector<std::string> v = {"selecting functions for special units."};
    for (const char* n : names) v.push_back(std::string("use:") + n);
    return v;
}

TEST(SelectKernels, NoExtensionsGiveThePortableForms) {
    // Vectors compare element by element, so this fixes the order of the announcements as well as
    // the choices. The colon after the ms_convert name is part of the expected text.
    const auto expect = use({"quantize_xrpow_FPU",
                             "count_bit_NONE",
                             "calc_pow4P3dual_FPU",
                             "calc_pow075_NONE",
                             "window_filter_subband_FPU",
                             "sbd_shiftin_C",
                             "mdct_sub_FPU",
                             "fht_FPU",
                             "fft1k_FPU",
                             "fft256_FPU",
                             "fft_side_C",
                             "sprdngf_FPU",
                             "ms_convert_FPU:",
                             "frame_shiftin_NONE",
                             "count_nz_xr_C",
                             "set_l3_enc_sign_C",
                             "calc_phase_C",
                             "new_choose_table_NONE",
                             "calc_runlen_count1_NONE",
                             "calc_pe_C",
                             "calc_xmin_long_C"});
    EXPECT_EQ(announced(0), expect);
    // The FPU bit alone changes nothing: the x87 forms are already the fallback for an empty
    // feature word.
    EXPECT_EQ(announced(CPU_FPU), expect);
}

TEST(SelectKernels, SseMmxCmovWithout3DNow) {
    KernelTable kt;
    const auto got = announced(CPU_FPU | CPU_SSE | CPU_EMMX | CPU_MMX | CPU_CMOV, &kt);
    EXPECT_EQ(got, use({"quantize_xrpow_SSE",
                        "count_bit_MMX",
                        "calc_pow4P3dual_SSE",
                        "calc_pow075_SSE",
                        "window_filter_subband_SSE",
                        "sbd_shiftin_SSE",
                        "mdct_sub_SSE",
                        "fht_SSE",
                        "fft1k_SSE",
                        "fft256_SSE",
                        "fft_side_SSE",
                        "sprdngf_SSE",
                        "ms_convert_SSE:",
                        "frame_shiftin_MMX",
                        "count_nz_xr_MMX",
                        "set_l3_enc_sign_MMX",
                        "calc_phase_SSE",
                        "new_choose_table_MMX",
                        "calc_runlen_count1_CMOV",
                        "calc_pe_C",
                        "calc_xmin_long_C"}));
    // These two slots stay null here: mdct is filled in the 3DNow! test and frame_shiftin_multi in
    // the SPC2 one. A null slot has no line in the list either.
    EXPECT_EQ(kt.frame_shiftin_multi, nullptr);
    EXPECT_EQ(kt.mdct, nullptr);
    // max_value has no line in the announcements, so its choice can be checked only through the
    // table.
    EXPECT_EQ(kt.max_value, &max_value);
}

// AVX2 widens the quantizer, the filterbank, the MDCT, the transforms, the
// spreading and the unpredictability and nothing else; without SSE (switched off, or not saved by
// the system) it counts for nothing, and 3DNow! keeps its place first.
TEST(SelectKernels, Avx2WidensItsKernelsOnlyWhileSseIsOn) {
    // The base word: with and without differ from it by the AVX2 bit alone, so any difference
    // between the two lists comes from that bit.
    const CpuFeatures sse = CPU_FPU | CPU_SSE | CPU_EMMX | CPU_MMX | CPU_CMOV;
    KernelTable kt;
    const auto with = announced(sse | CPU_AVX2, &kt);
    auto without = announced(sse);
    // Each widened family and the form it takes without AVX2.
    const std::map<std::string, std::string> widened = {{"quantize_xrpow", "SSE"},
                                                        {"calc_pow075", "SSE"},
                                                        {"calc_pow4P3dual", "SSE"},
                                                        {"window_filter_subband", "SSE"},
                                                        {"mdct_sub", "SSE"},
                                                        {"fht", "SSE"},
                                                        {"fft1k", "SSE"},
                                                        {"fft256", "SSE"},
                                                        {"sprdngf", "SSE"},
                                                        {"calc_phase", "SSE"},
                                                        {"new_choose_table", "MMX"},
                                                        {"calc_runlen_count1", "CMOV"}};
    // The loop below indexes both lists with the same i, so unequal lengths have to stop the test
    // here.
    ASSERT_EQ(with.size(), without.size());
    ASSERT_GT(with.size(), 2u);
    EXPECT_EQ(with[0], without[0]);  // the heading
    size_t changed = 0;
    for (size_t i = 1; i < with.size(); ++i) {
        // Takes the text between "use:" and the last underscore. In "use:fft1k_SSE" that
        // underscore is at index 9, so 9 - 4 = 5 characters from index 4 give "fft1k". Searching
        // from the end keeps names with inner underscores whole, such as calc_pow075.
        const std::string family = without[i].substr(4, without[i].rfind('_') - 4);
        if (widened.count(family) != 0) {
            EXPECT_EQ(with[i], "use:" + family + "_AVX2");
            EXPECT_EQ(without[i], "use:" + family + "_" + widened.at(family));
            ++changed;
        } else {
            EXPECT_EQ(with[i], without[i]);
        }
    }
    // Catches a map key that matches no announced family. Without this count, such a key would
    // never be looked up successfully and its expectation would be skipped silently.
    EXPECT_EQ(changed, widened.size());
    EXPECT_EQ(kt.sbd_shiftin, &sbd_shiftin_SSE);  // the shift-in stays the SSE one
    EXPECT_EQ(kt.window_filter_subband, &window_filter_subband_AVX2);
    // The noise measurement and the long-block count, chosen without an
    // announcement.
    EXPECT_EQ(kt.band_noise, &band_noise_AVX2);
    EXPECT_EQ(kt.distortion_db_all, &distortion_db_all_AVX2);
    EXPECT_EQ(kt.band_noise_long, &band_noise_long_AVX2);
    EXPECT_EQ(kt.count_long_bits, &count_long_bits_AVX2);
    KernelTable kt_sse;
    announced(sse, &kt_sse);
    EXPECT_EQ(kt_sse.count_long_bits, &count_long_bits_C);
    KernelTable kt_3dn;
    announced(sse | CPU_AVX2 | CPU_3DNOW, &kt_3dn);
    // The long-block count falls back to C once 3DNow! is present, even though AVX2 is on.
    EXPECT_EQ(kt_3dn.count_long_bits, &count_long_bits_C);
    EXPECT_EQ(announced((sse & ~CPU_SSE) | CPU_AVX2), announced(sse & ~CPU_SSE));
    const auto with_3dn = announced(sse | CPU_AVX2 | CPU_3DNOW);
    // This compares only the heading and the "use:" lines. The "with:" lines are left out because
    // band_noise still takes its AVX2 form beside 3DNow!, so they depend on the AVX2 bit.
    EXPECT_EQ(with_3dn, announced(sse | CPU_3DNOW));
    EXPECT_EQ(with_3dn[1], "use:quantize_xrpow_3DN");
}

// The families added to the list since (the noise measurement with its
// weighing, the long-block count) show their choice after it, one "with:"
// line a kernel.
TEST(SelectKernels, LaterFamiliesShowAfterTheList) {
    const CpuFeatures sse = CPU_FPU | CPU_SSE | CPU_EMMX | CPU_MMX | CPU_CMOV;
    struct Row {
        CpuFeatures features;
        std::vector<std::string> with;
    };
    // The third row shows that precedence is settled family by family: with 3DNow! added, the
    // noise kernels keep AVX2 while count_long_bits drops to C.
    const Row rows[] = {
        {sse | CPU_AVX2,
         {"with:band_noise_AVX2", "with:distortion_db_all_AVX2", "with:count_long_bits_AVX2"}},
        {sse, {"with:band_noise_SSE", "with:distortion_db_all_SSE", "with:count_long_bits_C"}},
        {sse | CPU_AVX2 | CPU_3DNOW,
         {"with:band_noise_AVX2", "with:distortion_db_all_AVX2", "with:count_long_bits_C"}},
        {0, {"with:band_noise_C", "with:distortion_db_all_C", "with:count_long_bits_C"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(shown_with(row.features), row.with) << row.features;
        const std::vector<std::string> all = all_lines(row.features);
        const std::vector<std::string> use_lines = announced(row.features);
        // Has to hold before std::equal below, which reads as many elements from all as use_lines
        // has. For the empty word that is 22 lines of heading and choices plus 3 "with:" lines, 25
        // in all.
        ASSERT_EQ(all.size(), use_lines.size() + row.with.size());
        // The "use:" lines come first, unchanged.
        EXPECT_TRUE(std::equal(use_lines.begin(), use_lines.end(), all.begin()));
    }
}

// SSE is set too, so the 3DN names below show which one wins. The win is per family: count_bit,
// frame_shiftin and new_choose_table still come out as MMX, and calc_runlen_count1 as CMOV.
TEST(SelectKernels, ThreeDNowWinsOverSseAndAddsTheInnerTransform) {
    KernelTable kt;
    const auto got =
        announced(CPU_FPU | CPU_3DNOW | CPU_E3DNOW | CPU_SSE | CPU_MMX | CPU_CMOV | CPU_SPC2, &kt);
    // The heading and 22 choices: the inner transform has its own line.
    EXPECT_EQ(got, use({"quantize_xrpow_3DN",
                        "count_bit_MMX",
                        "calc_pow4P3dual_3DN",
                        "calc_pow075_3DN",
                        "window_filter_subband_3DN",
                        "sbd_shiftin_3DN",
                        "mdct_sub_3DN",
                        "mdct_3DN",
                        "fht_3DN",
                        "fft1k_3DN",
                        "fft256_3DN",
                        "fft_side_3DN",
                        "sprdngf_3DN",
                        "ms_convert_3DN:",
                        "frame_shiftin_MMX",
                        "count_nz_xr_3DN",
                        "set_l3_enc_sign_3DN",
                        "calc_phase_3DN",
                        "new_choose_table_MMX",
                        "calc_runlen_count1_CMOV",
                        "calc_pe_3DN",
                        "calc_xmin_long_3DN"}));
    EXPECT_EQ(kt.mdct, &mdct_3DN);
    EXPECT_EQ(kt.frame_shiftin_multi, nullptr);  // -spc2 has no effect with 3DNow!
}

TEST(SelectKernels, Spc2WithSseFusesTheShiftIn) {
    KernelTable kt;
    const auto got = announced(CPU_FPU | CPU_SSE | CPU_SPC2, &kt);
    // Guards the fixed indexes below. After the heading come four choices, then the filterbank at
    // 5. Index 6, where the other lists have sbd_shiftin, now names the fused kernel.
    ASSERT_GE(got.size(), 7u);
    EXPECT_EQ(got[5], "use:window_filter_subband_SSE");
    EXPECT_EQ(got[6], "use:frame_shiftin_multi_SSE");
    EXPECT_EQ(kt.frame_shiftin_multi, &frame_shiftin_multi_SSE);
    // The shift-in slot gets a stand-alone function rather than null, so it remains filled even
    // when the work is fused.
    EXPECT_EQ(kt.sbd_shiftin, &sbd_shiftin_FUSED);
    // With AVX2 the wide filterbank takes the same fused shift-in.
    const auto wide = announced(CPU_FPU | CPU_SSE | CPU_SPC2 | CPU_AVX2, &kt);
    ASSERT_GE(wide.size(), 7u);
    EXPECT_EQ(wide[5], "use:window_filter_subband_AVX2");
    EXPECT_EQ(wide[6], "use:frame_shiftin_multi_SSE");
    EXPECT_EQ(kt.frame_shiftin_multi, &frame_shiftin_multi_SSE);
    EXPECT_EQ(kt.sbd_shiftin, &sbd_shiftin_FUSED);
    // Without SSE the option does nothing.
    announced(CPU_FPU | CPU_SPC2, &kt);
    // The same table held the fused kernel a moment ago. all_lines assigns the whole table from a
    // fresh one, so the null comes from this selection.
    EXPECT_EQ(kt.frame_shiftin_multi, nullptr);
}

TEST(SelectKernels, AmdFamilySixWithSpc1KeepsThePlainHuffmanCounters) {
    KernelTable kt;
    // Only the table matters here, so the returned lines are dropped. MMX is set on purpose: the
    // plain counters must win although the MMX condition is met. The second call removes just the
    // SPC1 bit, which pins the change on it.
    announced(CPU_FPU | CPU_AMD | CPU_FAMILY6 | CPU_SPC1 | CPU_MMX, &kt);
    EXPECT_EQ(kt.count_bit, &count_bit_NONE);
    EXPECT_EQ(kt.new_choose_table, &new_choose_table_NONE);
    EXPECT_EQ(kt.sprdngf, &sprdngf_C);
    // Without the special bit the MMX forms are used.
    announced(CPU_FPU | CPU_AMD | CPU_FAMILY6 | CPU_MMX, &kt);
    EXPECT_EQ(kt.count_bit, &count_bit_MMX);
    EXPECT_EQ(kt.sprdngf, &sprdngf_FPU);
}

TEST(SelectKernels, QuietWithoutDebugAndEverySlotFilled) {
    for (CpuFeatures f : {CpuFeatures(0), CPU_SSE | CPU_MMX, CPU_3DNOW | CPU_MMX | CPU_CMOV}) {
        KernelTable kt;
        test::MessageLog log;
        select_kernels(kt, f, log.reporter(false));
        EXPECT_EQ(log.text(), "");
        // mdct and frame_shiftin_multi are missing from this check because they are optional and
        // may be null.
        EXPECT_TRUE(kt.quantize_xrpow && kt.count_bit && kt.calc_pow4P3dual && kt.max_value &&
                    kt.calc_pow075 && kt.window_filter_subband && kt.sbd_shiftin && kt.mdct_sub &&
                    kt.fht && kt.fft1k && kt.fft256 && kt.fft_side && kt.sprdngf && kt.ms_convert &&
                    kt.frame_shiftin && kt.count_nz_xr && kt.set_l3_enc_sign && kt.calc_phase &&
                    kt.new_choose_table && kt.calc_runlen_count1 && kt.calc_pe &&
                    kt.calc_xmin_long && kt.band_noise && kt.distortion_db_all &&
                    kt.band_noise_long && kt.count_long_bits);
    }
}

// Bits any entry of the family tests.
template <class Fn>
CpuFeatures bits_tested(const KernelFamily<Fn>& family) {
    // Includes the excluding bits as well as the required ones, since an entry may be reachable
    // only when an unless bit is clear. Keeping to tested bits also limits the enumeration: k bits
    // make 2^k words.
    CpuFeatures bits = 0;
    for (const auto& e : family.variants) bits |= e.needs | e.unless;
    return bits;
}

// Every word made of the given bits.
std::vector<CpuFeatures> words_of(CpuFeatures bits) {
    std::vector<CpuFeatures> words = {0};
    // Ends when the shift pushes the single set bit out of the word and leaves zero.
    for (CpuFeatures bit = 1; bit != 0; bit <<= 1) {
        if ((bits & bit) == 0) continue;
        // The size is taken before appending, so each pass doubles the list exactly once. For bits
        // 5 the list grows from {0} to {0, 1} and then {0, 1, 4, 5}; for no bits it stays {0}.
        const size_t n = words.size();
        for (size_t i = 0; i < n; ++i) words.push_back(words[i] | bit);
    }
    return words;
}

TEST(KernelLists, EveryEntryIsChosenForSomeFeatureWord) {
    for_each_kernel_family([](const auto& family) {
        std::vector<int> times(family.variants.size(), 0);
        for (CpuFeatures f : words_of(bits_tested(family))) {
            const auto* chosen = &chosen_entry(family, f);
            // Turns the chosen entry's address into its index, which works only while chosen_entry
            // returns a reference into family.variants and not to a copy.
            ++times[chosen - family.variants.data()];
        }
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_GT(times[i], 0) << family.name << ": " << family.variants[i].name
                                   << " is shadowed by an earlier entry";
    });
}

TEST(KernelLists, EveryFamilyEndsWithAPortableEntryAndHasNoEmptyFunction) {
    for_each_kernel_family([](const auto& family) {
        // Must come before back(), which is undefined on an empty list. A failed ASSERT leaves
        // only this lambda call, not the whole test.
        ASSERT_FALSE(family.variants.empty()) << family.name;
        const auto& last = family.variants.back();
        EXPECT_EQ(last.needs, 0u) << family.name;
        EXPECT_EQ(last.unless, 0u) << family.name;
        // Compares addresses, so an earlier entry that also accepts the empty word fails here even
        // if it looks the same.
        EXPECT_EQ(&chosen_entry(family, 0), &last) << family.name;
        for (const auto& e : family.variants) {
            ASSERT_NE(e.name, nullptr) << family.name;
            // Families hold either a plain function pointer or a record of several. The branch is
            // chosen at compile time because a record has no comparison with nullptr.
            if constexpr (std::is_pointer_v<std::decay_t<decltype(e.fn)>>) {
                EXPECT_NE(e.fn, nullptr) << e.name;
            } else {
                // A record of functions chosen together: all but the
                // optional members must be there.
                KernelTable kt;
                // Storing into a new table for each entry keeps a slot filled by an earlier entry
                // from hiding a gap in this one.
                family.store(kt, e.fn);
                if (family.name == std::string("window_filter_subband")) {
                    EXPECT_TRUE(kt.window_filter_subband && kt.sbd_shiftin) << e.name;
                } else if (family.name == std::string("band_noise")) {
                    EXPECT_TRUE(kt.band_noise && kt.distortion_db_all && kt.band_noise_long)
                        << e.name;
                } else {
                    // Every other record family ends up here, so a new one needs its own branch
                    // above, or it will be tested for mdct_sub. The inner mdct is optional and not
                    // checked.
                    EXPECT_TRUE(kt.mdct_sub) << e.name;
                }
            }
        }
    });
}

// A variant named after an extension needs that extension, and the x87 and
// plain forms need none: an entry whose bits do not match its name would run
// a kernel on a processor it was not meant for.
TEST(KernelLists, FeaturesMatchTheVariantNames) {
    const std::map<std::string, CpuFeatures> extension = {{"3DN", CPU_3DNOW},
                                                          {"SSE", CPU_SSE},
                                                          {"MMX", CPU_MMX},
                                                          {"CMOV", CPU_CMOV},
                                                          {"AVX2", CPU_SSE | CPU_AVX2}};
    // Only these bits are compared with the name. An entry may also need others, such as CPU_EMMX
    // or a processor family bit, without failing.
    constexpr CpuFeatures kExtensions = CPU_3DNOW | CPU_SSE | CPU_MMX | CPU_CMOV | CPU_AVX2;
    // The second kernel of a record may be the SSE form beside an AVX2 one
    // (the filterbank's shift-in): it needs SSE, and the entry AVX2 besides.
    auto check = [&](const char* name, CpuFeatures needs, CpuFeatures widening = 0) {
        const std::string n = name;
        // "count_bit_MMX" gives "MMX". A name without an underscore is taken whole, because npos +
        // 1 wraps to 0.
        const std::string suffix = n.substr(n.rfind('_') + 1);
        const auto it = extension.find(suffix);
        if (it != extension.end()) {
            EXPECT_EQ(needs & it->second, it->second) << n;
            // The widening bits are masked on both sides. An SSE shift-in listed in an AVX2 entry
            // needs SSE and AVX2; with AVX2 masked, SSE equals SSE and it passes. With no
            // widening, the extra AVX2 would fail.
            EXPECT_EQ(needs & kExtensions & ~widening, it->second & ~widening)
                << n << " needs another extension too";
        } else {
            EXPECT_EQ(needs & kExtensions, 0u) << n;
        }
    };
    for_each_kernel_family([&](const auto& family) {
        for (const auto& e : family.variants) {
            EXPECT_EQ(std::string(e.name).rfind(family.name, 0), 0u)
                << e.name << " listed under " << family.name;
            check(e.name, e.needs);
            // The second name may be null, and building a std::string from null is undefined. The
            // AVX2 allowance is given only when the entry's main name ends in AVX2, so other
            // entries are held to the strict match.
            if (e.also) {
                const std::string n = e.name;
                check(e.also, e.needs, n.substr(n.rfind('_') + 1) == "AVX2" ? CPU_AVX2 : 0);
            }
        }
    });
}

}  // namespace
}  // namespace vantrel
