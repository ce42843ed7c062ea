#include "voz/diarization/segmentation.h"

#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace savrun::voz::diarization {
namespace {

// The band-pass filters of the SincNet front end: for each (low, band)
// pair a cosine and a sine filter, all cosines first.
RowMatrixF sinc_filters(const VectorF& low_hz, const VectorF& band_hz) {
    const int half = SegmentationNet::kSincKernel / 2;  // 125
    const double sample_rate = 16000, min_low = 50, min_band = 50;
    const Eigen::Index pairs = low_hz.size();
    RowMatrixF filters(2 * pairs, SegmentationNet::kSincKernel);
    std::vector<double> window(half), n(half);
    for (int i = 0; i < half; ++i) {
        // A linspace from 0 to kernel/2 − 1 in `half` steps.
        double lin = (SegmentationNet::kSincKernel / 2.0 - 1) * i / (half - 1);
        window[i] = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * lin / SegmentationNet::kSincKernel);
        n[i] = 2 * std::numbers::pi * (-(SegmentationNet::kSincKernel - 1) / 2.0 + i) / sample_rate;
    }
    for (Eigen::Index p = 0; p < pairs; ++p) {
        const float low = static_cast<float>(min_low + std::abs(low_hz[p]));
        const float high = std::clamp(static_cast<float>(low + min_band + std::abs(band_hz[p])),
                                      static_cast<float>(min_low), static_cast<float>(sample_rate / 2));
        const float band = high - low;
        for (int i = 0; i < half; ++i) {
            const double ft_low = low * n[i], ft_high = high * n[i];
            const double cos_left = (std::sin(ft_high) - std::sin(ft_low)) / (n[i] / 2) * window[i];
            const double sin_left = (std::cos(ft_low) - std::cos(ft_high)) / (n[i] / 2) * window[i];
            filters(p, i) = static_cast<float>(cos_left / (2 * band));
            filters(p, SegmentationNet::kSincKernel - 1 - i) = static_cast<float>(cos_left / (2 * band));
            filters(pairs + p, i) = static_cast<float>(sin_left / (2 * band));
            filters(pairs + p, SegmentationNet::kSincKernel - 1 - i) = static_cast<float>(-sin_left / (2 * band));
        }
        filters(p, half) = 1.0f;  // 2·band / (2·band)
        filters(pairs + p, half) = 0.0f;
    }
    return filters;
}

}  // namespace

Result<SegmentationNet> SegmentationNet::from_tensors(const TensorTable& t, std::string_view file) {
    SegmentationNet net;
    auto* wav_w = TRY(find_tensor(t, "sincnet.wav_norm1d.weight", {1}, file));
    auto* wav_b = TRY(find_tensor(t, "sincnet.wav_norm1d.bias", {1}, file));
    net.wav_weight_ = wav_w->values[0];
    net.wav_bias_ = wav_b->values[0];
    auto* low = TRY(find_tensor(t, "sincnet.conv1d.0.filterbank.low_hz_", {-1, 1}, file));
    auto pairs = low->shape[0];
    auto* band = TRY(find_tensor(t, "sincnet.conv1d.0.filterbank.band_hz_", {pairs, 1}, file));
    net.sinc_filters_ = sinc_filters(as_vector(*low), as_vector(*band));
    std::int64_t channels = 2 * pairs;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            auto* w = TRY(find_tensor(t, fmt::format("sincnet.conv1d.{}.weight", i), {-1, channels, -1}, file));
            net.conv_kernel_[i - 1] = static_cast<int>(w->shape[2]);
            auto* b = TRY(find_tensor(t, fmt::format("sincnet.conv1d.{}.bias", i), {w->shape[0]}, file));
            net.conv_weight_[i - 1] = as_matrix(*w);
            net.conv_bias_[i - 1] = as_vector(*b);
            channels = w->shape[0];
        }
        auto* nw = TRY(find_tensor(t, fmt::format("sincnet.norm1d.{}.weight", i), {channels}, file));
        auto* nb = TRY(find_tensor(t, fmt::format("sincnet.norm1d.{}.bias", i), {channels}, file));
        net.norm_weight_[i] = as_vector(*nw);
        net.norm_bias_[i] = as_vector(*nb);
    }
    std::int64_t features = channels;
    for (int layer = 0; t.contains(fmt::format("lstm.weight_ih_l{}", layer)); ++layer) {
        std::pair<LstmDirection, LstmDirection> both;
        for (int reverse = 0; reverse < 2; ++reverse) {
            auto suffix = fmt::format("l{}{}", layer, reverse ? "_reverse" : "");
            auto* ih = TRY(find_tensor(t, "lstm.weight_ih_" + suffix, {-1, features}, file));
            const auto gates = ih->shape[0];
            if (gates % 4 != 0)
                return std::unexpected(base::AppError::plain(fmt::format("{}: LSTM de forma inválida", file)));
            auto* hh = TRY(find_tensor(t, "lstm.weight_hh_" + suffix, {gates, gates / 4}, file));
            auto* bih = TRY(find_tensor(t, "lstm.bias_ih_" + suffix, {gates}, file));
            auto* bhh = TRY(find_tensor(t, "lstm.bias_hh_" + suffix, {gates}, file));
            auto& dir = reverse ? both.second : both.first;
            dir.w_ih = as_matrix(*ih);
            dir.w_hh = as_matrix(*hh);
            dir.bias = as_vector(*bih) + as_vector(*bhh);
        }
        features = 2 * (both.first.w_hh.cols());
        net.lstm_.push_back(std::move(both));
    }
    if (net.lstm_.empty()) TRY(find_tensor(t, "lstm.weight_ih_l0", {-1, features}, file));
    for (int k = 0; t.contains(fmt::format("linear.{}.weight", k)); ++k) {
        auto* w = TRY(find_tensor(t, fmt::format("linear.{}.weight", k), {-1, features}, file));
        auto* b = TRY(find_tensor(t, fmt::format("linear.{}.bias", k), {w->shape[0]}, file));
        net.linear_.emplace_back(as_matrix(*w), as_vector(*b));
        features = w->shape[0];
    }
    auto* cw = TRY(find_tensor(t, "classifier.weight", {7, features}, file));
    auto* cb = TRY(find_tensor(t, "classifier.bias", {7}, file));
    net.classifier_ = as_matrix(*cw);
    net.classifier_bias_ = as_vector(*cb);
    return net;
}

