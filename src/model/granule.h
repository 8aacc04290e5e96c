// Per-frame coding decisions shared by the iteration loops, the Huffman coder
// and the frame formatter, plus the constant tables of the standards they use.
#pragma once

#include <cstdint>

namespace vantrel {

// Spectral lines of one granule and channel: 18 per subband, 32 subbands.
constexpr int kGranuleLines = 576;

struct GranuleInfo {
    int32_t quantizer_step;
    int32_t window_switching_flag;
    int32_t block_type;
    int32_t count1_quads;
    int32_t big_values;
    int32_t long_band_count;
    int32_t short_band_first;
    int32_t count1table_select;
    int32_t part2_3_length;
    int32_t global_gain;
    int32_t scalefac_compress;
    int32_t mixed_block_flag;
    int32_t table_select[3];
    int32_t region0_count;
    int32_t region1_count;
    int32_t preflag;
    int32_t scalefac_scale;
    int32_t scalefactor_bits;
    int32_t region1_start;
    int32_t region2_start;
    const int32_t* partition_counts;  // MPEG-2: row of nr_of_sfb_block
    int32_t slen[4];
};

struct SideInfo {
    int32_t main_data_begin;
    int32_t drain_bits;
    GranuleInfo gr[2][2];
    int32_t mode_extension;
    int32_t bitrate_index;
    int32_t padding;
};

struct ScalefactorSet {
    int32_t l[2][2][22];
    int32_t s[2][2][13][3];
};

// Scalefactor band boundaries in lines: 23 long, 14 short (per window).
struct BandTable {
    int32_t l[23];
    int32_t s[14];
};

// 22.05, 24, 16 kHz (MPEG-2), 44.1, 48, 32 kHz (MPEG-1), 11.025, 12, 8 kHz
// (MPEG-2.5); select_band_table finds a stream's.
extern const BandTable band_tables[9];
const BandTable& select_band_table(int version, int sfreq_index);

extern const int32_t pretab[21];
extern const float pretab_factor[21];    // 2^(pretab/2)
extern const float pretab_factor34[21];  // 2^(3*pretab/8)
extern const int32_t slen1_table[16];
extern const int32_t slen2_table[16];
extern const int32_t scalefactor_bits_long[16];   // 11*slen1 + 10*slen2
extern const int32_t scalefactor_bits_short[16];  // 18*slen1 + 18*slen2
extern const int32_t nr_of_sfb_block[6][3][4];    // [table][long, short, mixed][partition]
extern const int32_t max_slen_mpeg2[6][4];
extern const int32_t slen_for_value[16];

}  // namespace vantrel
