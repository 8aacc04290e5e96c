// The one exit for conditions that cannot be returned as a status.
#pragma once

#include <cstddef>

namespace vantrel {

// For a code below 10: returns. Otherwise prints "\n\n%s\n" with the code's
// text on standard error and exits with the code as status.
void fatal_exit(int code);

// Zero-filled allocation; on failure prints "malloc err [%d]byte.\n" and ends
// through fatal_exit(21). `tag` names the allocation for diagnostics.
void* checked_calloc(size_t bytes, const char* tag);

}  // namespace vantrel
