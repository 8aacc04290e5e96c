// The keys of the numeric interface as one table: every setting of
// encoder_set and every query of encoder_get is a row saying what its value
// is, which values it takes, when it may be used and what it does. set_key
// and get_info (control/config.cpp) only read the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "model/features.h"

namespace vantrel {

struct Encoder;

// What a key's value and pointer are. For settings the kind decides what
// the row's setter is handed as `value`; for queries what is written at out.
enum class KeyKind : uint8_t {
    integer,   // the value as given (within the row's range)
    boolean,   // 1 for any nonzero value, else 0
    inverted,  // 1 for a value of 0, else 0: the key names the opposite of its field
    flag,      // always 1: the value is ignored
    feature,   // nonzero sets the row's on-bits of the feature word, 0 clears its off-bits
    name,      // pointer: a text of at most 255 bytes (refused when NULL or longer)
    pointer,   // pointer: kept as given
    callback,  // pointer: a function, kept as given
    bytes,     // value: a count, pointer: that many bytes (refused when negative or missing)
    pair,      // value and the pointer as a second integer, both within the row's range
    typed,     // value: what the pointer is (a file name, a source, a sink ...)
    tag,       // value and pointer go to the tag set, which checks them
    // Queries only:
    wide,   // out: int64_t
    text,   // out: char[256], the text cut to 255 bytes
    block,  // out: the row's `size` bytes
};

// When a key may be used: a setting before start, a query while started,
// after the end of the stream (also once the encoder has stopped), or both.
enum class KeyLife : uint8_t { before_start, started, ended, started_or_ended };

struct KeyArgs {
    int32_t value;        // as the row's kind makes it
    int32_t second;       // pair rows: the pointer as an integer
    const void* pointer;  // as given
    int key;
};

// What a query gives: a number (integer and wide rows) or a text / block.
struct KeyResult {
    int64_t number = 0;
    const char* text = nullptr;
};

struct KeyRow {
    int key;
    KeyKind kind;
    KeyLife life;
    // Values outside are refused with ST_BAD_PARAM before the setter runs;
    // for an integer query, a result outside is refused.
    int32_t lo = INT32_MIN;
    int32_t hi = INT32_MAX;
    int (*set)(Encoder& e, const KeyArgs& a) = nullptr;  // settings: ST_OK or a refusal
    KeyResult (*get)(const Encoder& e) = nullptr;        // queries
    CpuFeatures on = 0, off = 0;                         // feature rows
    size_t size = 0;                                     // block rows
};

constexpr bool is_setting(const KeyRow& r) {
    return r.life == KeyLife::before_start;
}

// Every row, settings first.
std::span<const KeyRow> key_rows();

// The row of a setting or of a query under `key`, nullptr when there is none.
const KeyRow* setting_row(int key);
const KeyRow* query_row(int key);

}  // namespace vantrel
