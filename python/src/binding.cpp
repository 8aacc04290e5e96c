// The extension module vantrel._vantrel: one class around an encoder handle of
// the C interface. It checks nothing a caller of the package could get wrong
// (vantrel/__init__.py does); it applies settings, runs the calls with the
// interpreter lock released, and hands back statuses, bytes and texts.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

#include "vantrel/encoder.h"

namespace py = pybind11;

namespace {

// Sample frames handed to the library per push call: the buffer for the
// bytes of one call stays small whatever the caller's array holds.
constexpr int kPushFrames = 1 << 16;
// Bytes offered to the library in one round of flush(). A longer tail costs more rounds, not a
// larger step.
constexpr int kFlushChunk = 1 << 16;

// m_ guards the encoder handle and both text buffers. Methods that release the interpreter do so
// before they lock m_, so leaving the scope drops m_ first and takes the interpreter back second.
// The other order could block for good against a thread that holds the interpreter and waits for
// m_.
class Handle {
  public:
    Handle() : h_(vantrel_create()) {
        // The destructor does not run for a constructor that throws, and there is no handle to
        // free yet. pybind11 turns this into MemoryError.
        if (h_ == nullptr) throw std::bad_alloc();
        // The encoder is given the address of this object as the callback's user pointer, so the
        // object has to stay where it is for as long as the handle lives.
        vantrel_set(h_, CFG_MESSAGE_CALLBACK, 0, reinterpret_cast<const void*>(&Handle::message));
        vantrel_set(h_, CFG_MESSAGE_USER, 0, this);
    }
    // Members are destroyed after this body, so errors_ and notes_ still exist if the library
    // sends a text while it closes the handle.
    ~Handle() { vantrel_destroy(h_); }
    // A copy would destroy h_ a second time, and the callback would still point at the first
    // object. Declaring these also leaves the class without a move.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // data: None, an int (the second integer of a pair), str or bytes (text
    // or bytes the library copies before it returns).
    int set(int key, int32_t value, const py::object& data) {
        // Declared outside the branches because pointer may refer to its buffer, which has to last
        // until vantrel_set returns.
        std::string bytes;
        const void* pointer = nullptr;
        // None leaves the pointer null.
        if (data.is_none()) {
        } else if (py::isinstance<py::bytes>(data)) {
            bytes = data.cast<std::string>();
            pointer = bytes.c_str();
        } else if (py::isinstance<py::str>(data)) {
            bytes = data.cast<std::string>();  // UTF-8
            pointer = bytes.c_str();
        } else {
            // Throws when the object is no integer or does not fit 32 bits, before anything
            // reaches the encoder.
            const auto second = data.cast<int32_t>();
            // The integer travels in the pointer's own bits and is no address. Going through
            // intptr_t keeps the sign: -1 sets every bit, and narrowing to 32 bits gives -1 again.
            pointer = reinterpret_cast<const void*>(static_cast<intptr_t>(second));
        }
        // From here on no Python object may be touched; data was converted above for that reason.
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> lock(m_);
        return vantrel_set(h_, key, value, pointer);
    }

    int start() {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> lock(m_);
        return vantrel_start(h_);
    }

    int encode_all() {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> lock(m_);
        // The call needs a place for its count; only the status goes back to Python.
        int frames = 0;
        return vantrel_encode_all(h_, &frames);
    }

