/*
 * Builds a residual convolution network from named tensors and turns a window of audio into one
 * embedding per speaker mask. Loading chains the layers, each taking its input channels from the
 * one before, so a table that does not fit is refused then. At run time the samples become
 * features, the features go through the trunk once, and its output is pooled under a mask and
 * projected by the head. Pooling is cheap beside the trunk, so several masks should share one
 * trunk result.
 */
#include "voz/engine/diarization/embedding.h"

#include <cmath>

#include <fmt/format.h>

namespace savrun::voz::diarization {
namespace {

// The convolution `name` (`<name>.weight`, its folded normalisation in
// `<name>.weight_bias`).
Result<Conv2d> load_conv(const TensorTable& table, const std::string& name, std::int64_t in, int kernel, int stride,
                         std::string_view file) {
    // The output channel count is left open with -1 and taken from the file; the bias below must
    // then have that same length.
    auto* w = TRY(find_tensor(table, name + ".weight", {-1, in, kernel, kernel}, file));
    Conv2d result;
    result.weight = as_matrix(*w);
    result.bias = as_vector(*TRY(find_tensor(table, name + ".weight_bias", {w->shape[0]}, file)));
    result.kernel = kernel;
    result.stride = stride;
    result.pack();
    return result;
}

void relu(RowMatrixF& x) { x = x.cwiseMax(0.0f); }

}  // namespace

Result<EmbeddingNet> EmbeddingNet::from_tensors(const TensorTable& table, std::string_view file) {
    EmbeddingNet net;
    net.stem_ = TRY(load_conv(table, "resnet.conv1", 1, 3, 1, file));
    std::int64_t channels = net.stem_.out_channels();
    const int counts[4] = {3, 4, 6, 3};
    const int strides[4] = {1, 2, 2, 2};
    int height = Fbank::kBins;
    for (int s = 0; s < 4; ++s) {
        for (int b = 0; b < counts[s]; ++b) {
            auto base = fmt::format("resnet.layer{}.{}.", s + 1, b);
            // Only a stage's first block may shrink the map; the later ones keep its size, so
            // their input can be added back directly.
            const int stride = b == 0 ? strides[s] : 1;
            Block block;
            block.first = TRY(load_conv(table, base + "conv1", channels, 3, stride, file));
            const auto out = block.first.out_channels();
            block.second = TRY(load_conv(table, base + "conv2", out, 3, 1, file));
            // When stride or channel count changes, the block's input no longer has its output's
            // shape, and a 1 × 1 convolution must adapt it before the two can be summed.
            if (stride != 1 || out != channels) {
                block.has_shortcut = true;
                block.shortcut = TRY(load_conv(table, base + "shortcut.0", channels, 1, stride, file));
                // trunk adds the second convolution's output into the shortcut's, so their
                // channels have to line up.
                if (block.shortcut.out_channels() != out)
                    return std::unexpected(base::AppError::plain(fmt::format("{}: atajo de forma inválida", file)));
            }
            channels = out;
            net.blocks_.push_back(std::move(block));
        }
        // Division rounding up, to follow the height through the strides: 80 bins become 80, 40,
        // 20 and 10 after the four stages.
        height = (height - 1) / strides[s] + 1;
    }
    // A mean and a deviation for each pair of channel and height: 256 channels at height 10 would
    // need 2 * 256 * 10 = 5,120 inputs to the head.
    const std::int64_t stats = 2 * channels * height;
    auto* head = TRY(find_tensor(table, "resnet.seg_1.weight", {-1, stats}, file));
    net.head_ = as_matrix(*head);
    net.head_bias_ = as_vector(*TRY(find_tensor(table, "resnet.seg_1.bias", {head->shape[0]}, file)));
    return net;
}

RowMatrixF EmbeddingNet::features(std::span<const float> samples) const {
    std::vector<float> scaled(samples.begin(), samples.end());
    // Brings samples in -1 to 1 to the range of 16-bit integers, so 0.5 becomes 16,384.
    for (auto& v : scaled) v *= 32768.0f;
    RowMatrixF f = fbank_.compute(scaled);
    // Removes each bin's average over the window, which takes out a constant level or channel
    // colouring. Without frames there is no mean to take.
    if (f.rows() > 0) f.rowwise() -= f.colwise().mean();
    return f;
}

FeatureMap EmbeddingNet::trunk(const RowMatrixF& features) const {
    // features are frames × bins; the network sees bins as height, frames as width.
    FeatureMap map;
    map.height = static_cast<int>(features.cols());
    map.width = static_cast<int>(features.rows());
    // Transposed so that a bin's frames lie next to each other. As a single row for the one input
    // channel, bin b at frame t is entry b * width + t.
    RowMatrixF bins_by_frames = features.transpose();
    map.values = Eigen::Map<const RowMatrixF>(bins_by_frames.data(), 1, bins_by_frames.size());
    int h = 0, w = 0;
    map.values = conv2d(map.values, map.height, map.width, stem_, h, w);
    relu(map.values);
    map.height = h;
    map.width = w;
    // The second convolution of a block adds into what it is summed with
    // (the block's input, or its shortcut's output), so that a block holds
    // two planes at once, not three: a worker's largest need, in the first
    // stage (32 channels × 80 bins × every frame, 10 MB a plane for a 10-s
    // window), drops by a third.
    for (auto& block : blocks_) {
        int h1 = 0, w1 = 0;
        RowMatrixF inner = conv2d(map.values, map.height, map.width, block.first, h1, w1);
        relu(inner);
        if (block.has_shortcut) {
            int hs = 0, ws = 0;
            RowMatrixF sum = conv2d(map.values, map.height, map.width, block.shortcut, hs, ws);
            // Frees the input plane before the second convolution runs. Both convolutions that
            // read it, the first and the shortcut, must be done by now.
            map.values = RowMatrixF();
            conv2d_add(inner, h1, w1, block.second, sum);
            map.values = std::move(sum);
        } else {
            // The first convolution has already read the input, so it can be overwritten with the
            // sum.
            conv2d_add(inner, h1, w1, block.second, map.values);
        }
        relu(map.values);
        // The second convolution has stride 1, so the first one's output size is the block's.
        map.height = h1;
        map.width = w1;
    }
    return map;
}

// Mean and standard deviation of each row over the frames, every frame counting by its weight.
VectorF weighted_statistics(const RowMatrixF& values, std::span<const float> weights) {
    const Eigen::Index frames = values.cols();
    VectorF w(frames);
    const float scale = static_cast<float>(weights.size()) / static_cast<float>(frames);
    for (Eigen::Index t = 0; t < frames; ++t) {
        // The trunk shortens the time axis, so each pooled frame takes the nearest earlier weight:
        // with 600 weights and 150 frames the scale is 4 and frame 10 takes weight 40. The clamp
        // below guards against rounding past the end, and empty weights count as zeros.
        auto src = static_cast<std::size_t>(std::floor(static_cast<float>(t) * scale));
        w[t] = weights.empty() ? 0.0f : weights[std::min(src, weights.size() - 1)];
    }
    // The small term keeps the division finite when all weights are zero; the mean then comes out
    // as 0.
    const float v1 = w.sum() + 1e-8f;
    const float v2 = w.squaredNorm();
    VectorF mean = (values * w) / v1;
    VectorF var(values.rows());
    // The divisor is the unbiased one for weighted samples: with five weights of 1 it is 5 - 5 / 5
    // = 4, the usual count minus one.
    for (Eigen::Index r = 0; r < values.rows(); ++r)
        var[r] = ((values.row(r).transpose().array() - mean[r]).square() * w.array()).sum() / (v1 - v2 / v1 + 1e-8f);
    VectorF out(2 * values.rows());
    // Means first, then deviations, the order in which the head's columns are applied. Negative
    // rounding residue is cut to 0 before the root.
    out << mean, var.cwiseMax(0.0f).cwiseSqrt();
    return out;
}

VectorF EmbeddingNet::embed(const FeatureMap& map, std::span<const float> weights) const {
    // Rows of the pooled matrix are (channel, height) pairs, channel first.
    Eigen::Map<const RowMatrixF> rows(map.values.data(), map.values.rows() * map.height, map.width);
    VectorF stats = weighted_statistics(rows, weights);
    return head_ * stats + head_bias_;
}

RowMatrixF EmbeddingNet::embed_all(const FeatureMap& map, const RowMatrixF& weights) const {
    Eigen::Map<const RowMatrixF> rows(map.values.data(), map.values.rows() * map.height, map.width);
    // One column per mask, so that the head is applied to all of them in a single product; the
    // transpose then gives one embedding per row.
    Eigen::MatrixXf stats(head_.cols(), weights.rows());
    // A row can be passed as a span because the matrix is row-major and its values are contiguous.
    for (Eigen::Index s = 0; s < weights.rows(); ++s)
        stats.col(s) = weighted_statistics(rows, {weights.row(s).data(), static_cast<std::size_t>(weights.cols())});
    RowMatrixF out = (head_ * stats).transpose();
    out.rowwise() += head_bias_.transpose();
    return out;
}

}  // namespace savrun::voz::diarization
