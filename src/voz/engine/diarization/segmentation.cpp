/*
 * Loads the segmentation network from a tensor table and runs it on samples, giving
 * log-probabilities per frame and speaker-set class. from_tensors builds the filters, merges the
 * LSTM biases and packs the recurrent and dense layers once, and the const forward pass then only
 * reads them. Data goes from the normalised wave through the sinc filters and two further
 * convolutions to the LSTMs, the linear layers and the classifier. frames_for repeats the front
 * end's length arithmetic without running it, and powerset_classes lists the speaker sets in a
 * fixed order.
 */
#include "voz/engine/diarization/segmentation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

namespace savrun::voz::diarization {
namespace {

constexpr int kSincHalf = SegmentationNet::kSincKernel / 2;  // 125

// The band-pass filters of the SincNet front end, built from the learned
// band edges op by op as the published model's graph builds them, in single
// precision (pyannote's SincNet over asteroid-filterbanks' ParamSincFB; the
// same steps as speakrs' SincFilterbank): for each (low, band) pair an even
// filter [left, 1, reversed left], all of them first, then the odd ones
// [left, 0, −reversed left], each divided by twice its band width.
RowMatrixF sinc_filters(const Tensor& low_hz, const Tensor& band_hz, const Tensor& window, const Tensor& n,
                        const Tensor& half_n) {
    const float min_low = 50, min_band = 50, nyquist = 8000;
    const auto pairs = static_cast<Eigen::Index>(low_hz.count());
    RowMatrixF filters(2 * pairs, SegmentationNet::kSincKernel);
    for (Eigen::Index p = 0; p < pairs; ++p) {
        const float low = min_low + std::abs(low_hz.values[p]);
        // The edges are kept at least 50 Hz apart until the cap at 8000: a stored pair of -30 and
        // 100 gives low = 80, high = 80 + 50 + 100 = 230 and scale = 300.
        const float high = std::clamp(low + min_band + std::abs(band_hz.values[p]), min_low, nyquist);
        const float scale = 2 * (high - low);
        for (int i = 0; i < kSincHalf; ++i) {
            const float f_low = low * n.values[i], f_high = high * n.values[i];
            const float even = (std::sin(f_high) - std::sin(f_low)) / half_n.values[i] * window.values[i] / scale;
            const float odd = (std::cos(f_low) - std::cos(f_high)) / half_n.values[i] * window.values[i] / scale;
            filters(p, i) = even;
            // Only the left half is computed; column i is mirrored to the last column minus i,
            // with the sign flipped for the odd filter.
            filters(p, SegmentationNet::kSincKernel - 1 - i) = even;
            filters(pairs + p, i) = odd;
            filters(pairs + p, SegmentationNet::kSincKernel - 1 - i) = -odd;
        }
        filters(p, kSincHalf) = scale / scale;
        filters(pairs + p, kSincHalf) = 0.0f;
    }
    return filters;
}

// The names of the export's generated initializers `prefix` + a number, in
// numeric order: the export numbers them in graph order, and numbers of
// different lengths do not sort as text.
std::vector<std::string> generated_names(const TensorTable& table, std::string_view prefix) {
    // The table is ordered by name, so the names sharing a prefix are adjacent and the scan can
    // start at lower_bound. The whole suffix must parse as a number, so a name with anything after
    // the digits is skipped. Sorting on the parsed number puts 999 before 1000.
    std::vector<std::pair<std::uint64_t, std::string>> found;
    for (auto it = table.lower_bound(prefix); it != table.end() && it->first.starts_with(prefix); ++it) {
        const std::string_view digits = std::string_view(it->first).substr(prefix.size());
        std::uint64_t number = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size())
            found.emplace_back(number, it->first);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& entry : found) names.push_back(std::move(entry.second));
    return names;
}

}  // namespace

