// One entry of a kernel family's variant list. Each stage lists its variants
// beside their declarations, best first, ending with the portable form that
// needs nothing; encoder start binds every family to the first entry the
// feature word allows.
#pragma once

#include "model/features.h"

namespace vantrel {

template <class Fn>
struct KernelEntry {
    const char* name;            // as -debug announces it ("use:<name>")
    Fn fn{};                     // a function, or a record of functions chosen together
    CpuFeatures needs = 0;       // every one of these bits must be set
    CpuFeatures unless = 0;      // vetoed when all of these bits are set; 0 vetoes nothing
    const char* also = nullptr;  // the second kernel of such a record, announced after name
};

}  // namespace vantrel
