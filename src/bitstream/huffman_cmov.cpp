// calc_runlen_count1 with a branch-free search for the highest non-zero pair:
// blocks of 8 pairs from the top, each reduced with conditional selects.
#include "bitstream/huffman.h"
#include "bitstream/huffman_tables.h"

namespace vantrel {

namespace {

// Highest pair index in [first, first + count) holding a non-zero value, or -1.
inline int highest_in_block(const int32_t* values, int first, int count) {
    int best = -1;
    for (int j = 0; j < count; ++j) {
        const int pair = first + j;
        const bool nz = (values[2 * pair] | values[2 * pair + 1]) != 0;
        best = nz ? pair : best;  // ascending scan: the last hit is the highest
    }
    return best;
}

}  // namespace

int calc_runlen_count1_CMOV(const int32_t* values, GranuleInfo& gi) {
    // Pairs 1..287 are examined; pair 0 never is. 287 = 35 blocks of 8 + 7.
    int top = -1;
    for (int first = 280; first >= 8 && top < 0; first -= 8) {
        top = highest_in_block(values, first, 8);
    }
    if (top < 0) top = highest_in_block(values, 1, 7);
    if (top < 0) {
        gi.big_values = 2;
        gi.count1_quads = 0;
        gi.count1table_select = 1;
        return 0;
    }
    const int p = 2 * top;
    int signs = 0, len_a = 0, quads = 0;
    int k = p - 2;
    for (; k >= 0; k -= 4) {
        const int32_t v = values[k], w = values[k + 1], x = values[k + 2], y = values[k + 3];
        if ((v | w | x | y) > 1) break;
        const int q = 8 * v + 4 * w + 2 * x + y;
        signs += count1_sign_bits[q];
        len_a += count1_lengths_a[q];
        ++quads;
    }
    gi.count1_quads = quads;
    gi.big_values = (k + 4) / 2;
    const int bits_a = signs + len_a;
    const int bits_b = signs + 4 * quads;
    const bool use_a = bits_a < bits_b;
    gi.count1table_select = use_a ? 0 : 1;
    return use_a ? bits_a : bits_b;
}

}  // namespace vantrel
