// Binds every kernel family to the variant the feature word allows.
#pragma once

#include "model/features.h"
#include "cpu/kernel_table.h"

namespace vantrel {

// Fills every slot; in debug mode announces each choice on standard error.
// Also scales the filterbank window the first time it runs in the process.
void select_kernels(KernelTable& kt, CpuFeatures features);

// The portable forms only, as chosen for a feature word of 0.
KernelTable portable_kernels();

}  // namespace vantrel