    // Interleaved samples of `channels` channels, C order: int16 or float32.
    py::tuple push(const py::array& samples, int channels) {
        // Compares dtype objects by identity. NumPy keeps one object for each built-in type in
        // native byte order, so a byte-swapped int16 array is refused here and not read as noise.
        const bool is_float = samples.dtype().is(py::dtype::of<float>());
        if (!is_float && !samples.dtype().is(py::dtype::of<int16_t>()))
            throw py::type_error("push takes int16 or float32 samples");
        // The loop below walks the data as one dense block. A view with gaps, such as a[::2],
        // would yield the skipped samples too.
        if (!(samples.flags() & py::array::c_style))
            throw py::value_error("push takes a C-contiguous array");
        // The test for channels below 1 comes first and keeps the remainder from dividing by zero.
        // With 2 channels, 7 samples are refused; an empty array passes as 0 frames.
        if (channels < 1 || samples.size() % channels != 0)
            throw py::value_error("the samples are not whole sample frames");
        const auto frames = static_cast<int64_t>(samples.size() / channels);
        const void* data = samples.data();
        std::string out;
        int st = ST_OK;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> lock(m_);
            int64_t done = 0;
            // The body runs at least once, so an empty array still makes a call with 0 frames and
            // returns the library's status. 150000 frames go in as 65536, 65536 and 18928.
            do {
                // The minimum is taken in 64 bits; the result is at most kPushFrames, so the
                // narrowing loses nothing.
                const int n = static_cast<int>(std::min<int64_t>(frames - done, kPushFrames));
                const int bound = vantrel_push_bound(h_, n);
                // A negative bound is no size. Leaving the loop here keeps the bytes of earlier
                // pieces in out.
                if (bound < 0) {
                    st = ST_BAD_PARAM;
                    break;
                }
                // Growing the string may move it, so the write address is taken anew after each
                // resize.
                const size_t at = out.size();
                out.resize(at + static_cast<size_t>(bound));
                auto* dst = reinterpret_cast<uint8_t*>(&out[at]);
                int written = 0;
                // Counts samples, not frames: the second piece of a stereo array starts at 65536 *
                // 2 = 131072.
                const size_t offset = static_cast<size_t>(done) * static_cast<size_t>(channels);
                st = is_float ? vantrel_push_float(h_, static_cast<const float*>(data) + offset, n,
                                                   dst, bound, &written)
                              : vantrel_push_s16(h_, static_cast<const int16_t*>(data) + offset, n,
                                                 dst, bound, &written);
                // Cuts the unused part of the bound off, so that the next piece follows without a
                // gap. written starts at 0, so a call that stores no count adds nothing.
                out.resize(at + static_cast<size_t>(written));
                done += n;
            } while (st == ST_OK && done < frames);
        }
        // Built after the scope above because Python objects need the interpreter. After a failure
        // the tuple still carries the bytes made before it.
        return py::make_tuple(st, py::bytes(out));
    }

