#include "control/finish.h"

#include <vector>

#include "bitstream/formatter.h"
#include "bitstream/output_file.h"
#include "bitstream/riff.h"
#include "bitstream/xing.h"
#include "control/driver.h"
#include "control/encoder.h"
#include "control/replaygain.h"
#include "control/tag_stream.h"
#include "input/pcm_input.h"

namespace vantrel {

void discard_output(Encoder& e) {
    if (e.output_plan.discard != nullptr) e.output_plan.discard(e);
}

namespace {

int quality_figure(const EncoderSettings& s) {
    const int q = s.vbr_quality < 0 ? 0 : (s.vbr_quality > 9 ? 9 : s.vbr_quality);
    return q * 100 / 9;
}

// A container or VBR header that did not reach the file leaves a file that
// only looks complete: that fails the stream like any other short write, and
// the unfinished file goes with it. Once failed, nothing more is written.
bool check_written(Encoder& e, bool ok) {
    if (!ok && !e.writer.failed) {
        discard_output(e);
        e.writer.failed = true;
    }
    return !e.writer.failed;
}

bool interrupted(const EncoderSettings& s) {
    return s.interrupt_flag != nullptr && *s.interrupt_flag != 0;
}

// Samples per channel in the stream: the estimate of start, unless the
// stream ended before it (interrupted) or the length was unknown.
void finish_riff(Encoder& e) {
    OutputFile& out = e.output;
    const int64_t end = output_size(out);
    if (!check_written(e, end >= e.start.riff_reserved_bytes)) return;
    uint64_t size = static_cast<uint64_t>(end);
    const uint64_t data = size - static_cast<uint64_t>(e.start.riff_reserved_bytes);
    if (size & 1) {
        const uint8_t zero = 0;
        if (!check_written(e, output_write_at(out, size, &zero, 1))) return;
        ++size;
    }
    RiffFields r;
    r.riff_type = e.settings.riff_type;
    r.file_length = size;
    r.data_length = data;
    r.info_length = e.settings.riff_info.size();
    r.channels = e.params.mode == MODE_MONO ? 1 : 2;
    r.output_rate = e.params.output_rate;
    r.vbr = e.settings.vbr;
    r.bitrate_kbps = e.params.bitrate_kbps;
    // What was written, not the estimate of start.
    r.sample_frames = static_cast<uint64_t>(e.driver.frames_done) * e.params.frame_samples;
    const std::vector<uint8_t> header = build_riff_header(r);
    if (!check_written(e, output_write_at(out, 0, header.data(), header.size()))) return;
    if (e.start.xing_enabled) {
        uint8_t frame[kXingMaxFrameBytes];
        const int n =
            xing_build_frame(e.xing, frame, quality_figure(e.settings), data, e.params.sfreq_index);
        if (n > 0 && !check_written(e, output_write_at(out, header.size(), frame, size_t(n))))
            return;
    }
    if (!e.settings.riff_info.empty()) {
        const std::vector<uint8_t> list = build_list_info(e.settings.riff_info);
        check_written(e, output_write_at(out, size, list.data(), list.size()));
    }
}

// The header frame of a plain stream or sink: -1 when none was reserved, or
// when no audio frame was written (an empty stream gets no header to read).
int build_stream_header(Encoder& e, uint8_t* frame) {
    if (!e.start.xing_enabled || !e.xing.own_format || e.driver.frames_done == 0) return -1;
    HeaderFrameFields f = header_frame_fields(e);
    return header_frame_finish(e.xing, f, frame);
}

void finish_sink(Encoder& e) {
    if (e.writer.failed || !e.settings.sink_takes_header || !e.start.xing_enabled) return;
    const EncoderSettings& s = e.settings;
    const int n = s.sink(s.sink_user, nullptr, 0);
    if (n <= 0) return;
    uint8_t frame[kHeaderFrameMaxBytes];
    const int len = build_stream_header(e, frame);
    if (len > 0) {
        if (!check_written(e, s.sink(s.sink_user, frame, len) == 0)) return;
        s.sink(s.sink_user, nullptr, 0);
    }
}

// A file gets its header frame behind the ID3v2 tag, and the tag its true
// gapless counts, which keep the tag's length.
void finish_plain(Encoder& e) {
    OutputFile& out = e.output;
    const uint64_t tag_bytes = static_cast<uint64_t>(e.start.id3v2_bytes);
    uint8_t frame[kHeaderFrameMaxBytes];
    const int len = build_stream_header(e, frame);
    if (len > 0) check_written(e, output_write_at(out, tag_bytes, frame, size_t(len)));
    if (e.start.id3v2_gapless) {
        const std::vector<uint8_t> tag = render_start_tag(
            e, true, e.driver.samples_encoded, end_padding(e), static_cast<size_t>(tag_bytes));
        check_written(e,
                      tag.size() == tag_bytes && output_write_at(out, 0, tag.data(), tag.size()));
    }
}

}  // namespace

int encoder_finish(Encoder& e) {
    if (!e.started) return ST_OK;
    // What was read is not the input: the stream goes, a file under the
    // output name stays as it was.
    if (e.input.read_error) {
        const EncoderSettings& s = e.settings;
        e.report.sayf(VANTREL_MSG_ERROR, "Can't read `%s': %s.\n",
                      s.input_is_stdin || !s.input_name[0] ? "stdin" : s.input_name,
                      e.input.failure.c_str());
        encoder_abandon(e);
        return ST_READ;
    }
    flush_pending_frames(e.formatter, e.writer, e.params);
    const std::vector<uint8_t> trailing = trailing_bytes(e);
    bitwriter_close(e.writer, trailing.data(), trailing.size());
    pcm_input_close(e.input);
    e.started = false;

    if (e.settings.sink) {
        finish_sink(e);
        e.driver.ended_by_interrupt = interrupted(e.settings);
        return e.writer.failed ? ST_WRITE : ST_OK;
    }
    if (e.writer.failed) return ST_WRITE;  // the output is gone already
    // Interrupted before a single frame: there is no stream to keep.
    if (interrupted(e.settings) && e.driver.frames_done == 0) {
        discard_output(e);
        e.driver.ended_by_interrupt = true;
        return ST_OK;
    }
    // Only a file written from its first byte can take its headers now; the
    // stream was begun without room for them everywhere else.
    if (output_rewritable(e.output)) {
        end_replaygain(e);
        if (e.settings.riff_type == 1 || e.settings.riff_type == 2)
            finish_riff(e);
        else
            finish_plain(e);
    }
    if (e.writer.failed) return ST_WRITE;
    // The commit itself looks at the flag last, when the stream is on disk.
    const bool committed = e.output_plan.commit != nullptr && e.output_plan.commit(e);
    e.driver.ended_by_interrupt = e.output.ended_by_interrupt;
    return check_written(e, committed) ? ST_OK : ST_WRITE;
}

void encoder_abandon(Encoder& e) {
    if (!e.started) return;
    e.writer = BitWriter{};
    discard_output(e);
    pcm_input_close(e.input);
    e.started = false;
}

int flush_encoder(Encoder& e) {
    if (!e.started) return ST_BAD_PARAM;
    // The input ends here, exactly as a short read would end it.
    e.input.ended = true;
    while (encode_one_frame(e) == 0)
        if (e.writer.failed) return write_failure(e);
    const int st = encoder_finish(e);
    return st ? st : ST_END;
}

}  // namespace vantrel
