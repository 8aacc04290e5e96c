/*
 * Fills a kernel table by taking, for each family, the first variant the feature word allows; one
 * routine serves both an encoder's table and the portable one.
 */
#include "control/select_kernels.h"

#include <cstdio>

#include "base/report.h"
#include "control/kernel_families.h"

namespace vantrel {

namespace {

void announce(const Reporter& r, const char* name, const char* suffix) {
    r.sayf(VANTREL_MSG_DEBUG, "use:%s%s\n", name, suffix);
}

void bind_all(KernelTable& kt, CpuFeatures f, const Reporter* r) {
    const bool verbose = r != nullptr && r->debug;
    if (verbose) r->say(VANTREL_MSG_DEBUG, "selecting functions for special units.\n");
    for_each_kernel_family([&](const auto& family) {
        const auto& entry = chosen_entry(family, f);
        family.store(kt, entry.fn);
        // The slots are already stored here, so an unannounced family such as max_value is bound
        // like the others.
        if (!verbose || !family.announced) return;
        announce(*r, entry.name, family.suffix);
        if (entry.also != nullptr) announce(*r, entry.also, family.suffix);
    });
}

}  // namespace

void select_kernels(KernelTable& kt, CpuFeatures features, const Reporter& report) {
    bind_all(kt, features, &report);
}

KernelTable portable_kernels() {
    KernelTable kt;
    bind_all(kt, 0, nullptr);
    return kt;
}

}  // namespace vantrel
