#include "voz/engine/diarization/fbank.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace savrun::voz::diarization {
namespace {

double mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

// In-place radix-2 transform of kFft points.
void fft(std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& twiddles) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t step = n / len;
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < len / 2; ++k) {
                auto u = a[i + k];
                auto v = a[i + k + len / 2] * twiddles[k * step];
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

}  // namespace

Fbank::Fbank() : window_(kFrameLength), twiddles_(kFft / 2), mel_(Eigen::MatrixXd::Zero(kBins, kFft / 2 + 1)) {
    for (int i = 0; i < kFrameLength; ++i)
        window_[i] = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (kFrameLength - 1));
    for (int k = 0; k < kFft / 2; ++k) twiddles_[k] = std::polar(1.0, -2.0 * std::numbers::pi * k / kFft);
    const double sample_rate = 16000.0;
    const double low = mel(20.0);
    const double high = mel(sample_rate / 2);
    const double delta = (high - low) / (kBins + 1);
    const double bin_width = sample_rate / kFft;
    for (int b = 0; b < kBins; ++b) {
        double left = low + b * delta, center = low + (b + 1) * delta, right = low + (b + 2) * delta;
        for (int k = 0; k < kFft / 2; ++k) {  // the Nyquist bin gets no weight
            double m = mel(bin_width * k);
            double up = (m - left) / (center - left);
            double down = (right - m) / (right - center);
            mel_(b, k) = std::max(0.0, std::min(up, down));
        }
    }
}

RowMatrixF Fbank::compute(std::span<const float> samples) const {
    const int frames = frame_count(samples.size());
    RowMatrixF out(frames, kBins);
    std::vector<double> frame(kFrameLength);
    std::vector<std::complex<double>> spectrum(kFft);
    Eigen::VectorXd power(kFft / 2 + 1);
    const double floor = std::numeric_limits<float>::epsilon();
    for (int f = 0; f < frames; ++f) {
        const float* x = samples.data() + static_cast<std::size_t>(f) * kFrameShift;
        double mean = 0;
        for (int i = 0; i < kFrameLength; ++i) mean += x[i];
        mean /= kFrameLength;
        for (int i = 0; i < kFrameLength; ++i) frame[i] = x[i] - mean;
        for (int i = kFrameLength - 1; i > 0; --i) frame[i] -= 0.97 * frame[i - 1];
        frame[0] -= 0.97 * frame[0];
        for (int i = 0; i < kFft; ++i) spectrum[i] = i < kFrameLength ? frame[i] * window_[i] : 0.0;
        fft(spectrum, twiddles_);
        for (int k = 0; k <= kFft / 2; ++k) power[k] = std::norm(spectrum[k]);
        Eigen::VectorXd energies = mel_ * power;
        for (int b = 0; b < kBins; ++b) out(f, b) = static_cast<float>(std::log(std::max(energies[b], floor)));
    }
    return out;
}

}  // namespace savrun::voz::diarization
