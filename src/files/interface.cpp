// The C interface: handles, and the encoder_* functions over the process's
// default handle; a facade over the encoding core (control/) and the file
// layer on it (files/), which starts every stream. Every call runs under the encoder's
// floating-point modes and turns allocation failures and internal faults into statuses; a stream
// that cannot go on is abandoned, its output discarded.
#include <exception>
#include <new>
#include <utility>

#include "base/fp_state.h"
#include "base/report.h"
#include "base/status_text.h"
#include "control/encoder.h"
#include "control/finish.h"
#include "control/replaygain.h"
#include "files/file_start.h"
#include "vantrel/encoder.h"

namespace vantrel {

namespace {

template <typename Body>
int guarded(Encoder& e, Body&& body) {
    FpModeScope modes(e.mxcsr);
    try {
        return std::forward<Body>(body)();
    } catch (const AllocationFailed& failure) {
        encoder_abandon(e);
        e.report.sayf(VANTREL_MSG_ERROR, "malloc err [%d]byte.\n", static_cast<int>(failure.bytes));
        return ST_NO_MEMORY;
    } catch (const std::bad_alloc&) {
        encoder_abandon(e);
        return ST_NO_MEMORY;
    } catch (const InternalFault& fault) {
        encoder_abandon(e);
        if (fault.text[0] != '\0') e.report.say(VANTREL_MSG_ERROR, fault.text);
        return ST_INTERNAL;
    } catch (...) {
        encoder_abandon(e);
        return ST_INTERNAL;
    }
}

// A push stream that fails is over: nothing of it is handed out after.
template <typename Body>
int push_guarded(Encoder& e, Body&& body) {
    const int st = guarded(e, std::forward<Body>(body));
    if (st != ST_OK && st != ST_END && st != ST_BAD_PARAM) {
        e.push.active = false;
        e.push.queue.clear();
        e.push.taken = 0;
    }
    return st;
}

// Runs a call that changes the handle, once at a time: a call from inside
// one of the handle's own callbacks gets ST_BAD_PARAM and changes nothing.
template <typename Body>
int exclusive(VantrelEncoder* h, Body&& body) {
    if (h == nullptr || h->busy) return ST_BAD_PARAM;
    h->busy = true;
    const int st = std::forward<Body>(body)(*h);
    h->busy = false;
    return st;
}

VantrelEncoder* default_handle() {
    return static_cast<VantrelEncoder*>(&the_encoder());
}

}  // namespace

}  // namespace vantrel

using vantrel::exclusive;
using vantrel::guarded;
using vantrel::push_guarded;

