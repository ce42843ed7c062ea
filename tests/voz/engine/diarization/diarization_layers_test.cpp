// Each stage of the speaker-separation engine against the PyTorch, NumPy
// and SciPy references of make_diarization_fixtures.py (small networks with
// random weights, fixed inputs), the networks read from the files the script
// writes in the published layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <span>
#include <string>

#include <fmt/format.h>

#include "voz/engine/diarization/clustering.h"
#include "voz/engine/diarization/diarization_fixtures.h"
#include "voz/engine/diarization/embedding.h"
#include "voz/engine/diarization/fbank.h"
#include "voz/engine/diarization/gemm.h"
#include "voz/engine/diarization/reconstruction.h"
#include "voz/engine/diarization/segmentation.h"

namespace savrun::voz::diarization {
namespace {

using voz_test::fixture_array;
using voz_test::fixture_matrix;
using voz_test::fixture_tensors;
using voz_test::relative_gap;

// Checks the engine from the bottom up: matrix products, convolutions, packed weights, filter
// bank, the two networks, PLDA, clustering and the timeline. Results are held to stored references
// within a tolerance, while two routes through the same arithmetic must agree bit for bit. The
// choice of product kernel is state shared by the tests, so those that change it leave the
// baseline preference off. Tensors come from fixture tables; the span returned here points into
// the table, which must outlive it.
std::span<const float> values(const TensorTable& table, const char* name) { return table.at(name).values; }

// Runs `check` with each matrix-product kernel this processor can run: the
// baseline one, and the AVX2 + FMA one where it is chosen.
void with_each_kernel(const std::function<void(const std::string&)>& check) {
    prefer_baseline_multiply(true);
    check("baseline product");
    // Also leaves the preference off for whatever runs next. Where AVX2 is not chosen, the check
    // runs just once.
    prefer_baseline_multiply(false);
    if (multiply_uses_avx2()) check("AVX2 product");
}

// Both kernels against the plain sum, with rows wider than the matrices
// they hold (a block of a larger output) and sizes that fill no vector.
TEST(DiarizationLayers, MatrixProductMatchesThePlainSum) {
    struct Case {
        // An m×k matrix times a k×n one. The strides are the distances between row starts in b and
        // in the output, and are at least n.
        std::int64_t m, k, n, b_stride, out_stride;
    };
    // The third case has the size of a convolution over one row of a plane: 288 = 32 × 3 × 3
    // inputs, 998 columns, and an output stride of 80 × 998 = 79840. The cases with n = 1 also
    // have b_stride = 1, so b can serve as a plain vector below.
    const Case cases[] = {{1, 1, 1, 1, 1},      {3, 5, 7, 7, 7},           {32, 288, 998, 998, 79840},
                          {17, 9, 33, 40, 50}, {256, 2304, 125, 125, 1250}, {512, 128, 1, 1, 1},
                          {13, 7, 1, 1, 1}};
    for (const auto& c : cases) {
        std::vector<float> a(static_cast<std::size_t>(c.m * c.k)), b(static_cast<std::size_t>(c.k * c.b_stride));
        // The two inputs repeat every 13 and every 11 values, so a swapped row or column changes
        // the sums.
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>((i * 7) % 13) / 13.0f - 0.5f;
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>((i * 5) % 11) / 11.0f - 0.5f;
        // The reference is summed in double precision, so its own rounding is small beside the
        // tolerance.
        std::vector<double> want(static_cast<std::size_t>(c.m * c.n), 0.0);
        for (std::int64_t i = 0; i < c.m; ++i)
            for (std::int64_t p = 0; p < c.k; ++p)
                for (std::int64_t j = 0; j < c.n; ++j)
                    want[i * c.n + j] += static_cast<double>(a[i * c.k + p]) * b[p * c.b_stride + j];
        with_each_kernel([&](const std::string& kernel) {
            // Filling the output with a marker shows two faults: a write beyond column n, and a
            // product added to the old contents instead of replacing them.
            const float untouched = 123.0f;
            std::vector<float> out(static_cast<std::size_t>(c.m * c.out_stride), untouched);
            multiply(a.data(), b.data(), out.data(), c.m, c.k, c.n, c.b_stride, c.out_stride);
            double worst = 0;
            bool kept = true;
            for (std::int64_t i = 0; i < c.m; ++i)
                for (std::int64_t j = 0; j < c.out_stride; ++j) {
                    const float got = out[i * c.out_stride + j];
                    if (j < c.n)
                        worst = std::max(worst, std::abs(got - want[i * c.n + j]));
                    else
                        kept = kept && got == untouched;
                }
            // The rounding error grows with the number of terms in each sum, so the bound scales
            // with k: 1e-5 for one term, about 0.023 for 2304.
            EXPECT_LT(worst, 1e-5 * static_cast<double>(c.k)) << kernel << " " << c.m << "×" << c.k << "×" << c.n;
            EXPECT_TRUE(kept) << kernel << ": wrote past the block";
            if (c.n == 1) {
                // The matrix-vector product an LSTM step runs.
                std::vector<float> column(static_cast<std::size_t>(c.m + 1), untouched);
                // The column has one element more than the result, and that last one must keep the
                // marker.
                multiply_vector(a.data(), b.data(), column.data(), c.m, c.k);
                double gap = 0;
                for (std::int64_t i = 0; i < c.m; ++i) gap = std::max(gap, std::abs(column[i] - want[i]));
                EXPECT_LT(gap, 1e-5 * static_cast<double>(c.k)) << kernel << " vector " << c.m << "×" << c.k;
                EXPECT_EQ(column[c.m], untouched) << kernel << ": the vector product wrote past its end";
            }
        });
    }
}

// A convolution added into a plane of its output's size is, bit for bit,
// the convolution then the addition: a residual block's sums are unchanged
// by holding one plane fewer. Sizes that split into several bands of rows,
// a strided one and a 1×1 one.
struct ConvCase {
    int in, out, kernel, stride, height, width;
};

// A convolution of the case's shape with fixed weights, and an input for it.
Conv2d case_conv(const ConvCase& c) {
    Conv2d conv;
    conv.kernel = c.kernel;
    conv.stride = c.stride;
    // One row per output channel, holding in × kernel × kernel weights: 32 inputs and a 3×3 kernel
    // give 288 columns.
    conv.weight.resize(c.out, static_cast<Eigen::Index>(c.in) * c.kernel * c.kernel);
    for (Eigen::Index i = 0; i < conv.weight.size(); ++i)
        conv.weight.data()[i] = static_cast<float>((i * 7) % 13) / 13.0f - 0.5f;
    // The biases run evenly from -0.3 to 0.4, so a bias applied to the wrong output channel would
    // be noticed.
    conv.bias = VectorF::LinSpaced(c.out, -0.3f, 0.4f);
    return conv;
}

RowMatrixF case_input(const ConvCase& c) {
    // One row per channel, with the plane's rows laid end to end: 80 × 998 gives 79840 columns.
    RowMatrixF x(c.in, static_cast<Eigen::Index>(c.height) * c.width);
    for (Eigen::Index i = 0; i < x.size(); ++i) x.data()[i] = static_cast<float>((i * 5) % 11) / 11.0f - 0.5f;
    return x;
}

TEST(DiarizationLayers, ConvolutionAddedInPlaceEqualsConvolutionThenSum) {
    const ConvCase cases[] = {{32, 32, 3, 1, 80, 998}, {32, 64, 3, 2, 80, 998}, {32, 64, 1, 2, 80, 301}, {3, 5, 3, 1, 7, 4}};
    for (const auto& c : cases) {
        Conv2d conv = case_conv(c);
        RowMatrixF x = case_input(c);
        int h = 0, w = 0;
        // conv2d reports the output height and width through h and w, and its result gives the
        // target the size that conv2d_add needs.
        RowMatrixF plain = conv2d(x, c.height, c.width, conv, h, w);
        RowMatrixF target(plain.rows(), plain.cols());
        for (Eigen::Index i = 0; i < target.size(); ++i) target.data()[i] = static_cast<float>(i % 17) / 7.0f;
        // Worked out before the call below, which overwrites target with the sum.
        RowMatrixF want = plain + target;
        conv2d_add(x, c.height, c.width, conv, target);
        // Exact equality, with no tolerance: the addition in place may not round differently from
        // the separate one.
        EXPECT_TRUE(target == want) << c.in << "→" << c.out << " k" << c.kernel << " s" << c.stride;
    }
}

// Weights packed once when the model loads give, bit for bit, what the
// product packing them itself gives, with both kernels: the trunk's shapes
// (one band and many, wide and narrow, the deepest layer's 2,304 inputs)
// and a small one.
TEST(DiarizationLayers, PackedWeightsGiveTheSameConvolutionBitForBit) {
    const ConvCase cases[] = {{1, 32, 3, 1, 80, 998},  {32, 32, 3, 1, 80, 998}, {64, 128, 3, 2, 40, 499},
                              {128, 128, 3, 1, 20, 250}, {256, 256, 3, 1, 10, 125}, {128, 256, 1, 2, 20, 250},
                              {3, 5, 3, 1, 7, 4}};
    // Packing is repeated under each kernel with a freshly built convolution, so weights packed
    // under one preference are not used under the other.
    for (bool baseline : {true, false}) {
        prefer_baseline_multiply(baseline);
        for (const auto& c : cases) {
            Conv2d conv = case_conv(c);
            RowMatrixF x = case_input(c);
            int h = 0, w = 0;
            // Both unpacked results are taken before pack(), because it changes the very
            // convolution that is run again afterwards.
            RowMatrixF plain = conv2d(x, c.height, c.width, conv, h, w);
            // Starts from a non-zero constant, so an addition that overwrote the plane instead
            // would be seen.
            RowMatrixF plain_sum = RowMatrixF::Constant(plain.rows(), plain.cols(), 0.25f);
            conv2d_add(x, c.height, c.width, conv, plain_sum);
            conv.pack();
            RowMatrixF packed = conv2d(x, c.height, c.width, conv, h, w);
            RowMatrixF packed_sum = RowMatrixF::Constant(plain.rows(), plain.cols(), 0.25f);
            conv2d_add(x, c.height, c.width, conv, packed_sum);
            EXPECT_TRUE(packed == plain) << c.in << "→" << c.out << " k" << c.kernel << " baseline " << baseline;
            EXPECT_TRUE(packed_sum == plain_sum) << c.in << "→" << c.out << " k" << c.kernel << " baseline " << baseline;
        }
    }
    prefer_baseline_multiply(false);
}

// A layer holds its weights only packed once packed, and the packing gives
// them back exactly (the products its blocking does not fit take them from
// there): the trunk's widest layer, a 1×1 one, a row shorter than a panel,
// odd sizes, and values whose bits a careless copy would change.
TEST(DiarizationLayers, PackedWeightsGiveTheWeightsBackExactly) {
    const std::pair<std::int64_t, std::int64_t> shapes[] = {{256, 2304}, {256, 128}, {1, 9}, {7, 5}, {33, 1}, {589, 60}};
    for (const auto& [m, k] : shapes) {
        RowMatrixF weights(m, k);
        // Every fifth value is negative zero, which compares equal to zero but has another bit
        // pattern. The others mix steps of 0.001 with powers of two down to 2^-29.
        for (Eigen::Index i = 0; i < weights.size(); ++i)
            weights.data()[i] = i % 5 == 0 ? -0.0f : static_cast<float>(i % 97) * 1.0e-3f - std::ldexp(1.0f, -static_cast<int>(i % 30));
        // The bias is zero so that the layer's output below can be compared with the bare product.
        Dense layer{weights, VectorF::Zero(m), {}};
        layer.pack();
        // Packing releases the plain matrix, so from here on the layer has only its packed form;
        // the test's own copy in weights serves as the reference.
        ASSERT_EQ(layer.weight.size(), 0) << m << "×" << k;
        ASSERT_TRUE(can_unpack(layer.packed));
        std::vector<float> back(static_cast<std::size_t>(m * k), 1.0f);
        unpack_weights(layer.packed, back.data());
        // Compared as bytes, since a floating-point comparison would accept a lost minus sign on a
        // zero.
        EXPECT_EQ(std::memcmp(back.data(), weights.data(), back.size() * sizeof(float)), 0) << m << "×" << k;
        // And a product through the packing alone, with both kernels.
        const RowMatrixF x = RowMatrixF::Random(k, 3);
        RowMatrixF plain(m, 3);
        for (bool baseline : {true, false}) {
            prefer_baseline_multiply(baseline);
            // The reference multiplies the original matrix, while dense() has to work from the
            // packed form under the same kernel.
            multiply(weights.data(), x.data(), plain.data(), m, k, 3, 3, 3);
            EXPECT_TRUE(dense(x, layer) == plain) << m << "×" << k << " baseline " << baseline;
        }
        prefer_baseline_multiply(false);
    }
}

TEST(DiarizationLayers, FilterBankMatchesKaldiCompatibleFbank) {
    auto ref = fixture_tensors("embedding_ref.safetensors");
    std::vector<float> scaled(ref.at("input").values);
    // Brings samples in the range -1 to 1 to the scale of 16-bit integers, which Kaldi's filter
    // bank works with.
    for (auto& v : scaled) v *= 32768.0f;
    RowMatrixF got = Fbank().compute(scaled);
    // Log energies: PyTorch computes in single precision, this in double.
    EXPECT_LT(relative_gap(got, as_matrix(ref.at("fbank"))), 1e-5);
    // The counts fit a window of 400 samples moved by 160: (8000 - 400) / 160 is 47 whole steps,
    // so 48 frames, and 160000 samples give 997 + 1 = 998. With 399 samples not even one window
    // fits.
    EXPECT_EQ(Fbank::frame_count(8000), 48);
    EXPECT_EQ(Fbank::frame_count(160000), 998);
    EXPECT_EQ(Fbank::frame_count(399), 0);
}

TensorTable segmentation_file() { return fixture_tensors(voz_test::models_fixture("segmentation-3.0.safetensors")); }

// Shared by the file as written and the renumbered one, so both are held to the same reference.
// The front end is compared by itself before the whole network, which tells a fault in the first
// stage from one in the later layers.
void expect_segmentation_matches(const TensorTable& table, const std::string& what) {
    auto net = SegmentationNet::from_tensors(table, "segmentation-3.0.safetensors");
    ASSERT_TRUE(net) << what << ": " << net.error().message();
    auto ref = fixture_tensors("segmentation_ref.safetensors");
    auto input = values(ref, "input");
    EXPECT_LT(relative_gap(net->front_end(input), as_matrix(ref.at("front_end"))), 1e-4) << what;
    RowMatrixF log_probs = net->forward(input);
    EXPECT_LT(relative_gap(log_probs, as_matrix(ref.at("log_probs"))), 1e-4) << what;
    // The frame count predicted from the input length alone must match the rows that the network
    // really produces.
    EXPECT_EQ(SegmentationNet::frames_for(input.size()), log_probs.rows()) << what;
}

TEST(DiarizationLayers, SegmentationMatchesItsReference) {
    with_each_kernel([](const std::string& kernel) { expect_segmentation_matches(segmentation_file(), kernel); });
    EXPECT_EQ(SegmentationNet::frames_for(160000), 589);
}

TEST(DiarizationLayers, GeneratedTensorsAreTakenInNumericOrder) {
    // Renumbered so that the numbers' text order differs from their order
    // (10 and 100 sort before 8 as text).
    auto table = segmentation_file();
    // Moves the tensor's node to its new key without copying the values. An insert does not
    // replace an existing key, so the new names must be free.
    auto rename = [&](const std::string& from, const std::string& to) {
        auto node = table.extract(from);
        ASSERT_FALSE(node.empty()) << from;
        node.key() = to;
        table.insert(std::move(node));
    };
    // Two layers of three tensors each. As text, 10 would come before 8 and 100 before 98, which
    // would mix up the roles of the tensors within a layer.
    const std::pair<int, int> lstm[] = {{783, 8}, {784, 9}, {785, 10}, {826, 98}, {827, 99}, {828, 100}};
    for (auto [from, to] : lstm) rename(fmt::format("onnx::LSTM_{}", from), fmt::format("onnx::LSTM_{}", to));
    // 915, 916 and 917 become 9, 10 and 11, where text order would put the first matrix last.
    for (int k = 0; k < 3; ++k) rename(fmt::format("onnx::MatMul_{}", 915 + k), fmt::format("onnx::MatMul_{}", 9 + k));
    expect_segmentation_matches(table, "renumbered");
}

TEST(DiarizationLayers, SegmentationFilesOfAnotherLayoutAreRefusedNamingWhatIsWrong) {
    struct Case {
        const char* what;
        std::function<void(TensorTable&)> change;
        const char* message;
    };
    auto erase_prefix = [](TensorTable& t, std::string_view prefix) {
        std::erase_if(t, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    };
    const Case cases[] = {
        {"PyTorch's names instead of the export's",
         [&](TensorTable& t) {
             // All the exported recurrent tensors go and a PyTorch name takes their place, so the
             // loader must count 0 and not accept the other naming.
             erase_prefix(t, "onnx::LSTM_");
             t["lstm.weight_ih_l0"] = Tensor{{32, 8}, std::vector<float>(256)};
         },
         "«onnx::LSTM_<n>» de tres en tres y hay 0"},
        {"an LSTM tensor missing", [](TensorTable& t) { t.erase("onnx::LSTM_828"); }, "de tres en tres y hay 5"},
        {"no half of n", [&](TensorTable& t) { erase_prefix(t, "onnx::Div_"); }, "«onnx::Div_<n>» y hay 0"},
        {"two halves of n",
         [](TensorTable& t) { t["onnx::Div_9"] = t.at("sincnet.conv1d.0.filterbank.n_"); },
         "«onnx::Div_<n>» y hay 2"},
        {"a linear layer stored [out, in]",
         [](TensorTable& t) { std::swap(t.at("onnx::MatMul_917").shape[0], t.at("onnx::MatMul_917").shape[1]); },
         "«onnx::MatMul_917» no tiene la forma esperada"},
        {"the recurrent weights of another size",
         [](TensorTable& t) { t.at("onnx::LSTM_785").shape = {2, 16, 16}; },
         "«onnx::LSTM_785» no tiene la forma esperada"},
        {"no window", [](TensorTable& t) { t.erase("sincnet.conv1d.0.filterbank.window_"); },
         "falta el tensor «sincnet.conv1d.0.filterbank.window_»"},
        {"no classifier bias", [](TensorTable& t) { t.erase("classifier.bias"); }, "falta el tensor «classifier.bias»"},
    };
    for (const auto& c : cases) {
        // A new table for each case, since the change is made in place.
        auto table = segmentation_file();
        c.change(table);
        auto net = SegmentationNet::from_tensors(table, "segmentation-3.0.safetensors");
        ASSERT_FALSE(net) << c.what;
        EXPECT_TRUE(net.error().message().starts_with("segmentation-3.0.safetensors: ")) << c.what;
        // Only a part of the message is compared: the tensor or the count that identifies this
        // particular fault.
        EXPECT_NE(net.error().message().find(c.message), std::string::npos) << c.what << ": " << net.error().message();
    }
}

TEST(DiarizationLayers, PowersetClassesInModelOrder) {
    // Silence first, then the single speakers, then the pairs: 1 + 3 + 3 = 7 classes for three
    // speakers with at most two at once, the width of the network's classifier.
    const std::vector<std::vector<int>> want = {{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}};
    EXPECT_EQ(powerset_classes(3, 2), want);
}

TEST(DiarizationLayers, EmbeddingMatchesItsReference) {
    auto net = EmbeddingNet::from_tensors(
        fixture_tensors(voz_test::models_fixture("wespeaker-multimask-tail.safetensors")), "embedding");
    ASSERT_TRUE(net) << net.error().message();
    auto ref = fixture_tensors("embedding_ref.safetensors");
    with_each_kernel([&](const std::string& kernel) {
        RowMatrixF features = net->features(values(ref, "input"));
        EXPECT_LT(relative_gap(features, as_matrix(ref.at("features"))), 1e-4) << kernel;
        // From the reference's features on, so that only the network is compared.
        FeatureMap map = net->trunk(as_matrix(ref.at("features")));
        EXPECT_LT(relative_gap(map.values, as_matrix(ref.at("trunk"))), 1e-4) << kernel;
        RowMatrixF weights = as_matrix(ref.at("weights"));
        RowMatrixF want = as_matrix(ref.at("embeddings"));
        // The embeddings are computed once for all the weight rows together and once row by row in
        // the loop, and both ways must match the reference.
        RowMatrixF all = net->embed_all(map, weights);
        for (Eigen::Index s = 0; s < weights.rows(); ++s) {
            // A span can view the row directly because the matrix is stored row by row.
            std::span<const float> mask(weights.row(s).data(), static_cast<std::size_t>(weights.cols()));
            RowMatrixF got = net->embed(map, mask).transpose();
            EXPECT_LT(relative_gap(got, want.row(s)), 1e-4) << kernel << " speaker " << s;
            EXPECT_LT(relative_gap(all.row(s), want.row(s)), 1e-4) << kernel << " speaker " << s << " of all";
        }
    });
}

TEST(DiarizationLayers, EmbeddingFilesOfAnotherLayoutAreRefusedNamingWhatIsWrong) {
    struct Case {
        const char* what;
        std::function<void(TensorTable&)> change;
        const char* missing;
    };
    const Case cases[] = {
        {"a convolution's normalisation not folded in",
         [](TensorTable& t) {
             // The bias is stored under the name of a separate normalisation, as in a file where
             // it was not folded in, so the expected name is missing.
             auto bias = t.extract("resnet.layer2.0.shortcut.0.weight_bias");
             t["resnet.layer2.0.shortcut.1.running_mean"] = bias.mapped();
         },
         "resnet.layer2.0.shortcut.0.weight_bias"},
        {"names without the resnet prefix",
         [](TensorTable& t) {
             TensorTable bare;
             // Rebuilds the table without the first seven characters of each name; the values stay
             // the same, so only the naming can cause the refusal.
             for (auto& [name, tensor] : t) bare[name.substr(std::string_view("resnet.").size())] = tensor;
             t = std::move(bare);
         },
         "resnet.conv1.weight"},
        {"no last layer", [](TensorTable& t) { t.erase("resnet.seg_1.bias"); }, "resnet.seg_1.bias"},
    };
    for (const auto& c : cases) {
        auto table = fixture_tensors(voz_test::models_fixture("wespeaker-multimask-tail.safetensors"));
        c.change(table);
        auto net = EmbeddingNet::from_tensors(table, "wespeaker-multimask-tail.safetensors");
        ASSERT_FALSE(net) << c.what;
        EXPECT_EQ(net.error().message(),
                  fmt::format("wespeaker-multimask-tail.safetensors: falta el tensor «{}»", c.missing))
            << c.what;
    }
}

TEST(DiarizationClustering, PldaMatchesNumpy) {
    auto plda = Plda::from_arrays(voz_test::fixture_plda());
    ASSERT_TRUE(plda) << plda.error().message();
    auto embeddings = fixture_matrix("clustering_embeddings.npy");
    auto active = fixture_array("clustering_active.npy").values;
    RowMatrixD train(0, embeddings.cols());
    for (Eigen::Index i = 0; i < embeddings.rows(); ++i)
        if (active[i] > 0) {
            // conservativeResize keeps the rows gathered so far, which a plain resize need not do.
            // The matrix began with no rows but the right number of columns.
            train.conservativeResize(train.rows() + 1, Eigen::NoChange);
            train.row(train.rows() - 1) = embeddings.row(i);
        }
    RowMatrixD got = plda->transform(train);
    RowMatrixD want = fixture_matrix("clustering_plda_features.npy");
    ASSERT_EQ(got.cols(), want.cols());
    // Compared column by column because each direction may be flipped independently of the others.
    for (Eigen::Index c = 0; c < got.cols(); ++c) {
        // Each direction is fixed up to its sign.
        const double sign = got.col(c).dot(want.col(c)) < 0 ? -1.0 : 1.0;
        EXPECT_LT((sign * got.col(c) - want.col(c)).cwiseAbs().maxCoeff(), 1e-8) << "direction " << c;
    }
    // The array is a temporary that lives until the end of this statement. Naming the type
    // VectorXd copies the numbers out in time; with auto, phi would be left pointing at freed
    // memory.
    Eigen::VectorXd phi = Eigen::Map<const Eigen::VectorXd>(fixture_array("clustering_phi.npy").values.data(),
                                                            got.cols());
    EXPECT_LT((plda->phi() - phi).cwiseAbs().maxCoeff(), 1e-9);
}

// Labels renamed in order of first appearance, so partitions compare.
std::vector<int> canonical(const std::vector<int>& labels) {
    // Maps each label to its new number, the count of labels seen before it, so {7, 3, 7, -2}
    // becomes {0, 1, 0, -2}. Negative labels mark embeddings without a cluster and pass through.
    std::map<int, int> names;
    std::vector<int> out;
    for (int l : labels) out.push_back(l < 0 ? l : names.try_emplace(l, static_cast<int>(names.size())).first->second);
    return out;
}

std::vector<int> as_labels(const std::vector<double>& values) { return {values.begin(), values.end()}; }

// An hour's embeddings are transformed in blocks of rows: each row comes
// out exactly as it does among a few rows, whichever block it falls in (the
// block edges, the longer last block).
TEST(DiarizationClustering, PldaOfManyEmbeddingsIsEachRowsOwn) {
    auto plda = Plda::from_arrays(voz_test::fixture_plda());
    ASSERT_TRUE(plda);
    const auto embeddings = fixture_matrix("clustering_embeddings.npy");
    // The few fixture rows are repeated up to 3000, each scaled by 1 + i / 1000 so that the
    // repeats are not identical.
    const Eigen::Index n = 3000;
    RowMatrixD many(n, embeddings.cols());
    for (Eigen::Index i = 0; i < n; ++i)
        many.row(i) = embeddings.row(i % embeddings.rows()) * (1.0 + static_cast<double>(i) * 1e-3);
    const RowMatrixD all = plda->transform(many);
    // Windows of 40 rows at the start, across rows 1024 and 2048, and at the very end, rows 2960
    // to 2999.
    for (Eigen::Index first : {Eigen::Index{0}, Eigen::Index{1020}, Eigen::Index{2040}, n - 40}) {
        const RowMatrixD few = plda->transform(many.middleRows(first, 40));
        EXPECT_TRUE(few == all.middleRows(first, 40)) << first;
    }
}

TEST(DiarizationClustering, ClusteringAndVbxMatchScipy) {
    auto plda = Plda::from_arrays(voz_test::fixture_plda());
    ASSERT_TRUE(plda);
    auto embeddings = fixture_matrix("clustering_embeddings.npy");
    auto active_values = fixture_array("clustering_active.npy").values;
    std::vector<bool> active(active_values.begin(), active_values.end());
    RowMatrixD train(0, embeddings.cols());
    for (Eigen::Index i = 0; i < embeddings.rows(); ++i)
        if (active[i]) {
            train.conservativeResize(train.rows() + 1, Eigen::NoChange);
            // The linkage works on embeddings scaled to length one, unlike the PLDA test above,
            // which passes them as they are.
            train.row(train.rows() - 1) = embeddings.row(i) / embeddings.row(i).norm();
        }
    auto ahc = centroid_linkage_clusters(train, 0.6);
    auto want_ahc = as_labels(fixture_array("clustering_ahc.npy").values);
    // Only the reference is renamed, so this also requires the function to number its clusters in
    // order of first appearance.
    ASSERT_EQ(ahc, canonical(want_ahc));
    EXPECT_EQ(centroid_linkage_clusters(train, 0.6, 0), ahc) << "holding only the centroids";

    auto fit = vbx(ahc, fixture_matrix("clustering_plda_features.npy"),
                   Eigen::Map<const Eigen::VectorXd>(fixture_array("clustering_phi.npy").values.data(),
                                                     plda->phi().size()),
                   VbxSettings{});
    RowMatrixD gamma = fixture_matrix("clustering_gamma.npy");
    auto pi = fixture_array("clustering_pi.npy").values;
    ASSERT_EQ(fit.responsibilities.cols(), gamma.cols());
    for (std::size_t i = 0; i < ahc.size(); ++i) {
        // The same embedding's label on both sides pairs our cluster with the reference's, whose
        // columns and priors follow SciPy's numbering.
        const int mine = ahc[i], theirs = want_ahc[i];
        EXPECT_NEAR(fit.priors[mine], pi[theirs], 1e-9);
        EXPECT_LT((fit.responsibilities.col(mine) - gamma.col(theirs)).cwiseAbs().maxCoeff(), 1e-9);
    }

    auto clusters = cluster_embeddings(embeddings, active, *plda, 0.6, VbxSettings{});
    // The whole path from raw embeddings to labels, inactive rows included, compared as a
    // partition.
    EXPECT_EQ(canonical(clusters), canonical(as_labels(fixture_array("clustering_result.npy").values)));

    // Embeddings held as floats (as the speaker pass holds them) cluster
    // exactly as their doubles do, labels in the same order.
    const RowMatrixF as_floats = embeddings.cast<float>();
    // Widened from the floats and not taken from the original doubles, so that both calls see
    // exactly the same values.
    const RowMatrixD widened = as_floats.cast<double>();
    EXPECT_EQ(cluster_embeddings(as_floats, active, *plda, 0.6, VbxSettings{}),
              cluster_embeddings(widened, active, *plda, 0.6, VbxSettings{}));
    // Only the active rows held, given last first (as workers finish in
    // any order): the same labels again.
    SparseRows sparse(as_floats.rows(), as_floats.cols());
    // Filled from the last row to the first, leaving the inactive rows unset; the index is signed,
    // so the loop can end below zero.
    for (Eigen::Index i = as_floats.rows() - 1; i >= 0; --i)
        if (active[i]) sparse.set(i, as_floats.row(i).data());
    EXPECT_EQ(cluster_embeddings(sparse, active, *plda, 0.6, VbxSettings{}),
              cluster_embeddings(as_floats, active, *plda, 0.6, VbxSettings{}));
}

TEST(DiarizationClustering, CentroidLinkageCutsLikeScipy) {
    // Points spread on a sphere, where centroid linkage merges out of
    // order; cut at several heights, with every pair's distance held and
    // with only the clusters' centroids.
    auto points = fixture_matrix("linkage_points.npy");
    auto cuts = fixture_matrix("linkage_labels.npy");
    auto thresholds = fixture_array("linkage_thresholds.npy").values;
    for (std::size_t t = 0; t < thresholds.size(); ++t) {
        auto want = as_labels(std::vector<double>(cuts.row(t).data(), cuts.row(t).data() + cuts.cols()));
        // One row of cuts holds the reference labels of all points at one threshold, and both ways
        // of running the linkage must reproduce it.
        EXPECT_EQ(centroid_linkage_clusters(points, thresholds[t]), canonical(want)) << thresholds[t];
        EXPECT_EQ(centroid_linkage_clusters(points, thresholds[t], 0), canonical(want))
            << thresholds[t] << ", holding only the centroids";
    }
}

// A PLDA that keeps the first `reduced` dimensions as they are.
Plda plain_plda(int dim, int reduced) {
    auto vec = [](int n, double v) { return NpyArray{{n}, std::vector<double>(n, v)}; };
    // In the order of PldaArrays: the projection, two means and the centre at zero, the variances
    // at 2, and the final transform. The two matrices start as zeros and receive ones on their
    // diagonals below.
    PldaArrays a{NpyArray{{dim, reduced}, std::vector<double>(static_cast<std::size_t>(dim) * reduced, 0.0)},
                 vec(dim, 0), vec(reduced, 0), vec(reduced, 0), vec(reduced, 2.0),
                 NpyArray{{reduced, reduced}, std::vector<double>(static_cast<std::size_t>(reduced) * reduced, 0.0)}};
    for (int i = 0; i < reduced; ++i) {
        // The values lie row by row with `reduced` columns, so the diagonal element i is at i *
        // reduced + i.
        a.lda.values[i * reduced + i] = 1;
        a.tr.values[i * reduced + i] = 1;
    }
    auto plda = Plda::from_arrays(a);
    EXPECT_TRUE(plda);
    return std::move(*plda);
}

TEST(DiarizationClustering, SeparatedGroupsOfEmbeddingsGiveTheirSpeakers) {
    const int dim = 16;
    auto plda = plain_plda(dim, 8);
    // A fixed seed makes the noise the same on every run of a given C library.
    std::srand(83);
    auto noise = [] { return (std::rand() / double(RAND_MAX) - 0.5) * 0.2; };
    struct Case {
        int groups;
        int expected;
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}}) {
        RowMatrixD embeddings(40, dim);
        for (Eigen::Index i = 0; i < embeddings.rows(); ++i)
            for (int d = 0; d < dim; ++d) {
                const int group = static_cast<int>(i % c.groups);
                // Group 0 points along dimensions 0 and 1, and group 1 along 4 and 5, all among
                // the eight that the PLDA keeps. Noise of at most 0.1 against 3.0 leaves the
                // groups nearly at right angles.
                embeddings(i, d) = (d == group * 4 ? 3.0 : 0.0) + (d == group * 4 + 1 ? 3.0 : 0.0) + noise();
            }
        auto clusters = cluster_embeddings(embeddings, std::vector<bool>(40, true), plda, 0.6, VbxSettings{});
        int speakers = 0;
        for (int k : clusters) speakers = std::max(speakers, k + 1);
        EXPECT_EQ(speakers, c.expected) << c.groups << " groups";
        // The first embedding of each group sets the label that every later member must share.
        for (Eigen::Index i = c.groups; i < embeddings.rows(); ++i) EXPECT_EQ(clusters[i], clusters[i % c.groups]);
    }
    // Fewer than two active embeddings: one speaker, no clustering.
    RowMatrixD two = RowMatrixD::Ones(2, dim);
    // The single active embedding becomes speaker 0 and the inactive one is marked -2.
    EXPECT_EQ(cluster_embeddings(two, {true, false}, plda, 0.6, VbxSettings{}), (std::vector<int>{0, -2}));
}

TEST(DiarizationTimeline, CountReconstructionAndTurnsMatchNumpy) {
    auto binary = fixture_array("timeline_binary.npy");
    WindowActivity windows;
    windows.chunks = static_cast<int>(binary.shape[0]);
    windows.frames = static_cast<int>(binary.shape[1]);
    windows.speakers = static_cast<int>(binary.shape[2]);
    windows.window_seconds = 2.0;
    windows.step_seconds = 0.5;
    // Called once the three sizes are known and before the first set(), which then marks only the
    // active cells.
    windows.clear();
    // The array is flattened with speakers varying fastest, then frames, then windows: with 3
    // speakers, frame 2 of window 0 begins at index 6.
    for (int c = 0; c < windows.chunks; ++c)
        for (int f = 0; f < windows.frames; ++f)
            for (int s = 0; s < windows.speakers; ++s)
                if (binary.values[(static_cast<std::size_t>(c) * windows.frames + f) * windows.speakers + s] != 0)
                    windows.set(c, f, s);
    auto clusters = as_labels(fixture_array("timeline_clusters.npy").values);

    auto count = speaker_count(windows);
    EXPECT_EQ(count, as_labels(fixture_array("timeline_count.npy").values));
    // Takes the speaker count of the step before, so a wrong count would spread here; that is why
    // the count is compared first.
    auto activity = reconstruct(windows, clusters, count);
    auto want = fixture_matrix("timeline_activity.npy");
    ASSERT_EQ(static_cast<Eigen::Index>(activity.size()), want.rows());
    for (Eigen::Index t = 0; t < want.rows(); ++t)
        for (Eigen::Index k = 0; k < want.cols(); ++k) ASSERT_EQ(activity[t][k], want(t, k)) << t << "," << k;
    auto turns = activity_turns(activity, 5.2);
    auto want_turns = fixture_matrix("timeline_turns.npy");
    // The sizes must agree before the loop, which reads a reference row for every turn.
    ASSERT_EQ(static_cast<Eigen::Index>(turns.size()), want_turns.rows());
    for (std::size_t i = 0; i < turns.size(); ++i) {
        EXPECT_NEAR(turns[i].start, want_turns(i, 0), 1e-9);
        EXPECT_NEAR(turns[i].end, want_turns(i, 1), 1e-9);
        // The third column is the speaker's number, written with at least two digits: 3 gives
        // SPEAKER_03.
        EXPECT_EQ(turns[i].label, fmt::format("SPEAKER_{:02d}", static_cast<int>(want_turns(i, 2))));
    }
}

}  // namespace
}  // namespace savrun::voz::diarization
