// Texts of the status codes of include/vantrel/encoder.h.
#pragma once

namespace vantrel {

// `table` as for message_in.
const char* status_text_in(int table, int code);

}  // namespace vantrel
