// vantrelenc: a GStreamer audio encoder element over the library's push
// interface. Raw PCM in (16-bit or float, one or two channels), MPEG audio
// Layer III out, one encoder handle per stream.
//
// The handle is started at the first buffer rather than at the caps, so that
// the tags upstream sends after its caps reach the ID3v2 tag at the start of
// the stream. The bytes the library gives are cut into frames here: each
// output buffer holds whole frames and is stamped with the input samples its
// frames carry (the encoder delay at the start and the padding at the end
// belong to no input sample). On a downstream that can seek in bytes
// (filesink), the room the library reserves for the header frame goes out
// with the first frame and, at the end of the stream, a byte segment at
// byte 0 carries the stream's head over the start: the tag again with its
// true gapless counts and the finished header frame (encoder delay, padding,
// frame count, seek table); elsewhere the room is left out and the stream
// starts with its first audio frame.
#include <gst/audio/audio.h>
#include <gst/audio/gstaudioencoder.h>
#include <gst/gst.h>
#include <gst/tag/tag.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vantrel/encoder.h"

GST_DEBUG_CATEGORY_STATIC(vantrelenc_debug);
#define GST_CAT_DEFAULT vantrelenc_debug

namespace {

// Channel modes, valued as CFG_MODE; -1 leaves the choice to the encoder,
// as the program does without -m.
enum VantrelEncMode {
    MODE_AUTO = -1,
    MODE_MONO = 0,
    MODE_STEREO = 1,
    MODE_JOINT = 2,
    MODE_MID_SIDE = 3,
    MODE_DUAL = 4
};

constexpr int kDefaultBitrate = 0;  // the program's default: no -b
constexpr int kDefaultVbrQuality = -1;
constexpr gboolean kDefaultHq = FALSE;
constexpr int kDefaultMode = MODE_AUTO;

enum { PROP_0, PROP_BITRATE, PROP_VBR_QUALITY, PROP_HQ, PROP_MODE };

// Settings as copied at the start of a stream.
struct Settings {
    int bitrate = kDefaultBitrate;
    int vbr_quality = kDefaultVbrQuality;
    bool hq = kDefaultHq;
    int mode = kDefaultMode;
};

// One stream, from its first buffer to the end.
struct Stream {
    VantrelEncoder* handle = nullptr;
    bool ended = false;  // the header frame is written or the stream was given up
    int in_rate = 0, out_rate = 0, frame_samples = 0, delay = 0;
    int header_offset = 0;  // bytes of the ID3v2 tag: where the header frame goes
    bool seekable = false;  // downstream can take the header frame at the end
    // Output bytes not yet cut into frames; `scan` is where the next frame
    // header is expected.
    std::vector<uint8_t> bytes;
    size_t scan = 0;
    bool room_found = false;  // the header frame's room after the tag is behind `scan`
    int room_bytes = 0;
    std::vector<uint8_t> scratch;
    // Frames cut but not yet finished, and the input samples they carry.
    std::vector<uint8_t> pending;
    int64_t pending_samples = 0;
    int64_t frames_cut = 0;
    int64_t samples_in = 0;        // sample frames pushed
    int64_t samples_finished = 0;  // of those, handed to the base class with frames
};

}  // namespace

struct GstVantrelEnc {
    GstAudioEncoder parent;
    Settings settings;  // guarded by the object lock
    Stream stream;
    GstTagList* upstream_tags;
    GstAudioInfo info;
    bool at_eos;
};

struct GstVantrelEncClass {
    GstAudioEncoderClass parent_class;
};

static GType gst_vantrel_enc_get_type();
#define GST_TYPE_VANTREL_ENC (gst_vantrel_enc_get_type())
#define GST_VANTREL_ENC(obj) \
    (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_VANTREL_ENC, GstVantrelEnc))

G_DEFINE_TYPE_WITH_CODE(GstVantrelEnc, gst_vantrel_enc, GST_TYPE_AUDIO_ENCODER,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_TAG_SETTER, nullptr))

