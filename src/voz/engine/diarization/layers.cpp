#include "voz/engine/diarization/layers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "voz/engine/diarization/gemm.h"

namespace savrun::voz::diarization {

Result<const Tensor*> find_tensor(const TensorTable& table, std::string_view name,
                                  std::initializer_list<std::int64_t> shape, std::string_view file_name) {
    auto it = table.find(name);
    if (it == table.end())
        return std::unexpected(base::AppError::plain(fmt::format("{}: falta el tensor «{}»", file_name, name)));
    const auto& tensor = it->second;
    bool fits = tensor.shape.size() == shape.size();
    if (fits) {
        std::size_t i = 0;
        for (auto dim : shape) {
            if (dim >= 0 && tensor.shape[i] != dim) fits = false;
            if (tensor.shape[i] <= 0) fits = false;
            ++i;
        }
    }
    if (!fits)
        return std::unexpected(
            base::AppError::plain(fmt::format("{}: el tensor «{}» no tiene la forma esperada", file_name, name)));
    return &tensor;
}

RowMatrixF as_matrix(const Tensor& tensor) {
    auto rows = tensor.shape.empty() ? 1 : tensor.shape[0];
    auto cols = rows == 0 ? 0 : static_cast<std::int64_t>(tensor.count()) / rows;
    return Eigen::Map<const RowMatrixF>(tensor.values.data(), rows, cols);
}

VectorF as_vector(const Tensor& tensor) {
    return Eigen::Map<const VectorF>(tensor.values.data(), static_cast<Eigen::Index>(tensor.count()));
}

void instance_norm(RowMatrixF& x, const VectorF& weight, const VectorF& bias) {
    const auto n = static_cast<double>(x.cols());
    for (Eigen::Index c = 0; c < x.rows(); ++c) {
        auto row = x.row(c);
        double mean = 0;
        for (Eigen::Index t = 0; t < x.cols(); ++t) mean += row[t];
        mean /= n;
        double var = 0;
        for (Eigen::Index t = 0; t < x.cols(); ++t) var += (row[t] - mean) * (row[t] - mean);
        var /= n;
        const float scale = static_cast<float>(weight[c] / std::sqrt(var + 1e-5));
        const float shift = static_cast<float>(bias[c] - mean * scale);
        row = (row.array() * scale + shift).matrix();
    }
}

void leaky_relu(RowMatrixF& x) { x = x.array().max(x.array() * 0.01f).matrix(); }

RowMatrixF max_pool3(const RowMatrixF& x) {
    const Eigen::Index out_len = x.cols() < 3 ? 0 : (x.cols() - 3) / 3 + 1;
    RowMatrixF out(x.rows(), out_len);
    for (Eigen::Index c = 0; c < x.rows(); ++c)
        for (Eigen::Index t = 0; t < out_len; ++t)
            out(c, t) = std::max({x(c, 3 * t), x(c, 3 * t + 1), x(c, 3 * t + 2)});
    return out;
}

RowMatrixF conv1d(const RowMatrixF& x, const RowMatrixF& weight, const VectorF& bias, int kernel, int stride) {
    const Eigen::Index in = x.rows();
    const Eigen::Index out_len = x.cols() < kernel ? 0 : (x.cols() - kernel) / stride + 1;
    RowMatrixF out(weight.rows(), out_len);
    // With a stride, the input split into its phases first (phase p of a
    // channel holds samples p, p + stride, …), so that each unrolled row is
    // a run of one phase.
    const Eigen::Index phase_len = (x.cols() + stride - 1) / stride;
    RowMatrixF phases;
    if (stride > 1) {
        phases.setZero(in * stride, phase_len);
        for (Eigen::Index c = 0; c < in; ++c)
            for (Eigen::Index i = 0; i < x.cols(); ++i) phases(c * stride + i % stride, i / stride) = x(c, i);
    }
    // Columns in blocks so that the unrolled input stays small.
    const Eigen::Index block = 1024;
    RowMatrixF cols(in * kernel, std::min(block, out_len));
    for (Eigen::Index t0 = 0; t0 < out_len; t0 += block) {
        const Eigen::Index n = std::min(block, out_len - t0);
        for (Eigen::Index c = 0; c < in; ++c)
            for (int k = 0; k < kernel; ++k) {
                float* dst = cols.data() + (c * kernel + k) * cols.cols();
                const float* src = stride > 1 ? phases.data() + (c * stride + k % stride) * phase_len + t0 + k / stride
                                              : x.data() + c * x.cols() + t0 + k;
                std::copy(src, src + n, dst);
            }
        multiply(weight.data(), cols.data(), out.data() + t0, weight.rows(), weight.cols(), n, cols.cols(), out.cols());
    }
    if (bias.size() == out.rows()) out.colwise() += bias;
    return out;
}

namespace {

// The most floats of a convolution's unrolled input at once (1 MiB): the
// block stays in the core's cache between unrolling and the product. Larger
// blocks measured slower here (the ResNet34 trunk of one window: 0.53 s at
// 1 MiB, 0.60 s at 8 MiB, 1.1 s at 64 MiB, which unrolls most layers whole).
constexpr Eigen::Index kUnrolledFloats = Eigen::Index{1} << 18;

// One direction's steps: `pre` holds the input products and biases, time ×
// (8h), this direction's 4h columns from `first`; h goes to `out`'s rows
// from `row`.
void run_direction(const RowMatrixF& pre, Eigen::Index first, const RowMatrixF& w_hh, bool reverse, RowMatrixF& out,
                   Eigen::Index row) {
    const Eigen::Index hidden = w_hh.cols();
    const Eigen::Index steps = pre.rows();
    VectorF h = VectorF::Zero(hidden), c = VectorF::Zero(hidden), gates(4 * hidden);
    for (Eigen::Index s = 0; s < steps; ++s) {
        const Eigen::Index t = reverse ? steps - 1 - s : s;
        multiply_vector(w_hh.data(), h.data(), gates.data(), 4 * hidden, hidden);
        gates += pre.row(t).segment(first, 4 * hidden).transpose();
        auto i = gates.segment(0, hidden).array().logistic();
        auto o = gates.segment(hidden, hidden).array().logistic();
        auto f = gates.segment(2 * hidden, hidden).array().logistic();
        auto g = gates.segment(3 * hidden, hidden).array().tanh();
        c.array() = f * c.array() + i * g;
        h.array() = o * c.array().tanh();
        out.col(t).segment(row, hidden) = h;
    }
}

// Whether `packed` is the packing of `weight`, which pack() may have let go.
bool packing_of(const PackedWeights& packed, const RowMatrixF& weight) {
    return packed.m > 0 && (weight.size() == 0 || (packed.m == weight.rows() && packed.k == weight.cols()));
}

// The weights pack() keeps beside the packing, null where it let them go.
const float* held_weights(const RowMatrixF& weight) { return weight.size() ? weight.data() : nullptr; }

// Packs `weight` and lets it go where the packing can give it back.
void pack_once(RowMatrixF& weight, PackedWeights& packed) {
    packed = pack_weights(weight.data(), weight.rows(), weight.cols());
    if (can_unpack(packed)) weight = RowMatrixF();
}

// out = weight · x through the packing kept with the layer where it has one.
void multiply_packed_weights(const PackedWeights& packed, const RowMatrixF& weight, const RowMatrixF& x,
                             RowMatrixF& out) {
    if (packing_of(packed, weight)) {
        out.resize(packed.m, x.cols());
        multiply(packed, held_weights(weight), x.data(), out.data(), x.cols(), x.cols(), out.cols());
    } else {
        out.resize(weight.rows(), x.cols());
        multiply(weight.data(), x.data(), out.data(), weight.rows(), weight.cols(), x.cols(), x.cols(), out.cols());
    }
}

}  // namespace

void LstmLayer::pack() { pack_once(w_ih, packed); }

void Dense::pack() { pack_once(weight, packed); }

RowMatrixF bidirectional_lstm(const RowMatrixF& x, const LstmLayer& layer) {
    const Eigen::Index gates = layer.w_hh[0].rows(), hidden = layer.w_hh[0].cols();
    RowMatrixF products;
    multiply_packed_weights(layer.packed, layer.w_ih, x, products);
    // Time-major, so that each step reads one row.
    RowMatrixF pre = products.transpose();
    pre.rowwise() += layer.bias.transpose();
    RowMatrixF out(2 * hidden, x.cols());
    run_direction(pre, 0, layer.w_hh[0], false, out, 0);
    run_direction(pre, gates, layer.w_hh[1], true, out, hidden);
    return out;
}

RowMatrixF dense(const RowMatrixF& x, const Dense& layer) {
    RowMatrixF out;
    multiply_packed_weights(layer.packed, layer.weight, x, out);
    out.colwise() += layer.bias;
    return out;
}

namespace {

// The convolution's output in bands of output rows of about kUnrolledFloats
// unrolled inputs each: `band(h0, n, cols)` multiplies the band's unrolled
// inputs (in · k · k × n, n = rows · out_width) by the weights. The unrolled
// block is one buffer per thread, kept across bands, layers and windows.
void convolve(const RowMatrixF& x, int height, int width, const Conv2d& conv, int out_height, int out_width,
              auto&& band) {
    const int k = conv.kernel, pad = (conv.kernel - 1) / 2, s = conv.stride;
    const Eigen::Index in = x.rows();
    const int rows_per_block =
        std::max<int>(1, static_cast<int>(kUnrolledFloats / std::max<Eigen::Index>(1, in * k * k * out_width)));
    thread_local std::vector<float> unrolled;
    for (int h0 = 0; h0 < out_height; h0 += rows_per_block) {
        const int rows = std::min(rows_per_block, out_height - h0);
        const Eigen::Index n = static_cast<Eigen::Index>(rows) * out_width;
        if (unrolled.size() < static_cast<std::size_t>(in * k * k * n))
            unrolled.resize(static_cast<std::size_t>(in * k * k * n));
        float* cols = unrolled.data();
        for (Eigen::Index c = 0; c < in; ++c) {
            const float* src = x.data() + c * x.cols();
            for (int kh = 0; kh < k; ++kh)
                for (int kw = 0; kw < k; ++kw) {
                    float* dst = cols + ((c * k + kh) * k + kw) * n;
                    for (int r = 0; r < rows; ++r) {
                        const int ih = (h0 + r) * s + kh - pad;
                        float* d = dst + static_cast<Eigen::Index>(r) * out_width;
                        if (ih < 0 || ih >= height) {
                            std::fill(d, d + out_width, 0.0f);
                            continue;
                        }
                        const float* row = src + static_cast<Eigen::Index>(ih) * width;
                        // The columns whose input lies inside the row; zeros around.
                        const int lo = std::min(out_width, std::max(0, (pad - kw + s - 1) / s));
                        const int last = width - 1 - kw + pad;  // the largest w · s
                        const int hi = last < 0 ? lo : std::max(lo, std::min(out_width, last / s + 1));
                        std::fill(d, d + lo, 0.0f);
                        if (s == 1) {
                            std::copy(row + lo + kw - pad, row + hi + kw - pad, d + lo);
                        } else {
                            for (int w = lo; w < hi; ++w) d[w] = row[w * s + kw - pad];
                        }
                        std::fill(d + hi, d + out_width, 0.0f);
                    }
                }
        }
        band(h0, n, cols);
    }
}

// out = weights · cols, from the packing kept with the model where it has one.
void multiply_weights(const Conv2d& conv, const float* cols, float* out, Eigen::Index n, Eigen::Index out_stride) {
    if (packing_of(conv.packed, conv.weight))
        multiply(conv.packed, held_weights(conv.weight), cols, out, n, n, out_stride);
    else
        multiply(conv.weight.data(), cols, out, conv.weight.rows(), conv.weight.cols(), n, n, out_stride);
}

void output_size(int height, int width, const Conv2d& conv, int& out_height, int& out_width) {
    const int k = conv.kernel, pad = (conv.kernel - 1) / 2, s = conv.stride;
    out_height = (height + 2 * pad - k) / s + 1;
    out_width = (width + 2 * pad - k) / s + 1;
}

}  // namespace

void Conv2d::pack() { pack_once(weight, packed); }

RowMatrixF conv2d(const RowMatrixF& x, int height, int width, const Conv2d& conv, int& out_height, int& out_width) {
    output_size(height, width, conv, out_height, out_width);
    const Eigen::Index plane = static_cast<Eigen::Index>(out_height) * out_width;
    RowMatrixF out(conv.out_channels(), plane);
    convolve(x, height, width, conv, out_height, out_width, [&](int h0, Eigen::Index n, const float* cols) {
        multiply_weights(conv, cols, out.data() + static_cast<Eigen::Index>(h0) * out_width, n, plane);
    });
    out.colwise() += conv.bias;
    return out;
}

void conv2d_add(const RowMatrixF& x, int height, int width, const Conv2d& conv, RowMatrixF& target) {
    int out_height = 0, out_width = 0;
    output_size(height, width, conv, out_height, out_width);
    RowMatrixF band;
    convolve(x, height, width, conv, out_height, out_width, [&](int h0, Eigen::Index n, const float* cols) {
        band.resize(conv.out_channels(), n);
        multiply_weights(conv, cols, band.data(), n, n);
        band.colwise() += conv.bias;
        target.middleCols(static_cast<Eigen::Index>(h0) * out_width, n) += band;
    });
}

}  // namespace savrun::voz::diarization
