// The step-size searches: a binary search of the quantizer step for a bit
// target, and the raise of the step until the Huffman bits fit, both with a
// memo of the trials already made on the same spectrum.
#include "quantize/step_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bitstream/huffman.h"
#include "quantize/kernels.h"

namespace vantrel {

namespace {

// Exact bits when they are at most `limit`; above it only "more than limit"
// is known (the count stops early), which is all the step searches ask.
// *top: in, the lines from there on are zero in `quantized` and quantize to
// zero at this step; out, the values from there on are zero.
int quantize_and_count(const QuantizerState& q, const KernelTable& kt, const float* xrpow,
                       int32_t* quantized, GranuleInfo& gi, int limit, int* top) {
    const int m = kt.quantize_xrpow(xrpow, quantized, gi, top);
    if (m > kMaxQuantized) return kNoFitBits;
    return count_granule_bits_within(quantized, gi, *q.noise.bands, kt, limit, *top);
}

// What the trials of one search know about where their values end. A
// coarser step quantizes every line to at most what a finer one gives, so
// the lines a trial left zero are zero at every coarser step too; and the
// buffer is zero above the last trial's top.
struct TrialTops {
    int32_t step[StepTrialMemo::kSteps];
    int32_t top[StepTrialMemo::kSteps];
    int count = 0;
    int written = kGranuleLines;  // quantized[i] is 0 for i >= written