namespace {

GType mode_get_type() {
    static GType type = 0;
    static const GEnumValue values[] = {
        {MODE_AUTO, "Chosen by the encoder (as without -m)", "auto"},
        {MODE_STEREO, "Stereo (-m s)", "stereo"},
        {MODE_MONO, "Mono, two channels mixed down (-m m)", "mono"},
        {MODE_JOINT, "Joint stereo, mid/side decided per frame (-m j)", "joint-stereo"},
        {MODE_MID_SIDE, "Mid/side on every frame (-m f)", "mid-side"},
        {MODE_DUAL, "Dual channel (-m d)", "dual-channel"},
        {0, nullptr, nullptr}};
    if (g_once_init_enter(&type)) {
        const GType t = g_enum_register_static("GstVantrelEncMode", values);
        g_once_init_leave(&type, t);
    }
    return type;
}

#define RATES "(int) { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 }"

GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { " GST_AUDIO_NE(S16) ", " GST_AUDIO_NE(
        F32) " }, layout = (string) interleaved, "
             "rate = " RATES ", channels = (int) [ 1, 2 ]"));

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/mpeg, mpegversion = (int) 1, layer = (int) 3, rate = " RATES
                    ", channels = (int) [ 1, 2 ]"));

// Library texts go to the debug log; a failing call's status is reported
// with the element's error.
void library_message(void* user, int kind, const char* text) {
    auto* self = static_cast<GstVantrelEnc*>(user);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (kind == VANTREL_MSG_WARNING)
        GST_WARNING_OBJECT(self, "%s", line.c_str());
    else
        GST_INFO_OBJECT(self, "%s", line.c_str());
}

void drop_stream(GstVantrelEnc* self) {
    vantrel_destroy(self->stream.handle);
    self->stream = Stream{};
}

// The byte length of the frame whose header is at `p`, 0 when it is none.
int frame_length(const uint8_t* p) {
    static const int kbps_v1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                    112, 128, 160, 192, 224, 256, 320, 0};
    static const int kbps_v2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                    64, 80, 96, 112, 128, 144, 160, 0};
    static const int rate_v1[4] = {44100, 48000, 32000, 0};
    static const int rate_v2[4] = {22050, 24000, 16000, 0};
    static const int rate_v25[4] = {11025, 12000, 8000, 0};
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0 || ((p[1] >> 1) & 3) != 1) return 0;
    const int version_bits = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    if (version_bits == 1) return 0;
    const bool v1 = version_bits == 3;
    const int kbps = (v1 ? kbps_v1 : kbps_v2)[p[2] >> 4];
    const int rate = (v1 ? rate_v1 : version_bits == 2 ? rate_v2 : rate_v25)[(p[2] >> 2) & 3];
    if (kbps == 0 || rate == 0) return 0;
    const int padding = (p[2] >> 1) & 1;
    return (v1 ? 144000 : 72000) * kbps / rate + padding;
}

// Input sample frames that the decoded stream holds up to the end of the
// `frames`-th audio frame: the encoder delay comes first, and the output
// rate may differ from the input's.
int64_t input_samples_through(const Stream& s, int64_t frames) {
    const int64_t out = frames * s.frame_samples - s.delay;
    if (out <= 0) return 0;
    const int64_t in = (out * s.in_rate + s.out_rate / 2) / s.out_rate;
    return std::min(in, s.samples_in);
}

GstFlowReturn finish_pending(GstVantrelEnc* self) {
    Stream& s = self->stream;
    if (s.pending.empty()) return GST_FLOW_OK;
    GstBuffer* buf =
        gst_audio_encoder_allocate_output_buffer(GST_AUDIO_ENCODER(self), s.pending.size());
    gst_buffer_fill(buf, 0, s.pending.data(), s.pending.size());
    const int samples = int(s.pending_samples);
    s.samples_finished += s.pending_samples;
    s.pending.clear();
    s.pending_samples = 0;
    return gst_audio_encoder_finish_frame(GST_AUDIO_ENCODER(self), buf, samples);
}

