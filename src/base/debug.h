// Debug mode (-debug): kernel choices, the SSE check, the processor report.
#pragma once

namespace vantrel {

extern int debug_mode;

}  // namespace vantrel
