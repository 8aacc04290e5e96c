/*
 * Drives the encoding one frame at a time: PCM comes from the input, passes through psychoacoustic
 * analysis, the subband filter and the MDCT, is planned and quantized, and is then formatted into
 * the bit writer. Once the input ends, silent frames push the last samples through the encoder's
 * delay until frames_target is reached. encode_frame_step and encode_all_steps wrap this loop and
 * turn its end into encoder_finish, or a failed write into encoder_abandon. The state carried
 * between frames lives in Encoder, mainly in its DriverState.
 */
#include "control/driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bitstream/formatter.h"
#include "bitstream/xing.h"
#include "control/encoder.h"
#include "control/finish.h"
#include "control/frame_plan.h"
#include "control/replaygain.h"
#include "control/stereo_trial.h"
#include "input/pcm_input.h"
#include "model/granule.h"
#include "psy/analysis.h"
#include "quantize/cbr_loop.h"
#include "quantize/vbr_loop.h"

namespace vantrel {

namespace {

// One-time set-up of the first frame after a start.
void first_frame_setup(Encoder& e) {
    DriverState& d = e.driver;
    const StreamParams& p = e.params;
    e.start.driver_first_frame = 0;
    d.xing_position = 0;
    e.samples.history.data.fill(0);
    // m is the mean frame length in bytes. 1152 samples at 128 kbit/s and 44100 Hz give about
    // 417.96, so frac_bytes is 0.96, slot_lag starts at -0.96 and padding is 1. At 48000 Hz m is
    // exactly 384 and padding is 0.
    const double m = (double(p.frame_samples) * p.bitrate_kbps) / (p.output_rate * 0.001 * 8.0);
    d.frac_bytes = static_cast<float>(m - std::trunc(m));
    d.slot_lag = -d.frac_bytes;
    e.side.padding = std::fabs(m - std::trunc(m)) >= 1e-9 ? 1 : 0;
    d.check_ms = p.mode == MODE_JOINT && !e.settings.ms_forced && p.version == 1 && p.channels == 2;
    e.subbands.data.fill(0.0f);
    d.frames_done = 0;
}

// The input has ended: fix the length of the stream from what was read.
void end_of_input(Encoder& e) {
    DriverState& d = e.driver;
    const PcmInput& in = e.input;
    d.input_ended = true;
    d.samples_encoded = pcm_input_output_samples(in);
    // The target never drops below the frames already encoded. With a delay of 1689 samples, an
    // input of 1152 samples needs (1152 + 1689 + 1151) / 1152 = 3 frames of 1152.
    d.frames_target =
        std::max(d.frames_done, frames_for_samples(d.samples_encoded, e.params.frame_samples));
    d.input_complete = pcm_input_complete(in);
    if (pcm_input_ended_early(in))
        e.report.sayf(VANTREL_MSG_WARNING, "Warning: input ended early (%llu of %llu bytes)\n",
                      static_cast<unsigned long long>(in.bytes_read),
                      static_cast<unsigned long long>(in.declared_bytes));
}

// The frame's PCM: read from the input, or silence once it has ended. False
// when the stream is complete.
bool next_frame_pcm(Encoder& e, int16_t* pcm) {
    DriverState& d = e.driver;
    // When a read finds no more input, the same call goes on to the check below and may return
    // silence at once. Only PCM that was read is measured for ReplayGain; the silent frames are
    // not.
    if (!d.input_ended) {
        if (read_frame_pcm(e.input, pcm) != 0) {
            replaygain_measure_frame(e, pcm);
            return true;
        }
        end_of_input(e);
    }
    // An input that gave no samples has a target of 0, so the stream ends here without a single
    // frame.
    if (d.frames_done >= d.frames_target) {
        d.stream_ended = true;
        e.start.total_frames = d.frames_done;
        return false;
    }
    std::fill_n(pcm, e.params.frame_samples * e.params.channels, int16_t(0));
    return true;
}

}  // namespace

// Four frames at a time as 32-bit lanes of the compiler's generic vectors
// (on a little-endian machine l in the low half of each, r in the high),
// exact integer arithmetic, so the same as one frame at a time.
typedef int32_t Frames4 __attribute__((vector_size(16)));
// Left shifts are done on unsigned lanes, where the bits pushed out are simply dropped; right
// shifts on the signed lanes of Frames4 copy the sign.
typedef uint32_t Bits4 __attribute__((vector_size(16)));

void pcm_to_mid_side(int16_t* pcm, int frames) {
    int i = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; i + 4 <= frames; i += 4) {
        Bits4 v;
        std::memcpy(&v, pcm + 2 * i, sizeof v);
        // Moving l up and back down extends its sign to 32 bits, so the sum and difference of two
        // 16-bit samples cannot overflow.
        const Frames4 l = reinterpret_cast<Frames4>(v << 16) >> 16;
        const Frames4 r = reinterpret_cast<Frames4>(v) >> 16;
        const Frames4 sum = l + r, diff = l - r;
        // Toward zero: one more before the halving when negative (x >> 31 is -1).
        const Bits4 mid = reinterpret_cast<Bits4>((sum - (sum >> 31)) >> 1);
        // For l = -3 and r = 0 the difference is -3; subtracting -1 gives -2, and the shift gives
        // -1, as -3 / 2 does in the loop below. A bare shift would give -2.
        const Bits4 side = reinterpret_cast<Bits4>((diff - (diff >> 31)) >> 1);
        // Without the mask, the sign bits of a negative mid would overwrite side in the upper
        // half.
        const Bits4 out = (mid & 0xFFFFu) | side << 16;
        std::memcpy(pcm + 2 * i, &out, sizeof out);
    }
#endif
    // Takes the last one to three frames left by the vector loop, or all of them on a machine that
    // is not little-endian.
    for (; i < frames; ++i) {
        const int l = pcm[2 * i], r = pcm[2 * i + 1];
        pcm[2 * i] = static_cast<int16_t>((l + r) / 2);
        pcm[2 * i + 1] = static_cast<int16_t>((l - r) / 2);
    }
}

