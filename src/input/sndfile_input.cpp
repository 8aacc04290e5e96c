// Reading through libsndfile: every source is read as float frames, mixed
// down to at most two channels and rounded to 16 bits, so integer, float and
// compressed formats all reach the encoder the same way.
#include "input/sndfile_input.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

SNDFILE* as_sndfile(void* h) {
    return static_cast<SNDFILE*>(h);
}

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
            return {0.0f, 0.0f};
        default:  // unnamed or ambisonic channels: spread evenly
            return {0.5f, 0.5f};
    }
}

// The layout a file without a channel map is taken to have: the usual
// order of WAVE and FLAC (front, centre, LFE, back, sides).
std::vector<int> default_map(int channels) {
    using V = std::vector<int>;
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
            return V{SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                     SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                     SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
        case 7:
            return V{SF_CHANNEL_MAP_LEFT,        SF_CHANNEL_MAP_RIGHT,
                     SF_CHANNEL_MAP_CENTER,      SF_CHANNEL_MAP_LFE,
                     SF_CHANNEL_MAP_REAR_CENTER, SF_CHANNEL_MAP_SIDE_LEFT,
                     SF_CHANNEL_MAP_SIDE_RIGHT};
        case 8:
            return V{SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                     SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                     SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                     SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
        default:
            return V(size_t(channels), SF_CHANNEL_MAP_INVALID);
    }
}

std::string layout_name(int channels, const std::vector<int>& map) {
    const bool lfe = std::find(map.begin(), map.end(), SF_CHANNEL_MAP_LFE) != map.end();
    if (lfe) return std::to_string(channels - 1) + ".1";
    return std::to_string(channels) + "-channel";
}

std::string describe_format(int format) {
    SF_FORMAT_INFO major = {}, sub = {};
    major.format = format & SF_FORMAT_TYPEMASK;
    sub.format = format & SF_FORMAT_SUBMASK;
    std::string text = "audio file";
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name)
        text = major.name;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name) {
        text += ", ";
        text += sub.name;
    }
    return text;
}

SndfileStatus finish_open(SndfileInput& in, SNDFILE* sf, const SF_INFO& info) {
    if (!sf) {
        in.error = sf_strerror(nullptr);
        return SndfileStatus::cannot_open;
    }
    in.handle = sf;
    if (info.channels < 1 || info.channels > kMaxInputChannels) {
        in.error = std::to_string(info.channels) + " channels";
        sndfile_close(in);
        return SndfileStatus::bad_channels;
    }
    if (info.samplerate < kMinInputRate || info.samplerate > kMaxInputRate) {
        in.error = std::to_string(info.samplerate) + " Hz";
        sndfile_close(in);
        return SndfileStatus::bad_rate;
    }
    in.rate = info.samplerate;
    in.source_channels = info.channels;
    in.channels = info.channels == 1 ? 1 : 2;
    // libsndfile reports a huge count for streams of unknown length.
    in.frames = info.frames >= 0 && info.frames < (int64_t(1) << 50) ? info.frames : -1;
    in.frames_read = 0;
    in.format = describe_format(info.format);
    in.gains.clear();
    if (info.channels > 2) {
        std::vector<int> map(size_t(info.channels), SF_CHANNEL_MAP_INVALID);
        const bool have_map = sf_command(sf, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                                         int(map.size() * sizeof(int))) == SF_TRUE;
        if (!have_map || std::all_of(map.begin(), map.end(),
                                     [](int c) { return c == SF_CHANNEL_MAP_INVALID; }))
            map = default_map(info.channels);
        in.gains = downmix_gains(map);
        in.format += ", " + layout_name(info.channels, map);
    }
    return SndfileStatus::ok;
}

// Float sources arrive as stored, so values beyond full scale are clipped
// here, after the mix, never wrapped.
int16_t to16(float v) {
    const float s = std::floor(v * 32768.0f + 0.5f);
    return int16_t(std::clamp(s, -32768.0f, 32767.0f));
}

}  // namespace

SndfileInput::~SndfileInput() {
    sndfile_close(*this);
}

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
    if (worst > 1.0f)
        for (float& x : g) x /= worst;
    return g;
}

SndfileStatus sndfile_open_path(SndfileInput& in, const char* path) {
    sndfile_close(in);
    SF_INFO info = {};
    SNDFILE* sf = sf_open(path, SFM_READ, &info);
    return finish_open(in, sf, info);
}

SndfileStatus sndfile_open_fd(SndfileInput& in, int fd) {
    sndfile_close(in);
    SF_INFO info = {};
    SNDFILE* sf = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!sf) ::close(fd);
    return finish_open(in, sf, info);
}

void sndfile_close(SndfileInput& in) {
    if (in.handle) sf_close(as_sndfile(in.handle));
    in.handle = nullptr;
}

int sndfile_read(SndfileInput& in, int16_t* out, int frames) {
    if (!in.handle || frames <= 0) return 0;
    const int src = in.source_channels;
    in.scratch.resize(size_t(frames) * size_t(src));
    const sf_count_t got = sf_readf_float(as_sndfile(in.handle), in.scratch.data(), frames);
    if (got <= 0) return 0;
    const float* s = in.scratch.data();
    if (in.gains.empty()) {
        for (sf_count_t i = 0; i < got * src; ++i) out[i] = to16(s[i]);
    } else {
        const float* gl = in.gains.data();
        const float* gr = gl + src;
        for (sf_count_t f = 0; f < got; ++f, s += src) {
            float l = 0.0f, r = 0.0f;
            for (int c = 0; c < src; ++c) {
                l += gl[c] * s[c];
                r += gr[c] * s[c];
            }
            out[2 * f] = to16(l);
            out[2 * f + 1] = to16(r);
        }
    }
    in.frames_read += got;
    return int(got);
}

InputTags sndfile_tags(const SndfileInput& in) {
    InputTags t;
    if (!in.handle) return t;
    SNDFILE* sf = as_sndfile(in.handle);
    const auto get = [sf](int id) {
        const char* s = sf_get_string(sf, id);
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

std::string sndfile_downmix_note(const SndfileInput& in) {
    if (in.gains.empty()) return "";
    const size_t comma = in.format.rfind(", ");
    const std::string layout = comma == std::string::npos ? "" : in.format.substr(comma + 2);
    return layout + " downmixed to stereo (centre and surrounds -3 dB, LFE dropped)";
}

}  // namespace vantrel
