// Every kernel family of the table, in the order encoder start binds and
// -debug announces them, each tied to its stage's variant list and to the
// slots it fills.
#pragma once

#include <cstddef>
#include <span>
#include <tuple>

#include "bitstream/huffman.h"
#include "cpu/kernel_entry.h"
#include "cpu/kernel_table.h"
#include "filterbank/filterbank.h"
#include "filterbank/mdct.h"
#include "input/shiftin.h"
#include "psy/analysis.h"
#include "psy/fft.h"
#include "quantize/kernels.h"
#include "quantize/noise.h"

namespace vantrel {

// How -debug shows a family's choice: "use:<name>" for the families it has
// always listed, "with:<name>" after those for the families added since,
// nothing for the one form that is never announced.
enum class Announce { kUse, kWith, kSilent };

template <class Fn>
struct KernelFamily {
    const char* name;
    std::span<const KernelEntry<Fn>> variants;
    void (*store)(KernelTable& kt, const Fn& fn);
    const char* suffix = "";  // written after every announced name
    Announce announce = Announce::kUse;
};

constexpr bool entry_allowed(CpuFeatures needs, CpuFeatures unless, CpuFeatures f) {
    return (f & needs) == needs && (unless == 0 || (f & unless) != unless);
}

// The first entry the word allows; the last entry needs nothing.
template <class Fn>
constexpr const KernelEntry<Fn>& chosen_entry(const KernelFamily<Fn>& family, CpuFeatures f) {
    for (const KernelEntry<Fn>& e : family.variants)
        if (entry_allowed(e.needs, e.unless, f)) return e;
    return family.variants.back();
}

namespace kernel_families_detail {

template <class T>
struct MemberOf;
template <class M, class C>
struct MemberOf<M C::*> {
    using type = M;
};

// A family that fills one slot of the table.
template <auto Slot, std::size_t N>
constexpr auto in_slot(const char* name,
                       const KernelEntry<typename MemberOf<decltype(Slot)>::type> (&list)[N],
                       const char* suffix = "", Announce announce = Announce::kUse) {
    using Fn = typename MemberOf<decltype(Slot)>::type;
    return KernelFamily<Fn>{name, list, [](KernelTable& kt, const Fn& fn) { kt.*Slot = fn; },
                            suffix, announce};
}

inline void store_filterbank(KernelTable& kt, const FilterbankKernels& k) {
    kt.window_filter_subband = k.window_filter_subband;
    kt.sbd_shiftin = k.sbd_shiftin;
    kt.frame_shiftin_multi = k.frame_shiftin_multi;
}

inline void store_mdct(KernelTable& kt, const MdctKernels& k) {
    kt.mdct_sub = k.mdct_sub;
    kt.mdct = k.mdct;
}

inline void store_noise(KernelTable& kt, const NoiseKernels& k) {
    kt.band_noise = k.band_noise;
    kt.distortion_db_all = k.distortion_db_all;
    kt.band_noise_long = k.band_noise_long;
}

using KT = KernelTable;

inline constexpr auto kFamilies = std::tuple{
    in_slot<&KT::quantize_xrpow>("quantize_xrpow", quantize_xrpow_variants),
    in_slot<&KT::count_bit>("count_bit", count_bit_variants),
    in_slot<&KT::calc_pow4P3dual>("calc_pow4P3dual", calc_pow4P3dual_variants),
    in_slot<&KT::max_value>("max_value", max_value_variants, "", Announce::kSilent),
    in_slot<&KT::calc_pow075>("calc_pow075", calc_pow075_variants),
    KernelFamily<FilterbankKernels>{"window_filter_subband", filterbank_variants, store_filterbank},
    KernelFamily<MdctKernels>{"mdct_sub", mdct_variants, store_mdct},
    in_slot<&KT::fht>("fht", fht_variants),
    in_slot<&KT::fft1k>("fft1k", fft1k_variants),
    in_slot<&KT::fft256>("fft256", fft256_variants),
    in_slot<&KT::fft_side>("fft_side", fft_side_variants),
    in_slot<&KT::sprdngf>("sprdngf", sprdngf_variants),
    in_slot<&KT::ms_convert>("ms_convert", ms_convert_variants, ":"),
    in_slot<&KT::frame_shiftin>("frame_shiftin", frame_shiftin_variants),
    in_slot<&KT::count_nz_xr>("count_nz_xr", count_nz_xr_variants),
    in_slot<&KT::set_l3_enc_sign>("set_l3_enc_sign", set_l3_enc_sign_variants),
    in_slot<&KT::calc_phase>("calc_phase", calc_phase_variants),
    in_slot<&KT::new_choose_table>("new_choose_table", new_choose_table_variants),
    in_slot<&KT::calc_runlen_count1>("calc_runlen_count1", calc_runlen_count1_variants),
    in_slot<&KT::calc_pe>("calc_pe", calc_pe_variants),
    in_slot<&KT::calc_xmin_long>("calc_xmin_long", calc_xmin_long_variants),
    // Shown after the list above, each as "with:<name>".
    KernelFamily<NoiseKernels>{"band_noise", band_noise_variants, store_noise, "", Announce::kWith},
    in_slot<&KT::count_long_bits>("count_long_bits", count_long_bits_variants, "", Announce::kWith),
};

template <class Fn>
constexpr bool ends_with_portable(const KernelFamily<Fn>& family) {
    return !family.variants.empty() && family.variants.back().needs == 0 &&
           family.variants.back().unless == 0;
}

// The "with:" lines come after every "use:" line.
constexpr bool with_after_use() {
    bool seen_with = false, ok = true;
    std::apply(
        [&](const auto&... f) {
            ((ok = ok && !(seen_with && f.announce == Announce::kUse),
              seen_with = seen_with || f.announce == Announce::kWith),
             ...);
        },
        kFamilies);
    return ok;
}
static_assert(with_after_use());

// Every family can be bound on any processor, including one with no
// extensions at all.
static_assert(std::apply([](const auto&... f) { return (ends_with_portable(f) && ...); },
                         kFamilies));

}  // namespace kernel_families_detail

// Calls visit(family) for every family, in binding order.
template <class Visit>
constexpr void for_each_kernel_family(Visit&& visit) {
    std::apply([&](const auto&... family) { (visit(family), ...); },
               kernel_families_detail::kFamilies);
}

}  // namespace vantrel
