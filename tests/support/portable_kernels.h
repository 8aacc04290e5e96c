// The portable form of every kernel family, for tests that run a stage
// without an encoder start: the last entry of each family's list in
// control/kernel_families.h (the entry that needs no processor extension).
#pragma once

#include "control/kernel_families.h"
#include "cpu/kernel_table.h"

namespace vantrel::test {

inline KernelTable portable_kernels() {
    KernelTable kt;
    for_each_kernel_family(
        [&](const auto& family) { family.store(kt, family.variants.back().fn); });
    return kt;
}

}  // namespace vantrel::test
