// Reading through libsndfile: every source is read as float frames, mixed
// down to at most two channels and rounded to 16 bits, so integer, float and
// compressed formats all reach the encoder the same way.
#include "input/sndfile_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "input/libraries.h"
#include "input/sample_convert.h"

namespace vantrel {

namespace {

SNDFILE* as_sndfile(void* h) {
    return static_cast<SNDFILE*>(h);
}

// libsndfile's functions. Only reached after an open below found the
// library (a handle exists, or the open itself checked).
const SoundLibrary& lib() {
    return *sound_library();
}

// False, with the reason in `why`, when libsndfile cannot be loaded.
bool have_library(std::string& why) {
    std::string reason;
    if (sound_library(&reason)) return true;
    why = "it needs libsndfile, and " + reason;
    return false;
}

// 1/sqrt(2): a channel sent to both sides with this gain keeps its total power, since the two
// squares add up to 1.
constexpr float kMinus3dB = 0.70710678f;

// Where one source channel goes in a stereo mix: gains to left and right.
struct Placement {
    float left, right;
};

Placement place(int channel) {
    switch (channel) {
        case SF_CHANNEL_MAP_MONO:
        case SF_CHANNEL_MAP_CENTER:
        case SF_CHANNEL_MAP_FRONT_CENTER:
            // A centre channel goes equally to both sides, so it still sounds from the middle.
            return {kMinus3dB, kMinus3dB};
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT:
            return {1.0f, 0.0f};
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT:
            return {0.0f, 1.0f};
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
            return {1.0f, 0.0f};
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
            return {0.0f, 1.0f};
        case SF_CHANNEL_MAP_REAR_LEFT:
        case SF_CHANNEL_MAP_SIDE_LEFT:
        case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
        case SF_CHANNEL_MAP_TOP_REAR_LEFT:
            return {kMinus3dB, 0.0f};
        case SF_CHANNEL_MAP_REAR_RIGHT:
        case SF_CHANNEL_MAP_SIDE_RIGHT:
        case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
        case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
            return {0.0f, kMinus3dB};
        case SF_CHANNEL_MAP_REAR_CENTER:
        case SF_CHANNEL_MAP_TOP_CENTER:
        case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
        case SF_CHANNEL_MAP_TOP_REAR_CENTER:
            return {0.5f, 0.5f};
        case SF_CHANNEL_MAP_LFE:
            // Zero gains drop the LFE channel from the mix, and it adds nothing to the sums that
            // downmix_gains normalises by.
            return {0.0f, 0.0f};
        default:  // unnamed or ambisonic channels: spread evenly
            return {0.5f, 0.5f};
    }
}

// The layout a file without a channel map is taken to have: the usual
// order of WAVE and FLAC (front, centre, LFE, back, sides).
std::vector<int> default_map(int channels) {
    using V = std::vector<int>;
    // finish_open asks for a default only above two channels, so mono and stereo have no case
    // here.
    switch (channels) {
        case 3:
            return V{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER};
        case 4:
            return V{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                     SF_CHANNEL_MAP_REAR_RIGHT};
        case 5:
            return V{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                     SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
        case 6:
            return V{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                     SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
        case 7:
            return V{SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,       SF_CHANNEL_MAP_CENTER,
                     SF_CHANNEL_MAP_LFE,       SF_CHANNEL_MAP_REAR_CENTER, SF_CHANNEL_MAP_SIDE_LEFT,
                     SF_CHANNEL_MAP_SIDE_RIGHT};
        case 8:
            return V{SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                     SF_CHANNEL_MAP_LFE,       SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                     SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
        default:
            // With no usual order to go by, every entry falls to the default case of place, and
            // all channels are mixed with equal gains.
            return V(size_t(channels), SF_CHANNEL_MAP_INVALID);
    }
}

std::string layout_name(int channels, const std::vector<int>& map) {
    const bool lfe = std::find(map.begin(), map.end(), SF_CHANNEL_MAP_LFE) != map.end();
    // The LFE is counted after the point: six channels with one give "5.1", six without give
    // "6-channel".
    if (lfe) return std::to_string(channels - 1) + ".1";
    return std::to_string(channels) + "-channel";
}

std::string describe_format(int format) {
    SF_FORMAT_INFO major = {}, sub = {};
    major.format = format & SF_FORMAT_TYPEMASK;
    sub.format = format & SF_FORMAT_SUBMASK;
    std::string text = "audio file";
    if (lib().sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name)
        text = major.name;
    if (lib().sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name) {
        text += ", ";
        text += sub.name;
    }
    return text;
}

// Files whose every audio byte is a sample: nothing can be damaged that the
// file size would not already show. FLAC names its sample width as its
// sub-format, so the container decides first.
bool plain_samples(int format) {
    // A 16-bit FLAC carries SF_FORMAT_PCM_16 as its sub-format and would pass the second switch as
    // plain samples if the container were not tested first.
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_FLAC:
        case SF_FORMAT_OGG:
        case SF_FORMAT_MPEG:
            return false;
        default:
            break;
    }
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return true;
        default:
            // Any other encoding counts as coded, which makes sndfile_check decode the file in
            // full.
            return false;
    }
}

// libsndfile's texts read "Error : flac decoder lost sync."; the reason is
// put into a sentence of our own.
std::string reason_of(const char* text) {
    std::string r = text ? text : "";
    // rfind with position 0 can match only at the start, so this tests for a prefix; 8 is its
    // length.
    if (r.rfind("Error : ", 0) == 0) r.erase(0, 8);
    while (!r.empty() && (r.back() == '.' || r.back() == ' ' || r.back() == '\n')) r.pop_back();
    return r;
}

SndfileStatus finish_open(SndfileInput& in, SNDFILE* sf, const SF_INFO& info) {
    if (!sf) {
        in.error = lib().sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT
                       ? "File contains data in an unknown format"
                       : reason_of(lib().sf_strerror(nullptr));
        return SndfileStatus::cannot_open;
    }
    in.handle = sf;
    if (info.channels < 1 || info.channels > kMaxInputChannels) {
        in.error = "it has " + std::to_string(info.channels) + " channels (1 to " +
                   std::to_string(kMaxInputChannels) + " can be read)";
        sndfile_close(in);
        return SndfileStatus::bad_channels;
    }
    if (info.samplerate < kMinInputRate || info.samplerate > kMaxInputRate) {
        in.error = "its sampling rate, " + std::to_string(info.samplerate) + " Hz, is outside " +
                   std::to_string(kMinInputRate) + ".." + std::to_string(kMaxInputRate) + " Hz";
        sndfile_close(in);
        return SndfileStatus::bad_rate;
    }
    in.rate = info.samplerate;
    in.source_channels = info.channels;
    in.channels = info.channels == 1 ? 1 : 2;
    // libsndfile reports a huge count for streams of unknown length.
    in.frames = info.frames >= 0 && info.frames < (int64_t(1) << 50) ? info.frames : -1;
    in.frames_read = 0;
    in.failed = false;
    in.coded = !plain_samples(info.format);
    in.format = describe_format(info.format);
    in.gains.clear();
    if (info.channels > 2) {
        std::vector<int> map(size_t(info.channels), SF_CHANNEL_MAP_INVALID);
        const bool have_map = lib().sf_command(sf, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                                               int(map.size() * sizeof(int))) == SF_TRUE;
        if (!have_map ||
            std::all_of(map.begin(), map.end(), [](int c) { return c == SF_CHANNEL_MAP_INVALID; }))
            map = default_map(info.channels);
        in.gains = downmix_gains(map);
        in.format += ", " + layout_name(info.channels, map);
    }
    return SndfileStatus::ok;
}

// Read-only access to a regular file by pread, or to bytes in memory, for
// reading the tags of a file another reader is reading.
struct TagSource {
    int fd = -1;
    const uint8_t* bytes = nullptr;
    sf_count_t size = 0;
    sf_count_t pos = 0;
    int error = 0;  // errno of a failed read
};

sf_count_t tag_length(void* u) {
    return static_cast<TagSource*>(u)->size;
}
sf_count_t tag_seek(sf_count_t offset, int whence, void* u) {
    TagSource& t = *static_cast<TagSource*>(u);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? t.pos : t.size;
    if (base + offset < 0) return -1;
    t.pos = base + offset;
    return t.pos;
}
sf_count_t tag_read(void* dst, sf_count_t n, void* u) {
    TagSource& t = *static_cast<TagSource*>(u);
    n = std::max<sf_count_t>(0, std::min(n, t.size - t.pos));
    if (n == 0) return 0;
    if (t.bytes) {
        std::memcpy(dst, t.bytes + t.pos, size_t(n));
    } else {
        ssize_t got;
        do got = ::pread(t.fd, dst, size_t(n), off_t(t.pos));
        while (got < 0 && errno == EINTR);
        if (got < 0) t.error = errno;
        if (got <= 0) return 0;
        n = got;
    }
    t.pos += n;
    return n;
}
sf_count_t tag_write(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t tag_tell(void* u) {
    return static_cast<TagSource*>(u)->pos;
}

SoundBytes& bytes_of(void* u) {
    return *static_cast<SoundBytes*>(u);
}
sf_count_t bytes_length(void* u) {
    return bytes_of(u).length();
}
sf_count_t bytes_seek(sf_count_t offset, int whence, void* u) {
    SoundBytes& b = bytes_of(u);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b.tell() : b.length();
    return b.seek(base + offset);
}
sf_count_t bytes_read(void* dst, sf_count_t n, void* u) {
    return bytes_of(u).read(dst, n);
}
sf_count_t bytes_write(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t bytes_tell(void* u) {
    return bytes_of(u).tell();
}

enum class VorbisHeaders { other, whole, damaged };

// The first logical stream of Ogg pages, read packet by packet through libogg.
struct FirstOggStream {
    ogg_stream_state stream;
    bool open = false;
    ~FirstOggStream() {
        if (open) lib().ogg_stream_clear(&stream);
    }
    // Hands each packet of the pages `sync` holds now to take(result, packet),
    // libogg's result negative for a gap before it, until take returns true;
    // true when take ended the reading, false when the pages ran out.
    template <class Take>
    bool read(ogg_sync_state& sync, Take&& take) {
        ogg_page page;
        int pr;
        while ((pr = lib().ogg_sync_pageout(&sync, &page)) != 0) {
            if (pr < 0) continue;  // bytes skipped to the next page
            if (!open) {
                lib().ogg_stream_init(&stream, lib().ogg_page_serialno(&page));
                open = true;
            }
            if (lib().ogg_stream_pagein(&stream, &page) != 0) continue;
            ogg_packet packet;
            int kr;
            while ((kr = lib().ogg_stream_packetout(&stream, &packet)) != 0)
                if (take(kr, packet)) return true;
        }
        return false;
    }
};

// Reads the first packets of an Ogg stream through libogg and hands them to
// libvorbis as a decoder would: whole when the three Vorbis headers are
// taken, damaged when one is refused or the bytes end first, other when the
// stream is not Ogg Vorbis. Reads only as far as the headers go.
VorbisHeaders check_vorbis_headers(SoundBytes& b) {
    ogg_sync_state sync;
    lib().ogg_sync_init(&sync);
    FirstOggStream stream;
    vorbis_info info;
    vorbis_comment comment;
    lib().vorbis_info_init(&info);
    lib().vorbis_comment_init(&comment);
    int packets = 0;
    bool decided = false;
    VorbisHeaders verdict = VorbisHeaders::other;
    const auto decide = [&](VorbisHeaders v) {
        verdict = v;
        decided = true;
    };
    constexpr long kBlock = 4096;
    bool first_block = true;
    while (!decided) {
        char* buffer = lib().ogg_sync_buffer(&sync, kBlock);
        const int64_t got = buffer ? b.read(buffer, kBlock) : 0;
        if (first_block && (got < 4 || std::memcmp(buffer, "OggS", 4) != 0)) break;
        first_block = false;
        lib().ogg_sync_wrote(&sync, long(got));
        stream.read(sync, [&](int kr, ogg_packet& packet) {
            if (kr < 0) {
                if (packets > 0) decide(VorbisHeaders::damaged);
            } else if (packets == 0 &&
                       (packet.bytes < 7 || std::memcmp(packet.packet, "\x01vorbis", 7) != 0)) {
                decide(VorbisHeaders::other);
            } else if (lib().vorbis_synthesis_headerin(&info, &comment, &packet) != 0) {
                decide(VorbisHeaders::damaged);
            } else if (++packets == 3) {
                decide(VorbisHeaders::whole);
            }
            return decided;
        });
        if (!decided && got < kBlock)
            decide(packets > 0 ? VorbisHeaders::damaged : VorbisHeaders::other);
    }
    lib().vorbis_comment_clear(&comment);
    lib().vorbis_info_clear(&info);
    lib().ogg_sync_clear(&sync);
    return verdict;
}

InputTags tags_of(SNDFILE* sf);

// Chunks of a WAVE file that never hold text: a file of only these has no
// tags, and libsndfile (and what it loads) is not needed to find that out.
bool textless_chunk(const uint8_t* id) {
    for (const char* known : {"fmt ", "data", "fact", "PEAK", "JUNK", "junk", "PAD ", "FLLR"})
        if (std::memcmp(id, known, 4) == 0) return true;
    return false;
}

// False when the source is a WAVE file whose chunks, walked by their sizes
// to its end, are all textless; true for anything else.
bool may_hold_tags(TagSource& source) {
    uint8_t riff[12];
    tag_seek(0, SEEK_SET, &source);
    if (tag_read(riff, sizeof riff, &source) != sf_count_t(sizeof riff) ||
        std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return source.error == 0;
    for (;;) {
        uint8_t chunk[8];
        if (tag_read(chunk, sizeof chunk, &source) != sf_count_t(sizeof chunk)) return false;
        if (!textless_chunk(chunk)) return true;
        const uint32_t size = uint32_t(chunk[4]) | uint32_t(chunk[5]) << 8 |
                              uint32_t(chunk[6]) << 16 | uint32_t(chunk[7]) << 24;
        // A streamed data chunk runs to the end of the file.
        if (std::memcmp(chunk, "data", 4) == 0 && size == 0xFFFFFFFFu) return false;
        tag_seek(sf_count_t(size) + (size & 1u), SEEK_CUR, &source);
    }
}

InputTags tags_through(TagSource& source) {
    // The error of a read is the caller's to report.
    if (!may_hold_tags(source) || source.error != 0) return InputTags{};
    tag_seek(0, SEEK_SET, &source);
    // Without the library no other reader gives tags either.
    if (!sound_library()) return InputTags{};
    SF_VIRTUAL_IO io = {tag_length, tag_seek, tag_read, tag_write, tag_tell};
    SF_INFO info = {};
    SNDFILE* sf = lib().sf_open_virtual(&io, SFM_READ, &info, &source);
    if (!sf) return InputTags{};
    InputTags t = tags_of(sf);
    lib().sf_close(sf);
    return t;
}

// The text of the first KEY=value field whose key is `key` (ASCII, any
// case) in a Vorbis comment list: a vendor string, a field count, then each
// field, every string after its 32-bit little-endian length. "" when there
// is none, or when a length or the count runs past the n bytes.
std::string comment_field(const uint8_t* p, size_t n, const char* key) {
    size_t at = 0;
    // The next length, when its four bytes and the bytes it counts are there.
    const auto next = [&](uint32_t& len) {
        if (n - at < 4) return false;
        len = uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
              uint32_t(p[at + 3]) << 24;
        at += 4;
        return true;
    };
    uint32_t len = 0, count = 0;
    if (!next(len) || len > n - at) return "";
    at += len;
    if (!next(count)) return "";
    const size_t key_length = std::strlen(key);
    const auto lower = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; };
    std::string found;
    bool have = false;
    // Every field takes at least its length's four bytes: a count beyond
    // the bytes ends at them.
    for (uint32_t i = 0; i < count; ++i) {
        if (!next(len) || len > n - at) return "";
        const uint8_t* f = p + at;
        bool match = !have && len > key_length && f[key_length] == '=';
        for (size_t k = 0; match && k < key_length; ++k)
            match = lower(f[k]) == lower(uint8_t(key[k]));
        if (match) {
            found.assign(reinterpret_cast<const char*>(f) + key_length + 1, len - key_length - 1);
            have = true;
        }
        at += len;
    }
    return found;
}

// DESCRIPTION of the VORBIS_COMMENT block of a FLAC file: after "fLaC",
// metadata blocks of a last-block flag and type byte and a 24-bit
// big-endian length.
std::string flac_description(const std::vector<uint8_t>& b) {
    if (b.size() < 4 || std::memcmp(b.data(), "fLaC", 4) != 0) return "";
    size_t at = 4;
    for (;;) {
        if (b.size() - at < 4) return "";
        const uint8_t head = b[at];
        const size_t len = size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 | b[at + 3];
        at += 4;
        if (len > b.size() - at) return "";
        if ((head & 0x7f) == 4) return comment_field(b.data() + at, len, "DESCRIPTION");
        if (head & 0x80) return "";
        at += len;
    }
}

// DESCRIPTION of the comment header of an Ogg Vorbis or Ogg Opus stream:
// the second packet of the first logical stream, after its 7 or 8 bytes of
// magic.
std::string ogg_description(const std::vector<uint8_t>& b) {
    if (b.size() < 4 || std::memcmp(b.data(), "OggS", 4) != 0) return "";
    ogg_sync_state sync;
    lib().ogg_sync_init(&sync);
    char* buffer = lib().ogg_sync_buffer(&sync, long(b.size()));
    std::string text;
    if (buffer) {
        std::memcpy(buffer, b.data(), b.size());
        lib().ogg_sync_wrote(&sync, long(b.size()));
        FirstOggStream stream;
        int packets = 0;
        size_t magic = 0;
        stream.read(sync, [&](int kr, ogg_packet& packet) {
            const auto starts = [&packet](const char* m, size_t k) {
                return packet.bytes >= long(k) && std::memcmp(packet.packet, m, k) == 0;
            };
            if (kr < 0) return true;
            if (packets++ == 0) {
                magic = starts("\x01vorbis", 7) ? 7 : starts("OpusHead", 8) ? 8 : 0;
                return magic == 0;
            }
            if ((magic == 7 && starts("\x03vorbis", 7)) || (magic == 8 && starts("OpusTags", 8)))
                text = comment_field(packet.packet + magic, size_t(packet.bytes) - magic,
                                     "DESCRIPTION");
            return true;
        });
    }
    lib().ogg_sync_clear(&sync);
    return text;
}

InputTags tags_of(SNDFILE* sf) {
    InputTags t;
    const auto get = [sf](int id) {
        const char* s = lib().sf_get_string(sf, id);
        return std::string(s ? s : "");
    };
    t.title = get(SF_STR_TITLE);
    t.artist = get(SF_STR_ARTIST);
    t.album = get(SF_STR_ALBUM);
    t.track = get(SF_STR_TRACKNUMBER);
    t.date = get(SF_STR_DATE);
    t.genre = get(SF_STR_GENRE);
    t.comment = get(SF_STR_COMMENT);
    return t;
}

}  // namespace

SndfileInput::~SndfileInput() {
    // Also fine after an explicit close, which leaves the handle null.
    sndfile_close(*this);
}

// Returns 2 * n gains for n source channels: first all gains to the left output, then all to the
// right. sndfile_read relies on this order.
std::vector<float> downmix_gains(const std::vector<int>& channel_map) {
    const size_t n = channel_map.size();
    std::vector<float> g(2 * n, 0.0f);
    float left = 0.0f, right = 0.0f;
    for (size_t c = 0; c < n; ++c) {
        const Placement p = place(channel_map[c]);
        g[c] = p.left;
        g[n + c] = p.right;
        left += p.left;
        right += p.right;
    }
    // Full scale in every source channel at once must not clip either output.
    const float worst = std::max(left, right);
    // Both sides are divided by the same number, which keeps the balance; a mix that already fits
    // is not raised. For 5.1 each side sums to 1 + 0.7071 + 0.7071 = 2.4142, so the front gains
    // become 0.4142 and the centre 0.2929.
    if (worst > 1.0f)
        for (float& x : g) x /= worst;
    return g;
}

SndfileStatus sndfile_open_path(SndfileInput& in, const char* path) {
    sndfile_close(in);
    if (!have_library(in.error)) return SndfileStatus::cannot_open;
    SF_INFO info = {};
    SNDFILE* sf = lib().sf_open(path, SFM_READ, &info);
    return finish_open(in, sf, info);
}

SndfileStatus sndfile_open_bytes(SndfileInput& in, std::unique_ptr<SoundBytes> bytes) {
    sndfile_close(in);
    in.bytes = std::move(bytes);
    if (!have_library(in.error)) return SndfileStatus::cannot_open;
    SoundBytes& b = *in.bytes;
    // libsndfile's open of an Ogg Vorbis stream whose headers libvorbis
    // refuses leaves libvorbis's set-up allocated; such a stream is refused
    // here before libsndfile sees it.
    const VorbisHeaders vorbis = check_vorbis_headers(b);
    if (b.error != 0) {
        in.error = std::strerror(b.error);
        return SndfileStatus::read_failed;
    }
    if (b.seek(0) != 0) {
        in.error = "its headers cannot be read again";
        return SndfileStatus::cannot_open;
    }
    if (vorbis == VorbisHeaders::damaged) {
        in.error = "its Vorbis headers are damaged";
        return SndfileStatus::damaged;
    }
    SF_VIRTUAL_IO io = {bytes_length, bytes_seek, bytes_read, bytes_write, bytes_tell};
    SF_INFO info = {};
    SNDFILE* sf = lib().sf_open_virtual(&io, SFM_READ, &info, &b);
    if (b.error != 0) {
        if (sf) lib().sf_close(sf);
        in.error = std::strerror(b.error);
        return SndfileStatus::read_failed;
    }
    const SndfileStatus st = finish_open(in, sf, info);
    // The header's own count, from the bytes libsndfile read it from.
    if (st == SndfileStatus::ok && !in.coded) {
        const std::vector<uint8_t> head = b.first_bytes(size_t(1) << 16);
        in.declared_frames = declared_frames(head.data(), head.size());
    }
    return st;
}

void sndfile_close(SndfileInput& in) {
    if (in.handle) lib().sf_close(as_sndfile(in.handle));
    in.handle = nullptr;
}

int sndfile_read(SndfileInput& in, int16_t* out, int frames) {
    if (!in.handle || frames <= 0) return 0;
    const int src = in.source_channels;
    in.scratch.resize(size_t(frames) * size_t(src));
    SNDFILE* sf = as_sndfile(in.handle);
    const sf_count_t got = lib().sf_readf_float(sf, in.scratch.data(), frames);
    if (lib().sf_error(sf) != SF_ERR_NO_ERROR && !in.failed) {
        in.failed = true;
        in.damage = reason_of(lib().sf_strerror(sf));
    }
    if (got <= 0) return 0;
    const float* s = in.scratch.data();
    // Float sources arrive as stored: beyond full scale they are clipped
    // after the mix.
    if (in.gains.empty()) {
        for (sf_count_t i = 0; i < got * src; ++i) out[i] = float_to_s16(s[i]);
    } else {
        const float* gl = in.gains.data();
        const float* gr = gl + src;
        for (sf_count_t f = 0; f < got; ++f, s += src) {
            float l = 0.0f, r = 0.0f;
            for (int c = 0; c < src; ++c) {
                l += gl[c] * s[c];
                r += gr[c] * s[c];
            }
            out[2 * f] = float_to_s16(l);
            out[2 * f + 1] = float_to_s16(r);
        }
    }
    in.frames_read += got;
    return int(got);
}

InputTags sndfile_tags(const SndfileInput& in) {
    if (!in.handle) return InputTags{};
    InputTags t = tags_of(as_sndfile(in.handle));
    // libsndfile takes a Vorbis comment's COMMENT field as the comment, not
    // DESCRIPTION, which many writers use for it. The comment block comes
    // right after the stream's first header, so it is looked for in the
    // first bytes, as far as a pipe keeps them.
    if (t.comment.empty() && in.bytes) {
        const std::vector<uint8_t> head = in.bytes->first_bytes(size_t(1) << 20);
        t.comment = flac_description(head);
        if (t.comment.empty()) t.comment = ogg_description(head);
    }
    return t;
}

InputTags sndfile_tags_of_fd(int fd, int* error) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return InputTags{};
    TagSource source;
    source.fd = fd;
    source.size = sf_count_t(st.st_size);
    InputTags tags = tags_through(source);
    if (error) *error = source.error;
    return tags;
}

// The bytes are not copied into the source, so they must stay valid until this returns.
InputTags sndfile_tags_of_bytes(const uint8_t* bytes, size_t size) {
    TagSource source;
    source.bytes = bytes;
    source.size = sf_count_t(size);
    return tags_through(source);
}

SndfileStatus sndfile_check(SndfileInput& in) {
    if (!in.handle) return SndfileStatus::cannot_open;
    SNDFILE* sf = as_sndfile(in.handle);
    const bool streamed = in.bytes && in.bytes->streamed();
    if (!in.coded || streamed) {
        // A pipe's length is known only when its header declares it.
        if (in.frames > 0 || (streamed && in.frames < 0)) return SndfileStatus::ok;
        in.error = "it holds no audio";
        return SndfileStatus::no_audio;
    }
    constexpr int kBlock = 4096;
    in.scratch.resize(size_t(kBlock) * size_t(in.source_channels));
    int64_t counted = 0;
    for (;;) {
        const sf_count_t got = lib().sf_readf_float(sf, in.scratch.data(), kBlock);
        if (in.bytes && in.bytes->error != 0) {
            in.error = std::strerror(in.bytes->error);
            return SndfileStatus::read_failed;
        }
        if (lib().sf_error(sf) != SF_ERR_NO_ERROR) {
            const std::string why = reason_of(lib().sf_strerror(sf));
            if (in.frames > 0 && counted < in.frames)
                in.error = "the audio is damaged after " + std::to_string(counted) + " of " +
                           std::to_string(in.frames) + " sample frames (" + why + ")";
            else
                in.error = "the audio is damaged after " + std::to_string(counted) +
                           " sample frames (" + why + ")";
            return SndfileStatus::damaged;
        }
        if (got <= 0) break;
        counted += got;
    }
    if (counted == 0) {
        in.error = "not one sample frame can be decoded";
        return SndfileStatus::no_audio;
    }
    if (in.frames > 0 && counted < in.frames) {
        in.error = "it ends after " + std::to_string(counted) + " of the " +
                   std::to_string(in.frames) + " sample frames it declares";
        return SndfileStatus::damaged;
    }
    if (in.bytes && in.bytes->pages.cut()) {
        in.error = "it ends after " + std::to_string(counted) +
                   " sample frames, before the end of its last Ogg page";
        return SndfileStatus::damaged;
    }
    if (lib().sf_seek(sf, 0, SEEK_SET) != 0) {
        in.error = "it cannot be read again from its start";
        return SndfileStatus::damaged;
    }
    in.frames = counted;
    return SndfileStatus::ok;
}

std::string sndfile_end_fault(const SndfileInput& in) {
    if (in.bytes && in.bytes->error != 0) return std::strerror(in.bytes->error);
    const std::string counted = std::to_string(in.frames_read);
    if (in.failed)
        return "the audio is damaged after " + counted + " sample frames (" + in.damage + ")";
    if (in.coded && in.frames > 0 && in.frames_read < in.frames)
        return "it ends after " + counted + " of the " + std::to_string(in.frames) +
               " sample frames it declares";
    if (in.bytes && in.bytes->pages.cut())
        return "it ends after " + counted + " sample frames, before the end of its last Ogg page";
    return "";
}

std::string sndfile_downmix_note(const SndfileInput& in, bool to_mono) {
    if (in.gains.empty()) return "";
    // Takes the layout that finish_open appended: a format ending in ", 5.1" gives "5.1 downmixed
    // to stereo" and the fixed remark on gains.
    const size_t comma = in.format.rfind(", ");
    const std::string layout = comma == std::string::npos ? "" : in.format.substr(comma + 2);
    return layout + (to_mono ? " downmixed to mono" : " downmixed to stereo") +
           " (centre and surrounds -3 dB, LFE dropped)";
}

}  // namespace vantrel
