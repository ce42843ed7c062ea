// Kaldi-style log-mel filter-bank features, as the speaker-embedding network
// was trained on: 25 ms Hamming frames every 10 ms (frames that fit whole),
// DC removal, pre-emphasis 0.97, a 512-point power spectrum, 80 triangular
// mel bins from 20 Hz to the Nyquist frequency, natural logarithm with a
// floor at float epsilon, no dither.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include <Eigen/Core>

namespace savrun::voz::diarization {

using RowMatrixF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

class Fbank {
public:
    static constexpr int kBins = 80;
    static constexpr int kFrameLength = 400;
    static constexpr int kFrameShift = 160;
    static constexpr int kFft = 512;

    Fbank();
    // frames × 80; samples are taken as they are (the caller scales them).
    RowMatrixF compute(std::span<const float> samples) const;
    static int frame_count(std::size_t samples) {
        return samples < kFrameLength ? 0 : static_cast<int>(1 + (samples - kFrameLength) / kFrameShift);
    }

private:
    // The 512 real points are transformed as 256 complex ones (even samples
    // the real parts, odd ones the imaginary parts), then split into the
    // real transform's bins.
    static constexpr int kHalf = kFft / 2;
    std::vector<double> window_;
    std::vector<std::complex<double>> twiddles_;  // the 256-point transform's, k < 128
    std::vector<std::complex<double>> split_;     // e^(−2πik/512), k < 256
    std::vector<int> reversed_;                   // 256 indices, bits reversed
    RowMatrixF mel_;  // 256 × 80: the bins below Nyquist (which gets no weight) into the mel bins
};

}  // namespace savrun::voz::diarization
