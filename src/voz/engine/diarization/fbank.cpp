/*
 * Turns audio samples into one row of log-mel energies per frame. The constructor fills the
 * window, twiddle, bit-reversal and mel tables once; compute only reads them and keeps its working
 * buffers local. Each frame is centred, filtered and windowed, run through a half-length complex
 * transform and unfolded into a power row, and a block of such rows meets the mel matrix in a
 * single product before the logarithm.
 */
#include "voz/engine/diarization/fbank.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "voz/engine/diarization/gemm.h"

namespace savrun::voz::diarization {
namespace {

// Natural-log form of the mel scale: 1000 Hz gives 1127 · ln(2.4286), about 1000.
double mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

// a · b without the checks for infinities the library's product makes.
std::complex<double> times(const std::complex<double>& a, const std::complex<double>& b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// In-place radix-2 transform of a.size() points, its input in bit-reversed
// order already.
void fft(std::complex<double>* a, std::size_t n, const std::vector<std::complex<double>>& twiddles) {
    for (std::size_t len = 2; len <= n; len <<= 1) {
        // The table is laid out for all n points, so shorter stages stride through it: n = 256 and
        // len = 8 give step 32 and read entries 0, 32, 64 and 96.
        const std::size_t step = n / len;
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k];
                const auto v = times(a[i + k + len / 2], twiddles[k * step]);
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

}  // namespace

Fbank::Fbank()
    : window_(kFrameLength), twiddles_(kHalf / 2), split_(kHalf), reversed_(kHalf), mel_(RowMatrixF::Zero(kHalf, kBins)) {
    for (int i = 0; i < kFrameLength; ++i)
        window_[i] = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (kFrameLength - 1));
    for (int k = 0; k < kHalf / 2; ++k) twiddles_[k] = std::polar(1.0, -2.0 * std::numbers::pi * k / kHalf);
    for (int k = 0; k < kHalf; ++k) split_[k] = std::polar(1.0, -2.0 * std::numbers::pi * k / kFft);
    for (int i = 0, bits = std::countr_zero(static_cast<unsigned>(kHalf)); i < kHalf; ++i) {
        int r = 0;
        // 256 points make bits 8, so index 1 maps to 128 and index 3 to 192.
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed_[i] = r;
    }
    const double sample_rate = 16000.0;
    const double low = mel(20.0);
    const double high = mel(sample_rate / 2);
    // 80 overlapping triangles need 82 evenly spaced edges, hence 81 gaps.
    const double delta = (high - low) / (kBins + 1);
    const double bin_width = sample_rate / kFft;
    for (int b = 0; b < kBins; ++b) {
        double left = low + b * delta, center = low + (b + 1) * delta, right = low + (b + 2) * delta;
        for (int k = 0; k < kHalf; ++k) {  // the Nyquist bin gets no weight
            double m = mel(bin_width * k);
            double up = (m - left) / (center - left);
            double down = (right - m) / (right - center);
            // The lower of the two slopes is the triangle, 1 at its centre; outside it one slope
            // is negative and is clipped to 0.
            mel_(k, b) = static_cast<float>(std::max(0.0, std::min(up, down)));
        }
    }
}

RowMatrixF Fbank::compute(std::span<const float> samples) const {
    const int frames = frame_count(samples.size());
    RowMatrixF out(frames, kBins);
    // The power spectra of up to kBlock frames, then their mel energies in
    // one product.
    constexpr int kBlock = 1024;
    RowMatrixF power(std::min(frames, kBlock), kHalf);
    // The loops below write just the first 400 entries, so the zero padding up to 512 survives
    // from frame to frame.
    std::vector<double> frame(kFft, 0.0);
    std::vector<std::complex<double>> z(kHalf);
    for (int f0 = 0; f0 < frames; f0 += kBlock) {
        const int count = std::min(kBlock, frames - f0);
        for (int f = 0; f < count; ++f) {
            const float* x = samples.data() + static_cast<std::size_t>(f0 + f) * kFrameShift;
            double mean = 0;
            for (int i = 0; i < kFrameLength; ++i) mean += x[i];
            mean /= kFrameLength;
            for (int i = 0; i < kFrameLength; ++i) frame[i] = x[i] - mean;
            // Runs downwards so that frame[i - 1] is still the unfiltered sample when it is read.
            for (int i = kFrameLength - 1; i > 0; --i) frame[i] -= 0.97 * frame[i - 1];
            // The first sample has no predecessor and stands in for it, which leaves 0.03 of its
            // value.
            frame[0] -= 0.97 * frame[0];
            for (int i = 0; i < kFrameLength; ++i) frame[i] *= window_[i];
            for (int n = 0; n < kHalf; ++n) z[reversed_[n]] = {frame[2 * n], frame[2 * n + 1]};
            fft(z.data(), kHalf, twiddles_);
            // X[k] = (Z[k] + conj Z[N−k]) / 2 − i e^(−2πik/512) (Z[k] − conj Z[N−k]) / 2.
            float* row = power.data() + static_cast<Eigen::Index>(f) * kHalf;
            for (int k = 0; k < kHalf; ++k) {
                // Z repeats every 256 bins, so bin 0 pairs with itself, and bin 1 with 255.
                const auto a = z[k], b = std::conj(z[k == 0 ? 0 : kHalf - k]);
                const auto even = 0.5 * (a + b);
                const auto odd = times(std::complex<double>(0.0, -0.5) * (a - b), split_[k]);
                row[k] = static_cast<float>(std::norm(even + odd));
            }
        }
        // The last block may be short: 1500 frames run as 1024 and then 476.
        multiply(power.data(), mel_.data(), out.data() + static_cast<Eigen::Index>(f0) * kBins, count, kHalf, kBins,
                 kBins, kBins);
    }
    // The floor keeps digital silence finite, at about ln(1.19e-7) = -15.9.
    const float floor = std::numeric_limits<float>::epsilon();
    out = out.array().max(floor).log().matrix();
    return out;
}

}  // namespace savrun::voz::diarization