    // The top to give a trial at `step`: the least of the trials at finer
    // or equal steps, the buffer above it cleared where the last trial left
    // values.
    int before(int s, int32_t* quantized) {
        int t = kGranuleLines;
        for (int k = 0; k < count; ++k)
            if (step[k] <= s) t = std::min(t, top[k]);
        if (written > t) std::fill(quantized + t, quantized + written, 0);
        return t;
    }
    void after(int s, int t) {
        written = t;
        if (count < StepTrialMemo::kSteps) {
            step[count] = s;
            top[count] = t;
            ++count;
        }
    }
};

// At the largest representable step the granule must still fit: saturate the
// magnitudes and drop the highest lines until the Huffman bits do.
int fit_at_step_cap(const QuantizerState& q, const KernelTable& kt, int32_t* quantized,
                    int max_bits, GranuleInfo& gi) {
    for (int i = 0; i < kGranuleLines; ++i) quantized[i] = std::min(quantized[i], kMaxQuantized);
    int bits = count_granule_bits(quantized, gi, *q.noise.bands, kt);
    while (bits > max_bits) {
        int hi = 575;
        while (hi >= 0 && quantized[hi] == 0) --hi;
        if (hi < 0) break;
        for (int i = std::max(0, hi - 15); i <= hi; ++i) quantized[i] = 0;
        bits = count_granule_bits(quantized, gi, *q.noise.bands, kt);
    }
    return bits;
}

// True when an earlier trial at `step` already shows more than `limit` bits.
inline bool known_above(const StepTrialMemo* m, int step, int limit, int* bits) {
    if (!m) return false;
    const int k = step - kMinQuantizerStep;
    if (m->kind[k] == 0 || m->bits[k] <= limit) return false;
    *bits = m->bits[k];
    return true;
}

inline void remember(StepTrialMemo* m, int step, int limit, int bits) {
    if (!m) return;
    const int k = step - kMinQuantizerStep;
    if (m->kind[k] == 1) return;
    m->bits[k] = bits;
    m->kind[k] = bits <= limit ? 1 : 2;
}

// The exact count of an earlier trial at `step`, if there was one.
inline bool known_exactly(const StepTrialMemo& m, int step, int* bits) {
    const int k = step - kMinQuantizerStep;
    if (m.kind[k] != 1) return false;
    *bits = m.bits[k];
    return true;
}

}  // namespace

// The slot of trials made on this spectrum, or a cleared one for it.
StepTrialMemo& trial_memo(StepTrialMemos& m, const KernelTable& kt, const BandTable* bands,
                          const float* xrpow, const GranuleInfo& gi) {
    for (StepTrialMemo& t : m.slot) {
        if (t.block_type == gi.block_type && t.window_switching_flag == gi.window_switching_flag &&
            t.bands == bands && t.quantize == kt.quantize_xrpow &&
            t.choose == kt.new_choose_table && t.runlen == kt.calc_runlen_count1 &&
            t.count_long == kt.count_long_bits && std::memcmp(t.xrpow, xrpow, sizeof t.xrpow) == 0)
            return t;
    }
    StepTrialMemo& t = m.slot[m.next];
    m.next = (m.next + 1) % 4;
    std::memcpy(t.xrpow, xrpow, sizeof t.xrpow);
    t.block_type = gi.block_type;
    t.window_switching_flag = gi.window_switching_flag;
    t.bands = bands;
    t.quantize = kt.quantize_xrpow;
    t.choose = kt.new_choose_table;
    t.runlen = kt.calc_runlen_count1;
    t.count_long = kt.count_long_bits;
    std::memset(t.kind, 0, sizeof t.kind);
    return t;
}

int raise_step_with_memo(const QuantizerState& q, const KernelTable& kt, const float* xrpow,
                         int32_t* quantized, int max_bits, GranuleInfo& gi, StepTrialMemo* memo) {
    int step = std::clamp(gi.quantizer_step, kMinQuantizerStep, kMaxQuantizerStep);
    // The step only rises: each trial's top holds for the next. The first
    // trial quantizes the whole granule.
    int top = kGranuleLines;
    for (;;) {
        gi.quantizer_step = step;
        int bits;
        if (step < kMaxQuantizerStep && known_above(memo, step, max_bits, &bits)) {
            ++step;
            continue;
        }
        bits = quantize_and_count(q, kt, xrpow, quantized, gi, max_bits, &top);
        remember(memo, step, max_bits, bits);
        if (bits <= max_bits) return bits;
        if (step >= kMaxQuantizerStep) return fit_at_step_cap(q, kt, quantized, max_bits, gi);
        ++step;
    }
}

int search_step_size(QuantizerState& q, const KernelTable& kt, int desired, int32_t* quantized,
                     const float* xrpow, GranuleInfo& gi) {
    StepTrialMemo& memo = trial_memo(q.trials, kt, q.noise.bands, xrpow, gi);
    TrialTops tops;
    int step = q.step_search_start;
    int delta = 4;
    int direction = 0;  // +1 up, -1 down
    bool crossed = false;
    int bits;
    for (;;) {
        step = std::min(step, kMaxQuantizerStep);
        gi.quantizer_step = step;
        // Before the last trial only the comparison with `desired` matters:
        // those counts may stop as soon as they pass it, and a step counted
        // before is taken from the memo. The trial that ends the search is
        // always made, since its values and fields are the result.
        const bool last = delta == 1 || step == kMaxQuantizerStep;
        const int limit = last ? INT32_MAX : desired;
        if (step < kMinQuantizerStep) {
            bits = kNoFitBits;
        } else if (!last && (known_above(&memo, step, desired, &bits) ||
                             (known_exactly(memo, step, &bits) && bits != desired))) {
            // the comparison below is all this trial is for
        } else {
            int top = tops.before(step, quantized);
            bits = quantize_and_count(q, kt, xrpow, quantized, gi, limit, &top);
            tops.after(step, top);
            remember(&memo, step, limit, bits);
        }
        if (delta == 1) break;
        if (crossed) delta >>= 1;
        if (bits > desired) {
            if (step == kMaxQuantizerStep) break;  // nothing coarser is representable
            if (direction == -1 && !crossed) {
                crossed = true;
                delta >>= 1;
            }
            direction = 1;
            step += delta;
        } else if (bits < desired) {
            if (direction == 1 && !crossed) {
                crossed = true;
                delta >>= 1;
            }
            direction = -1;
            step -= delta;
        } else {
            break;
        }
    }
    q.step_search_start = step;
    return bits;
}

}  // namespace vantrel