// Cuts the complete frames out of the bytes received. A frame that carries
// no input sample (the encoder delay, the padding) joins its neighbour's
// buffer, so that every buffer stands for some audio. At the end, the last
// frame takes every input sample not yet given out.
GstFlowReturn cut_frames(GstVantrelEnc* self, bool at_end) {
    Stream& s = self->stream;
    if (!s.room_found) {
        size_t i = size_t(s.header_offset);
        while (i < s.bytes.size() && s.bytes[i] == 0) ++i;
        if (i >= s.bytes.size()) return GST_FLOW_OK;
        s.room_found = true;
        s.room_bytes = int(i) - s.header_offset;
        s.scan = i;
        // The tag always goes; the room only where the header frame can
        // be written over it at the end.
        s.pending.assign(s.bytes.begin(),
                         s.bytes.begin() + (s.seekable ? std::ptrdiff_t(i) : s.header_offset));
    }
    GstFlowReturn ret = GST_FLOW_OK;
    while (ret == GST_FLOW_OK && s.scan + 4 <= s.bytes.size()) {
        const int len = frame_length(&s.bytes[s.scan]);
        if (len == 0) {
            GST_ELEMENT_ERROR(self, STREAM, ENCODE, (nullptr),
                              ("no frame header at byte %zu of the encoded stream", s.scan));
            return GST_FLOW_ERROR;
        }
        if (s.scan + size_t(len) > s.bytes.size()) break;
        const bool last = at_end && s.scan + size_t(len) == s.bytes.size();
        ++s.frames_cut;
        const int64_t through = last ? s.samples_in : input_samples_through(s, s.frames_cut);
        const int64_t samples = through - s.samples_finished - s.pending_samples;
        if (samples > 0 && s.pending_samples > 0) ret = finish_pending(self);
        s.pending.insert(s.pending.end(), s.bytes.begin() + std::ptrdiff_t(s.scan),
                         s.bytes.begin() + std::ptrdiff_t(s.scan + size_t(len)));
        s.pending_samples += samples;
        s.scan += size_t(len);
    }
    if (s.scan > 0 && s.scan >= s.bytes.size() / 2) {
        s.bytes.erase(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(s.scan));
        s.scan = 0;
    }
    if (ret == GST_FLOW_OK && at_end) {
        if (s.scan != s.bytes.size()) {
            GST_ELEMENT_ERROR(self, STREAM, ENCODE, (nullptr),
                              ("the encoded stream ends inside a frame"));
            return GST_FLOW_ERROR;
        }
        ret = finish_pending(self);
    }
    return ret;
}

bool downstream_seekable(GstVantrelEnc* self) {
    GstQuery* q = gst_query_new_seeking(GST_FORMAT_BYTES);
    gboolean seekable = FALSE;
    GstFormat format = GST_FORMAT_UNDEFINED;
    if (gst_pad_peer_query(GST_AUDIO_ENCODER_SRC_PAD(self), q))
        gst_query_parse_seeking(q, &format, &seekable, nullptr, nullptr);
    gst_query_unref(q);
    return seekable && format == GST_FORMAT_BYTES;
}

void warn_tag(GstVantrelEnc* self, const char* what) {
    GST_ELEMENT_WARNING(self, STREAM, FORMAT, (nullptr),
                        ("the tag field %s was refused by the encoder and left out", what));
}

void set_tag(GstVantrelEnc* self, int key, const char* what, const std::string& text) {
    if (vantrel_set(self->stream.handle, key, 0, text.c_str()) != ST_OK) warn_tag(self, what);
}

// "3" or "3/12" from a number tag and its count tag.
std::string number_and_count(const GstTagList* tags, const char* number_tag,
                             const char* count_tag) {
    guint n = 0, count = 0;
    if (!gst_tag_list_get_uint(tags, number_tag, &n) || n == 0) return {};
    std::string text = std::to_string(n);
    if (gst_tag_list_get_uint(tags, count_tag, &count) && count >= n)
        text.append(1, '/').append(std::to_string(count));
    return text;
}

