/*
 * Turns the caller's tag settings and the input's tags into the bytes around the audio and the
 * values of the header frame. Keys are checked one at a time as they are set, stream_tag_set fills
 * the gaps from the input, and begin_stream_headers writes the ID3v2 tag before it reserves the
 * header frame. The functions that build tag and header fields serve both ends of a stream:
 * measured values such as ReplayGain and the end padding join in once driver.stream_ended is set.
 */
#include "control/tag_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "bitstream/id3.h"
#include "bitstream/xing.h"
#include "control/driver.h"
#include "control/replaygain.h"
#include "control/start.h"
#include "quantize/cbr_loop.h"

namespace vantrel {

namespace {

// A front cover is a picture of a few hundred kilobytes; far larger ones
// are refused long before the tag's 28-bit size could overflow.
constexpr int32_t kMaxCoverBytes = 16 << 20;

// Maps quality 0..9 to 0..100 in whole numbers after clamping: 4 gives 400 / 9 = 44, and 12 counts
// as 9 and gives 100.
int quality_figure(const EncoderSettings& s) {
    const int q = s.vbr_quality < 0 ? 0 : (s.vbr_quality > 9 ? 9 : s.vbr_quality);
    return q * 100 / 9;
}

uint8_t stereo_mode_code(const EncoderSettings& s, const StreamParams& p) {
    switch (p.mode) {
        case MODE_MONO:
            return 0;
        case MODE_STEREO:
            return 1;
        case MODE_DUAL:
            return 2;
        default:
            return s.ms_forced ? 4 : 3;
    }
}

// Upper bounds are inclusive: 44100 gives 1, 48000 gives 2 and 96000 gives 3.
uint8_t source_rate_code(int rate) {
    if (rate <= 32000) return 0;
    if (rate <= 44100) return 1;
    if (rate <= 48000) return 2;
    return 3;
}

// A null pointer gives an empty string, so passing null for a plain text key clears that field.
std::string text_of(const void* pointer) {
    return pointer != nullptr ? std::string(static_cast<const char*>(pointer)) : std::string();
}

// Applies one key to the working tag and version, then checks the whole set. The exception is
// id3v1, which is written straight into the settings, so the caller has to put it back on refusal.
int apply(TagSet& t, EncoderSettings& s, int& version, int key, int32_t value,
          const void* pointer) {
    switch (key) {
        case CFG_TAG_TITLE:
            t.title = text_of(pointer);
            break;
        case CFG_TAG_ARTIST:
            t.artist = text_of(pointer);
            break;
        case CFG_TAG_ALBUM:
            t.album = text_of(pointer);
            break;
        case CFG_TAG_YEAR:
            t.year = text_of(pointer);
            break;
        case CFG_TAG_TRACK:
            t.track = text_of(pointer);
            break;
        case CFG_TAG_GENRE:
            t.genre = text_of(pointer);
            break;
        case CFG_TAG_COMMENT:
            t.comment = text_of(pointer);
            break;
        case CFG_TAG_TEXT:
            // Unlike the plain text keys, null is refused here, since the text has to name the
            // frame it belongs to.
            if (pointer == nullptr || add_text_frame(t, text_of(pointer)) != TagStatus::ok)
                return ST_BAD_PARAM;
            break;
        case CFG_TAG_COVER:
            // `value` is the byte count of the picture; zero removes the cover and still goes
            // through the final check.
            if (value == 0) {
                t.cover.clear();
                break;
            }
            // The range is tested before `value` is used as a length, so a negative count never
            // reaches the pointer arithmetic below.
            if (value < 0 || value > kMaxCoverBytes || pointer == nullptr) return ST_BAD_PARAM;
            {
                const auto* bytes = static_cast<const uint8_t*>(pointer);
                t.cover.assign(bytes, bytes + value);
            }
            if (cover_mime_type(t.cover) == nullptr) return ST_BAD_PARAM;
            break;
        case CFG_TAG_ID3V1:
            s.id3v1 = value != 0 ? 1 : 0;
            break;
        case CFG_TAG_ID3V2_VERSION:
            if (value != 3 && value != 4) return ST_BAD_PARAM;
            version = value;
            break;
        default:
            return ST_BAD_PARAM;
    }
    // The complete set is checked against the version, not just the changed field, so a switch
    // between versions 3 and 4 is also refused when fields set earlier do not pass under the new
    // one.
    return check_tags(t, version).status == TagStatus::ok ? ST_OK : ST_BAD_PARAM;
}

}  // namespace

bool is_tag_key(int key) {
    // Relies on the tag keys being numbered without foreign keys between these two; a new tag key
    // belongs inside the range and in the switch of apply.
    return key >= CFG_TAG_TITLE && key <= CFG_TAG_ID3V2_VERSION;
}

int set_tag_key(EncoderSettings& s, int key, int32_t value, const void* pointer) {
    // Changes go to a copy, so a refused value leaves the tag as it was.
    try {
        TagSet t = s.tags;
        int version = s.id3v2_version;
        const int id3v1 = s.id3v1;
        const int st = apply(t, s, version, key, value, pointer);
        if (st != ST_OK) {
            s.id3v1 = id3v1;
            return st;
        }
        // Tag and version are committed together, only after the check has passed for that pair.
        s.tags = std::move(t);
        s.id3v2_version = version;
        return ST_OK;
    } catch (const std::exception&) {
        // Copying strings and pictures can throw when memory runs out; the exception becomes a
        // status here instead of reaching the caller.
        return ST_NO_MEMORY;
    }
}

bool tags_requested(const EncoderSettings& s) {
    return !is_empty(s.tags) || s.id3v1 != 0;
}

namespace {

// "1987" of "1987", "1987-05-02" or "1987 remaster"; "" when the date does
// not start with a year.
std::string year_of(std::string_view date) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (date.size() < 4 || !std::all_of(date.begin(), date.begin() + 4, digit)) return "";
    // A fifth digit means the number is not a plain year: "19870502" gives "".
    if (date.size() > 4 && digit(date[4])) return "";
    return std::string(date.substr(0, 4));
}

// "4" or "4/12" as given; the number alone of "04 of 12"; "" when the text
// does not start with a number.
std::string track_of(std::string_view track) {
    const auto digits = [](std::string_view s) {
        size_t n = 0;
        while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
        return n;
    };
    const size_t number = digits(track);
    if (number == 0) return "";
    // The total is kept only when digits run to the very end. "4/12" has number 1 and total 2, and
    // 1 + 1 + 2 equals its size 4, so it is returned whole; "4/" and "4/12x" both give "4".
    if (number + 1 < track.size() && track[number] == '/') {
        const size_t total = digits(track.substr(number + 1));
        if (total > 0 && number + 1 + total == track.size()) return std::string(track);
    }
    return std::string(track.substr(0, number));
}

}  // namespace

