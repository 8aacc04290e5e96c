/*
 * Averages the squared magnitudes of windowed, overlapping FFT frames into a density spectrum,
 * then reads band levels from it. psd fills the bins through the in-place fft; band_db recovers
 * their spacing from the bin count and rate, so the two must stay consistent. Samples are scaled
 * so that full scale is 1.0.
 */
#include "support/spectrum.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace vantrel::test {

namespace {

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Bit-reversal reordering, for n a power of two: j counts with its carry running downwards (4,
    // 2, 6, 1, ... for n = 8), and i < j swaps each pair once.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

}  // namespace

double Psd::band_db(double lo, double hi) const {
    const double hz = double(rate) / double(2 * (bins.size() - 1));
    double sum = 0.0;
    int count = 0;
    for (size_t k = 0; k < bins.size(); ++k) {
        const double f = double(k) * hz;
        if (f >= lo && f < hi) {
            sum += bins[k];
            ++count;
        }
    }
    // Power is averaged before the logarithm; the floor makes silence or a band without bins -300
    // dB.
    return 10.0 * std::log10(std::max(sum / std::max(count, 1), 1e-30));
}

Psd psd(const std::vector<int16_t>& pcm, int channels, int rate, size_t skip) {
    constexpr size_t kN = 4096;
    Psd p;
    p.rate = rate;
    p.bins.assign(kN / 2 + 1, 0.0);
    std::vector<double> w(kN);
    double w2 = 0.0;
    for (size_t i = 0; i < kN; ++i) {
        w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(kN));
        w2 += w[i] * w[i];
    }
    const size_t samples = pcm.size() / channels;
    int frames = 0;
    std::vector<std::complex<double>> a(kN);
    for (size_t start = skip; start + kN + skip <= samples; start += kN / 2, ++frames) {
        for (size_t i = 0; i < kN; ++i) a[i] = w[i] * pcm[(start + i) * channels] / 32768.0;
        fft(a);
        for (size_t k = 0; k <= kN / 2; ++k) p.bins[k] += std::norm(a[k]);
    }
    // Dividing by w2 * rate cancels the window's power gain and gives density per Hz; without a
    // full frame the bins stay 0.
    for (double& b : p.bins) b /= std::max(frames, 1) * w2 * rate;
    return p;
}

}  // namespace vantrel::test
