// Portable Huffman kernels: one pair or quadruple at a time.
#include <algorithm>

#include "bitstream/huffman.h"
#include "bitstream/huffman_tables.h"

namespace vantrel {

// Prices each pair as its code length plus one sign bit per non-zero value. Values must be
// non-negative, as they index the table, and the range must be even in length, since each step
// also reads values[i + 1].
int count_bit_NONE(const int32_t* values, int start, int end, int table) {
    const HuffmanTable& h = huffman_tables[table];
    int bits = 0;
    if (table < 15) {
        for (int i = start; i < end; i += 2) {
            const int32_t x = values[i], y = values[i + 1];
            bits += h.lengths[16 * x + y] + (x != 0) + (y != 0);
        }
        return bits;
    }
    const int lb = h.linbits;
    for (int i = start; i < end; i += 2) {
        int32_t x = values[i], y = values[i + 1];
        bits += (x != 0) + (y != 0);
        // Entry 15 stands for 15 or more, with the excess in linbits: (20, 3) costs lengths[243] +
        // lb + 2 sign bits.
        if (x >= 15) {
            x = 15;
            bits += lb;
        }
        if (y >= 15) {
            y = 15;
            bits += lb;
        }
        bits += h.lengths[16 * x + y];
    }
    return bits;
}

namespace {

// Keeps the cheaper of the current choice and `alt`; ties go to `alt`.
inline void try_table(const int32_t* values, int start, int end, int alt, int& table, int& bits,
                      const KernelTable& kt) {
    const int b = kt.count_bit(values, start, end, alt);
    if (b <= bits) {
        bits = b;
        table = alt;
    }
}

}  // namespace

// Adds the chosen table's bits to *acc, so one total can run over several regions; an all-zero
// range returns table 0 and adds nothing.
int new_choose_table_NONE(const int32_t* values, int start, int end, int* acc,
                          const KernelTable& kt) {
    const int m = kt.max_value(values, start, end);
    if (m == 0) return 0;
    if (m <= 15) {
        int t = table_for_max[m];
        int b = kt.count_bit(values, start, end, t);
        // The first table that can code m need not be the cheapest, so its alternatives are priced
        // too.
        switch (t) {
            case 2:
                try_table(values, start, end, 3, t, b, kt);
                break;
            case 5:
                try_table(values, start, end, 6, t, b, kt);
                break;
            case 7:
                try_table(values, start, end, 8, t, b, kt);
                try_table(values, start, end, 9, t, b, kt);
                break;
            case 10:
                try_table(values, start, end, 11, t, b, kt);
                try_table(values, start, end, 12, t, b, kt);
                break;
            case 13:
                try_table(values, start, end, 15, t, b, kt);
                break;
            default:
                break;
        }
        *acc += b;
        return t;
    }
    // Linbits carry only what exceeds 15: a maximum of 40 needs a linmax of at least 25.
    const int e = m - 15;
    int t1 = 0, t2 = 0;
    for (int t = 16; t < 24; ++t) {
        if (huffman_tables[t].linmax >= e) {
            t1 = t;
            break;
        }
    }
    if (t1 == 0) return 0;
    for (int t = 24; t < 32; ++t) {
        if (huffman_tables[t].linmax >= e) {
            t2 = t;
            break;
        }
    }
    const int b1 = kt.count_bit(values, start, end, t1);
    const int b2 = kt.count_bit(values, start, end, t2);
    if (b2 < b1) {
        *acc += b2;
        return t2;
    }
    *acc += b1;
    return t1;
}

// Splits the lines below top into big pairs, quadruples of 0 and 1, and trailing zeros. Only the
// quadruples' bits are returned.
int calc_runlen_count1_NONE(const int32_t* values, GranuleInfo& gi, int top) {
    // The highest pair that may hold a non-zero value, (p, p + 1) below top.
    int p = std::min((top + 1) / 2 * 2, kGranuleLines) - 2;
    while (p >= 2 && (values[p] | values[p + 1]) == 0) p -= 2;
    // Pair (0, 1) was not examined, so it is left to the big values.
    if (p < 2) {
        gi.big_values = 2;
        gi.count1_quads = 0;
        gi.count1table_select = 1;
        return 0;
    }
    int signs = 0, len_a = 0, quads = 0;
    int k = p - 2;
    for (; k >= 0; k -= 4) {
        const int32_t v = values[k], w = values[k + 1], x = values[k + 2], y = values[k + 3];
        // For non-negative values the OR exceeds 1 exactly when one of them does.
        if ((v | w | x | y) > 1) break;
        const int q = 8 * v + 4 * w + 2 * x + y;
        signs += count1_sign_bits[q];
        len_a += count1_lengths_a[q];
        ++quads;
    }
    gi.count1_quads = quads;
    gi.big_values = (k + 4) / 2;
    const int bits_a = signs + len_a;
    // Table B spends a flat four bits per quadruple and wins ties.
    const int bits_b = signs + 4 * quads;
    if (bits_a < bits_b) {
        gi.count1table_select = 0;
        return bits_a;
    }
    gi.count1table_select = 1;
    return bits_b;
}

}  // namespace vantrel