// The tags from upstream and from the application, as the library's fields.
void apply_tags(GstVantrelEnc* self) {
    // The application's tags are the old ones, upstream's the new, as tag
    // muxers merge them: by default (GST_TAG_MERGE_KEEP) the application's
    // fields win and upstream fills the rest.
    GstTagSetter* setter = GST_TAG_SETTER(self);
    const GstTagList* app = gst_tag_setter_get_tag_list(setter);
    GstTagList* tags =
        gst_tag_list_merge(app, self->upstream_tags, gst_tag_setter_get_tag_merge_mode(setter));
    if (tags == nullptr) return;
    static const struct {
        const char* gst_tag;
        int key;
    } texts[] = {{GST_TAG_TITLE, CFG_TAG_TITLE},
                 {GST_TAG_ARTIST, CFG_TAG_ARTIST},
                 {GST_TAG_ALBUM, CFG_TAG_ALBUM},
                 {GST_TAG_GENRE, CFG_TAG_GENRE},
                 {GST_TAG_COMMENT, CFG_TAG_COMMENT}};
    for (const auto& t : texts) {
        gchar* value = nullptr;
        if (gst_tag_list_get_string(tags, t.gst_tag, &value) && value[0] != '\0')
            set_tag(self, t.key, t.gst_tag, value);
        g_free(value);
    }
    // Other text fields by their ID3v2 frame identifiers.
    static const struct {
        const char* gst_tag;
        const char* id;
    } frames[] = {{GST_TAG_ALBUM_ARTIST, "TPE2"},
                  {GST_TAG_COMPOSER, "TCOM"},
                  {GST_TAG_COPYRIGHT, "TCOP"},
                  {GST_TAG_PERFORMER, "TPE3"}};
    for (const auto& f : frames) {
        gchar* value = nullptr;
        if (gst_tag_list_get_string(tags, f.gst_tag, &value) && value[0] != '\0')
            set_tag(self, CFG_TAG_TEXT, f.gst_tag, std::string(f.id) + "=" + value);
        g_free(value);
    }
    int year = 0;
    GstDateTime* when = nullptr;
    GDate* date = nullptr;
    if (gst_tag_list_get_date_time(tags, GST_TAG_DATE_TIME, &when)) {
        if (gst_date_time_has_year(when)) year = gst_date_time_get_year(when);
        gst_date_time_unref(when);
    } else if (gst_tag_list_get_date(tags, GST_TAG_DATE, &date)) {
        if (g_date_valid(date)) year = g_date_get_year(date);
        g_date_free(date);
    }
    if (year > 0 && year <= 9999) {
        char text[8];
        std::snprintf(text, sizeof text, "%04d", year);
        set_tag(self, CFG_TAG_YEAR, GST_TAG_DATE_TIME, text);
    }
    const std::string track = number_and_count(tags, GST_TAG_TRACK_NUMBER, GST_TAG_TRACK_COUNT);
    if (!track.empty()) set_tag(self, CFG_TAG_TRACK, GST_TAG_TRACK_NUMBER, track);
    const std::string disc =
        number_and_count(tags, GST_TAG_ALBUM_VOLUME_NUMBER, GST_TAG_ALBUM_VOLUME_COUNT);
    if (!disc.empty()) set_tag(self, CFG_TAG_TEXT, GST_TAG_ALBUM_VOLUME_NUMBER, "TPOS=" + disc);
    // The front cover, or the first picture when none says which it is.
    GstSample* cover = nullptr;
    for (guint i = 0; i < gst_tag_list_get_tag_size(tags, GST_TAG_IMAGE); ++i) {
        GstSample* image = nullptr;
        if (!gst_tag_list_get_sample_index(tags, GST_TAG_IMAGE, i, &image)) continue;
        const GstStructure* info = gst_sample_get_info(image);
        int type = GST_TAG_IMAGE_TYPE_UNDEFINED;
        if (info != nullptr)
            gst_structure_get_enum(info, "image-type", GST_TYPE_TAG_IMAGE_TYPE, &type);
        if (cover == nullptr || type == GST_TAG_IMAGE_TYPE_FRONT_COVER) {
            if (cover != nullptr) gst_sample_unref(cover);
            cover = image;
        } else {
            gst_sample_unref(image);
        }
    }
    if (cover != nullptr) {
        GstBuffer* buffer = gst_sample_get_buffer(cover);
        GstMapInfo map;
        if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            if (map.size > size_t(INT32_MAX) || vantrel_set(self->stream.handle, CFG_TAG_COVER,
                                                            int32_t(map.size), map.data) != ST_OK)
                warn_tag(self, GST_TAG_IMAGE);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(cover);
    }
    gst_tag_list_unref(tags);
}

