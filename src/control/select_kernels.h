// Binds every kernel family of an encoder's table to the variant the
// feature word allows (the lists are in control/kernel_families.h).
#pragma once

#include "model/features.h"
#include "cpu/kernel_table.h"

namespace vantrel {

// Fills every slot; in debug mode announces each choice on standard error.
void select_kernels(KernelTable& kt, CpuFeatures features);

// The portable forms only, as chosen for a feature word of 0.
KernelTable portable_kernels();

}  // namespace vantrel
