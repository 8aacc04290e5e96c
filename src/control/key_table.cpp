// Every key of encoder_set and encoder_get, one row each.
#include "control/key_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "base/report.h"
#include "control/driver.h"
#include "control/encoder.h"
#include "control/start.h"
#include "control/tag_stream.h"
#include "cpu/detect.h"
#include "vantrel/encoder.h"

namespace vantrel {

namespace {

// MPEG-2 Layer III bitrates missing from the MPEG-1 table.
constexpr int kMpeg2OnlyKbps[4] = {8, 16, 24, 144};

// The MPEG-1 index of a -vb bound, -2 for a bitrate only MPEG-2 has (start
// looks every bound up again in the stream's own table), or -1 after the
// message for a bitrate neither has.
int vbr_bound_index(const Reporter& r, int kbps) {
    // The loop keeps the table's position, not the rate, because callers store the index. The
    // MPEG-1 table is searched first, so a bitrate that both versions know gives its MPEG-1 index.
    for (int i = 0; i < 15; ++i)
        if (kLayer3KbpsMpeg1[i] == kbps) return i;
    // Reached only when the MPEG-1 table has no match: 144 gives -2 without a message, while a
    // number such as 100 matches neither list and falls through to the message and -1.
    for (int v : kMpeg2OnlyKbps)
        if (v == kbps) return -2;
    r.sayf(VANTREL_MSG_ERROR, "BitrateIndex: %d (layer %d) is not a legal bitrate\n", kbps, 3);
    return -1;
}

// Copies a caller's name into a fixed field, whose size the array reference pins to kNameMax. Null
// and overlong names are refused before the copy, so the old name survives a failure. An empty
// string is accepted.
int copy_name(char (&dst)[kNameMax], const void* src) {
    if (src == nullptr) return ST_BAD_PARAM;
    const char* text = static_cast<const char*>(src);
    // strnlen reads no more than kNameMax bytes, so a text without a terminator cannot lead it
    // further. A result of kNameMax means that no terminator was found and the text would not fit;
    // the longest name taken is kNameMax - 1 bytes.
    size_t n = strnlen(text, kNameMax);
    if (n >= static_cast<size_t>(kNameMax)) return ST_BAD_PARAM;
    // The extra byte is the terminator, which the length check has left room for.
    std::memcpy(dst, text, n + 1);
    return ST_OK;
}

// Caller bytes live in one block that grows by the new entry; when the block
// cannot be had, the setting fails as any other allocation does.
void append_or_fail(std::vector<uint8_t>& block, const uint8_t* prefix, size_t prefix_len,
                    const uint8_t* data, size_t data_len, size_t pad, size_t requested) {
    // Reserving the whole entry first means the three inserts below need no further memory, so a
    // failure leaves the block as it was, never with half an entry. Catching std::exception covers
    // both bad_alloc and the length_error of an impossible size.
    try {
        block.reserve(block.size() + prefix_len + data_len + pad);
    } catch (const std::exception&) {
        // The size is passed on by the throw; it is for the failure's report and plays no part in
        // the reservation above.
        throw AllocationFailed(requested);
    }
    // A null prefix comes with length 0, which makes this an empty range and inserts nothing.
    block.insert(block.end(), prefix, prefix + prefix_len);
    block.insert(block.end(), data, data + data_len);
    block.insert(block.end(), pad, uint8_t{0});
}

// A source of the context-free kind runs through the input's adapter.
VantrelSource adapted_source(const PcmSourceDesc& d) {
    // The caller's function has no user argument, so its own address travels in `user` and the
    // adapter can find it there. A null callback leaves both fields null from the value
    // initialisation.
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
    // const_cast has to come first, since reinterpret_cast may not remove const. The caller must
    // name the true type of the function: nothing here can check it.
    return reinterpret_cast<Fn>(const_cast<void*>(pointer));
}

// ---- Setters of the rows that do more than store their value ----

int set_input(Encoder& e, const KeyArgs& a) {
    // Each accepted type also clears the marks of the others (standard input, caller source), so
    // that the last accepted call decides the input. An earlier input_name is left in its field by
    // the types that do not use it.
    EncoderSettings& s = e.settings;
    // Whatever else the call does, only type 5 leaves the push input on.
    e.push.enabled = a.value == 5;
    switch (a.value) {
        case 5:
            s.input_is_stdin = 0;
            s.source = VantrelSource{};
            return ST_OK;
        case 0: {
            // The name is copied before the other fields change: a refused name leaves the
            // standard input mark and the source as they were.
            const int st = copy_name(s.input_name, a.pointer);
            if (st != ST_OK) return st;
            s.input_is_stdin = 0;
            s.source = VantrelSource{};
            return ST_OK;
        }
        case 1:
            s.input_is_stdin = 1;
            s.source = VantrelSource{};
            return ST_OK;
        case 2: {
            if (a.pointer == nullptr) return ST_BAD_PARAM;
            // The description is copied to a local and checked there, so a null callback is
            // refused while the stored source is still the old one. Copying by bytes also asks no
            // alignment of the caller's pointer.
            PcmSourceDesc d;
            std::memcpy(&d, a.pointer, sizeof d);
            if (d.callback == nullptr) return ST_BAD_PARAM;
            s.source = adapted_source(d);
            s.input_is_stdin = 0;
            return ST_OK;
        }
        case 3:
            if (a.pointer == nullptr) return ST_BAD_PARAM;
            // This struct already has the form the input uses, so it is taken over whole, its user
            // pointer included. The caller's struct is needed only for this call; what `user`
            // points to has to last as long as the source is read.
            std::memcpy(&s.source, a.pointer, sizeof s.source);
            if (s.source.callback == nullptr) return ST_BAD_PARAM;
            s.input_is_stdin = 0;
            return ST_OK;
        default:
            return ST_BAD_PARAM;
    }
}

int set_output(Encoder& e, const KeyArgs& a) {
    // A non-null sink is what marks the output as a sink; encoder_finish tests just that. A file
    // name therefore has to clear the sink, while choosing a sink may leave the old name in place.
    EncoderSettings& s = e.settings;
    switch (a.value) {
        case 0: {
            const int st = copy_name(s.output_name, a.pointer);
            if (st != ST_OK) return st;
            s.sink = nullptr;
            s.sink_user = nullptr;
            return ST_OK;
        }
        case 2:
        case 3:
            if (a.pointer == nullptr) return ST_BAD_PARAM;  // no sink would mean a file
            s.sink = plain_sink_adapter;
            // As with the plain source, the caller's function takes the place of the user pointer
            // and the adapter is what the encoder calls.
            s.sink_user = reinterpret_cast<void*>(function_pointer<OutputSinkFn>(a.pointer));
            // Types 2 and 3 differ only here. With the flag set, finish_sink asks the sink at the
            // end, by a call with null data and length 0, whether it will take the header frame;
            // without it the sink is never asked.
            s.sink_takes_header = a.value == 3 ? 1 : 0;
            return ST_OK;
        case 4: {
            if (a.pointer == nullptr) return ST_BAD_PARAM;
            // The three fields are copied out, so the struct itself may go after the call, but
            // what its user pointer refers to must outlive the stream.
            const auto* sink = static_cast<const VantrelSink*>(a.pointer);
            s.sink = sink->callback;
            s.sink_user = sink->user;
            s.sink_takes_header = sink->takes_header != 0 ? 1 : 0;
            return ST_OK;
        }
        default:  // 1 included
            return ST_BAD_PARAM;
    }
}

int set_mode(Encoder& e, const KeyArgs& a) {
    // Turns the key's numbering into the stored mode: 0 mono gives 3, 1 stereo gives 0, 2 joint
    // and 3 forced mid/side both give 1, and 4 dual gives 2. The value indexes the array
    // unchecked, so it relies on the range 0 to 4 in this key's row.
    static constexpr int kMode[5] = {3, 0, 1, 1, 2};
    e.settings.mode = kMode[a.value];
    // Modes 2 and 3 share one stored mode, and this flag is all that tells them apart. It is
    // written on every call, so going from 3 back to 2 drops the forcing.
    e.settings.ms_forced = a.value == 3 ? 1 : 0;
    return ST_OK;
}

// On gives the AVX2 kernels back only where they can run.
int set_use_avx2(Encoder& e, const KeyArgs& a) {
    // Masking the detected word with the one bit keeps the other features as the caller set them.
    // On a processor without AVX2 nothing is added, and the call still succeeds.
    if (a.value != 0)
        e.settings.features |= cpu_detect() & CPU_AVX2;
    else
        e.settings.features &= ~CPU_AVX2;
    return ST_OK;
}

int set_id3_tag(Encoder& e, const KeyArgs& a) {
    // Calls add up: each one appends its bytes behind those given before. A value of 0 or less
    // adds nothing and is no error.
    std::vector<uint8_t>& tag = e.settings.id3_tag;
    if (a.value > 0) {
        const size_t n = static_cast<size_t>(a.value);
        append_or_fail(tag, nullptr, 0, static_cast<const uint8_t*>(a.pointer), n, 0,
                       tag.size() + n + 4);
    }
    return ST_OK;
}

// An entry of fewer than 4 bytes, which has no room for its identifier,
// is ignored.
int set_riff_info(Encoder& e, const KeyArgs& a) {
    // Builds one chunk of the list: the 4 identifier bytes, the text's length in little-endian
    // order, the text, and a zero byte when the length is odd. A value of 9 gives a length of 5
    // and one pad byte, so the block grows by 8 + 5 + 1 = 14 bytes.
    std::vector<uint8_t>& info = e.settings.riff_info;
    if (a.value < 4) return ST_OK;
    const auto* bytes = static_cast<const uint8_t*>(a.pointer);
    // Cannot wrap below zero, because values under 4 have returned already. Exactly 4 gives an
    // entry with an empty text.
    const uint32_t len = static_cast<uint32_t>(a.value) - 4;
    const uint8_t head[8] = {bytes[0],
                             bytes[1],
                             bytes[2],
                             bytes[3],
                             static_cast<uint8_t>(len),
                             static_cast<uint8_t>(len >> 8),
                             static_cast<uint8_t>(len >> 16),
                             static_cast<uint8_t>(len >> 24)};
    // Taking off the 4 identifier bytes does not change whether the number is odd, so the value's
    // lowest bit serves for the text as well. The pad byte keeps the next entry on an even offset
    // and is not counted in the stored length.
    const size_t pad = a.value & 1;
    append_or_fail(info, head, 8, bytes + 4, len, pad, info.size() + 8 + len + pad);
    return ST_OK;
}

int set_vbr(Encoder& e, const KeyArgs& a) {
    // An average bitrate set earlier stays in abr_kbps and still decides the kind of stream. A
    // quality above 9 is limited where it is used for the header: quality_figure turns 12 into 9
    // and so into 100.
    e.settings.vbr = 1;
    e.settings.vbr_quality = a.value < 0 ? 4 : a.value;
    return ST_OK;
}

int set_abr(Encoder& e, const KeyArgs& a) {
    EncoderSettings& s = e.settings;
    // Average bitrate is variable bitrate with a target, so both fields are set. The quality gets
    // its default only when none was chosen, so one given by CFG_VBR holds whichever key comes
    // first.
    s.abr_kbps = a.value;
    s.vbr = 1;
    if (s.vbr_quality < 0) s.vbr_quality = 4;
    return ST_OK;
}

// Both bounds are looked up (each refusal with its message) before either
// is stored; the minimum is also the bitrate.
int set_vbr_range(Encoder& e, const KeyArgs& a) {
    const int lo = vbr_bound_index(e.report, a.value);
    if (lo == -1) return ST_BAD_PARAM;
    const int hi = vbr_bound_index(e.report, a.second);
    if (hi == -1) return ST_BAD_PARAM;
    EncoderSettings& s = e.settings;
    s.bitrate_kbps = a.value;
    // Folds -2 into -1, since an index is only a first guess at this point. A minimum of 8 kbps is
    // found only in the MPEG-2 list, so -1 is stored here and 8 in vbr_min_kbps, from which start
    // finds the true index.
    s.vbr_min_index = std::max(lo, -1);
    s.vbr_max_index = std::max(hi, -1);
    s.vbr_min_kbps = a.value;
    s.vbr_max_kbps = a.second;
    return ST_OK;
}

int set_lowpass_ratio(Encoder& e, const KeyArgs& a) {
    // Percent to fraction: 90 becomes 0.9.
    e.settings.lowpass_start = static_cast<float>(a.value) * 0.01f;
    e.settings.lowpass_stop = static_cast<float>(a.second) * 0.01f;
    return ST_OK;
}

// The default ratio is in half percent steps.
int set_ms_threshold(Encoder& e, const KeyArgs& a) {
    // plan_stereo compares this threshold with the sum of two granules' side ratios, but uses the
    // default ratio for each granule alone. Hence the different scales: 35 gives a threshold of
    // 0.35, and 100 gives a ratio of 0.5, the same limit plan_stereo puts on a hinted side share.
    e.settings.ms_threshold = static_cast<float>(a.value) * 0.01f;
    e.settings.ms_default_ratio = static_cast<float>(a.second) * 0.005f;
    return ST_OK;
}

int set_tag(Encoder& e, const KeyArgs& a) {
    // One setter serves all the tag rows, so the key has to go along to tell which field is meant.
    return set_tag_key(e.settings, a.key, a.value, a.pointer);
}

// ---- Row builders ----

using S = EncoderSettings;
using SetFn = int (*)(Encoder&, const KeyArgs&);
using GetFn = KeyResult (*)(const Encoder&);
// The ends of the 32-bit range, for rows that accept any value.
constexpr int32_t kAny = INT32_MIN, kAll = INT32_MAX;

// The field is a template argument, not a captured value, so each field gets a function of its own
// and its address fits the plain pointer in a row.
template <auto Field>
int store(Encoder& e, const KeyArgs& a) {
    e.settings.*Field = a.value;
    return ST_OK;
}

// A row for encoder_set. Its getter is left at the default, and the bounds span everything unless
// the row narrows them.
constexpr KeyRow setting(int key, KeyKind kind, SetFn set, int32_t lo = kAny, int32_t hi = kAll) {
    KeyRow r{key, kind, KeyLife::before_start};
    r.lo = lo;
    r.hi = hi;
    r.set = set;
    return r;
}

// A setting that stores its value, as its kind makes it, in one field.
template <auto Field>
constexpr KeyRow field(int key, KeyKind kind, int32_t lo = kAny, int32_t hi = kAll) {
    return setting(key, kind, store<Field>, lo, hi);
}

// `on` holds the bits that switching on sets, `off` those that switching off clears. They differ
// for the 3DNow! pair: CFG_USE_E3DNOW sets two bits but clears one, and CFG_USE_3DNOW sets one but
// clears two. No setter is needed, as the masks say it all.
constexpr KeyRow feature(int key, CpuFeatures on, CpuFeatures off) {
    KeyRow r{key, KeyKind::feature, KeyLife::before_start};
    r.on = on;
    r.off = off;
    return r;
}

// A row for encoder_get. Here the bounds apply to what the getter returns, which lets a getter
// refuse by giving a number outside them, as INFO_MODE does with -1.
constexpr KeyRow query(int key, KeyKind kind, KeyLife life, GetFn get, int32_t lo = kAny,
                       int32_t hi = kAll) {
    KeyRow r{key, kind, life};
    r.lo = lo;
    r.hi = hi;
    r.get = get;
    return r;
}

// 1 when the feature word has the bit.
constexpr KeyRow block_query(int key, GetFn get, size_t size) {
    // A block has a fixed size in bytes, which the row must state; rows_complete rejects a block
    // row of size 0.
    KeyRow r = query(key, KeyKind::block, KeyLife::started, get);
    r.size = size;
    return r;
}

// Needs no getter: the bit in `on` is the whole question. The kind is shared with the feature
// settings, and the life tells the two apart.
constexpr KeyRow feature_query(int key, CpuFeatures bit) {
    KeyRow r{key, KeyKind::feature, KeyLife::started};
    r.on = bit;
    return r;
}

// Every getter returns both members; the one its kind does not use is null here and 0 in text().
KeyResult number(int64_t v) {
    return KeyResult{v, nullptr};
}
KeyResult text(const char* t) {
    // Only the pointer is passed on, so the text must belong to the encoder or be a literal, never
    // a local of the getter.
    return KeyResult{0, t};
}

// Short names that keep the rows below readable. They say when a query may be answered: while the
// stream runs, after its end, or both.
constexpr auto STARTED = KeyLife::started;
constexpr auto ENDED = KeyLife::ended;
constexpr auto EITHER = KeyLife::started_or_ended;
using K = KeyKind;

// clang-format off
constexpr KeyRow kRows[] = {
    // ---- encoder_set: all before start ----
    setting(CFG_INPUT, K::typed, set_input),
    setting(CFG_OUTPUT, K::typed, set_output),
    setting(CFG_MODE, K::integer, set_mode, 0, 4),
    field<&S::bitrate_kbps>(CFG_BITRATE, K::integer),  // unchecked: start judges
    field<&S::input_rate>(CFG_INPUT_RATE, K::integer),
    field<&S::output_rate>(CFG_OUTPUT_RATE, K::integer),
    field<&S::raw_offset>(CFG_RAW_OFFSET, K::integer),  // any value but -1: raw PCM
    field<&S::psycho_off>(CFG_PSYCHO, K::inverted),
    field<&S::lowpass>(CFG_LOWPASS, K::boolean),
    feature(CFG_USE_MMX, CPU_MMX, CPU_MMX),
    // Off also turns the extension off; on leaves it as it was.
    feature(CFG_USE_3DNOW, CPU_3DNOW, CPU_3DNOW | CPU_E3DNOW),
    feature(CFG_USE_SSE, CPU_SSE, CPU_SSE),
    // On also turns 3DNow! itself on; off leaves 3DNow! as it was.
    feature(CFG_USE_E3DNOW, CPU_3DNOW | CPU_E3DNOW, CPU_E3DNOW),
    feature(CFG_SPC1, CPU_SPC1, CPU_SPC1),
    feature(CFG_SPC2, CPU_SPC2, CPU_SPC2),
    setting(CFG_USE_AVX2, K::boolean, set_use_avx2),
    setting(CFG_ID3_TAG, K::bytes, set_id3_tag),
    field<&S::emphasis>(CFG_EMPHASIS, K::integer),  // unchecked, 2 included
    // Any quality: negative gives 4, above 9 is kept.
    setting(CFG_VBR, K::integer, set_vbr),
    field<&S::byte_swap>(CFG_BYTE_SWAP, K::flag),
    field<&S::raw_8bit>(CFG_RAW_8BIT, K::flag),
    field<&S::raw_mono>(CFG_RAW_MONO, K::flag),
    field<&S::raw_towns>(CFG_RAW_TOWNS, K::flag),
    field<&S::riff_type>(CFG_RIFF, K::integer, 0, 2),
    setting(CFG_RIFF_INFO, K::bytes, set_riff_info),
    field<&S::verify_overwrite>(CFG_VERIFY_OVERWRITE, K::flag),
    setting(CFG_OUTPUT_DIR, K::name, [](Encoder& e, const KeyArgs& a) {
        return copy_name(e.settings.output_dir, a.pointer); }),
    setting(CFG_VBR_RANGE, K::pair, set_vbr_range),  // checked against the bitrate table
    setting(CFG_LOWPASS_RATIO, K::pair, set_lowpass_ratio, 0, 100),
    setting(CFG_MS_THRESHOLD, K::pair, set_ms_threshold, 0, 100),
    // Any value: those without a language choose from the environment.
    setting(CFG_LANGUAGE, K::integer, [](Encoder& e, const KeyArgs& a) {
        // The cast fixes the lambda's return type as int, which its conversion to SetFn requires.
        // The same holds for the other short setters below.
        e.report.language.select(a.value); return int(ST_OK); }),
    field<&S::input_bytes>(CFG_INPUT_BYTES, K::integer),
    // The key says buffered, the field flushed.
    field<&S::flush_each_frame>(CFG_BUFFERED_OUTPUT, K::inverted),
    setting(CFG_INTERRUPT_FLAG, K::pointer, [](Encoder& e, const KeyArgs& a) {
        // Only the address is kept. The flag is read through it up to the end of the stream, so it
        // must live that long; null means that there is no flag to look at.
        e.settings.interrupt_flag = static_cast<const volatile sig_atomic_t*>(a.pointer);
        return int(ST_OK); }),
    field<&S::high_quality>(CFG_QUALITY_MODE, K::boolean),
    setting(CFG_TAG_TITLE, K::tag, set_tag),
    setting(CFG_TAG_ARTIST, K::tag, set_tag),
    setting(CFG_TAG_ALBUM, K::tag, set_tag),
    setting(CFG_TAG_YEAR, K::tag, set_tag),
    setting(CFG_TAG_TRACK, K::tag, set_tag),
    setting(CFG_TAG_GENRE, K::tag, set_tag),
    setting(CFG_TAG_COMMENT, K::tag, set_tag),
    setting(CFG_TAG_TEXT, K::tag, set_tag),
    setting(CFG_TAG_COVER, K::tag, set_tag),
    setting(CFG_TAG_ID3V1, K::tag, set_tag),
    setting(CFG_TAG_ID3V2_VERSION, K::tag, set_tag),
    setting(CFG_MESSAGE_CALLBACK, K::callback, [](Encoder& e, const KeyArgs& a) {
        // The callback and its user pointer are separate keys and may come in either order. Both
        // live in the Reporter, which survives encoder_init.
        e.report.message = function_pointer<VantrelMessageFn>(a.pointer); return int(ST_OK); }),
    setting(CFG_MESSAGE_USER, K::pointer, [](Encoder& e, const KeyArgs& a) {
        e.report.message_user = const_cast<void*>(a.pointer); return int(ST_OK); }),
    setting(CFG_ASK_CALLBACK, K::callback, [](Encoder& e, const KeyArgs& a) {
        e.report.ask = function_pointer<VantrelAskFn>(a.pointer); return int(ST_OK); }),
    setting(CFG_ASK_USER, K::pointer, [](Encoder& e, const KeyArgs& a) {
        e.report.ask_user = const_cast<void*>(a.pointer); return int(ST_OK); }),
    setting(CFG_DEBUG, K::boolean, [](Encoder& e, const KeyArgs& a) {
        e.report.debug = a.value != 0; return int(ST_OK); }),
    field<&S::no_input_tags>(CFG_NO_INPUT_TAGS, K::boolean),
    setting(CFG_PUSH_CHANNELS, K::integer, [](Encoder& e, const KeyArgs& a) {
        // Stored apart from push.enabled, the only push field set_input touches, so this key may
        // come before or after CFG_INPUT.
        e.push.channels = a.value; return int(ST_OK); }, 1, 2),
    setting(CFG_FRAME_ALIGNED, K::boolean, [](Encoder& e, const KeyArgs& a) {
        e.push.frame_aligned = a.value != 0; return int(ST_OK); }),
    setting(CFG_ABR, K::integer, set_abr, 8, 320),
    field<&S::replaygain>(CFG_REPLAYGAIN, K::integer, 0, 1),
    setting(CFG_REPLAYGAIN_ALBUM, K::pointer, [](Encoder& e, const KeyArgs& a) {
        // The struct is not copied here: it is read at start and has to be valid then.
        e.settings.replaygain_album = static_cast<const VantrelLoudness*>(a.pointer);
        return int(ST_OK); }),

    // ---- encoder_get ----
    // Standard input and caller sources have no file name, whatever name
    // was given before them.
    query(INFO_INPUT_NAME, K::text, STARTED, [](const Encoder& e) {
        const S& s = e.settings;
        return text(s.input_is_stdin || s.source.callback != nullptr ? "" : s.input_name); }),
    query(INFO_OUTPUT_NAME, K::text, STARTED, [](const Encoder& e) {
        return text(e.settings.output_name); }),
    // In CFG_MODE's numbering; a stored mode outside it is refused.
    query(INFO_MODE, K::integer, STARTED, [](const Encoder& e) {
        // The reverse of set_mode's table, with ms_forced splitting joint stereo into 2 and 3
        // again. The default's -1 lies below the row's range, and that is what refuses it.
        switch (e.params.mode) {
            case MODE_STEREO: return number(1);
            case MODE_JOINT: return number(e.settings.ms_forced ? 3 : 2);
            case MODE_DUAL: return number(4);
            case MODE_MONO: return number(0);
            default: return number(-1);
        } }, 0, 4),
    query(INFO_BITRATE, K::integer, STARTED, [](const Encoder& e) {
        const S& s = e.settings;
        // With an average bitrate the target is the answer. set_abr does not touch bitrate_kbps,
        // so the stream parameter would not show it.
        return number(s.vbr && s.abr_kbps > 0 ? s.abr_kbps : e.params.bitrate_kbps); }),
    query(INFO_INPUT_RATE, K::integer, STARTED, [](const Encoder& e) {
        return number(e.params.input_rate); }),
    query(INFO_OUTPUT_RATE, K::integer, STARTED, [](const Encoder& e) {
        return number(e.params.output_rate); }),
    query(INFO_RAW_OFFSET, K::integer, STARTED, [](const Encoder&) { return number(-1); }),
    query(INFO_PSYCHO, K::integer, STARTED, [](const Encoder& e) {
        return number(e.settings.psycho_off ? 0 : 1); }),
    feature_query(INFO_MMX, CPU_MMX),
    feature_query(INFO_3DNOW, CPU_3DNOW),
    feature_query(INFO_SSE, CPU_SSE),
    feature_query(INFO_E3DNOW, CPU_E3DNOW),
    feature_query(INFO_SPC1, CPU_SPC1),
    feature_query(INFO_SPC2, CPU_SPC2),
    // The estimate of start, and once the stream has ended the frames it has.
    query(INFO_TOTAL_FRAMES, K::integer, EITHER, [](const Encoder& e) {
        // Until the stream has ended, 0 means that the input's length is unknown.
        return number(e.driver.stream_ended ? e.driver.frames_done : e.start.total_frames); }),
    query(INFO_FRAME_SAMPLES, K::integer, STARTED, [](const Encoder& e) {
        return number(e.params.frame_samples); }),
    query(INFO_MPEG_VERSION, K::integer, STARTED, [](const Encoder& e) {
        return number(e.params.version); }),
    query(INFO_ENCODER_DELAY, K::integer, EITHER, [](const Encoder&) {
        return number(kEncoderDelay); }),
    query(INFO_END_PADDING, K::integer, ENDED, [](const Encoder& e) {
        // The same figure finish_plain writes into the tag's gapless counts, so caller and file
        // agree.
        return number(end_padding(e)); }),
    query(INFO_SAMPLES_ENCODED, K::wide, ENDED, [](const Encoder& e) {
        // Wide because a sample count can outgrow 32 bits: at 44100 Hz, 2^31 samples are reached
        // after about 13.5 hours.
        return number(e.driver.samples_encoded); }),
    query(INFO_INPUT_COMPLETE, K::integer, ENDED, [](const Encoder& e) {
        return number(e.driver.input_complete ? 1 : 0); }),
    query(INFO_INTERRUPTED, K::integer, ENDED, [](const Encoder& e) {
        // Reports what encoder_finish recorded, not the caller's flag as it is now, so a flag
        // raised after the end changes nothing.
        return number(e.driver.ended_by_interrupt ? 1 : 0); }),
    query(INFO_DOWNMIX_NOTE, K::text, STARTED, [](const Encoder& e) {
        return text(e.downmix_note.c_str()); }),
    query(INFO_VBR, K::integer, STARTED, [](const Encoder& e) {
        const S& s = e.settings;
        // 0 is constant, 1 variable and 2 average bitrate. The vbr field is tested first, since
        // abr_kbps only picks between the two variable kinds.
        return number(!s.vbr ? 0 : s.abr_kbps > 0 ? 2 : 1); }),
    query(INFO_VBR_QUALITY, K::integer, STARTED, [](const Encoder& e) {
        const S& s = e.settings;
        // An average bitrate answers -1 too, although set_abr has filled in a quality for it.
        return number(s.vbr && s.abr_kbps == 0 ? s.vbr_quality : -1); }),
    query(INFO_VBR_MIN_BITRATE, K::integer, STARTED, [](const Encoder& e) {
        const S& s = e.settings;
        // Looked up by index in the table of the stream's own version. At a constant bitrate both
        // bounds are that one bitrate.
        return number(s.vbr ? layer3_kbps(s.vbr_min_index, e.params.version)
                            : e.params.bitrate_kbps); }),
    query(INFO_VBR_MAX_BITRATE, K::integer, STARTED, [](const Encoder& e) {
        const S& s = e.settings;
        return number(s.vbr ? layer3_kbps(s.vbr_max_index, e.params.version)
                            : e.params.bitrate_kbps); }),
    query(INFO_MPEG_2_5, K::integer, STARTED, [](const Encoder& e) {
        return number(is_mpeg25(e.params.version, e.params.sfreq_index) ? 1 : 0); }),
    query(INFO_TAG_BYTES, K::integer, EITHER, [](const Encoder& e) {
        // Also the offset at which finish_plain writes the header frame; 0 when no tag was
        // written.
        return number(e.start.id3v2_bytes); }),
    block_query(INFO_RATE_CHOICE, [](const Encoder& e) { return text(e.start.rate_choice); },
                sizeof(StartResults::rate_choice)),
};
// clang-format on

// Two keys of one interface under one number fail to build; so does a row
// without what its kind needs. (Whether a setter or getter is there is
// checked by the tests: not every compiler compares function addresses in a
// constant expression.)
constexpr bool keys_distinct(std::span<const KeyRow> rows) {
    // Compares each pair once. A number may appear twice if one row is a setting and the other a
    // query, since the two interfaces are searched separately.
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = i + 1; j < rows.size(); ++j)
            if (rows[i].key == rows[j].key && is_setting(rows[i]) == is_setting(rows[j]))
                return false;
    return true;
}
constexpr bool rows_complete(std::span<const KeyRow> rows) {
    // Comparing two truth values with != asks that they agree: a feature row must have bits and
    // other rows must have none, and likewise for blocks and their size. An inverted range, which
    // no value could meet, is refused as well.
    for (const KeyRow& r : rows)
        if ((r.kind == K::feature) != (r.on != 0) || (r.kind == K::block) != (r.size != 0) ||
            r.lo > r.hi)
            return false;
    return true;
}
static_assert(keys_distinct(kRows));
static_assert(rows_complete(kRows));

const KeyRow* find_row(int key, bool setting) {
    // The first match is the only one, as keys_distinct has proved at build time. An unknown key
    // gives null, which the caller has to handle.
    for (const KeyRow& r : kRows)
        if (r.key == key && is_setting(r) == setting) return &r;
    return nullptr;
}

}  // namespace

std::span<const KeyRow> key_rows() {
    // The span views a constant array of static lifetime, so it and the row pointers below stay
    // valid for the whole run.
    return kRows;
}

const KeyRow* setting_row(int key) {
    // A number known only to encoder_get gives null here, and the reverse holds for query_row.
    return find_row(key, true);
}

const KeyRow* query_row(int key) {
    return find_row(key, false);
}

}  // namespace vantrel
