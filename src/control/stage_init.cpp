#include "control/encoder.h"
#include "control/stages.h"

namespace vantrel {

void reserve_vbr_header(Encoder&) {}

void init_stages(Encoder&) {}

}  // namespace vantrel