TagSet stream_tag_set(const EncoderSettings& s, const InputTags& in) {
    TagSet t = s.tags;
    if (s.no_input_tags || s.riff_type != 0) return t;
    // An extra text frame with the same ID counts as the caller's value, which avoids giving one
    // frame twice; an empty one does not count.
    const auto taken = [&t](const char* frame) {
        return std::any_of(t.extra_text.begin(), t.extra_text.end(), [frame](const auto& f) {
            return f.first == frame && !f.second.empty();
        });
    };
    const auto fill = [&](std::string& field, const char* frame, std::string value) {
        if (field.empty() && !taken(frame)) field = std::move(value);
    };
    fill(t.title, "TIT2", as_utf8(in.title));
    fill(t.artist, "TPE1", as_utf8(in.artist));
    fill(t.album, "TALB", as_utf8(in.album));
    // The year's frame ID depends on the version, so the lookup among the extra frames must use
    // the matching one. year_of and track_of return only digits and a slash, which need no
    // conversion to UTF-8.
    fill(t.year, s.id3v2_version == 4 ? "TDRC" : "TYER", year_of(in.date));
    fill(t.track, "TRCK", track_of(in.track));
    fill(t.genre, "TCON", as_utf8(in.genre));
    fill(t.comment, "COMM", as_utf8(in.comment));
    return t;
}

std::vector<uint8_t> render_start_tag(const Encoder& e, bool gapless, int64_t samples,
                                      int64_t padding, size_t fill_to) {
    std::vector<uint8_t> out;
    if (is_empty(e.stream_tags)) return out;
    TagSet t = e.stream_tags;
    t.has_gapless = gapless;
    t.delay = kEncoderDelay;
    // Negative counts become 0 before the unsigned conversion, which would otherwise turn -1 into
    // a huge number.
    t.padding = static_cast<uint32_t>(std::max<int64_t>(0, padding));
    t.samples = static_cast<uint64_t>(std::max<int64_t>(0, samples));
    if (e.driver.stream_ended) replaygain_tag_values(e, t);
    render_id3v2(t, e.settings.id3v2_version, out);
    // The size is known only after rendering, so a short tag is rendered again with the shortfall
    // as padding: 200 bytes with fill_to 256 asks for 56. A tag already longer than fill_to is
    // returned at its own length.
    if (out.size() < fill_to) render_id3v2(t, e.settings.id3v2_version, out, fill_to - out.size());
    return out;
}

std::vector<uint8_t> trailing_bytes(const Encoder& e) {
    std::vector<uint8_t> out = e.settings.id3_tag;
    if (e.settings.id3v1) {
        const std::vector<uint8_t> v1 = render_id3v1(e.stream_tags);
        out.insert(out.end(), v1.begin(), v1.end());
    }
    return out;
}

