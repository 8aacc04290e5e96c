#include "frontend/debug.h"

namespace vantrel {

int debug_mode = 0;

}  // namespace vantrel
