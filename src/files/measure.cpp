// Measuring an input's loudness before it is encoded (vantrel_measure): the
// input opened as start would open it, read to its end at the output rate.
#include <utility>

#include "control/replaygain.h"
#include "files/file_start.h"
#include "input/loudness.h"
#include "input/pcm_input.h"

namespace vantrel {

int measure_input(Encoder& e, VantrelLoudness& album) {
    if (e.started) return ST_BAD_PARAM;
    const EncoderSettings saved = e.settings;
    int st = open_input_only(e);
    LoudnessMeter m;
    if (st == ST_OK) {
        if (!loudness_begin(m, e.params.channels, e.params.output_rate)) st = ST_NO_MEMORY;
        alignas(16) int16_t pcm[2 * 1152];
        const auto interrupted = [&] {
            return e.settings.interrupt_flag && *e.settings.interrupt_flag;
        };
        while (st == ST_OK && read_frame_pcm(e.input, pcm) != 0) {
            loudness_add_read(m, e.input, pcm, e.params.frame_samples);
            if (interrupted()) st = ST_INTERRUPTED;
        }
        pcm_input_close(e.input);
    }
    // The handle is as it was: set up for its own encoding.
    e.settings = saved;
    e.params = StreamParams{};
    e.side = SideInfo{};
    e.start = StartResults{};
    e.input_tags = InputTags{};
    e.stream_tags = TagSet{};
    if (st != ST_OK) return st;
    std::lock_guard<std::mutex> guard(album.lock);
    album.meters.push_back(std::move(m));
    return ST_OK;
}

}  // namespace vantrel
