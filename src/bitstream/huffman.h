// Huffman bit counting and table choice for one granule and channel.
#pragma once

#include <cstdint>

#include "cpu/kernel_table.h"
#include "quantize/granule.h"

namespace vantrel {

// Huffman bits of the granule (big values plus count1, no scalefactors); sets
// the region, table and count1 fields of gi. Values are magnitudes <= 8205.
int count_granule_bits(const int32_t* values, GranuleInfo& gi, const BandTable& bands,
                       const KernelTable& kt);

}  // namespace vantrel