// A failed call: the library's text of the status is the error's message.
void library_error(GstVantrelEnc* self, const char* what, int status) {
    const char* text = vantrel_status_text(self->stream.handle, status);
    GST_ELEMENT_ERROR(self, LIBRARY, FAILED, ("%s", text), ("%s: status %d", what, status));
}

// Starts the stream's handle at its first buffer.
bool begin_stream(GstVantrelEnc* self) {
    GstAudioEncoder* enc = GST_AUDIO_ENCODER(self);
    Stream& s = self->stream;
    Settings settings;
    GST_OBJECT_LOCK(self);
    settings = self->settings;
    GST_OBJECT_UNLOCK(self);
    s.handle = vantrel_create();
    if (s.handle == nullptr) {
        GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, (nullptr), ("out of memory"));
        return false;
    }
    const int rate = GST_AUDIO_INFO_RATE(&self->info);
    const int channels = GST_AUDIO_INFO_CHANNELS(&self->info);
    int st = ST_OK;
    const auto set = [&](int key, int32_t value, const void* pointer) {
        if (st == ST_OK) st = vantrel_set(s.handle, key, value, pointer);
    };
    set(CFG_MESSAGE_CALLBACK, 0, reinterpret_cast<const void*>(&library_message));
    set(CFG_MESSAGE_USER, 0, self);
    set(CFG_INPUT, 5, nullptr);
    set(CFG_INPUT_RATE, rate, nullptr);
    set(CFG_PUSH_CHANNELS, channels, nullptr);
    if (settings.bitrate > 0) set(CFG_BITRATE, settings.bitrate, nullptr);
    if (settings.vbr_quality >= 0) set(CFG_VBR, settings.vbr_quality, nullptr);
    if (settings.hq) set(CFG_QUALITY_MODE, 1, nullptr);
    if (settings.mode != MODE_AUTO) set(CFG_MODE, settings.mode, nullptr);
    if (st != ST_OK) {
        library_error(self, "settings", st);
        return false;
    }
    apply_tags(self);
    st = vantrel_start(s.handle);
    int mode = 0;
    if (st == ST_OK) st = vantrel_get(s.handle, INFO_OUTPUT_RATE, &s.out_rate);
    if (st == ST_OK) st = vantrel_get(s.handle, INFO_FRAME_SAMPLES, &s.frame_samples);
    if (st == ST_OK) st = vantrel_get(s.handle, INFO_ENCODER_DELAY, &s.delay);
    if (st == ST_OK) st = vantrel_get(s.handle, INFO_TAG_BYTES, &s.header_offset);
    if (st == ST_OK) st = vantrel_get(s.handle, INFO_MODE, &mode);
    if (st != ST_OK) {
        library_error(self, "start", st);
        return false;
    }
    // A bitrate the stream's version lacks was replaced, as the program
    // reports it.
    char choice[96] = "";
    if (vantrel_get(s.handle, INFO_RATE_CHOICE, choice) == ST_OK && choice[0] != '\0')
        GST_ELEMENT_WARNING(self, STREAM, ENCODE, ("%s", choice), (nullptr));
    s.in_rate = rate;
    s.seekable = downstream_seekable(self);
    GST_DEBUG_OBJECT(self,
                     "started: %d Hz in, %d Hz out, mode %d, delay %d, tag %d bytes, "
                     "downstream %s",
                     rate, s.out_rate, mode, s.delay, s.header_offset,
                     s.seekable ? "seekable: header frame at the end" : "not seekable");

    GstCaps* caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 1, "layer",
                                        G_TYPE_INT, 3, "rate", G_TYPE_INT, s.out_rate, "channels",
                                        G_TYPE_INT, mode == 0 ? 1 : 2, nullptr);
    const gboolean caps_ok = gst_audio_encoder_set_output_format(enc, caps);
    gst_caps_unref(caps);
    if (!caps_ok) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr), ("downstream refused the MP3 caps"));
        return false;
    }
    // A frame goes out once its bytes are final: after the encoder delay,
    // the frame itself, the next one, and the frames that may still put
    // their data into its bytes through the bit reservoir (511 bytes back
    // at MPEG-1, 255 at MPEG-2), counted at the smallest frame the stream
    // can have (any rate of the version for variable bitrate).
    int kbps = 0;
    vantrel_get(s.handle, INFO_BITRATE, &kbps);
    const bool mpeg1 = s.out_rate >= 32000;
    if (settings.vbr_quality >= 0 || kbps <= 0) kbps = mpeg1 ? 32 : 8;
    const int smallest = (mpeg1 ? 144000 : 72000) * kbps / s.out_rate;
    const int reservoir = mpeg1 ? 511 : 255;
    const int64_t frames = 2 + (reservoir + smallest - 1) / smallest;
    const int64_t held = s.delay + frames * s.frame_samples;
    const GstClockTime latency = gst_util_uint64_scale_int(guint64(held), GST_SECOND, s.out_rate);
    gst_audio_encoder_set_latency(enc, latency, latency);
    return true;
}

