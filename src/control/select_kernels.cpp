#include "control/select_kernels.h"

#include <cstdio>

#include "control/kernel_families.h"
#include "base/debug.h"

namespace vantrel {

namespace {

void announce(const char* name, const char* suffix) {
    std::fprintf(stderr, "use:%s%s\n", name, suffix);
}

void bind_all(KernelTable& kt, CpuFeatures f, bool verbose) {
    if (verbose) std::fprintf(stderr, "%s", "selecting functions for special units.\n");
    for_each_kernel_family([&](const auto& family) {
        const auto& entry = chosen_entry(family, f);
        family.store(kt, entry.fn);
        if (!verbose || !family.announced) return;
        announce(entry.name, family.suffix);
        if (entry.also != nullptr) announce(entry.also, family.suffix);
    });
}

}  // namespace

void select_kernels(KernelTable& kt, CpuFeatures features) {
    bind_all(kt, features, debug_mode != 0);
}

KernelTable portable_kernels() {
    KernelTable kt;
    bind_all(kt, 0, false);
    return kt;
}

}  // namespace vantrel
