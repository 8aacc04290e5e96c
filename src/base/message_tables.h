// The four stored message tables (Japanese, English, German, Spanish).
#pragma once

#include "base/messages.h"

namespace vantrel {

constexpr int kMessageBytes = 100;  // 99 bytes of text and the NUL

enum MessageTableIndex : int {
    TABLE_JAPANESE = 0,
    TABLE_ENGLISH = 1,
    TABLE_GERMAN = 2,
    TABLE_SPANISH = 3
};

// Japanese is stored in EUC-JP; its Shift_JIS form is a copy made once.
extern const char message_tables[4][kMessageSlots][kMessageBytes];

}  // namespace vantrel
