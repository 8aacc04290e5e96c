// Debug mode of the program (-debug): handed to the encoder as CFG_DEBUG,
// and the program's own processor report.
#pragma once

namespace vantrel {

extern int debug_mode;

}  // namespace vantrel
