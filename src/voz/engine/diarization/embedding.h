// The speaker-embedding network: a ResNet34 (four stages of basic blocks,
// 3 + 4 + 6 + 3, strides 1, 2, 2, 2) over the mean-normalised filter-bank
// features of a window, then weighted statistics pooling (mean and standard
// deviation over time, each speaker's activity as the weights) and one
// linear layer. The convolutional trunk does not depend on the speaker, so
// it runs once per window and only the pooling and the last layer run once
// per speaker mask.
//
// The weights are read as the published wespeaker-multimask-tail.safetensors
// holds them, batch normalisation already folded into each convolution (as
// the public speakrs library reads it: github avencera/speakrs,
// src/inference/cpu/embedding/trunk.rs). Sizes shown for the published
// model (32 channels in the first stage; read from the file):
//   resnet.conv1.weight [32, 1, 3, 3], resnet.conv1.weight_bias [32]
//   resnet.layer{s}.{b}.conv{1,2}.weight [c, c_in, 3, 3], .weight_bias [c]
//   resnet.layer{s}.0.shortcut.0.weight [c, c_in, 1, 1], .weight_bias [c]
//     where the block changes size (stages 2 to 4)
//   resnet.seg_1.weight [256, 5120], resnet.seg_1.bias [256]
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "voz/engine/diarization/layers.h"

namespace savrun::voz::diarization {

// A feature map: channels × (height · width).
struct FeatureMap {
    RowMatrixF values;
    int height = 0;
    int width = 0;
};

class EmbeddingNet {
public:
    static Result<EmbeddingNet> from_tensors(const TensorTable& table, std::string_view file_name);

    // Filter-bank features of one window (scaled to 16-bit range, mean over
    // time removed), frames × 80.
    RowMatrixF features(std::span<const float> samples) const;
    // The trunk's output for those features.
    FeatureMap trunk(const RowMatrixF& features) const;
    // The embedding for one speaker's activity over the window (any number
    // of frames; spread over the trunk's frames by nearest neighbour).
    VectorF embed(const FeatureMap& map, std::span<const float> weights) const;
    // The embeddings of several speakers of one window at once, one row of
    // `weights` per speaker (each as `embed` takes it), one row each.
    RowMatrixF embed_all(const FeatureMap& map, const RowMatrixF& weights) const;
    int dimension() const { return static_cast<int>(head_.rows()); }

private:
    EmbeddingNet() = default;

    struct Block {
        Conv2d first, second;
        bool has_shortcut = false;
        Conv2d shortcut;
    };
    Fbank fbank_;
    Conv2d stem_;
    std::vector<Block> blocks_;
    RowMatrixF head_;
    VectorF head_bias_;
};

// Weighted mean and standard deviation over time of each row of `values`,
// the weights spread over its columns by nearest neighbour.
VectorF weighted_statistics(const RowMatrixF& values, std::span<const float> weights);

}  // namespace savrun::voz::diarization