// At the end of the stream: the rest of the frames, then the header frame
// over its room.
GstFlowReturn end_stream(GstVantrelEnc* self) {
    Stream& s = self->stream;
    GstFlowReturn ret = GST_FLOW_OK;
    int st = ST_OK;
    while (st == ST_OK) {
        const int capacity = std::max(4096, vantrel_push_bound(s.handle, 0));
        s.scratch.resize(size_t(capacity));
        int written = 0;
        st = vantrel_push_flush(s.handle, s.scratch.data(), capacity, &written);
        if (st == ST_OK || st == ST_END)
            s.bytes.insert(s.bytes.end(), s.scratch.begin(), s.scratch.begin() + written);
    }
    s.ended = true;
    if (st != ST_END) {
        library_error(self, "end of the stream", st);
        return GST_FLOW_ERROR;
    }
    ret = cut_frames(self, true);
    if (ret != GST_FLOW_OK || !s.seekable) return ret;
    // The head: the tag again with its true gapless counts, then the
    // header frame over its room.
    int n = 0;
    st = vantrel_push_head(s.handle, nullptr, 0, &n);
    std::vector<uint8_t> head(size_t(std::max(n, 0)));
    if (st == ST_BAD_PARAM && n > 0) st = vantrel_push_head(s.handle, head.data(), n, &n);
    if (st != ST_OK) {
        library_error(self, "header frame", st);
        return GST_FLOW_ERROR;
    }
    if (n == 0) return GST_FLOW_OK;
    const int tag_bytes = s.header_offset;
    if (n != tag_bytes + s.room_bytes) {
        GST_ELEMENT_ERROR(self, STREAM, ENCODE, (nullptr),
                          ("the header frame (%d bytes) does not fit its room (%d bytes)",
                           n - tag_bytes, s.room_bytes));
        return GST_FLOW_ERROR;
    }
    GstPad* src = GST_AUDIO_ENCODER_SRC_PAD(self);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_BYTES);
    segment.start = 0;
    segment.position = segment.start;
    if (!gst_pad_push_event(src, gst_event_new_segment(&segment))) {
        GST_ELEMENT_WARNING(self, STREAM, ENCODE, (nullptr),
                            ("downstream took no byte segment: the header frame is not written"));
        return GST_FLOW_OK;
    }
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, size_t(n), nullptr);
    gst_buffer_fill(buf, 0, head.data(), size_t(n));
    GST_BUFFER_OFFSET(buf) = 0;
    GST_DEBUG_OBJECT(self, "head: tag of %d bytes and header frame of %d", tag_bytes,
                     n - tag_bytes);
    return gst_pad_push(src, buf);
}

