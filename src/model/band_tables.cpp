// Scalefactor band boundaries of ISO/IEC 11172-3 and ISO/IEC 13818-3 Layer III.
#include "model/granule.h"

namespace vantrel {

const BandTable band_tables[6] = {
    // MPEG-2, 22.05 kHz
    {{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80,           96,
      116, 140, 168, 200, 238, 284, 336, 396, 464, 522, kGranuleLines},
     {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},
    // MPEG-2, 24 kHz
    {{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80,           96,
      114, 136, 162, 194, 232, 278, 332, 394, 464, 540, kGranuleLines},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},
    // MPEG-2, 16 kHz
    {{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80,           96,
      116, 140, 168, 200, 238, 284, 336, 396, 464, 522, kGranuleLines},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    // MPEG-1, 44.1 kHz
    {{0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52,           62,
      74, 90, 110, 134, 162, 196, 238, 288, 342, 418, kGranuleLines},
     {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},
    // MPEG-1, 48 kHz
    {{0,  4,  8,   12,  16,  20,  24,  30,  36,  42,  50,           60,
      72, 88, 106, 128, 156, 190, 230, 276, 330, 384, kGranuleLines},
     {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},
    // MPEG-1, 32 kHz
    {{0,  4,   8,   12,  16,  20,  24,  30,  36,  44,  54,           66,
      82, 102, 126, 156, 194, 240, 296, 364, 448, 550, kGranuleLines},
     {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},
};

const BandTable& select_band_table(int version, int sfreq_index) {
    int index = version * 3 + sfreq_index;
    // An out-of-range pair falls back to the 44.1 kHz table rather than
    // reading past the array.
    if (index < 0 || index > 5) index = 3;
    return band_tables[index];
}

}  // namespace vantrel
