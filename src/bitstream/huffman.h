// Huffman bit counting and table choice for one granule and channel.
#pragma once

#include <cstdint>

#include "cpu/kernel_entry.h"
#include "cpu/kernel_table.h"
#include "model/granule.h"

namespace vantrel {

// Huffman bits of the granule (big values plus count1, no scalefactors); sets
// the region, table and count1 fields of gi. Values are magnitudes <= 8205.
int count_granule_bits(const int32_t* values, GranuleInfo& gi, const BandTable& bands,
                       const KernelTable& kt);
// The same count for a caller that only asks whether the granule fits in
// `limit` bits: the result is exact when it is at most `limit`; above it the
// count may stop early, returning some value above `limit` and leaving the
// fields of gi half set. values[i] is 0 for every i >= top.
int count_granule_bits_within(const int32_t* values, GranuleInfo& gi, const BandTable& bands,
                              const KernelTable& kt, int limit, int top = kGranuleLines);

// Largest value in [start, end), 0 for an empty range.
int max_value(const int32_t* values, int start, int end);
inline constexpr KernelEntry<max_value_fn> max_value_variants[] = {{"max_value", max_value}};
// First table of 16..31 whose linmax is at least m - 15, 0 if none.
int choose_linbits_table(int m);
// Huffman bits of a short-block granule (block_type 2) of magnitudes, as
// the quantizer gives them; sets table_select.
// Exact when at most `limit`; above it the count may stop early with some
// value above `limit`.
int count_short_bits(const int32_t* values, GranuleInfo& gi, const BandTable& bands,
                     int limit = INT32_MAX);

// One big-values pair as written: the code word (with the sign bits below it
// for tables 0..15) and, for tables 16..31, the extension of linbits and signs.
struct HuffmanPair {
    uint32_t code;
    int32_t code_length;
    uint32_t ext;
    int32_t ext_length;
    int32_t bits;  // code_length + ext_length
};
// x and y are signed quantized values.
HuffmanPair huffman_code_pair(int table, int32_t x, int32_t y);

// Kernel variants (families in cpu/kernel_table.h); all give identical
// results. Each family's list for kernel selection follows, best first.

// The MMX counters are not used on an AMD family-6 processor under -spc1.
// The AVX2 forms are not used where 3DNow! is on: such a processor keeps the
// selection of the other families, which prefer their 3DNow! forms.
inline constexpr CpuFeatures kAmdFamily6Spc1 = CPU_AMD | CPU_FAMILY6 | CPU_SPC1;

int count_bit_NONE(const int32_t* values, int start, int end, int table);
int count_bit_MMX(const int32_t* values, int start, int end, int table);
inline constexpr KernelEntry<count_bit_fn> count_bit_variants[] = {
    {"count_bit_MMX", count_bit_MMX, CPU_MMX, kAmdFamily6Spc1},
    {"count_bit_NONE", count_bit_NONE},
};

int new_choose_table_NONE(const int32_t* values, int start, int end, int* bits,
                          const KernelTable& kt);
int new_choose_table_MMX(const int32_t* values, int start, int end, int* bits,
                         const KernelTable& kt);
int new_choose_table_AVX2(const int32_t* values, int start, int end, int* bits,
                          const KernelTable& kt);
// The MMX form's choice and count for a region whose largest value m >= 1
// is known (the AVX2 form leaves it the regions of maxima above 7).
int choose_table_for_max_MMX(const int32_t* values, int start, int end, int m, int* bits);
inline constexpr KernelEntry<new_choose_table_fn> new_choose_table_variants[] = {
    {"new_choose_table_AVX2", new_choose_table_AVX2, CPU_SSE | CPU_AVX2, CPU_3DNOW},
    {"new_choose_table_MMX", new_choose_table_MMX, CPU_MMX, kAmdFamily6Spc1},
    {"new_choose_table_NONE", new_choose_table_NONE},
};

// The count1 part's bits and the big_values and count1 fields; values[i] is
// 0 for every i >= top, where the search for the highest non-zero pair starts.
int calc_runlen_count1_NONE(const int32_t* values, GranuleInfo& gi, int top = kGranuleLines);
int calc_runlen_count1_CMOV(const int32_t* values, GranuleInfo& gi, int top = kGranuleLines);
int calc_runlen_count1_AVX2(const int32_t* values, GranuleInfo& gi, int top = kGranuleLines);
// Long blocks: region0_count, region1_count and the region starts of a
// granule whose big_values is set.
void set_long_regions(GranuleInfo& gi, const BandTable& bands);

// The long-block count: the count1 counter, the region split and the table
// choice of each region, stopping once past `limit`. The C form calls the
// table's counter and table choice; the AVX2 form is those of the AVX2
// forms in one body.
int count_long_bits_C(const int32_t* values, GranuleInfo& gi, const BandTable& bands,
                      const KernelTable& kt, int limit, int top);
int count_long_bits_AVX2(const int32_t* values, GranuleInfo& gi, const BandTable& bands,
                         const KernelTable& kt, int limit, int top);
inline constexpr KernelEntry<count_long_bits_fn> count_long_bits_variants[] = {
    {"count_long_bits_AVX2", count_long_bits_AVX2, CPU_SSE | CPU_AVX2, CPU_3DNOW},
    {"count_long_bits_C", count_long_bits_C},
};

inline constexpr KernelEntry<calc_runlen_count1_fn> calc_runlen_count1_variants[] = {
    {"calc_runlen_count1_AVX2", calc_runlen_count1_AVX2, CPU_SSE | CPU_AVX2, CPU_3DNOW},
    {"calc_runlen_count1_CMOV", calc_runlen_count1_CMOV, CPU_CMOV},
    {"calc_runlen_count1_NONE", calc_runlen_count1_NONE},
};

}  // namespace vantrel