GstFlowReturn vantrel_enc_handle_frame(GstAudioEncoder* enc, GstBuffer* buffer) {
    GstVantrelEnc* self = GST_VANTREL_ENC(enc);
    Stream& s = self->stream;
    if (buffer == nullptr) {
        // Drained for the end of the stream; other drains (a format that
        // stays the same) leave the stream running.
        if (!self->at_eos || s.handle == nullptr || s.ended) return GST_FLOW_OK;
        return end_stream(self);
    }
    if (s.ended) return GST_FLOW_EOS;
    if (s.handle == nullptr && !begin_stream(self)) {
        // Nothing more of this stream is encoded, nor ended.
        drop_stream(self);
        s.ended = true;
        return GST_FLOW_ERROR;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, (nullptr), ("cannot read the input buffer"));
        return GST_FLOW_ERROR;
    }
    const int bpf = GST_AUDIO_INFO_BPF(&self->info);
    const int frames = int(map.size / size_t(bpf));
    const int capacity = vantrel_push_bound(s.handle, frames);
    s.scratch.resize(size_t(std::max(capacity, 1)));
    int written = 0;
    const bool is_float = GST_AUDIO_INFO_FORMAT(&self->info) == GST_AUDIO_FORMAT_F32;
    const int st = is_float ? vantrel_push_float(s.handle, reinterpret_cast<const float*>(map.data),
                                                 frames, s.scratch.data(), capacity, &written)
                            : vantrel_push_s16(s.handle, reinterpret_cast<const int16_t*>(map.data),
                                               frames, s.scratch.data(), capacity, &written);
    gst_buffer_unmap(buffer, &map);
    if (st != ST_OK) {
        library_error(self, "encoding", st);
        return GST_FLOW_ERROR;
    }
    s.samples_in += frames;
    s.bytes.insert(s.bytes.end(), s.scratch.begin(), s.scratch.begin() + written);
    return cut_frames(self, false);
}

gboolean vantrel_enc_set_format(GstAudioEncoder* enc, GstAudioInfo* info) {
    GstVantrelEnc* self = GST_VANTREL_ENC(enc);
    if (self->stream.handle != nullptr && !self->stream.ended) {
        // One MP3 stream has one rate and channel count.
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr),
                          ("the audio format changed within the stream"));
        return FALSE;
    }
    self->info = *info;
    gst_audio_encoder_set_frame_samples_min(enc, 0);
    gst_audio_encoder_set_frame_samples_max(enc, 0);
    gst_audio_encoder_set_frame_max(enc, 0);
    return TRUE;
}

gboolean vantrel_enc_sink_event(GstAudioEncoder* enc, GstEvent* event) {
    GstVantrelEnc* self = GST_VANTREL_ENC(enc);
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_TAG: {
            GstTagList* tags = nullptr;
            gst_event_parse_tag(event, &tags);
            if (self->stream.handle != nullptr)
                GST_DEBUG_OBJECT(self, "tags after the start of the stream are not written");
            else if (self->upstream_tags == nullptr)
                self->upstream_tags = gst_tag_list_copy(tags);
            else
                gst_tag_list_insert(self->upstream_tags, tags, GST_TAG_MERGE_REPLACE);
            break;
        }
        case GST_EVENT_EOS:
            self->at_eos = true;
            break;
        case GST_EVENT_STREAM_START:
            self->at_eos = false;
            break;
        default:
            break;
    }
    return GST_AUDIO_ENCODER_CLASS(gst_vantrel_enc_parent_class)->sink_event(enc, event);
}

void vantrel_enc_flush(GstAudioEncoder* enc) {
    // A flush gives up the stream; the next buffer begins a new one.
    GstVantrelEnc* self = GST_VANTREL_ENC(enc);
    drop_stream(self);
    self->at_eos = false;
}

gboolean vantrel_enc_start(GstAudioEncoder* enc) {
    GstVantrelEnc* self = GST_VANTREL_ENC(enc);
    drop_stream(self);
    self->at_eos = false;
    return TRUE;
}

gboolean vantrel_enc_stop(GstAudioEncoder* enc) {
    GstVantrelEnc* self = GST_VANTREL_ENC(enc);
    drop_stream(self);
    if (self->upstream_tags != nullptr) gst_tag_list_unref(self->upstream_tags);
    self->upstream_tags = nullptr;
    self->at_eos = false;
    gst_tag_setter_reset_tags(GST_TAG_SETTER(self));
    return TRUE;
}

void vantrel_enc_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstVantrelEnc* self = GST_VANTREL_ENC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_BITRATE:
            self->settings.bitrate = g_value_get_int(value);
            break;
        case PROP_VBR_QUALITY:
            self->settings.vbr_quality = g_value_get_int(value);
            break;
        case PROP_HQ:
            self->settings.hq = g_value_get_boolean(value);
            break;
        case PROP_MODE:
            self->settings.mode = g_value_get_enum(value);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

