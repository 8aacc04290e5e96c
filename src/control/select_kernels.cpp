#include "control/select_kernels.h"

#include "base/report.h"
#include "control/kernel_families.h"

namespace vantrel {

namespace {

void announce(const Reporter& r, const char* name, const char* suffix) {
    r.sayf(VANTREL_MSG_DEBUG, "use:%s%s\n", name, suffix);
}

}  // namespace

void select_kernels(KernelTable& kt, CpuFeatures features, const Reporter& report) {
    if (report.debug) report.say(VANTREL_MSG_DEBUG, "selecting functions for special units.\n");
    for_each_kernel_family([&](const auto& family) {
        const auto& entry = chosen_entry(family, features);
        family.store(kt, entry.fn);
        if (!report.debug || !family.announced) return;
        announce(report, entry.name, family.suffix);
        if (entry.also != nullptr) announce(report, entry.also, family.suffix);
    });
}

}  // namespace vantrel
