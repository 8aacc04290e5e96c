/*
 * Fills the kernel table by taking, for each family, the entry that the CPU features select and
 * storing its function. Debug reporting runs alongside and has no effect on the choice.
 */
#include "control/select_kernels.h"

#include "base/report.h"
#include "control/kernel_families.h"

namespace vantrel {

namespace {

void announce(const Reporter& r, const char* prefix, const char* name, const char* suffix) {
    r.sayf(VANTREL_MSG_DEBUG, "%s%s%s\n", prefix, name, suffix);
}

}  // namespace

void select_kernels(KernelTable& kt, CpuFeatures features, const Reporter& report) {
    if (report.debug) report.say(VANTREL_MSG_DEBUG, "selecting functions for special units.\n");
    for_each_kernel_family([&](const auto& family) {
        const auto& entry = chosen_entry(family, features);
        // Stored before the early return below, so silent families and runs without debug output
        // are bound too.
        family.store(kt, entry.fn);
        if (!report.debug || family.announce == Announce::kSilent) return;
        const char* prefix = family.announce == Announce::kUse ? "use:" : "with:";
        announce(report, prefix, entry.name, family.suffix);
        if (entry.also != nullptr) announce(report, prefix, entry.also, family.suffix);
    });
}

}  // namespace vantrel
