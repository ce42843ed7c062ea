#include "voz/diarization/embedding.h"

#include <cmath>

#include <fmt/format.h>

namespace savrun::voz::diarization {
namespace {

struct Names {
    const TensorTable& table;
    std::string prefix;
    std::string_view file;

    Result<const Tensor*> get(const std::string& name, std::initializer_list<std::int64_t> shape) const {
        return find_tensor(table, prefix + name, shape, file);
    }
    bool has(const std::string& name) const { return table.contains(prefix + name); }
};

// The convolution `conv` with the normalisation `norm` (or its own bias)
// folded in.
Result<Conv2d> load_conv(const Names& n, const std::string& conv, const std::string& norm, std::int64_t in,
                         int kernel, int stride) {
    auto* w = TRY(n.get(conv + ".weight", {-1, in, kernel, kernel}));
    const auto out = w->shape[0];
    Conv2d result;
    result.weight = as_matrix(*w);
    result.kernel = kernel;
    result.stride = stride;
    if (n.has(conv + ".bias")) {
        result.bias = as_vector(*TRY(n.get(conv + ".bias", {out})));
        return result;
    }
    auto gamma = as_vector(*TRY(n.get(norm + ".weight", {out})));
    auto beta = as_vector(*TRY(n.get(norm + ".bias", {out})));
    auto mean = as_vector(*TRY(n.get(norm + ".running_mean", {out})));
    auto var = as_vector(*TRY(n.get(norm + ".running_var", {out})));
    result.bias.resize(out);
    for (std::int64_t c = 0; c < out; ++c) {
        const float scale = gamma[c] / std::sqrt(var[c] + 1e-5f);
        result.weight.row(c) *= scale;
        result.bias[c] = beta[c] - mean[c] * scale;
    }
    return result;
}

void relu(RowMatrixF& x) { x = x.cwiseMax(0.0f); }

}  // namespace

Result<EmbeddingNet> EmbeddingNet::from_tensors(const TensorTable& table, std::string_view file) {
    Names n{table, table.contains("resnet.conv1.weight") ? "resnet." : "", file};
    EmbeddingNet net;
    net.stem_ = TRY(load_conv(n, "conv1", "bn1", 1, 3, 1));
    std::int64_t channels = net.stem_.weight.rows();
    const int counts[4] = {3, 4, 6, 3};
    const int strides[4] = {1, 2, 2, 2};
    int height = Fbank::kBins;
    for (int s = 0; s < 4; ++s) {
        for (int b = 0; b < counts[s]; ++b) {
            auto base = fmt::format("layer{}.{}.", s + 1, b);
            const int stride = b == 0 ? strides[s] : 1;
            Block block;
            block.first = TRY(load_conv(n, base + "conv1", base + "bn1", channels, 3, stride));
            const auto out = block.first.weight.rows();
            block.second = TRY(load_conv(n, base + "conv2", base + "bn2", out, 3, 1));
            if (stride != 1 || out != channels) {
                block.has_shortcut = true;
                block.shortcut = TRY(load_conv(n, base + "shortcut.0", base + "shortcut.1", channels, 1, stride));
                if (block.shortcut.weight.rows() != out)
                    return std::unexpected(base::AppError::plain(fmt::format("{}: atajo de forma inválida", file)));
            }
            channels = out;
            net.blocks_.push_back(std::move(block));
        }
        height = (height - 1) / strides[s] + 1;
    }
    const std::int64_t stats = 2 * channels * height;
    auto* head = TRY(n.get("seg_1.weight", {-1, stats}));
    net.head_ = as_matrix(*head);
    net.head_bias_ = as_vector(*TRY(n.get("seg_1.bias", {head->shape[0]})));
    return net;
}

RowMatrixF EmbeddingNet::features(std::span<const float> samples) const {
    std::vector<float> scaled(samples.begin(), samples.end());
    for (auto& v : scaled) v *= 32768.0f;
    RowMatrixF f = fbank_.compute(scaled);
    if (f.rows() > 0) f.rowwise() -= f.colwise().mean();
    return f;
}

FeatureMap EmbeddingNet::trunk(const RowMatrixF& features) const {
    // features are frames × bins; the network sees bins as height, frames as width.
    FeatureMap map;
    map.height = static_cast<int>(features.cols());
    map.width = static_cast<int>(features.rows());
    RowMatrixF bins_by_frames = features.transpose();
    map.values = Eigen::Map<const RowMatrixF>(bins_by_frames.data(), 1, bins_by_frames.size());
    int h = 0, w = 0;
    map.values = conv2d(map.values, map.height, map.width, stem_, h, w);
    relu(map.values);
    map.height = h;
    map.width = w;
    for (auto& block : blocks_) {
        int h1 = 0, w1 = 0, h2 = 0, w2 = 0;
        RowMatrixF out = conv2d(map.values, map.height, map.width, block.first, h1, w1);
        relu(out);
        out = conv2d(out, h1, w1, block.second, h2, w2);
        if (block.has_shortcut) {
            int hs = 0, ws = 0;
            out += conv2d(map.values, map.height, map.width, block.shortcut, hs, ws);
        } else {
            out += map.values;
        }
        relu(out);
        map.values = std::move(out);
        map.height = h2;
        map.width = w2;
    }
    return map;
}

VectorF weighted_statistics(const RowMatrixF& values, std::span<const float> weights) {
    const Eigen::Index frames = values.cols();
    VectorF w(frames);
    const float scale = static_cast<float>(weights.size()) / static_cast<float>(frames);
    for (Eigen::Index t = 0; t < frames; ++t) {
        auto src = static_cast<std::size_t>(std::floor(static_cast<float>(t) * scale));
        w[t] = weights.empty() ? 0.0f : weights[std::min(src, weights.size() - 1)];
    }
    const float v1 = w.sum() + 1e-8f;
    const float v2 = w.squaredNorm();
    VectorF mean = (values * w) / v1;
    VectorF var(values.rows());
    for (Eigen::Index r = 0; r < values.rows(); ++r)
        var[r] = ((values.row(r).transpose().array() - mean[r]).square() * w.array()).sum() / (v1 - v2 / v1 + 1e-8f);
    VectorF out(2 * values.rows());
    out << mean, var.cwiseMax(0.0f).cwiseSqrt();
    return out;
}

VectorF EmbeddingNet::embed(const FeatureMap& map, std::span<const float> weights) const {
    // Rows of the pooled matrix are (channel, height) pairs, channel first.
    Eigen::Map<const RowMatrixF> rows(map.values.data(), map.values.rows() * map.height, map.width);
    VectorF stats = weighted_statistics(rows, weights);
    return head_ * stats + head_bias_;
}

}  // namespace savrun::voz::diarization
