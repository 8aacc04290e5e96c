/*
 * Keeps the running count of unspent bits from frame to frame. reservoir_frame_begin sets the
 * capacity, reservoir_max_bits plans a granule against it, reservoir_adjust books what was really
 * coded, and reservoir_frame_end trims the remainder. Beginning a frame changes only max, so it
 * can be repeated for several bitrates; the last call's capacity counts.
 */
#include "quantize/reservoir.h"

#include <algorithm>

namespace vantrel {

namespace {
constexpr int kMaxFrameBitsWithReservoir = 7680;
}

void reservoir_init(BitReservoir& r, int channels, int granules) {
    r.size = 0;
    r.max = 0;
    r.channels = channels;
    r.granules = granules;
}

int reservoir_frame_begin(BitReservoir& r, int mean_bits, int frame_bits) {
    // main_data_begin has 9 bits with two granules, 8 with one.
    const int limit = r.granules == 2 ? 4088 : 2040;
    r.max = frame_bits > kMaxFrameBitsWithReservoir
                ? 0
                : std::min(kMaxFrameBitsWithReservoir - frame_bits, limit);
    return mean_bits * r.granules + r.size;
}

ReservoirTargets reservoir_max_bits(const BitReservoir& r, int mean_bits) {
    int target = mean_bits;
    int add = 0;
    // With max 4000 and size 3800, high is 3600, so target gains 200 and extra is 2400 - 200 =
    // 2200.
    const int high = r.max * 9 / 10;
    if (r.size > high) {
        add = r.size - high;
        target += add;
    } else {
        target -= static_cast<int>(mean_bits * 0.065789473684210523);
    }
    const int extra = std::max(0, std::min(r.max * 6 / 10, r.size) - add);
    return {target, extra};
}

void reservoir_adjust(BitReservoir& r, const GranuleInfo& gi, int mean_bits) {
    r.size += mean_bits / r.channels - gi.part2_3_length;
}

void reservoir_frame_end(BitReservoir& r, SideInfo& side, int mean_bits) {
    if (r.channels == 2 && (mean_bits & 1)) r.size += 1;
    int over = std::max(0, r.size - r.max);
    r.size -= over;
    // A negative size is carried over as it is; 1003 becomes 1000 with 3 bits drained.
    const int rest = r.size > 0 ? r.size % 8 : 0;
    r.size -= rest;
    over += rest;
    side.drain_bits = over;
}

}  // namespace vantrel
