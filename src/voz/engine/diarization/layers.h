// The network layers both speaker-separation networks are made of, on
// row-major float matrices: a 1-D signal is channels × time, a 2-D feature
// map is channels × (height · width) with the width (time) fastest.
#pragma once

#include <string_view>

#include <Eigen/Core>

#include "base/error.h"
#include "voz/engine/diarization/gemm.h"
#include "voz/engine/diarization/fbank.h"
#include "voz/engine/diarization/tensor_files.h"

namespace savrun::voz::diarization {

using VectorF = Eigen::VectorXf;

// The tensor `name` of `table` with exactly `shape` (-1 takes any size).
Result<const Tensor*> find_tensor(const TensorTable& table, std::string_view name,
                                  std::initializer_list<std::int64_t> shape, std::string_view file_name);
RowMatrixF as_matrix(const Tensor& tensor);  // first dimension × the rest
VectorF as_vector(const Tensor& tensor);

// Per-channel normalisation over time (biased variance, eps 1e-5), then the
// channel's scale and shift.
void instance_norm(RowMatrixF& x, const VectorF& weight, const VectorF& bias);
void leaky_relu(RowMatrixF& x);  // slope 0.01
RowMatrixF max_pool3(const RowMatrixF& x);  // kernel 3, stride 3, along time

// 1-D convolution without padding; weight is out × (in · kernel).
RowMatrixF conv1d(const RowMatrixF& x, const RowMatrixF& weight, const VectorF& bias, int kernel, int stride);

// One bidirectional LSTM layer, gates in ONNX's order (input, output,
// forget, cell), as the published segmentation file stores them. x is
// features × time; the answer is (2 · hidden) × time, the forward
// direction's rows first. Both directions' input products are one product
// through the weights packed once; each step's recurrent product is a
// matrix-vector product through the same kernel.
// pack() lets a layer's weights go once packed where the packing can give
// them back (can_unpack): the model is held once.
struct LstmLayer {
    RowMatrixF w_ih;     // 8h × in: the forward direction's 4h rows, then the backward's; empty once packed
    RowMatrixF w_hh[2];  // 4h × h, forward then backward
    VectorF bias;        // 8h, each direction's two biases summed
    PackedWeights packed;
    void pack();
};
RowMatrixF bidirectional_lstm(const RowMatrixF& x, const LstmLayer& layer);

// A dense layer on features × time: out × time = weight · x + bias.
struct Dense {
    RowMatrixF weight;  // out × in; empty once packed
    VectorF bias;       // out
    PackedWeights packed;
    void pack();
};
RowMatrixF dense(const RowMatrixF& x, const Dense& layer);

// A 2-D convolution with padding (kernel − 1) / 2, its batch normalisation
// folded into the weights and bias. x holds in_channels × (height · width).
struct Conv2d {
    RowMatrixF weight;  // out × (in · k · k); empty once packed
    VectorF bias;       // out
    int kernel = 3;
    int stride = 1;
    // The weights packed once for the product (pack(); empty: packed per
    // product).
    PackedWeights packed;
    void pack();
    Eigen::Index out_channels() const { return weight.size() ? weight.rows() : packed.m; }
};
RowMatrixF conv2d(const RowMatrixF& x, int height, int width, const Conv2d& conv, int& out_height,
                  int& out_width);
// target += conv2d(x, …), target already of the output's size, with no
// output of its own: a residual block keeps two planes alive, not three.
// Each sum is the one conv2d and then an addition give, bit for bit.
void conv2d_add(const RowMatrixF& x, int height, int width, const Conv2d& conv, RowMatrixF& target);

}  // namespace savrun::voz::diarization