extern "C" {

VantrelEncoder* vantrel_create(void) {
    VantrelEncoder* h = new (std::nothrow) VantrelEncoder;
    if (h == nullptr) return nullptr;
    guarded(*h, [&] { return vantrel::reset_encoder(*h); });
    return h;
}

void vantrel_destroy(VantrelEncoder* h) {
    // From inside one of its own callbacks the handle is still in use: it
    // stays, for the caller to destroy once the running call has returned.
    if (h == nullptr || h->busy) return;
    {
        vantrel::FpModeScope modes(h->mxcsr);
        vantrel::end_encoder(*h);
    }
    delete h;
}

int vantrel_init(VantrelEncoder* h) {
    return exclusive(
        h, [](VantrelEncoder& e) { return guarded(e, [&] { return vantrel::reset_encoder(e); }); });
}

int vantrel_set(VantrelEncoder* h, int key, int32_t value, const void* pointer) {
    return exclusive(h, [&](VantrelEncoder& e) {
        return guarded(e, [&] { return vantrel::set_setting(e, key, value, pointer); });
    });
}

int vantrel_start(VantrelEncoder* h) {
    return exclusive(h, [](VantrelEncoder& e) {
        if (e.init_status != ST_OK) return e.init_status;
        return guarded(e, [&] { return vantrel::start_stream(e); });
    });
}

int vantrel_get(VantrelEncoder* h, int key, void* out) {
    if (h == nullptr) return ST_BAD_PARAM;
    return guarded(*h, [&] { return vantrel::get_info(*h, key, out); });
}

int vantrel_encode_frame(VantrelEncoder* h) {
    return exclusive(h, [](VantrelEncoder& e) {
        // A push stream is driven by its pushes: a frame read now would end it.
        if (e.push.active) return int(ST_BAD_PARAM);
        return guarded(e, [&] { return vantrel::encode_frame_step(e); });
    });
}

int vantrel_encode_all(VantrelEncoder* h, int* frames) {
    if (frames) *frames = 0;
    return exclusive(h, [&](VantrelEncoder& e) {
        if (e.push.active) return int(ST_BAD_PARAM);
        return guarded(e, [&] { return vantrel::encode_all_steps(e, frames); });
    });
}

int vantrel_flush(VantrelEncoder* h) {
    return exclusive(h, [](VantrelEncoder& e) {
        if (e.push.active) return push_guarded(e, [&] { return vantrel::push_end_stream(e); });
        return guarded(e, [&] { return vantrel::flush_encoder(e); });
    });
}

int vantrel_push_s16(VantrelEncoder* h, const int16_t* pcm, int frames, uint8_t* out, int capacity,
                     int* written) {
    return exclusive(h, [&](VantrelEncoder& e) {
        return push_guarded(e, [&] {
            return vantrel::push_samples(e, pcm, nullptr, frames, out, capacity, written);
        });
    });
}

int vantrel_push_float(VantrelEncoder* h, const float* pcm, int frames, uint8_t* out, int capacity,
                       int* written) {
    return exclusive(h, [&](VantrelEncoder& e) {
        return push_guarded(e, [&] {
            return vantrel::push_samples(e, nullptr, pcm, frames, out, capacity, written);
        });
    });
}

int vantrel_push_bound(const VantrelEncoder* h, int frames) {
    return h != nullptr ? vantrel::push_bound(*h, frames) : -1;
}

int vantrel_push_flush(VantrelEncoder* h, uint8_t* out, int capacity, int* written) {
    return exclusive(h, [&](VantrelEncoder& e) {
        return push_guarded(e, [&] { return vantrel::push_flush(e, out, capacity, written); });
    });
}

int vantrel_header_frame(const VantrelEncoder* h, uint8_t* out, int capacity, int* written) {
    if (h == nullptr) return ST_BAD_PARAM;
    return vantrel::push_header_frame(*h, out, capacity, written);
}

int vantrel_push_head(const VantrelEncoder* h, uint8_t* out, int capacity, int* written) {
    if (h == nullptr) return ST_BAD_PARAM;
    return vantrel::push_head(*h, out, capacity, written);
}

int vantrel_end(VantrelEncoder* h) {
    return exclusive(
        h, [](VantrelEncoder& e) { return guarded(e, [&] { return vantrel::end_encoder(e); }); });
}

const char* vantrel_status_text(const VantrelEncoder* h, int code) {
    return vantrel::status_text_in(h != nullptr ? h->report.language.table : vantrel::LANG_ENG,
                                   code);
}

// The process-wide functions: the same on the default handle.

int encoder_init(void) {
    return vantrel_init(vantrel::default_handle());
}

int encoder_set(int key, int32_t value, const void* pointer) {
    return vantrel_set(vantrel::default_handle(), key, value, pointer);
}

int encoder_start(void) {
    return vantrel_start(vantrel::default_handle());
}

int encoder_get(int key, void* out) {
    return vantrel_get(vantrel::default_handle(), key, out);
}

int encoder_encode_frame(void) {
    return vantrel_encode_frame(vantrel::default_handle());
}

int encoder_encode_all(int* frames) {
    return vantrel_encode_all(vantrel::default_handle(), frames);
}

int encoder_flush(void) {
    return vantrel_flush(vantrel::default_handle());
}

int encoder_end(void) {
    return vantrel_end(vantrel::default_handle());
}

const char* status_text(int code) {
    return vantrel_status_text(vantrel::default_handle(), code);
}

VantrelLoudness* vantrel_loudness_create(void) {
    return new (std::nothrow) VantrelLoudness;
}

void vantrel_loudness_destroy(VantrelLoudness* l) {
    delete l;
}

int vantrel_measure(VantrelEncoder* h, VantrelLoudness* l) {
    if (h == nullptr || l == nullptr) return ST_BAD_PARAM;
    if (h->init_status != ST_OK) return h->init_status;
    return guarded(*h, [&] { return vantrel::measure_input(*h, *l); });
}

int vantrel_loudness_gain(const VantrelLoudness* l, double* gain_db, double* peak) {
    if (l == nullptr || gain_db == nullptr || peak == nullptr) return ST_BAD_PARAM;
    try {
        const vantrel::LoudnessResult r = vantrel::album_result(*l);
        if (!r.measured) return ST_BAD_PARAM;
        *gain_db = r.gain_db;
        *peak = r.peak;
        return ST_OK;
    } catch (...) {
        return ST_NO_MEMORY;
    }
}

}  // extern "C"
