// The speaker-segmentation network: a SincNet front end (learned band-pass
// filters, then two convolutions, each followed by max pooling, instance
// normalisation and leaky ReLU), a bidirectional LSTM stack, linear layers
// and a classifier over the powerset of at most two of three speakers,
// answered as log-probabilities, one row per frame.
//
// The weights are read as the published segmentation-3.0.safetensors holds
// them: the initializers of the model's ONNX export, named as the public
// speakrs library reads them (github avencera/speakrs,
// src/inference/native_model/segmentation.rs). Sizes shown are those of the
// published model; they are read from the file, so smaller copies load too:
//   sincnet.wav_norm1d.weight, .bias                     [1]
//   sincnet.conv1d.0.filterbank.low_hz_, .band_hz_       [40, 1]
//   sincnet.conv1d.0.filterbank.window_ [125], .n_ [1, 125], and one
//     generated onnx::Div_<n> [1, 125] (n_ / 2): the band edges from which
//     the 80 filters of 251 taps are built
//   sincnet.norm1d.0.weight, .bias                       [80]
//   sincnet.conv1d.1.weight [60, 80, 5], .bias [60]
//   sincnet.norm1d.1.weight, .bias                       [60]
//   sincnet.conv1d.2.weight [60, 60, 5], .bias [60]
//   sincnet.norm1d.2.weight, .bias                       [60]
//   onnx::LSTM_<n>, in numeric order three per layer (4 layers): B [2, 1024]
//     (input then recurrent biases), W [2, 512, 60 or 256], R [2, 512, 128];
//     both directions stacked, forward first, gates in the order i, o, f, c
//   onnx::MatMul_<n>, in numeric order, stored [in, out]: 256 × 128,
//     128 × 128, 128 × 7, with linear.0.bias, linear.1.bias, classifier.bias
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "voz/engine/diarization/layers.h"

namespace savrun::voz::diarization {

class SegmentationNet {
public:
    static Result<SegmentationNet> from_tensors(const TensorTable& table, std::string_view file_name);

    // log-probabilities, frames × classes.
    RowMatrixF forward(std::span<const float> samples) const;
    // The SincNet part alone, channels × frames (for the layer checks).
    RowMatrixF front_end(std::span<const float> samples) const;
    int classes() const { return static_cast<int>(classifier_.weight.rows()); }
    static int frames_for(std::size_t samples);

    static constexpr int kSincKernel = 251;
    static constexpr int kSincStride = 10;

private:
    SegmentationNet() = default;

    float wav_weight_ = 1, wav_bias_ = 0;
    RowMatrixF sinc_filters_;  // filters × 251
    VectorF norm_weight_[3], norm_bias_[3];
    RowMatrixF conv_weight_[2];
    VectorF conv_bias_[2];
    int conv_kernel_[2] = {5, 5};
    std::vector<LstmLayer> lstm_;
    std::vector<Dense> linear_;  // each followed by leaky ReLU
    Dense classifier_;
};

// The sets of the powerset classes, in class order: the empty set, then
// each single speaker, then each pair, in lexicographic order.
std::vector<std::vector<int>> powerset_classes(int speakers, int max_per_set);

}  // namespace savrun::voz::diarization
