/*
 * Encodes PCM held in memory, collects the encoded bytes, and measures how closely decoded samples
 * match a reference. Both encode functions follow one order: install source and sink, run the
 * configure hook, start, encode frames until the status is not ST_OK, read the figures, end the
 * encoder. encode_pcm shares file-level globals with its callbacks, so two calls must not overlap,
 * while encode_pcm_handle keeps the same state in a local Transfer. The sinks count calls with a
 * null buffer to tell stream bytes from the header frame. For comparisons, find_delay supplies the
 * shift that snr_db takes.
 */
#include "support/encode.h"

#include <cmath>
#include <cstring>

#include "vantrel/encoder.h"

namespace vantrel::test {

namespace {

// The encoder calls plain C functions, so the source and sink reach their
// buffers through these process-wide pointers (one encoder per process).
const std::vector<int16_t>* g_pcm = nullptr;
size_t g_read_bytes = 0;
EncodeResult* g_result = nullptr;
// Null-buffer calls seen by memory_sink in the current run. It has to restart at 0: a 2 left from
// an earlier run would send the whole stream to header_frame.
int g_end_calls = 0;

// Returns 0 when a block was delivered and 1 once the samples are used up. A short last block is
// filled with zeros and still counts as delivered: with 10 bytes of PCM and requests of 8, the
// calls give 8 bytes, then 2 bytes plus 6 zeros, then 1. A null buffer leaves the read position
// alone.
int memory_source(void* buffer, int bytes) {
    if (!buffer) return 0;
    const size_t total = g_pcm->size() * 2;
    if (g_read_bytes >= total) return 1;
    const size_t n = std::min<size_t>(bytes, total - g_read_bytes);
    std::memcpy(buffer, reinterpret_cast<const uint8_t*>(g_pcm->data()) + g_read_bytes, n);
    if (n < size_t(bytes)) std::memset(static_cast<uint8_t*>(buffer) + n, 0, bytes - n);
    g_read_bytes += n;
    return 0;
}

// A null buffer marks an end call. The second one answers with the number of stream bytes
// collected so far, and data arriving after it is the header frame. Data between the first and
// second end calls still belongs to the stream.
int memory_sink(const void* bytes, int count) {
    if (!bytes) {
        ++g_end_calls;
        return g_end_calls == 2 ? static_cast<int>(g_result->bytes.size()) : 0;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Assigning replaces earlier content, so header_frame holds the last block delivered in this
    // phase, whereas stream blocks accumulate.
    if (g_end_calls >= 2)
        g_result->header_frame.assign(p, p + count);
    else
        g_result->bytes.insert(g_result->bytes.end(), p, p + count);
    return 0;
}

// The state of one encoding, reached through the callbacks' context pointer.
struct Transfer {
    // The field order matters because encode_pcm_handle initialises this struct by position.
    const std::vector<int16_t>* pcm;
    size_t read_bytes = 0;
    EncodeResult* result;
    int end_calls = 0;
};

int context_source(void* user, void* buffer, int bytes) {
    auto& t = *static_cast<Transfer*>(user);
    if (!buffer) return 0;
    const size_t total = t.pcm->size() * 2;
    if (t.read_bytes >= total) return 1;
    const size_t n = std::min<size_t>(bytes, total - t.read_bytes);
    std::memcpy(buffer, reinterpret_cast<const uint8_t*>(t.pcm->data()) + t.read_bytes, n);
    if (n < size_t(bytes)) std::memset(static_cast<uint8_t*>(buffer) + n, 0, bytes - n);
    t.read_bytes += n;
    return 0;
}

// Keeps the same end-call protocol as memory_sink, but counts in the Transfer, so encodings on
// separate handles do not disturb each other.
int context_sink(void* user, const void* bytes, int count) {
    auto& t = *static_cast<Transfer*>(user);
    if (!bytes) {
        ++t.end_calls;
        return t.end_calls == 2 ? static_cast<int>(t.result->bytes.size()) : 0;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (t.end_calls >= 2)
        t.result->header_frame.assign(p, p + count);
    else
        t.result->bytes.insert(t.result->bytes.end(), p, p + count);
    return 0;
}

}  // namespace

EncodeResult encode_pcm_handle(VantrelEncoder* h, const std::vector<int16_t>& pcm, int rate,
                               int channels, const std::function<void(VantrelEncoder*)>& configure,
                               bool take_header) {
    EncodeResult r;
    // The callbacks write through these pointers into locals, so t and r have to outlive the
    // vantrel_end call on either exit path.
    Transfer t{&pcm, 0, &r, 0};
    const VantrelSource src{context_source, &t, int64_t(pcm.size() * 2), 16, rate, channels};
    vantrel_set(h, CFG_INPUT, 3, &src);
    const VantrelSink sink{context_sink, &t, take_header ? 1 : 0};
    vantrel_set(h, CFG_OUTPUT, 4, &sink);
    // An empty std::function throws when called, so a caller may pass one to mean no extra
    // settings.
    if (configure) configure(h);
    r.start_status = vantrel_start(h);
    // After a failed start the encoder is still ended, and the remaining result fields keep their
    // defaults, such as -1 for end_status.
    if (r.start_status != ST_OK) {
        vantrel_end(h);
        return r;
    }
    vantrel_get(h, INFO_TOTAL_FRAMES, &r.total_frames);
    vantrel_get(h, INFO_OUTPUT_RATE, &r.output_rate);
    vantrel_get(h, INFO_FRAME_SAMPLES, &r.frame_samples);
    // A finished stream and an encoding error both leave this loop, so callers tell them apart by
    // end_status. The frame that returned the last status is not counted.
    for (;;) {
        r.end_status = vantrel_encode_frame(h);
        if (r.end_status != ST_OK) break;
        ++r.frames_encoded;
    }
    vantrel_get(h, INFO_ENCODER_DELAY, &r.encoder_delay);
    vantrel_get(h, INFO_END_PADDING, &r.end_padding);
    vantrel_get(h, INFO_SAMPLES_ENCODED, &r.samples_encoded);
    vantrel_get(h, INFO_INPUT_COMPLETE, &r.input_complete);
    vantrel_get(h, INFO_TOTAL_FRAMES, &r.final_total_frames);
    vantrel_end(h);
    if (take_header && !r.header_frame.empty() && r.bytes.size() >= r.header_frame.size())
        std::memcpy(r.bytes.data(), r.header_frame.data(), r.header_frame.size());
    return r;
}

EncodeResult encode_pcm(const std::vector<int16_t>& pcm, int rate, int channels,
                        const std::function<void()>& configure, bool take_header) {
    EncodeResult r;
    // The callbacks depend on all four globals, so they are set before the encoder gets its source
    // and sink.
    g_pcm = &pcm;
    g_read_bytes = 0;
    g_result = &r;
    g_end_calls = 0;
    encoder_init();
    // The byte count is 32 bits wide here, so pcm has to stay below 2^30 samples;
    // encode_pcm_handle passes 64 bits.
    PcmSourceDesc src{memory_source, int32_t(pcm.size() * 2), 16, rate, channels};
    encoder_set(CFG_INPUT, 2, &src);
    encoder_set(CFG_OUTPUT, take_header ? 3 : 2, reinterpret_cast<const void*>(&memory_sink));
    if (configure) configure();
    r.start_status = encoder_start();
    if (r.start_status != ST_OK) {
        encoder_end();
        return r;
    }
    encoder_get(INFO_TOTAL_FRAMES, &r.total_frames);
    int tag_bytes = 0;
    // Fetched while the encoder is running and kept for the patch after encoder_end.
    encoder_get(INFO_TAG_BYTES, &tag_bytes);
    encoder_get(INFO_OUTPUT_RATE, &r.output_rate);
    encoder_get(INFO_FRAME_SAMPLES, &r.frame_samples);
    for (;;) {
        r.end_status = encoder_encode_frame();
        if (r.end_status != ST_OK) break;
        ++r.frames_encoded;
    }
    encoder_get(INFO_ENCODER_DELAY, &r.encoder_delay);
    encoder_get(INFO_END_PADDING, &r.end_padding);
    encoder_get(INFO_SAMPLES_ENCODED, &r.samples_encoded);
    encoder_get(INFO_INPUT_COMPLETE, &r.input_complete);
    encoder_get(INFO_TOTAL_FRAMES, &r.final_total_frames);
    encoder_end();
    // The header frame goes over the zero frame behind the ID3v2 tag.
    const size_t at = size_t(tag_bytes);
    // The patch waits for encoder_end because the sink receives the header frame during the end
    // phase. With a 1000-byte tag and a 417-byte header frame, bytes 1000 to 1416 are replaced,
    // which needs at least 1417 collected bytes.
    if (take_header && !r.header_frame.empty() && r.bytes.size() >= at + r.header_frame.size())
        std::memcpy(r.bytes.data() + at, r.header_frame.data(), r.header_frame.size());
    g_pcm = nullptr;
    g_result = nullptr;
    return r;
}

int find_delay(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
               int max_delay) {
    int best = 0;
    double best_score = -1e300;
    // Each lag is scored over the same n samples, so the sums are comparable and i + d stays
    // inside decoded. With 1000 reference samples, 1100 decoded and max_delay 200, n is 900 and
    // the highest index read is 1099. If decoded is no longer than max_delay, n is 0 and the
    // result is 0.
    const size_t n =
        std::min(reference.size(),
                 decoded.size() > size_t(max_delay) ? decoded.size() - max_delay : size_t(0));
    for (int d = 0; d <= max_delay; ++d) {
        double s = 0;
        for (size_t i = 0; i < n; ++i) s += double(reference[i]) * decoded[i + d];
        // The strict comparison keeps the smallest delay when scores tie.
        if (s > best_score) {
            best_score = s;
            best = d;
        }
    }
    return best;
}

double snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, int delay,
              size_t from, size_t count) {
    double sig = 0, err = 0;
    // The range is cut short where either buffer ends, so fewer than count samples may be
    // compared.
    for (size_t i = from; i < from + count && i < reference.size() && i + delay < decoded.size();
         ++i) {
        const double r = reference[i], d = decoded[i + delay];
        sig += r * r;
        err += (r - d) * (r - d);
    }
    // Avoids dividing by zero: 200 stands for an exact match, and also results when no samples
    // were compared. Otherwise a steady 1000 decoded as 990 gives 10 * log10(1000000 / 100) = 40
    // dB.
    if (err == 0) return 200;
    return 10 * std::log10(sig / err);
}

double rms(const std::vector<int16_t>& x, size_t from, size_t count) {
    double s = 0;
    size_t n = 0;
    // n counts the samples really read, so a range running past the end is averaged over what
    // exists, and an empty one gives 0.
    for (size_t i = from; i < from + count && i < x.size(); ++i, ++n) s += double(x[i]) * x[i];
    return n ? std::sqrt(s / n) : 0;
}

// channels must not be 0. An incomplete last group is kept: 5 samples in 2 channels give 3 for
// channel 0 and 2 for channel 1.
std::vector<int16_t> take_channel(const std::vector<int16_t>& interleaved, int channels, int c) {
    std::vector<int16_t> out;
    out.reserve(interleaved.size() / channels);
    for (size_t i = c; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
    return out;
}

}  // namespace vantrel::test
