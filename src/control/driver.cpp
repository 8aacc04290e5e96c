#include "control/driver.h"

#include "control/encoder.h"
#include "control/finish.h"
#include "input/pcm_input.h"

namespace vantrel {

int encode_one_frame(Encoder& e) {
    alignas(16) int16_t pcm[2 * 1152];
    if (read_frame_pcm(e.input, pcm) == 0) return -1;
    return 0;
}

int encoder_finish(Encoder& e) {
    if (!e.started) return ST_OK;
    bitwriter_close(e.writer, e.settings.id3_tag.data(), e.settings.id3_tag.size());
    pcm_input_close(e.input);
    e.started = false;
    return ST_OK;
}

}  // namespace vantrel

using vantrel::Encoder;
using vantrel::the_encoder;

extern "C" int encoder_encode_frame(void) {
    Encoder& e = the_encoder();
    if (!e.started) return ST_BAD_PARAM;
    if (vantrel::encode_one_frame(e) == 0) return ST_OK;
    const int st = vantrel::encoder_finish(e);
    return st ? st : ST_END;
}

extern "C" int encoder_encode_all(int* frames) {
    Encoder& e = the_encoder();
    int count = 0;
    if (frames) *frames = 0;
    if (!e.started) return ST_BAD_PARAM;
    while (vantrel::encode_one_frame(e) == 0) ++count;
    if (frames) *frames = count;
    const int st = vantrel::encoder_finish(e);
    return st ? st : ST_END;
}
