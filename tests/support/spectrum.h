// Power spectra of test signals, for checks of where a stream's noise lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel::test {

// Power spectral density per Hz of one channel.
struct Psd {
    int rate = 0;
    std::vector<double> bins;
    // Mean density over [lo, hi) Hz, in dB.
    double band_db(double lo, double hi) const;
};

// The first channel of interleaved `pcm` (Hann-windowed 4096-point frames,
// half overlapping), skipping the first and last `skip` samples.
Psd psd(const std::vector<int16_t>& pcm, int channels, int rate, size_t skip);

}  // namespace vantrel::test