HeaderFrameFields header_frame_fields(const Encoder& e) {
    const EncoderSettings& s = e.settings;
    const StreamParams& p = e.params;
    HeaderFrameFields f;
    // The version flag is 0 for MPEG-2 and MPEG-2.5 alike, so both give 2 here.
    f.version = p.version ? 1 : 2;
    f.sfreq_index = p.sfreq_index;
    f.mono = p.channels == 1 ? 1 : 0;
    // A variable stream has no bitrate of its own: 64 kbit/s holds the
    // fields at every rate.
    f.preferred_bitrate_index = s.vbr ? (p.version ? 5 : 8) : e.side.bitrate_index;
    f.vbr = s.vbr != 0;
    f.quality = static_cast<uint32_t>(quality_figure(s));
    // 1 constant, 2 average, 4 quality-based variable bitrate.
    f.vbr_method = s.abr_kbps > 0 ? 2 : s.vbr ? 4 : 1;
    f.lowpass_hz = static_cast<uint32_t>(p.lowpass.cutoff_hz);
    // An average bitrate states its mean here.
    const int kbps = s.abr_kbps > 0 ? s.abr_kbps
                     : s.vbr        ? layer3_kbps(s.vbr_min_index, p.version)
                                    : p.bitrate_kbps;
    // The field is one byte, so a constant 320 kbit/s is stated as 255.
    f.min_bitrate_kbps = static_cast<uint8_t>(std::clamp(kbps, 0, 255));
    // The decoder's 529 samples are taken off the delay here and added to the end padding below,
    // so the sum of the two stays the same.
    f.encoder_delay = kEncoderDelay - kDecoderDelay;
    if (e.driver.stream_ended)
        f.end_padding = static_cast<uint32_t>(end_padding(e) + kDecoderDelay);
    f.stereo_mode = stereo_mode_code(s, p);
    f.source_rate_code = source_rate_code(p.input_rate);
    // The writer's CRC as it stands at the time of the call; it covers the music only once the
    // last frame has been written.
    f.music_crc = e.writer.crc;
    if (e.driver.stream_ended) replaygain_header_fields(e, f);
    return f;
}

int begin_stream_headers(Encoder& e) {
    EncoderSettings& s = e.settings;
    StartResults& r = e.start;
    // Reset first, so a stream without a tag does not keep the values of an earlier start.
    r.id3v2_bytes = 0;
    r.id3v2_gapless = false;
    if (!is_empty(e.stream_tags)) {
        // A file is rewritten with the true counts at the end, and so is the
        // head of a pushed stream by its caller; elsewhere the comment goes
        // out now, and only when the input's length says what it will hold.
        const bool rewritable =
            s.sink ? e.push.enabled && s.sink_takes_header != 0 : output_rewritable(e.output);
        // Negative when the input's length is unknown; the gapless comment is then included only
        // if the head can be rewritten.
        const int64_t n = r.expected_samples;
        r.id3v2_gapless = rewritable || n >= 0;
        int64_t padding = 0;
        // The padding is what the coded frames hold beyond the delay and the input: if 10 frames
        // of 1152 samples are needed, it is 11520 - kEncoderDelay - n.
        if (n > 0)
            padding = frames_for_samples(n, e.params.frame_samples) * e.params.frame_samples -
                      kEncoderDelay - n;
        const std::vector<uint8_t> tag =
            render_start_tag(e, r.id3v2_gapless, std::max<int64_t>(n, 0), padding);
        // The tag set is not empty at this point, so no bytes means that rendering failed.
        if (tag.empty()) return ST_INTERNAL;
        // A sink reports success with 0, while output_write returns true for it.
        const bool written =
            s.sink ? s.sink(s.sink_user, tag.data(), static_cast<int>(tag.size())) == 0
                   : output_write(e.output, tag.data(), tag.size());
        if (!written) return ST_WRITE;
        r.id3v2_bytes = static_cast<int64_t>(tag.size());
    }
    if (!r.xing_enabled) return ST_OK;
    if (s.riff_type != 0) {
        // The container's own layout: an MPEG-1 variable-bitrate frame only.
        if (s.vbr && !xing_reserve(e.xing, e.writer, e.params.version, e.params.mode == MODE_MONO,
                                   e.params.sfreq_index))
            return ST_INTERNAL;
        return ST_OK;
    }
    if (header_frame_reserve(e.xing, e.writer, header_frame_fields(e)) < 0) return ST_INTERNAL;
    // Started after the reservation, so the CRC counts from the first audio frame and leaves out
    // the header frame, whose own fields carry the result.
    bitwriter_start_crc(e.writer);
    return ST_OK;
}

}  // namespace vantrel