// For 1152 samples in 3 frames of 1152, 3456 - 1689 - 1152 leaves 615 samples of padding. The
// result is meaningful only after end_of_input has set samples_encoded.
int64_t end_padding(const Encoder& e) {
    const DriverState& d = e.driver;
    const int64_t decoded = d.frames_done * e.params.frame_samples;
    return std::max<int64_t>(0, decoded - kEncoderDelay - d.samples_encoded);
}

int encode_one_frame(Encoder& e) {
    // Read before the set-up, which clears the flag; plan_frame still needs the answer further
    // down.
    const bool first = e.start.driver_first_frame != 0;
    if (first) first_frame_setup(e);
    const StreamParams& p = e.params;
    const EncoderSettings& s = e.settings;
    const KernelTable& kt = e.kernels;
    const int nch = p.channels, ngr = p.granules;

    alignas(16) int16_t pcm[2 * 1152];
    if (!next_frame_pcm(e, pcm)) return -1;

    // Must come before the shift-in, so that the analysis and the filterbank both work on mid and
    // side in place of left and right.
    if (s.ms_forced) pcm_to_mid_side(pcm, p.frame_samples);

    // With the fused shift-in the analysis stages read frame-local copies.
    int32_t* history = e.samples.history.data.data();
    float* subband_input = e.samples.subband_input.data.data();
    alignas(32) static thread_local PcmHistory history_scratch;
    alignas(32) static thread_local SubbandInput input_scratch;
    // Both pointers are redirected together, because the later stages read only through them. What
    // has to last until the next frame is kept in raw_history, not in the scratch buffers.
    if (kt.frame_shiftin_multi) {
        kt.frame_shiftin_multi(history_scratch.data.data(), pcm, input_scratch.data.data(),
                               e.samples.raw_history.data(), ngr, nch);
        history = history_scratch.data.data();
        subband_input = input_scratch.data.data();
    } else {
        kt.frame_shiftin(history, pcm, p.frame_samples, nch);
    }

    float pe[2][2] = {};
    float ms_ratio[2] = {0.0f, 0.0f};
    int32_t block_type[2][2] = {};
    PsyRatio ratio[2][2] = {};
    // -hq's mid/side analysis where each frame is coded both ways.
    const bool by_trial = e.stereo_trial;
    float pe_ms[2][2] = {};
    PsyRatio ratio_ms[2][2] = {};
    for (int gr = 0; gr < ngr; ++gr) {
        if (!s.psycho_off) {
            const int32_t* samples[2] = {history + kGranuleLines * (gr + 1),
                                         history + kHistoryLength + kGranuleLines * (gr + 1)};
            psy_analyze(e.psy, e.psy_tables, kt, e.psy_config, samples, e.driver.check_ms,
                        &ms_ratio[gr], ratio[gr], pe[gr], block_type[gr]);
            // Runs after psy_analyze because it is handed the block types found there.
            if (by_trial) analyze_mid_side(e, samples, ratio_ms[gr], pe_ms[gr], block_type[gr]);
        } else {
            // Without the model, each granule gets a fixed 700 and normal blocks, while the ratios
            // stay zero. Both channels are filled even for mono.
            for (int ch = 0; ch < 2; ++ch) {
                pe[gr][ch] = 700.0f;
                block_type[gr][ch] = NORM;
            }
        }
    }

    kt.sbd_shiftin(history, subband_input, nch, ngr);
    // New subband samples go in one granule past the start of each channel's buffer, while
    // mdct_sub below is given the buffer from its start, since the MDCT overlaps one granule.
    for (int ch = 0; ch < nch; ++ch)
        kt.window_filter_subband(
            subband_input + ch * kSubbandInputLength,
            e.subbands.data.data() + ch * kSubbandSamplesLength + kGranuleLines, ngr);

    alignas(16) float xr[2][2][kGranuleLines];
    kt.mdct_sub(e.subbands.data.data(), &xr[0][0][0], nch, block_type, ngr);

    // Forced mid/side halved the matrixed samples; the spectra take it back.
    if (s.ms_forced) {
        // Halving left (l + r) / 2, and times the root of 2 that is (l + r) / 1.414. Two equal
        // channels at 1000 give a mid of 1000, scaled here to 1414.
        const float root2 = 1.41421354f;
        for (int gr = 0; gr < ngr; ++gr)
            for (int ch = 0; ch < nch; ++ch)
                for (int i = 0; i < kGranuleLines; ++i) xr[gr][ch][i] *= root2;
    }

    FramePlan plan;
    plan_frame(e, first, block_type, ms_ratio, ratio, xr, plan);

    alignas(16) int32_t quantized[2][2][kGranuleLines];
    ScalefactorSet sf;
    const QuantizerConfig cfg{e.settings, e.params, e.start.sizes};
    // Variable bitrate is tested first, so it takes precedence over the stereo trial when both are
    // on.
    if (s.vbr)
        encode_frame_vbr(e.quant, cfg, kt, plan, pe, xr, ratio, e.side, quantized, sf);
    else if (by_trial)
        encode_frame_by_trial(e, plan, pe, pe_ms, xr, ratio, ratio_ms, quantized, sf);
    else
        encode_frame_cbr(e.quant, cfg, kt, plan, pe, xr, ratio, e.side, quantized, sf);

    // Done after quantizing, when the side information for this frame has been through the
    // encoder. Mode 1, mode extension 2 and the original bit alone give 0x40 + 0x20 + 0x04 = 0x64.
    // The header frame built at the end repeats this byte.
    if (e.driver.frames_done == 0)
        e.xing.first_header_byte3 = static_cast<uint8_t>(
            (p.mode & 3) << 6 | (e.side.mode_extension & 3) << 4 | (p.copyright_bit & 1) << 3 |
            (p.original_bit & 1) << 2 | (p.emphasis & 3));
    // Looked up only now because the bitrate index and padding in e.side must be those of this
    // frame.
    const int frame_bits = e.start.sizes.frame_bits[e.side.bitrate_index][e.side.padding];
    format_frame(e.formatter, e.writer, p,
                 e.quant.noise.bands ? *e.quant.noise.bands : band_tables[3], frame_bits, quantized,
                 e.side, sf);

    // The two forms count differently: one adds up frame lengths, the other reads the writer's
    // running total, which is why it must follow format_frame.
    if (e.start.xing_enabled) {
        if (e.xing.own_format) {
            header_frame_add(e.xing, frame_bits / 8);
        } else {
            e.driver.xing_position = bitwriter_total_bits(e.writer);
            xing_add_frame(e.xing, e.driver.xing_position / 8);
        }
    }
    if (s.flush_each_frame) bitwriter_flush(e.writer);
    // Counted last, since the test for the first header byte above relies on 0 during the first
    // frame.
    ++e.driver.frames_done;
    return 0;
}

// A failed write has already discarded the output; the stream stops here.
int write_failure(Encoder& e) {
    encoder_abandon(e);
    return ST_WRITE;
}

// The call that finds no frame left also finishes the stream, and returns ST_END only if that
// succeeds; otherwise the caller gets the status of encoder_finish.
int encode_frame_step(Encoder& e) {
    if (!e.started) return ST_BAD_PARAM;
    if (encode_one_frame(e) == 0) return e.writer.failed ? write_failure(e) : ST_OK;
    const int st = encoder_finish(e);
    return st ? st : ST_END;
}

int encode_all_steps(Encoder& e, int* frames) {
    int count = 0;
    // Set before the started check, so a refused call reports 0 frames.
    if (frames) *frames = 0;
    if (!e.started) return ST_BAD_PARAM;
    while (encode_one_frame(e) == 0) {
        ++count;
        // Updated before the failure check, so after a failed write the count includes the frame
        // during which it showed.
        if (frames) *frames = count;
        if (e.writer.failed) return write_failure(e);
    }
    const int st = encoder_finish(e);
    return st ? st : ST_END;
}

}  // namespace vantrel
