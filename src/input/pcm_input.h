// PCM input state of one encoding (file, standard input or caller source).
#pragma once

namespace vantrel {

struct PcmInput {};

}  // namespace vantrel
