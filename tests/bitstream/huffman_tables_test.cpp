/*
 * Checks the Huffman code tables by properties that a decodable code must have, so the codes are
 * not listed a second time here. The first test spells the codes of the kShapes tables as strings
 * of 0 and 1 and tests them as a set. The second ties the other escape tables to tables 16 and 24,
 * whose codes they repeat. The last two compare the small lookup tables with huffman_tables, so an
 * edit there may need a matching edit in them.
 */
#include "bitstream/huffman_tables.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace vantrel {
namespace {

struct Shape {
    int table;
    int size;  // values 0..size-1 coded directly
};

// Tables 17..23 and 25..31 are left out because EscapeFamiliesShareCodes compares them with 16 and
// 24; 0, 4 and 14 hold no codes.
const Shape kShapes[] = {{1, 2},   {2, 3},   {3, 3},   {5, 4},  {6, 4},  {7, 6},
                         {8, 6},   {9, 6},   {10, 8},  {11, 8}, {12, 8}, {13, 16},
                         {15, 16}, {16, 16}, {24, 16}, {32, 0}, {33, 0}};

std::string word(int code, int length) {
    std::string s;
    for (int i = length - 1; i >= 0; --i) s += (code >> i) & 1 ? '1' : '0';
    return s;
}

// Every table is a complete prefix code over exactly its real entries: a
// dropped, shifted or mistyped entry breaks one of these.
TEST(HuffmanTables, CompletePrefixCodes) {
    for (const Shape& sh : kShapes) {
        const HuffmanTable& h = huffman_tables[sh.table];
        std::vector<std::string> words;
        for (int i = 0; i < 256; ++i) {
            // Pairs sit at 16 * x + y: with size 6, entry 82 is (5, 2) and used, while entry 6 is
            // (0, 6) and must have length 0. Size 0 marks tables 32 and 33, indexed directly by
            // 0..15.
            const bool used = sh.size == 0 ? i < 16 : (i / 16 < sh.size && i % 16 < sh.size);
            if (!used) {
                if (sh.size != 0 || i < 16) {
                    EXPECT_EQ(h.lengths[i], 0) << "table " << sh.table << " entry " << i;
                }
                continue;
            }
            ASSERT_GT(h.lengths[i], 0) << "table " << sh.table << " entry " << i;
            ASSERT_LE(h.lengths[i], 19) << "table " << sh.table << " entry " << i;
            // word() drops bits above the length, so a code too large for it has to be caught
            // here.
            ASSERT_LT(h.codes[i], 1 << h.lengths[i]) << "table " << sh.table << " entry " << i;
            words.push_back(word(h.codes[i], h.lengths[i]));
        }
        double kraft = 0;
        for (const auto& w : words) kraft += 1.0 / (1 << w.size());
        EXPECT_DOUBLE_EQ(kraft, 1.0) << "table " << sh.table;
        for (size_t a = 0; a < words.size(); ++a)
            for (size_t b = 0; b < words.size(); ++b)
                if (a != b) {
                    // With start position 0, rfind can match at the front alone, so 0 means a
                    // prefix; two equal words fail as well.
                    EXPECT_NE(words[b].rfind(words[a], 0), 0u)
                        << "table " << sh.table << ": " << words[a] << " prefixes " << words[b];
                }
    }
}

TEST(HuffmanTables, EscapeFamiliesShareCodes) {
    const int linbits[32] = {0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,
                             1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
    for (int t = 0; t < 32; ++t) {
        EXPECT_EQ(huffman_tables[t].linbits, linbits[t]) << t;
        if (t >= 16) {
            EXPECT_EQ(huffman_tables[t].linmax, (1 << linbits[t]) - 1) << t;
            const int base = t < 24 ? 16 : 24;
            for (int i = 0; i < 256; ++i) {
                ASSERT_EQ(huffman_tables[t].codes[i], huffman_tables[base].codes[i]) << t;
                ASSERT_EQ(huffman_tables[t].lengths[i], huffman_tables[base].lengths[i]) << t;
            }
        }
    }
    for (int t : {0, 4, 14})
        for (int i = 0; i < 256; ++i) EXPECT_EQ(huffman_tables[t].lengths[i], 0) << t;
}

TEST(HuffmanTables, Count1Helpers) {
    for (int q = 0; q < 16; ++q) {
        EXPECT_EQ(count1_sign_bits[q], __builtin_popcount(q)) << q;
        EXPECT_EQ(count1_lengths_a[q], huffman_tables[kCount1TableA].lengths[q]) << q;
        EXPECT_EQ(huffman_tables[kCount1TableB].lengths[q], 4) << q;
        EXPECT_EQ(huffman_tables[kCount1TableB].codes[q], 15 - q) << q;
    }
}

// table_for_max gives the first table, in the order of the size classes,
// whose values reach m (directly up to 15, with linbits above).
TEST(HuffmanTables, FirstTableForEachMaximum) {
    const int order[] = {1, 2, 5, 7, 10, 13, 16, 17, 18, 19, 20, 21, 22, 23};
    const int direct_reach[] = {1, 2, 3, 5, 7, 15};
    for (int m = 0; m <= 31; ++m) {
        int expected = 0;
        for (size_t k = 0; m > 0 && k < std::size(order); ++k) {
            const int t = order[k];
            // Table 17 has 2 linbits and reaches 15 + 3 = 18, so a maximum of 19 moves on to table
            // 18.
            const int reach = t < 16 ? direct_reach[k] : 15 + huffman_tables[t].linmax;
            if (reach >= m) {
                expected = t;
                break;
            }
        }
        EXPECT_EQ(table_for_max[m], expected) << "m = " << m;
    }
}

}  // namespace
}  // namespace vantrel