    // Ends a push stream; the rest of its bytes. Status ST_END when complete.
    py::tuple flush() {
        std::string out;
        int st;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> lock(m_);
            // ST_OK means that more bytes are to come. ST_END or a failure ends the loop, and its
            // status is returned with what was collected.
            do {
                const size_t at = out.size();
                out.resize(at + kFlushChunk);
                int written = 0;
                st = vantrel_push_flush(h_, reinterpret_cast<uint8_t*>(&out[at]), kFlushChunk,
                                        &written);
                out.resize(at + static_cast<size_t>(written));
            } while (st == ST_OK);
        }
        return py::make_tuple(st, py::bytes(out));
    }

    py::tuple header_frame() {
        std::string out(VANTREL_HEADER_FRAME_MAX, '\0');
        int written = 0;
        // Waits for m_ with the interpreter held. A push running in another thread still finishes,
        // since it gives up m_ before it asks for the interpreter.
        std::lock_guard<std::mutex> lock(m_);
        const int st = vantrel_header_frame(h_, reinterpret_cast<uint8_t*>(&out[0]),
                                            VANTREL_HEADER_FRAME_MAX, &written);
        out.resize(st == ST_OK ? static_cast<size_t>(written) : 0);
        return py::make_tuple(st, py::bytes(out));
    }

    // The tag again with its true counts, then the header frame.
    py::tuple head() {
        // One lock covers both calls below, so the size cannot change between asking for it and
        // filling the buffer.
        std::lock_guard<std::mutex> lock(m_);
        int size = 0;
        int st = vantrel_push_head(h_, nullptr, 0, &size);
        std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
        // The first call had no buffer: ST_BAD_PARAM with a positive size is its way of telling
        // the room needed, not an error to report. The second call fills that room and sets the
        // status returned.
        if (st == ST_BAD_PARAM && size > 0)
            st = vantrel_push_head(h_, reinterpret_cast<uint8_t*>(&out[0]), size, &size);
        out.resize(st == ST_OK ? static_cast<size_t>(size) : 0);
        return py::make_tuple(st, py::bytes(out));
    }

    // (status, value) of an integer INFO_ key; INFO_SAMPLES_ENCODED is 64-bit.
    py::tuple info(int key) {
        std::lock_guard<std::mutex> lock(m_);
        // The library writes through an untyped pointer, so the variable must have the width of
        // the key; 64 bits written into an int32_t would run over its neighbours.
        if (key == INFO_SAMPLES_ENCODED) {
            int64_t v = 0;
            const int st = vantrel_get(h_, key, &v);
            return py::make_tuple(st, v);
        }
        int32_t v = 0;
        const int st = vantrel_get(h_, key, &v);
        return py::make_tuple(st, v);
    }

    int end() {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> lock(m_);
        return vantrel_end(h_);
    }

    std::string status_text(int code) {
        std::lock_guard<std::mutex> lock(m_);
        // The text is copied into the returned string while m_ is still held. A null becomes an
        // empty string, because std::string cannot be built from null.
        const char* t = vantrel_status_text(h_, code);
        return t != nullptr ? t : "";
    }

    // The texts the encoder gave since the last call, as (errors, notes).
    py::tuple take_messages() {
        std::lock_guard<std::mutex> lock(m_);
        // The tuple takes copies before the buffers are cleared. If building it throws, both texts
        // stay for the next call.
        py::tuple t = py::make_tuple(errors_, notes_);
        errors_.clear();
        notes_.clear();
        return t;
    }

  private:
    // Runs inside the library's calls, under m_ and without the interpreter.
    static void message(void* user, int kind, const char* text) {
        // Locking m_ here would hang, as the calling method already holds it and std::mutex is not
        // recursive. Texts are therefore only gathered in plain strings, for take_messages to turn
        // into Python objects.
        auto* self = static_cast<Handle*>(user);
        if (text == nullptr) return;
        // Texts are joined as they come, without a separator. Warnings and reports share notes_ in
        // order of arrival; other kinds are dropped.
        if (kind == VANTREL_MSG_ERROR)
            self->errors_ += text;
        else if (kind == VANTREL_MSG_WARNING || kind == VANTREL_MSG_REPORT)
            self->notes_ += text;
    }

    VantrelEncoder* h_;
    std::mutex m_;
    std::string errors_;
    std::string notes_;
};

}  // namespace

