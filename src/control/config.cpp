// Settings by numeric key, queries after start, and the process's default
// encoder (the extern "C" functions are in control/interface.cpp).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "base/report.h"
#include "control/encoder.h"
#include "control/finish.h"
#include "control/start.h"
#include "control/tag_stream.h"
#include "cpu/detect.h"
#include "vantrel/encoder.h"

namespace vantrel {

Encoder& the_encoder() {
    static VantrelEncoder encoder;
    return encoder;
}

namespace {

// MPEG-2 Layer III bitrates missing from the MPEG-1 table.
constexpr int kMpeg2OnlyKbps[4] = {8, 16, 24, 144};

// The MPEG-1 index of a -vb bound, -2 for a bitrate only MPEG-2 has (start
// looks every bound up again in the stream's own table), or -1 after the
// message for a bitrate neither has.
int vbr_bound_index(const Reporter& r, int kbps) {
    for (int i = 0; i < 15; ++i)
        if (kLayer3KbpsMpeg1[i] == kbps) return i;
    for (int v : kMpeg2OnlyKbps)
        if (v == kbps) return -2;
    r.sayf(VANTREL_MSG_ERROR, "BitrateIndex: %d (layer %d) is not a legal bitrate\n", kbps, 3);
    return -1;
}

int copy_name(char (&dst)[kNameMax], const void* src) {
    if (src == nullptr) return ST_BAD_PARAM;
    const char* text = static_cast<const char*>(src);
    size_t n = strnlen(text, kNameMax);
    if (n >= static_cast<size_t>(kNameMax)) return ST_BAD_PARAM;
    std::memcpy(dst, text, n + 1);
    return ST_OK;
}

void set_bits(CpuFeatures& f, CpuFeatures bits, bool on) {
    if (on)
        f |= bits;
    else
        f &= ~bits;
}

// Caller bytes live in one block that grows by the new entry; when the block
// cannot be had, the setting fails as any other allocation does.
void append_or_fail(std::vector<uint8_t>& block, const uint8_t* prefix, size_t prefix_len,
                    const uint8_t* data, size_t data_len, size_t pad, size_t requested) {
    try {
        block.reserve(block.size() + prefix_len + data_len + pad);
    } catch (const std::exception&) {
        throw AllocationFailed(requested);
    }
    block.insert(block.end(), prefix, prefix + prefix_len);
    block.insert(block.end(), data, data + data_len);
    block.insert(block.end(), pad, uint8_t{0});
}

int second_integer(const void* pointer) {
    return static_cast<int>(reinterpret_cast<intptr_t>(pointer));
}

// A source of the context-free kind runs through the input's adapter.
VantrelSource adapted_source(const PcmSourceDesc& d) {
    VantrelSource v{};
    if (d.callback != nullptr) {
        v.callback = plain_source_adapter;
        v.user = reinterpret_cast<void*>(d.callback);
    }
    v.total_bytes = d.total_bytes;
    v.bits = d.bits;
    v.rate = d.rate;
    v.channels = d.channels;
    return v;
}

template <typename Fn>
Fn function_pointer(const void* pointer) {
    return reinterpret_cast<Fn>(const_cast<void*>(pointer));
}

int set_key(Encoder& e, int key, int32_t value, const void* pointer) {
    EncoderSettings& s = e.settings;
    switch (key) {
        case CFG_INPUT:
            e.push.enabled = value == 5;
            if (value == 5) {
                s.input_is_stdin = 0;
                s.source = VantrelSource{};
            } else if (value == 0) {
                int st = copy_name(s.input_name, pointer);
                if (st != ST_OK) return st;
                s.input_is_stdin = 0;
                s.source = VantrelSource{};
            } else if (value == 1) {
                s.input_is_stdin = 1;
                s.source = VantrelSource{};
            } else if (value == 2 || value == 3) {
                if (pointer == nullptr) return ST_BAD_PARAM;
                if (value == 2) {
                    PcmSourceDesc d;
                    std::memcpy(&d, pointer, sizeof d);
                    if (d.callback == nullptr) return ST_BAD_PARAM;
                    s.source = adapted_source(d);
                } else {
                    std::memcpy(&s.source, pointer, sizeof s.source);
                    if (s.source.callback == nullptr) return ST_BAD_PARAM;
                }
                s.input_is_stdin = 0;
            } else {
                return ST_BAD_PARAM;
            }
            return ST_OK;
        case CFG_OUTPUT:
            if (value == 0) {
                int st = copy_name(s.output_name, pointer);
                if (st != ST_OK) return st;
                s.sink = nullptr;
                s.sink_user = nullptr;
            } else if (value == 2 || value == 3) {
                if (pointer == nullptr) return ST_BAD_PARAM;  // no sink would mean a file
                const auto fn = function_pointer<OutputSinkFn>(pointer);
                s.sink = plain_sink_adapter;
                s.sink_user = reinterpret_cast<void*>(fn);
                s.sink_takes_header = value == 3 ? 1 : 0;
            } else if (value == 4) {
                if (pointer == nullptr) return ST_BAD_PARAM;
                const auto* sink = static_cast<const VantrelSink*>(pointer);
                s.sink = sink->callback;
                s.sink_user = sink->user;
                s.sink_takes_header = sink->takes_header != 0 ? 1 : 0;
            } else {
                return ST_BAD_PARAM;
            }
            return ST_OK;
        case CFG_MODE: {
            static constexpr int kMode[5] = {3, 0, 1, 1, 2};
            if (value < 0 || value > 4) return ST_BAD_PARAM;
            s.mode = kMode[value];
            s.ms_forced = value == 3 ? 1 : 0;
            return ST_OK;
        }
        case CFG_BITRATE:
            s.bitrate_kbps = value;
            return ST_OK;
        case CFG_INPUT_RATE:
            s.input_rate = value;
            return ST_OK;
        case CFG_OUTPUT_RATE:
            s.output_rate = value;
            return ST_OK;
        case CFG_RAW_OFFSET:
            s.raw_offset = value;
            return ST_OK;
        case CFG_PSYCHO:
            s.psycho_off = value == 0 ? 1 : 0;
            return ST_OK;
        case CFG_QUALITY_MODE:
            s.high_quality = value != 0 ? 1 : 0;
            return ST_OK;
        case CFG_LOWPASS:
            s.lowpass = value != 0 ? 1 : 0;
            return ST_OK;
        case CFG_USE_MMX:
            set_bits(s.features, CPU_MMX, value != 0);
            return ST_OK;
        case CFG_USE_3DNOW:
            set_bits(s.features, value != 0 ? CPU_3DNOW : CPU_3DNOW | CPU_E3DNOW, value != 0);
            return ST_OK;
        case CFG_USE_SSE:
            set_bits(s.features, CPU_SSE, value != 0);
            return ST_OK;
        case CFG_USE_E3DNOW:
            set_bits(s.features, value != 0 ? CPU_3DNOW | CPU_E3DNOW : CPU_E3DNOW, value != 0);
            return ST_OK;
        case CFG_SPC1:
            set_bits(s.features, CPU_SPC1, value != 0);
            return ST_OK;
        case CFG_SPC2:
            set_bits(s.features, CPU_SPC2, value != 0);
            return ST_OK;
        case CFG_ID3_TAG:
            if (value < 0 || (value > 0 && pointer == nullptr)) return ST_BAD_PARAM;
            if (value > 0) {
                size_t n = static_cast<size_t>(value);
                append_or_fail(s.id3_tag, nullptr, 0, static_cast<const uint8_t*>(pointer), n, 0,
                               s.id3_tag.size() + n + 4);
            }
            return ST_OK;
        case CFG_EMPHASIS:
            s.emphasis = value;
            return ST_OK;
        case CFG_VBR:
            s.vbr = 1;
            s.vbr_quality = value < 0 ? 4 : value;
            return ST_OK;
        case CFG_ABR:
            if (value < 8 || value > 320) return ST_BAD_PARAM;
            s.abr_kbps = value;
            s.vbr = 1;
            if (s.vbr_quality < 0) s.vbr_quality = 4;
            return ST_OK;
        case CFG_REPLAYGAIN:
            if (value != 0 && value != 1) return ST_BAD_PARAM;
            s.replaygain = value;
            return ST_OK;
        case CFG_REPLAYGAIN_ALBUM:
            s.replaygain_album = static_cast<const VantrelLoudness*>(pointer);
            return ST_OK;
        case CFG_BYTE_SWAP:
            s.byte_swap = 1;
            return ST_OK;
        case CFG_RAW_8BIT:
            s.raw_8bit = 1;
            return ST_OK;
        case CFG_RAW_MONO:
            s.raw_mono = 1;
            return ST_OK;
        case CFG_RAW_TOWNS:
            s.raw_towns = 1;
            return ST_OK;
        case CFG_RIFF:
            if (value < 0 || value > 2) return ST_BAD_PARAM;
            s.riff_type = value;
            return ST_OK;
        case CFG_RIFF_INFO:
            if (value < 0 || (value > 0 && pointer == nullptr)) return ST_BAD_PARAM;
            if (value >= 4) {
                const auto* bytes = static_cast<const uint8_t*>(pointer);
                uint32_t len = static_cast<uint32_t>(value) - 4;
                uint8_t head[8] = {bytes[0],
                                   bytes[1],
                                   bytes[2],
                                   bytes[3],
                                   static_cast<uint8_t>(len),
                                   static_cast<uint8_t>(len >> 8),
                                   static_cast<uint8_t>(len >> 16),
                                   static_cast<uint8_t>(len >> 24)};
                size_t pad = value & 1;
                append_or_fail(s.riff_info, head, 8, bytes + 4, len, pad,
                               s.riff_info.size() + 8 + len + pad);
            }
            return ST_OK;
        case CFG_VERIFY_OVERWRITE:
            s.verify_overwrite = 1;
            return ST_OK;
        case CFG_OUTPUT_DIR:
            return copy_name(s.output_dir, pointer);
        case CFG_VBR_RANGE: {
            int max_kbps = second_integer(pointer);
            int lo = vbr_bound_index(e.report, value);
            if (lo == -1) return ST_BAD_PARAM;
            int hi = vbr_bound_index(e.report, max_kbps);
            if (hi == -1) return ST_BAD_PARAM;
            s.bitrate_kbps = value;
            s.vbr_min_index = std::max(lo, -1);
            s.vbr_max_index = std::max(hi, -1);
            s.vbr_min_kbps = value;
            s.vbr_max_kbps = max_kbps;
            return ST_OK;
        }
        case CFG_LOWPASS_RATIO:
        case CFG_MS_THRESHOLD: {
            uint32_t a = static_cast<uint32_t>(value);
            uint32_t b = static_cast<uint32_t>(second_integer(pointer));
            if (a > 100 || b > 100) return ST_BAD_PARAM;
            if (key == CFG_LOWPASS_RATIO) {
                s.lowpass_start = static_cast<float>(a) * 0.01f;
                s.lowpass_stop = static_cast<float>(b) * 0.01f;
            } else {
                s.ms_threshold = static_cast<float>(a) * 0.01f;
                s.ms_default_ratio = static_cast<float>(b) * 0.005f;
            }
            return ST_OK;
        }
        case CFG_LANGUAGE:
            e.report.language.select(value);
            return ST_OK;
        case CFG_INPUT_BYTES:
            s.input_bytes = value;
            return ST_OK;
        case CFG_BUFFERED_OUTPUT:
            s.flush_each_frame = value == 0 ? 1 : 0;
            return ST_OK;
        case CFG_INTERRUPT_FLAG:
            s.interrupt_flag = static_cast<const volatile sig_atomic_t*>(pointer);
            return ST_OK;
        case CFG_NO_INPUT_TAGS:
            s.no_input_tags = value != 0 ? 1 : 0;
            return ST_OK;
        case CFG_MESSAGE_CALLBACK:
            e.report.message = function_pointer<VantrelMessageFn>(pointer);
            return ST_OK;
        case CFG_MESSAGE_USER:
            e.report.message_user = const_cast<void*>(pointer);
            return ST_OK;
        case CFG_ASK_CALLBACK:
            e.report.ask = function_pointer<VantrelAskFn>(pointer);
            return ST_OK;
        case CFG_ASK_USER:
            e.report.ask_user = const_cast<void*>(pointer);
            return ST_OK;
        case CFG_DEBUG:
            e.report.debug = value != 0;
            return ST_OK;
        case CFG_PUSH_CHANNELS:
            if (value != 1 && value != 2) return ST_BAD_PARAM;
            e.push.channels = value;
            return ST_OK;
        case CFG_FRAME_ALIGNED:
            e.push.frame_aligned = value != 0;
            return ST_OK;
        default:
            if (is_tag_key(key)) return set_tag_key(s, key, value, pointer);
            return ST_BAD_PARAM;
    }
}

void copy_out_name(void* out, const char* name) {
    auto* dst = static_cast<char*>(out);
    size_t n = strnlen(name, kNameMax - 1);
    std::memcpy(dst, name, n);
    dst[n] = '\0';
}

}  // namespace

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
    e.start.xing_enabled = 1;
    e.start.driver_first_frame = 1;
    e.driver = DriverState{};
    reset_push(e.push);