// Each layer's expected shape comes from the size the layer before it gives, carried in `channels`
// and then `features`, so tensors that do not fit together end in an error here instead of a bad
// product in forward().
Result<SegmentationNet> SegmentationNet::from_tensors(const TensorTable& t, std::string_view file) {
    auto fault = [&](const std::string& what) {
        return std::unexpected(base::AppError::plain(fmt::format("{}: {}", file, what)));
    };
    SegmentationNet net;
    auto* wav_w = TRY(find_tensor(t, "sincnet.wav_norm1d.weight", {1}, file));
    auto* wav_b = TRY(find_tensor(t, "sincnet.wav_norm1d.bias", {1}, file));
    net.wav_weight_ = wav_w->values[0];
    net.wav_bias_ = wav_b->values[0];
    auto* low = TRY(find_tensor(t, "sincnet.conv1d.0.filterbank.low_hz_", {-1, 1}, file));
    auto pairs = low->shape[0];
    auto* band = TRY(find_tensor(t, "sincnet.conv1d.0.filterbank.band_hz_", {pairs, 1}, file));
    auto* window = TRY(find_tensor(t, "sincnet.conv1d.0.filterbank.window_", {kSincHalf}, file));
    auto* n = TRY(find_tensor(t, "sincnet.conv1d.0.filterbank.n_", {1, kSincHalf}, file));
    // The number in this name is generated, so the tensor is found by prefix; with more than one
    // match there would be no telling which holds the divisors.
    auto halves = generated_names(t, "onnx::Div_");
    if (halves.size() != 1)
        return fault(fmt::format("se esperaba un tensor «onnx::Div_<n>» y hay {}", halves.size()));
    auto* half_n = TRY(find_tensor(t, halves[0], {1, kSincHalf}, file));
    net.sinc_filters_ = sinc_filters(*low, *band, *window, *n, *half_n);
    // Each band pair yields an even and an odd filter, hence two channels per pair.
    std::int64_t channels = 2 * pairs;
    for (int i = 0; i < 3; ++i) {
        // Stage 0 has only its normalisation to load, since its convolution is the sinc filters;
        // stages 1 and 2 store theirs at i - 1.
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
    auto lstm = generated_names(t, "onnx::LSTM_");
    if (lstm.empty() || lstm.size() % 3 != 0)
        return fault(fmt::format("se esperaban tensores «onnx::LSTM_<n>» de tres en tres y hay {}", lstm.size()));
    for (std::size_t layer = 0; layer < lstm.size() / 3; ++layer) {
        // Each layer's initializers are numbered B, W, R.
        auto* w = TRY(find_tensor(t, lstm[3 * layer + 1], {2, -1, features}, file));
        const auto gates = w->shape[1];
        if (gates % 4 != 0) return fault("LSTM de forma inválida");
        const auto hidden = gates / 4;
        auto* r = TRY(find_tensor(t, lstm[3 * layer + 2], {2, gates, hidden}, file));
        auto* b = TRY(find_tensor(t, lstm[3 * layer], {2, 2 * gates}, file));
        LstmLayer both;
        // Both directions' input weights lie one after the other in the tensor, so one map of 2 ·
        // gates rows takes them in the order LstmLayer wants.
        both.w_ih = Eigen::Map<const RowMatrixF>(w->values.data(), 2 * gates, features);
        both.bias.resize(2 * gates);
        for (int d = 0; d < 2; ++d) {
            both.w_hh[d] = Eigen::Map<const RowMatrixF>(r->values.data() + d * gates * hidden, gates, hidden);
            // Each direction stores its input bias and then its recurrent bias, `gates` values
            // each. With hidden = 128, gates is 512, so the backward direction's biases start at
            // value 1024 and their sum fills entries 512 to 1023.
            const float* bias = b->values.data() + d * 2 * gates;
            both.bias.segment(d * gates, gates) =
                Eigen::Map<const VectorF>(bias, gates) + Eigen::Map<const VectorF>(bias + gates, gates);
        }
        // Packing comes after the weights are filled in, as it may empty them.
        both.pack();
        // Both directions' outputs are stacked, so the next layer takes twice the hidden size.
        features = 2 * hidden;
        net.lstm_.push_back(std::move(both));
    }

    // The linear layers, then the classifier over the 7 powerset classes.
    auto matmul = generated_names(t, "onnx::MatMul_");
    if (matmul.empty()) return fault("falta el tensor «onnx::MatMul_<n>»");
    // The matrices have generated names but the biases have fixed ones, so numeric order is what
    // pairs matrix k with linear.k.bias. The last matrix is the classifier and must have 7
    // outputs.
    for (std::size_t k = 0; k < matmul.size(); ++k) {
        const bool last = k + 1 == matmul.size();
        auto* w = TRY(find_tensor(t, matmul[k], {features, last ? 7 : -1}, file));
        auto bias_name = last ? std::string("classifier.bias") : fmt::format("linear.{}.bias", k);
        auto* b = TRY(find_tensor(t, bias_name, {w->shape[1]}, file));
        // Stored in × out; kept out × in, as the product takes them.
        Dense layer{as_matrix(*w).transpose(), as_vector(*b), {}};
        layer.pack();
        if (last)
            net.classifier_ = std::move(layer);
        else
            net.linear_.push_back(std::move(layer));
        features = w->shape[1];
    }
    return net;
}

// Kernels without padding give (n - kernel) / stride + 1 outputs, or 0 when the input is shorter
// than the kernel. From 1000 sinc outputs, pooling gives 333, the next convolution 329, pooling
// 109, then 105 and finally 35. The later convolutions are counted with kernel 5, which
// conv_kernel_ has to match for the result to equal forward()'s row count.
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
    // A copy, because instance_norm works in place and the caller's samples are const.
    RowMatrixF wave = Eigen::Map<const RowMatrixF>(samples.data(), 1, static_cast<Eigen::Index>(samples.size()));
    VectorF w(1), b(1);
    w[0] = wav_weight_;
    b[0] = wav_bias_;
    instance_norm(wave, w, b);
    RowMatrixF x = conv1d(wave, sinc_filters_, VectorF(), kSincKernel, kSincStride);
    // Rectifies the filter outputs before pooling; otherwise the maximum would ignore strong
    // negative swings.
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
    RowMatrixF x = front_end(samples);  // features × frames
    for (const auto& layer : lstm_) x = bidirectional_lstm(x, layer);
    for (const auto& layer : linear_) {
        x = dense(x, layer);
        leaky_relu(x);
    }
    RowMatrixF logits = dense(x, classifier_).transpose();  // frames × classes
    // Log-softmax per frame. Taking the maximum out first keeps exp at or below 1, so large logits
    // cannot overflow: for 100 and 98 the sum is 1 + 0.135, its log 0.127, and the results are
    // -0.127 and -2.127.
    for (Eigen::Index f = 0; f < logits.rows(); ++f) {
        float top = logits.row(f).maxCoeff();
        float sum = (logits.row(f).array() - top).exp().sum();
        logits.row(f).array() -= top + std::log(sum);
    }
    return logits;
}

// Lists the empty set, then the sets of each size in lexicographic order; a set's position is its
// class index. For 3 speakers and at most 2 per set: {}, {0}, {1}, {2}, {0,1}, {0,2}, {1,2}, which
// makes 7. max_per_set must not exceed speakers, or the loop's end test is not met as intended.
std::vector<std::vector<int>> powerset_classes(int speakers, int max_per_set) {
    std::vector<std::vector<int>> sets{{}};
    for (int size = 1; size <= max_per_set; ++size) {
        std::vector<int> pick(size);
        for (int i = 0; i < size; ++i) pick[i] = i;
        while (true) {
            sets.push_back(pick);
            // Finds the rightmost index that can still grow, raises it and resets those after it
            // to the smallest increasing run. From {0,2} with 3 speakers, 2 is already at its
            // limit, so 0 becomes 1 and the next set is {1,2}; there both are at their limits and
            // the size is done.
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
