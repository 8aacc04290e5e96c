// The step-size searches of the noise shaping: the quantizer step for a bit
// target, and the step raised until the Huffman bits fit.
#pragma once

#include <cstdint>

#include "cpu/kernel_table.h"
#include "model/granule.h"
#include "quantize/quantizer_state.h"

namespace vantrel {

// Binary search of quantizer_step for `desired` Huffman bits; returns the bits
// of the last trial (kNoFitBits when it did not fit).
int search_step_size(QuantizerState& q, const KernelTable& kt, int desired, int32_t* quantized,
                     const float* xrpow, GranuleInfo& gi);

// The memo slot of the trials made on this spectrum (block type, band table
// and kernels included), or a cleared one for it.
StepTrialMemo& trial_memo(StepTrialMemos& m, const KernelTable& kt, const BandTable* bands,
                          const float* xrpow, const GranuleInfo& gi);
// Raises quantizer_step until the Huffman bits are at most max_bits,
// skipping the steps an earlier trial on the same spectrum showed too big
// (memo may be null); the trial that fits is always made.
int raise_step_with_memo(const QuantizerState& q, const KernelTable& kt, const float* xrpow,
                         int32_t* quantized, int max_bits, GranuleInfo& gi, StepTrialMemo* memo);

}  // namespace vantrel