    CpuFeatures f = cpu_detect();
    e.init_status = (f & CPU_FPU) == 0 ? ST_NO_FPU : ST_OK;
    if (e.init_status != ST_OK) return e.init_status;
    e.settings.features = f;
    return ST_OK;
}

namespace {

// Every key of the interface once in a switch: two keys given one number
// fail to build here.
constexpr bool setting_keys_distinct(int key) {
    switch (key) {
        case CFG_INPUT:
        case CFG_OUTPUT:
        case CFG_MODE:
        case CFG_BITRATE:
        case CFG_INPUT_RATE:
        case CFG_OUTPUT_RATE:
        case CFG_RAW_OFFSET:
        case CFG_PSYCHO:
        case CFG_LOWPASS:
        case CFG_USE_MMX:
        case CFG_USE_3DNOW:
        case CFG_USE_SSE:
        case CFG_USE_E3DNOW:
        case CFG_SPC1:
        case CFG_SPC2:
        case CFG_ID3_TAG:
        case CFG_EMPHASIS:
        case CFG_VBR:
        case CFG_BYTE_SWAP:
        case CFG_RAW_8BIT:
        case CFG_RAW_MONO:
        case CFG_RAW_TOWNS:
        case CFG_RIFF:
        case CFG_RIFF_INFO:
        case CFG_VERIFY_OVERWRITE:
        case CFG_OUTPUT_DIR:
        case CFG_VBR_RANGE:
        case CFG_LOWPASS_RATIO:
        case CFG_MS_THRESHOLD:
        case CFG_LANGUAGE:
        case CFG_INPUT_BYTES:
        case CFG_BUFFERED_OUTPUT:
        case CFG_INTERRUPT_FLAG:
        case CFG_QUALITY_MODE:
        case CFG_TAG_TITLE:
        case CFG_TAG_ARTIST:
        case CFG_TAG_ALBUM:
        case CFG_TAG_YEAR:
        case CFG_TAG_TRACK:
        case CFG_TAG_GENRE:
        case CFG_TAG_COMMENT:
        case CFG_TAG_TEXT:
        case CFG_TAG_COVER:
        case CFG_TAG_ID3V1:
        case CFG_MESSAGE_CALLBACK:
        case CFG_MESSAGE_USER:
        case CFG_ASK_CALLBACK:
        case CFG_ASK_USER:
        case CFG_DEBUG:
        case CFG_TAG_ID3V2_VERSION:
        case CFG_NO_INPUT_TAGS:
        case CFG_PUSH_CHANNELS:
        case CFG_FRAME_ALIGNED:
        case CFG_ABR:
        case CFG_REPLAYGAIN:
        case CFG_REPLAYGAIN_ALBUM:
            return true;
    }
    return false;
}
constexpr bool info_keys_distinct(int key) {
    switch (key) {
        case INFO_INPUT_NAME:
        case INFO_OUTPUT_NAME:
        case INFO_MODE:
        case INFO_BITRATE:
        case INFO_INPUT_RATE:
        case INFO_OUTPUT_RATE:
        case INFO_RAW_OFFSET:
        case INFO_PSYCHO:
        case INFO_MMX:
        case INFO_3DNOW:
        case INFO_SSE:
        case INFO_E3DNOW:
        case INFO_SPC1:
        case INFO_SPC2:
        case INFO_TOTAL_FRAMES:
        case INFO_FRAME_SAMPLES:
        case INFO_MPEG_VERSION:
        case INFO_ENCODER_DELAY:
        case INFO_END_PADDING:
        case INFO_SAMPLES_ENCODED:
        case INFO_INPUT_COMPLETE:
        case INFO_INTERRUPTED:
        case INFO_DOWNMIX_NOTE:
        case INFO_RATE_CHOICE:
        case INFO_VBR:
        case INFO_VBR_QUALITY:
        case INFO_VBR_MIN_BITRATE:
        case INFO_VBR_MAX_BITRATE:
        case INFO_MPEG_2_5:
        case INFO_TAG_BYTES:
            return true;
    }
    return false;
}
static_assert(setting_keys_distinct(CFG_INPUT) && info_keys_distinct(INFO_INPUT_NAME));
}  // namespace

