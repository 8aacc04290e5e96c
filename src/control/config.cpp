// The encoder interface: settings by numeric key, queries after start, and
// the one process-wide encoder behind them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "control/encoder.h"
#include "control/finish.h"
#include "control/tag_stream.h"
#include "cpu/detect.h"
#include "base/fatal.h"
#include "base/messages.h"
#include "vantrel/encoder.h"

namespace vantrel {

Encoder& the_encoder() {
    static Encoder encoder;
    return encoder;
}

namespace {

// MPEG-1 Layer III bitrates by index; index 0 is free format.
constexpr int kMpeg1Layer3Kbps[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                      112, 128, 160, 192, 224, 256, 320};

int mpeg1_layer3_index(int kbps) {
    for (int i = 0; i < 15; ++i)
        if (kMpeg1Layer3Kbps[i] == kbps) return i;
    std::fprintf(stderr, "BitrateIndex: %d (layer %d) is not a legal bitrate\n", kbps, 3);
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
// cannot be had, the process ends as for any other allocation failure.
void append_or_die(std::vector<uint8_t>& block, const uint8_t* prefix, size_t prefix_len,
                   const uint8_t* data, size_t data_len, size_t pad, size_t requested) {
    try {
        block.reserve(block.size() + prefix_len + data_len + pad);
    } catch (const std::exception&) {
        std::fprintf(stderr, "malloc err [%d]byte.\n", static_cast<int>(requested));
        fatal_exit(ST_NO_MEMORY);
    }
    block.insert(block.end(), prefix, prefix + prefix_len);
    block.insert(block.end(), data, data + data_len);
    block.insert(block.end(), pad, uint8_t{0});
}

int second_integer(const void* pointer) {
    return static_cast<int>(reinterpret_cast<intptr_t>(pointer));
}

int set_key(EncoderSettings& s, int key, int32_t value, const void* pointer) {
    switch (key) {
        case CFG_INPUT:
            if (value == 0) {
                int st = copy_name(s.input_name, pointer);
                if (st != ST_OK) return st;
                s.input_is_stdin = 0;
                s.source = PcmSourceDesc{};
            } else if (value == 1) {
                s.input_is_stdin = 1;
                s.source = PcmSourceDesc{};
            } else if (value == 2) {
                if (pointer == nullptr) return ST_BAD_PARAM;
                std::memcpy(&s.source, pointer, sizeof s.source);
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
            } else if (value == 2 || value == 3) {
                s.sink = reinterpret_cast<OutputSinkFn>(const_cast<void*>(pointer));
                s.sink_takes_header = value == 3 ? 1 : 0;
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
            if (value > 0 && pointer != nullptr) {
                size_t n = static_cast<size_t>(value);
                append_or_die(s.id3_tag, nullptr, 0, static_cast<const uint8_t*>(pointer), n, 0,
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
            if (value >= 4 && pointer != nullptr) {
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
                append_or_die(s.riff_info, head, 8, bytes + 4, len, pad,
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
            int lo = mpeg1_layer3_index(value);
            if (lo < 0) return ST_BAD_PARAM;
            int hi = mpeg1_layer3_index(max_kbps);
            if (hi < 0) return ST_BAD_PARAM;
            s.bitrate_kbps = value;
            s.vbr_min_index = lo;
            s.vbr_max_index = hi;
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
            select_language(value);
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

}  // namespace vantrel

using vantrel::the_encoder;

extern "C" int encoder_init(void) {
    using namespace vantrel;
    Encoder& e = the_encoder();
    // These three survive a reset: the started marker belongs to start and
    // end, the other two keep the values of the previous encoding.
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

    CpuFeatures f = cpu_detect();
    if ((f & CPU_FPU) == 0) return ST_NO_FPU;
    e.settings.features = f;
    return ST_OK;
}

extern "C" int encoder_set(int key, int32_t value, const void* pointer) {
    vantrel::Encoder& e = the_encoder();
    if (e.started) return ST_BAD_PARAM;
    return vantrel::set_key(e.settings, key, value, pointer);
}

extern "C" int encoder_get(int key, void* out) {
    using namespace vantrel;
    const Encoder& e = the_encoder();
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
            *result = e.params.bitrate_kbps;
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
        case INFO_MPEG_VERSION:
            *result = e.params.version;
            return ST_OK;
        case INFO_ENCODER_DELAY:
            *result = kEncoderDelay;
            return ST_OK;
        case INFO_TAG_BYTES:
            *result = static_cast<int>(e.start.id3v2_bytes);
            return ST_OK;
        default:
            return ST_BAD_PARAM;
    }
}

extern "C" int encoder_end(void) {
    vantrel::encoder_abandon(the_encoder());
    vantrel::EncoderSettings& s = the_encoder().settings;
    // Release the blocks themselves, not just their contents.
    std::vector<uint8_t>().swap(s.id3_tag);
    std::vector<uint8_t>().swap(s.riff_info);
    return ST_OK;
}
