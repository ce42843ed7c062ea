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
    std::vector<double> window_;
    std::vector<std::complex<double>> twiddles_;
    Eigen::MatrixXd mel_;  // 80 × 257
};

}  // namespace savrun::voz::diarization