void vantrel_enc_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstVantrelEnc* self = GST_VANTREL_ENC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_BITRATE:
            g_value_set_int(value, self->settings.bitrate);
            break;
        case PROP_VBR_QUALITY:
            g_value_set_int(value, self->settings.vbr_quality);
            break;
        case PROP_HQ:
            g_value_set_boolean(value, self->settings.hq);
            break;
        case PROP_MODE:
            g_value_set_enum(value, self->settings.mode);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

void vantrel_enc_finalize(GObject* object) {
    GstVantrelEnc* self = GST_VANTREL_ENC(object);
    drop_stream(self);
    if (self->upstream_tags != nullptr) gst_tag_list_unref(self->upstream_tags);
    self->stream.~Stream();
    self->settings.~Settings();
    G_OBJECT_CLASS(gst_vantrel_enc_parent_class)->finalize(object);
}

}  // namespace

static void gst_vantrel_enc_class_init(GstVantrelEncClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstAudioEncoderClass* enc_class = GST_AUDIO_ENCODER_CLASS(klass);
    object_class->set_property = vantrel_enc_set_property;
    object_class->get_property = vantrel_enc_get_property;
    object_class->finalize = vantrel_enc_finalize;
    const auto flags =
        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(
        object_class, PROP_BITRATE,
        g_param_spec_int("bitrate", "Bitrate",
                         "Bitrate in kbit/s (-b): the constant rate, or the lowest rate of "
                         "variable bitrate; MPEG-1 (32, 44.1, 48 kHz) takes 32 to 320, MPEG-2 "
                         "(16, 22.05, 24 kHz) 8 to 160; 0 as without -b (128 for constant "
                         "bitrate, the quality's own range for variable)",
                         0, 320, kDefaultBitrate, flags));
    g_object_class_install_property(
        object_class, PROP_VBR_QUALITY,
        g_param_spec_int("vbr-quality", "VBR quality",
                         "Variable bitrate of this quality (-v), 0 best to 9 smallest; -1 for "
                         "constant bitrate",
                         -1, 9, kDefaultVbrQuality, flags));
    g_object_class_install_property(
        object_class, PROP_HQ,
        g_param_spec_boolean("hq", "High quality", "Slower search for better sound (-hq)",
                             kDefaultHq, flags));
    g_object_class_install_property(
        object_class, PROP_MODE,
        g_param_spec_enum("mode", "Channel mode", "Channel mode of the stream (-m)",
                          mode_get_type(), kDefaultMode, flags));
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "Vantrel MP3 encoder", "Codec/Encoder/Audio",
        "Encodes raw audio to MPEG audio Layer III with Vantrel", "Vantrel authors");
    enc_class->start = vantrel_enc_start;
    enc_class->stop = vantrel_enc_stop;
    enc_class->set_format = vantrel_enc_set_format;
    enc_class->handle_frame = vantrel_enc_handle_frame;
    enc_class->flush = vantrel_enc_flush;
    enc_class->sink_event = vantrel_enc_sink_event;
    gst_type_mark_as_plugin_api(mode_get_type(), GstPluginAPIFlags(0));
}

static void gst_vantrel_enc_init(GstVantrelEnc* self) {
    new (&self->settings) Settings();
    new (&self->stream) Stream();
    self->upstream_tags = nullptr;
    self->at_eos = false;
    gst_audio_encoder_set_drainable(GST_AUDIO_ENCODER(self), TRUE);
}

// GST_PLUGIN_DEFINE names the plugin's package by this macro.
#define PACKAGE "vantrel"

static gboolean plugin_init(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(vantrelenc_debug, "vantrelenc", 0, "Vantrel MP3 encoder");
    return gst_element_register(plugin, "vantrelenc", GST_RANK_SECONDARY, GST_TYPE_VANTREL_ENC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vantrel, "Vantrel MP3 encoder", plugin_init,
                  VANTREL_VERSION, GST_LICENSE_UNKNOWN, "vantrel", "Vantrel")
