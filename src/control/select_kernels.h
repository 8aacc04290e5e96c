// Binds every kernel family of an encoder's table to the variant the
// feature word allows (the lists are in control/kernel_families.h).
#pragma once

#include "cpu/kernel_table.h"
#include "model/features.h"

namespace vantrel {

struct Reporter;

// Fills every slot; in debug mode announces each choice to the reporter.
void select_kernels(KernelTable& kt, CpuFeatures features, const Reporter& report);

}  // namespace vantrel
