// Huffman code tables (ISO/IEC 11172-3) and the small tables the coder uses
// to choose among them.
#pragma once

#include <cstdint>

namespace vantrel {

// Codes and lengths indexed by 16*x + y (x, y = 0..15) for tables 0..31; the
// count1 tables 32 (A) and 33 (B) are indexed by 8*v + 4*w + 2*x + y.
struct HuffmanTable {
    int32_t linbits;
    int32_t linmax;
    const int32_t* codes;
    const int32_t* lengths;
};

constexpr int kCount1TableA = 32;
constexpr int kCount1TableB = 33;

extern const HuffmanTable huffman_tables[34];
extern const int32_t count1_sign_bits[16];  // ones in the quadruple index
extern const int32_t count1_lengths_a[16];  // code lengths of count1 table A
extern const int32_t table_for_max[32];     // first table able to code a maximum 0..31
extern const int32_t region_split[23][2];   // region0_count, region1_count by band index

}  // namespace vantrel