int set_setting(Encoder& e, int key, int32_t value, const void* pointer) {
    if (e.started) return ST_BAD_PARAM;
    return set_key(e, key, value, pointer);
}

int get_info(const Encoder& e, int key, void* out) {
    if (out == nullptr) return ST_BAD_PARAM;
    // The counts of a finished stream stay readable after it has stopped.
    if (e.driver.stream_ended) {
        switch (key) {
            case INFO_TOTAL_FRAMES:
                *static_cast<int*>(out) = static_cast<int>(e.driver.frames_done);
                return ST_OK;
            case INFO_ENCODER_DELAY:
                *static_cast<int*>(out) = kEncoderDelay;
                return ST_OK;
            case INFO_END_PADDING:
                *static_cast<int*>(out) = static_cast<int>(end_padding(e));
                return ST_OK;
            case INFO_SAMPLES_ENCODED:
                *static_cast<int64_t*>(out) = e.driver.samples_encoded;
                return ST_OK;
            case INFO_INPUT_COMPLETE:
                *static_cast<int*>(out) = e.driver.input_complete ? 1 : 0;
                return ST_OK;
            case INFO_TAG_BYTES:
                *static_cast<int*>(out) = static_cast<int>(e.start.id3v2_bytes);
                return ST_OK;
            case INFO_INTERRUPTED:
                *static_cast<int*>(out) = e.driver.ended_by_interrupt ? 1 : 0;
                return ST_OK;
            default:
                break;
        }
    }
    if (!e.started) return ST_BAD_PARAM;
    const EncoderSettings& s = e.settings;
    int* result = static_cast<int*>(out);
    switch (key) {
        case INFO_INPUT_NAME:
            // Standard input and caller sources have no file name, whatever
            // name was given before them.
            copy_out_name(out,
                          (s.input_is_stdin || s.source.callback != nullptr) ? "" : s.input_name);
            return ST_OK;
        case INFO_OUTPUT_NAME:
            copy_out_name(out, s.output_name);
            return ST_OK;
        case INFO_DOWNMIX_NOTE:
            copy_out_name(out, e.downmix_note.c_str());
            return ST_OK;
        case INFO_MODE:
            switch (e.params.mode) {
                case MODE_STEREO:
                    *result = 1;
                    return ST_OK;
                case MODE_JOINT:
                    *result = s.ms_forced ? 3 : 2;
                    return ST_OK;
                case MODE_DUAL:
                    *result = 4;
                    return ST_OK;
                case MODE_MONO:
                    *result = 0;
                    return ST_OK;
                default:
                    return ST_BAD_PARAM;
            }
        case INFO_BITRATE:
            *result = s.vbr && s.abr_kbps > 0 ? s.abr_kbps : e.params.bitrate_kbps;
            return ST_OK;
        case INFO_VBR:
            *result = !s.vbr ? 0 : s.abr_kbps > 0 ? 2 : 1;
            return ST_OK;
        case INFO_VBR_QUALITY:
            *result = s.vbr && s.abr_kbps == 0 ? s.vbr_quality : -1;
            return ST_OK;
        case INFO_VBR_MIN_BITRATE:
            *result =
                s.vbr ? layer3_kbps(s.vbr_min_index, e.params.version) : e.params.bitrate_kbps;
            return ST_OK;
        case INFO_VBR_MAX_BITRATE:
            *result =
                s.vbr ? layer3_kbps(s.vbr_max_index, e.params.version) : e.params.bitrate_kbps;
            return ST_OK;
        case INFO_INPUT_RATE:
            *result = e.params.input_rate;
            return ST_OK;
        case INFO_OUTPUT_RATE:
            *result = e.params.output_rate;
            return ST_OK;
        case INFO_RAW_OFFSET:
            *result = -1;
            return ST_OK;
        case INFO_PSYCHO:
            *result = s.psycho_off ? 0 : 1;
            return ST_OK;
        case INFO_MMX:
            *result = (s.features & CPU_MMX) ? 1 : 0;
            return ST_OK;
        case INFO_3DNOW:
            *result = (s.features & CPU_3DNOW) ? 1 : 0;
            return ST_OK;
        case INFO_SSE:
            *result = (s.features & CPU_SSE) ? 1 : 0;
            return ST_OK;
        case INFO_E3DNOW:
            *result = (s.features & CPU_E3DNOW) ? 1 : 0;
            return ST_OK;
        case INFO_SPC1:
            *result = (s.features & CPU_SPC1) ? 1 : 0;
            return ST_OK;
        case INFO_SPC2:
            *result = (s.features & CPU_SPC2) ? 1 : 0;
            return ST_OK;
        case INFO_TOTAL_FRAMES:
            *result = static_cast<int>(e.start.total_frames);
            return ST_OK;
        case INFO_FRAME_SAMPLES:
            *result = e.params.frame_samples;
            return ST_OK;
        case INFO_MPEG_2_5:
            *result = is_mpeg25(e.params.version, e.params.sfreq_index) ? 1 : 0;
            return ST_OK;
        case INFO_MPEG_VERSION:
            *result = e.params.version;
            return ST_OK;
        case INFO_ENCODER_DELAY:
            *result = kEncoderDelay;
            return ST_OK;
        case INFO_RATE_CHOICE:
            std::memcpy(out, e.start.rate_choice, sizeof e.start.rate_choice);
            return ST_OK;
        case INFO_TAG_BYTES:
            *result = static_cast<int>(e.start.id3v2_bytes);
            return ST_OK;
        default:
            return ST_BAD_PARAM;
    }
}

int end_encoder(Encoder& e) {
    // Ended before its last frame: the output is dropped and the caller told.
    const int status = e.started ? ST_INTERRUPTED : ST_OK;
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