int SegmentationNet::frames_for(std::size_t samples) {
    auto n = static_cast<long>(samples);
    n = n < kSincKernel ? 0 : (n - kSincKernel) / kSincStride + 1;
    for (int stage = 0; stage < 3; ++stage) {
        if (stage > 0) n = n < 5 ? 0 : n - 4;
        n = n < 3 ? 0 : (n - 3) / 3 + 1;
    }
    return static_cast<int>(n);
}

RowMatrixF SegmentationNet::front_end(std::span<const float> samples) const {
    RowMatrixF wave = Eigen::Map<const RowMatrixF>(samples.data(), 1, static_cast<Eigen::Index>(samples.size()));
    VectorF w(1), b(1);
    w[0] = wav_weight_;
    b[0] = wav_bias_;
    instance_norm(wave, w, b);
    RowMatrixF x = conv1d(wave, sinc_filters_, VectorF(), kSincKernel, kSincStride);
    x = x.cwiseAbs();
    for (int stage = 0; stage < 3; ++stage) {
        if (stage > 0) x = conv1d(x, conv_weight_[stage - 1], conv_bias_[stage - 1], conv_kernel_[stage - 1], 1);
        x = max_pool3(x);
        instance_norm(x, norm_weight_[stage], norm_bias_[stage]);
        leaky_relu(x);
    }
    return x;
}

RowMatrixF SegmentationNet::forward(std::span<const float> samples) const {
    RowMatrixF x = front_end(samples).transpose();  // frames × features
    for (auto& [fwd, bwd] : lstm_) x = bidirectional_lstm(x, fwd, bwd);
    for (auto& [weight, bias] : linear_) {
        RowMatrixF y = x * weight.transpose();
        y.rowwise() += bias.transpose();
        leaky_relu(y);
        x = std::move(y);
    }
    RowMatrixF logits = x * classifier_.transpose();
    logits.rowwise() += classifier_bias_.transpose();
    for (Eigen::Index f = 0; f < logits.rows(); ++f) {
        float top = logits.row(f).maxCoeff();
        float sum = (logits.row(f).array() - top).exp().sum();
        logits.row(f).array() -= top + std::log(sum);
    }
    return logits;
}

std::vector<std::vector<int>> powerset_classes(int speakers, int max_per_set) {
    std::vector<std::vector<int>> sets{{}};
    for (int size = 1; size <= max_per_set; ++size) {
        std::vector<int> pick(size);
        for (int i = 0; i < size; ++i) pick[i] = i;
        while (true) {
            sets.push_back(pick);
            int i = size - 1;
            while (i >= 0 && pick[i] == speakers - size + i) --i;
            if (i < 0) break;
            ++pick[i];
            for (int j = i + 1; j < size; ++j) pick[j] = pick[j - 1] + 1;
        }
    }
    return sets;
}

}  // namespace savrun::voz::diarization
