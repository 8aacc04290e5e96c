// The bit reservoir: bits left over by earlier frames that later granules may
// spend, bounded by what main_data_begin can point back to.
#pragma once

#include <cstdint>

#include "model/granule.h"

namespace vantrel {

struct BitReservoir {
    int32_t size = 0;  // bits held
    int32_t max = 0;   // capacity for the current frame
    int32_t channels = 2;
    int32_t granules = 2;
};

struct ReservoirTargets {
    int32_t target;
    int32_t extra;
};

void reservoir_init(BitReservoir& r, int channels, int granules);
// Bits the frame offers (mean_bits * granules + size); sets the capacity.
int reservoir_frame_begin(BitReservoir& r, int mean_bits, int frame_bits);
ReservoirTargets reservoir_max_bits(const BitReservoir& r, int mean_bits);
void reservoir_adjust(BitReservoir& r, const GranuleInfo& gi, int mean_bits);
// Moves what exceeds the capacity (and the odd bits below a byte) into drain_bits.
void reservoir_frame_end(BitReservoir& r, SideInfo& side, int mean_bits);

}  // namespace vantrel
