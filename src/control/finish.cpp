#include "control/finish.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "bitstream/formatter.h"
#include "bitstream/riff.h"
#include "bitstream/xing.h"
#include "control/encoder.h"
#include "frontend/fatal.h"
#include "input/pcm_input.h"

namespace vantrel {

namespace {

int quality_figure(const EncoderSettings& s) {
    const int q = s.vbr_quality < 0 ? 0 : (s.vbr_quality > 9 ? 9 : s.vbr_quality);
    return q * 100 / 9;
}

bool write_at(std::FILE* f, long long offset, const uint8_t* bytes, size_t n) {
    return fseeko(f, offset, SEEK_SET) == 0 && std::fwrite(bytes, 1, n, f) == n;
}

// A container or VBR header that did not reach the file leaves a file that
// only looks complete: that ends the process like any other short write.
void check_written(bool ok) {
    if (!ok) fatal_exit(ST_WRITE);
}

int finish_riff(Encoder& e) {
    std::FILE* f = std::fopen(e.settings.output_name, "rb+");
    if (!f) return ST_OPEN_OUTPUT;
    // A device or pipe cannot be rewritten in place: the stream stays as sent.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return ST_OK;
    }
    const off_t end = fseeko(f, 0, SEEK_END) == 0 ? ftello(f) : -1;
    check_written(end >= e.start.riff_reserved_bytes);
    uint64_t size = static_cast<uint64_t>(end);
    const uint64_t data = size - e.start.riff_reserved_bytes;
    if (size & 1) {
        const uint8_t zero = 0;
        check_written(std::fwrite(&zero, 1, 1, f) == 1);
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
    check_written(write_at(f, 0, header.data(), header.size()));
    if (e.start.xing_enabled) {
        uint8_t frame[kXingMaxFrameBytes];
        const int n = xing_build_frame(e.xing, frame, quality_figure(e.settings), data,
                                       e.params.sfreq_index);
        if (n > 0)
            check_written(write_at(f, static_cast<long long>(header.size()), frame, size_t(n)));
    }
    if (!e.settings.riff_info.empty()) {
        const std::vector<uint8_t> list = build_list_info(e.settings.riff_info);
        check_written(write_at(f, static_cast<long long>(size), list.data(), list.size()));
    }
    check_written(std::fclose(f) == 0);
    return ST_OK;
}

}  // namespace

int encoder_finish(Encoder& e) {
    if (!e.started) return ST_OK;
    flush_pending_frames(e.formatter, e.writer, e.params);
    bitwriter_close(e.writer, e.settings.id3_tag.data(), e.settings.id3_tag.size());
    pcm_input_close(e.input);
    e.started = false;

    if (!e.settings.sink) {
        if (e.settings.riff_type == 1 || e.settings.riff_type == 2) return finish_riff(e);
        if (e.start.xing_enabled)
            check_written(xing_write_plain(e.xing, e.settings.output_name,
                                           quality_figure(e.settings)) != kXingWriteFailed);
        return ST_OK;
    }
    if (e.settings.sink_takes_header && e.start.xing_enabled) {
        const int n = e.settings.sink(nullptr, 0);
        if (n > 0) {
            uint8_t frame[kXingMaxFrameBytes];
            const int len = xing_build_frame(e.xing, frame, quality_figure(e.settings),
                                             static_cast<uint64_t>(n), e.params.sfreq_index);
            if (len > 0) {
                check_written(e.settings.sink(frame, len) == 0);
                e.settings.sink(nullptr, 0);
            }
        }
    }
    return ST_OK;
}

}  // namespace vantrel
