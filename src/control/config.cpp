// Settings by numeric key and queries after start, as the rows of
// control/key_table.cpp say; the process's default encoder (the extern "C"
// functions are in files/interface.cpp).
#include <cstdint>
#include <cstring>
#include <vector>

#include "control/encoder.h"
#include "control/finish.h"
#include "control/key_table.h"
#include "cpu/detect.h"
#include "vantrel/encoder.h"

namespace vantrel {

// Built on the first call and then shared by the whole process, so callers of this function all
// change the same settings and the same running stream.
Encoder& the_encoder() {
    static VantrelEncoder encoder;
    return encoder;
}

namespace {

// Some keys need two integers, and the second travels in the pointer argument itself. It is never
// dereferenced, and the step through intptr_t is needed where pointers are wider than int.
int second_integer(const void* pointer) {
    return static_cast<int>(reinterpret_cast<intptr_t>(pointer));
}

bool in_range(const KeyRow& row, int64_t v) {
    return v >= row.lo && v <= row.hi;
}

// The generic part of every setting, by its row: the range, the checks of
// its kind and what its setter is handed.
int set_key(Encoder& e, const KeyRow& row, int32_t value, const void* pointer) {
    KeyArgs a{value, 0, pointer, row.key};
    if (!in_range(row, value)) return ST_BAD_PARAM;
    switch (row.kind) {
        case KeyKind::boolean:
            a.value = value != 0 ? 1 : 0;
            break;
        case KeyKind::inverted:
            a.value = value == 0 ? 1 : 0;
            break;
        case KeyKind::flag:
            a.value = 1;
            break;
        case KeyKind::feature:
            if (value != 0)
                e.settings.features |= row.on;
            else
                e.settings.features &= ~row.off;
            return ST_OK;
        case KeyKind::name:
            if (pointer == nullptr ||
                strnlen(static_cast<const char*>(pointer), kNameMax) >= size_t{kNameMax})
                return ST_BAD_PARAM;
            break;
        case KeyKind::bytes:
            if (value < 0 || (value > 0 && pointer == nullptr)) return ST_BAD_PARAM;
            break;
        case KeyKind::pair:
            a.second = second_integer(pointer);
            if (!in_range(row, a.second)) return ST_BAD_PARAM;
            break;
        default:
            break;
    }
    return row.set(e, a);
}

// Cuts a long name to kNameMax - 1 bytes and always ends it with a zero. No buffer size is passed
// in, so the caller must provide kNameMax bytes to be sure of room.
void copy_out_name(void* out, const char* name) {
    auto* dst = static_cast<char*>(out);
    size_t n = strnlen(name, kNameMax - 1);
    std::memcpy(dst, name, n);
    dst[n] = '\0';
}

// A query answers while started, after the end of the stream, or both.
bool answers_now(const KeyRow& row, const Encoder& e) {
    const bool started = row.life == KeyLife::started || row.life == KeyLife::started_or_ended;
    const bool ended = row.life == KeyLife::ended || row.life == KeyLife::started_or_ended;
    return (started && e.started) || (ended && e.driver.stream_ended);
}

}  // namespace

// Puts the settings and the state of the last stream back to their defaults and detects the
// processor's features anew. The result is also kept in init_status.
int reset_encoder(Encoder& e) {
    // A running encoding is ended with end first: resetting the settings
    // under it would leave its open input and output to stages that lost
    // their parameters.
    if (e.started) return ST_BAD_PARAM;
    // These two keep the values of the previous encoding.
    const int ms_forced = e.settings.ms_forced;
    const int sink_takes_header = e.settings.sink_takes_header;
    e.settings = EncoderSettings{};
    e.settings.ms_forced = ms_forced;
    e.settings.sink_takes_header = sink_takes_header;
    e.params = StreamParams{};
    e.side = SideInfo{};
    e.start = StartResults{};
    // These two marks start at 1, so they must be set after StartResults{} has replaced the whole
    // structure.
    e.start.xing_enabled = 1;
    e.start.driver_first_frame = 1;
    e.driver = DriverState{};
    reset_push(e.push);

    CpuFeatures f = cpu_detect();
    e.init_status = (f & CPU_FPU) == 0 ? ST_NO_FPU : ST_OK;
    // Without a floating-point unit the settings are left at their defaults, and the detected
    // features are not stored.
    if (e.init_status != ST_OK) return e.init_status;
    e.settings.features = f;
    return ST_OK;
}

int set_setting(Encoder& e, int key, int32_t value, const void* pointer) {
    const KeyRow* row = setting_row(key);
    // Every setting is made before start.
    if (row == nullptr || e.started) return ST_BAD_PARAM;
    return set_key(e, *row, value, pointer);
}

int get_info(const Encoder& e, int key, void* out) {
    const KeyRow* row = query_row(key);
    if (out == nullptr || row == nullptr || !answers_now(*row, e)) return ST_BAD_PARAM;
    if (row->kind == KeyKind::feature) {
        *static_cast<int*>(out) = (e.settings.features & row->on) != 0 ? 1 : 0;
        return ST_OK;
    }
    const KeyResult r = row->get(e);
    switch (row->kind) {
        case KeyKind::integer:
            if (!in_range(*row, r.number)) return ST_BAD_PARAM;
            *static_cast<int*>(out) = static_cast<int>(r.number);
            return ST_OK;
        case KeyKind::wide:
            *static_cast<int64_t*>(out) = r.number;
            return ST_OK;
        case KeyKind::text:
            copy_out_name(out, r.text);
            return ST_OK;
        case KeyKind::block:
            std::memcpy(out, r.text, row->size);
            return ST_OK;
        default:
            return ST_BAD_PARAM;
    }
}

// Stops whatever is running and frees the memory gathered for it. It may be called without a
// running stream as well; it then returns ST_OK and still releases the caller's tag and INFO
// bytes, so these must be set again for the next encoding.
int end_encoder(Encoder& e) {
    // Ended before its last frame: the output is dropped and the caller told.
    const int status = e.started ? ST_INTERRUPTED : ST_OK;
    // The status above is taken from `started` first, because abandoning the stream may change
    // that mark.
    encoder_abandon(e);
    e.xing.positions.clear();
    EncoderSettings& s = e.settings;
    e.push.active = false;
    // Release the blocks themselves, not just their contents.
    std::vector<uint8_t>().swap(s.id3_tag);
    std::vector<uint8_t>().swap(s.riff_info);
    return status;
}

}  // namespace vantrel
