/*
 * Prepares an encoder's stages for a new stream, from parameters and frame sizes that must already
 * be derived. Kernels are bound first because the quantizer's noise functions are copied out of
 * that table further down.
 */
#include "control/encoder.h"
#include "control/select_kernels.h"
#include "control/stages.h"
#include "control/stereo_trial.h"
#include "filterbank/filterbank.h"
#include "filterbank/mdct.h"
#include "quantize/cbr_loop.h"
#include "quantize/reservoir.h"

namespace vantrel {

void init_stages(Encoder& e) {
    const StreamParams& p = e.params;
    select_kernels(e.kernels, e.settings.features, e.report);
    e.psy_config.channels = p.channels;
    e.psy_config.mode = p.mode;
    e.psy_config.ms_forced = e.settings.ms_forced;
    psy_init(e.psy, e.psy_tables, p.output_rate, e.settings.ms_forced != 0);
    e.stereo_trial = stereo_by_trial(e);
    // The trial needs a second psychoacoustic state with mid/side forced, kept apart from the main
    // one so that neither overwrites the other.
    if (e.stereo_trial) {
        e.psy_ms_config = PsyConfig{2, MODE_JOINT, 1};
        psy_init(e.psy_ms, e.psy_ms_tables, p.output_rate, true);
    }
    sbd_clear(e.samples);
    mdct_init();
    reservoir_init(e.quant.reservoir, p.channels, p.granules);
    formatter_reset(e.formatter);
    quantizer_init(e.quant);
    e.quant.noise.kernels = {e.kernels.band_noise, e.kernels.distortion_db_all,
                             e.kernels.band_noise_long};
    // The policy is chosen from the settings, the stream parameters and the frame size tables
    // together.
    abr_init(e.quant.abr, e.settings.abr_kbps, p.frame_samples, p.output_rate, p.channels);
    quantizer_choose_policy(e.quant, QuantizerConfig{e.settings, p, e.start.sizes});
    e.driver = DriverState{};
}

}  // namespace vantrel