PYBIND11_MODULE(_vantrel, m) {
    m.doc() = "Low-level binding of the Vantrel encoder's C interface (use the vantrel package).";
    py::class_<Handle>(m, "Handle", "One encoder handle of the C interface.")
        .def(py::init<>())
        .def("set", &Handle::set, py::arg("key"), py::arg("value"), py::arg("data") = py::none(),
             "vantrel_set: the status.")
        .def("start", &Handle::start, "vantrel_start: the status.")
        .def("encode_all", &Handle::encode_all, "vantrel_encode_all: the status.")
        .def("push", &Handle::push, py::arg("samples"), py::arg("channels"),
             "Pushes interleaved int16 or float32 samples: (status, bytes).")
        .def("flush", &Handle::flush, "Ends a push stream: (status, bytes).")
        .def("header_frame", &Handle::header_frame, "(status, header frame bytes).")
        .def("head", &Handle::head, "(status, the stream's head: tag and header frame).")
        .def("info", &Handle::info, py::arg("key"), "(status, value) of an INFO_ key.")
        .def("end", &Handle::end, "vantrel_end: the status.")
        .def("status_text", &Handle::status_text, py::arg("code"),
             "The text of a status in the handle's language.")
        .def("take_messages", &Handle::take_messages,
             "(errors, notes) the encoder gave since the last call.");
// #name takes the spelling of the constant, so the Python attribute has the C name. The cast makes
// it a plain Python int, whatever type the header gives it.
#define VANTREL_KEY(name) m.attr(#name) = static_cast<int>(name)
    VANTREL_KEY(CFG_INPUT);
    VANTREL_KEY(CFG_OUTPUT);
    VANTREL_KEY(CFG_MODE);
    VANTREL_KEY(CFG_BITRATE);
    VANTREL_KEY(CFG_INPUT_RATE);
    VANTREL_KEY(CFG_OUTPUT_RATE);
    VANTREL_KEY(CFG_RAW_OFFSET);
    VANTREL_KEY(CFG_PSYCHO);
    VANTREL_KEY(CFG_LOWPASS);
    VANTREL_KEY(CFG_USE_MMX);
    VANTREL_KEY(CFG_USE_3DNOW);
    VANTREL_KEY(CFG_USE_SSE);
    VANTREL_KEY(CFG_USE_E3DNOW);
    VANTREL_KEY(CFG_SPC1);
    VANTREL_KEY(CFG_SPC2);
    VANTREL_KEY(CFG_EMPHASIS);
    VANTREL_KEY(CFG_VBR);
    VANTREL_KEY(CFG_BYTE_SWAP);
    VANTREL_KEY(CFG_RAW_8BIT);
    VANTREL_KEY(CFG_RAW_MONO);
    VANTREL_KEY(CFG_RAW_TOWNS);
    VANTREL_KEY(CFG_RIFF);
    VANTREL_KEY(CFG_VERIFY_OVERWRITE);
    VANTREL_KEY(CFG_VBR_RANGE);
    VANTREL_KEY(CFG_LOWPASS_RATIO);
    VANTREL_KEY(CFG_MS_THRESHOLD);
    VANTREL_KEY(CFG_LANGUAGE);
    VANTREL_KEY(CFG_QUALITY_MODE);
    VANTREL_KEY(CFG_TAG_TITLE);
    VANTREL_KEY(CFG_TAG_ARTIST);
    VANTREL_KEY(CFG_TAG_ALBUM);
    VANTREL_KEY(CFG_TAG_YEAR);
    VANTREL_KEY(CFG_TAG_TRACK);
    VANTREL_KEY(CFG_TAG_GENRE);
    VANTREL_KEY(CFG_TAG_COMMENT);
    VANTREL_KEY(CFG_TAG_TEXT);
    VANTREL_KEY(CFG_TAG_COVER);
    VANTREL_KEY(CFG_TAG_ID3V1);
    VANTREL_KEY(CFG_TAG_ID3V2_VERSION);
    VANTREL_KEY(CFG_NO_INPUT_TAGS);
    VANTREL_KEY(CFG_PUSH_CHANNELS);
    VANTREL_KEY(CFG_FRAME_ALIGNED);
    VANTREL_KEY(CFG_ABR);
    VANTREL_KEY(CFG_REPLAYGAIN);
    VANTREL_KEY(INFO_MODE);
    VANTREL_KEY(INFO_BITRATE);
    VANTREL_KEY(INFO_OUTPUT_RATE);
    VANTREL_KEY(INFO_TOTAL_FRAMES);
    VANTREL_KEY(INFO_FRAME_SAMPLES);
    VANTREL_KEY(INFO_MPEG_VERSION);
    VANTREL_KEY(INFO_ENCODER_DELAY);
    VANTREL_KEY(INFO_END_PADDING);
    VANTREL_KEY(INFO_SAMPLES_ENCODED);
    VANTREL_KEY(INFO_INPUT_COMPLETE);
    VANTREL_KEY(INFO_TAG_BYTES);
    // Other statuses reach Python as bare numbers, which status_text can put into words.
    VANTREL_KEY(ST_OK);
    VANTREL_KEY(ST_END);
    VANTREL_KEY(ST_INTERRUPTED);
    VANTREL_KEY(ST_BAD_PARAM);
#undef VANTREL_KEY
}
