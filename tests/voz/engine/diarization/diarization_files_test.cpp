// The model-file readers and the engine's loading: well-formed files load,
// hostile headers are refused naming the file, before any tensor is read.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "voz/engine/diarization/diarization.h"
#include "voz/engine/diarization/diarization_fixtures.h"
#include "voz/engine/diarization/embedding.h"
#include "voz/engine/diarization/segmentation.h"
#include "voz/engine/diarization/tensor_files.h"

namespace savrun::voz::diarization {
namespace {

namespace fs = std::filesystem;

// Builds model files in memory, good and damaged, and checks that the safetensors and NPY readers
// return the right tensors or an error that begins with the file's name. The engine tests then
// load a whole folder of small models from a temporary directory, spoiling one file at a time.
// Another test builds full-size files from lists of tensor shapes and compares their sizes with
// the catalogue before running or inspecting the networks. The helper here frames a header text
// with its true length, so a case can spoil the JSON while the framing stays right.
std::string with_header(const std::string& json, std::size_t data_bytes) {
    std::string out(8, '\0');
    const std::uint64_t n = json.size();
    std::memcpy(out.data(), &n, 8);
    // The data bytes are filler; the test that checks values overwrites them.
    return out + json + std::string(data_bytes, '\x01');
}

TEST(SafetensorsReader, ReadsTensorsInTheirKinds) {
    // The header names b before a although b's bytes come second, so tensors have to be located by
    // their offsets and not by their order in the JSON.
    std::string file = with_header(
        R"({"__metadata__":{"format":"pt"},"b":{"dtype":"F16","shape":[2],"data_offsets":[8,12]},)"
        R"("a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})",
        12);
    const float a[2] = {1.5f, -2.0f};
    const std::uint16_t b[2] = {0x3c00, 0xc000};  // 1.0 and -2.0 in half precision
    // Offsets count from the start of the data, which is the last 12 bytes of the file: a takes
    // the first 8 and b the final 4.
    std::memcpy(file.data() + file.size() - 12, a, 8);
    std::memcpy(file.data() + file.size() - 4, b, 4);
    auto table = parse_safetensors(file, "m.safetensors");
    ASSERT_TRUE(table) << table.error().message();
    EXPECT_EQ(table->at("a").values, (std::vector<float>{1.5f, -2.0f}));
    EXPECT_EQ(table->at("b").values, (std::vector<float>{1.0f, -2.0f}));
    EXPECT_EQ(table->at("b").shape, (std::vector<std::int64_t>{2}));
}

TEST(SafetensorsReader, RefusesHostileHeadersNamingTheFile) {
    struct Case {
        const char* what;
        std::string file;
    };
    // The length field says 100, but only the two bytes of the empty object follow it.
    std::string past_end(8, '\0');
    past_end[0] = 100;
    std::string huge(8, '\0');
    // 2 MiB of header is really present in this file, so the length does not run past the end and
    // the case differs from the one above.
    const std::uint64_t big = 2 * 1024 * 1024;
    std::memcpy(huge.data(), &big, 8);
    huge += std::string(big + 16, ' ');
    // Most cases are well framed and break one rule. In the overflowing shape, 2^32 × 2^32 is
    // 2^64, which wraps to 0 in 64 bits and would agree with the empty range [0,0] if the product
    // were not checked. In the shape against range, three floats need 12 bytes and the range has
    // 8.
    const Case cases[] = {
        {"truncated", "abc"},
        {"header past the end", past_end + "{}"},
        {"header over 1 MiB", huge},
        {"not JSON", with_header("{nope", 0)},
        {"an array", with_header("[]", 0)},
        {"unknown kind", with_header(R"({"a":{"dtype":"I64","shape":[1],"data_offsets":[0,8]}})", 8)},
        {"shape against range", with_header(R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8)},
        {"overlap", with_header(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                                R"("b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})",
                                12)},
        {"gap", with_header(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},)"
                            R"("b":{"dtype":"F32","shape":[1],"data_offsets":[8,12]}})",
                            12)},
        {"bytes left over", with_header(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})", 8)},
        {"range past the end", with_header(R"({"a":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})", 8)},
        {"duplicate name", with_header(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},)"
                                       R"("a":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})",
                                       8)},
        {"overflowing shape",
         with_header(R"({"a":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,0]}})", 0)},
        {"negative offset", with_header(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[-4,0]}})", 0)},
        {"deep nesting", with_header(std::string(100, '[') + std::string(100, ']'), 0)},
    };
    for (const auto& c : cases) {
        auto table = parse_safetensors(c.file, "w.safetensors");
        ASSERT_FALSE(table) << c.what;
        // The name given to the parser has to lead the message, since that is how the reader of
        // the error learns which file is bad.
        EXPECT_TRUE(table.error().message().starts_with("w.safetensors: ")) << c.what << ": " << table.error().message();
    }
}

// Writes an NPY file of version 1.0: six magic bytes, two version bytes, a two-byte header length,
// the dictionary, then zeros as data. Spaces and a final newline bring the 10 fixed bytes plus the
// header to a multiple of 16.
std::string npy(const std::string& dict, std::size_t data_bytes) {
    std::string header = dict;
    while ((10 + header.size() + 1) % 16) header += ' ';
    header += '\n';
    std::string out = "\x93NUMPY\x01";
    // The minor version 0 is appended by itself, because a zero byte inside the literal would end
    // the string there.
    out += '\0';
    const std::uint16_t n = static_cast<std::uint16_t>(header.size());
    out.append(reinterpret_cast<const char*>(&n), 2);
    return out + header + std::string(data_bytes, '\0');
}

TEST(NpyReader, ReadsFloatArraysAndRefusesTheRest) {
    // 2 × 3 doubles of 8 bytes are the 48 data bytes; the f4 vector below needs 5 × 4 = 20.
    auto good = parse_npy(npy("{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }", 48), "x.npy");
    ASSERT_TRUE(good) << good.error().message();
    EXPECT_EQ(good->shape, (std::vector<std::int64_t>{2, 3}));
    auto vector = parse_npy(npy("{'descr': '<f4', 'fortran_order': False, 'shape': (5,), }", 20), "x.npy");
    ASSERT_TRUE(vector);
    EXPECT_EQ(vector->values.size(), 5u);

    struct Case {
        const char* what;
        std::string file;
    };
    std::string past_end = npy("{'descr': '<f8', 'fortran_order': False, 'shape': (1,), }", 8);
    // Byte 8 is the low byte of the header length. The header here is 70 bytes and the file 88, so
    // a length of 255 points well past the end.
    past_end[8] = '\xff';
    // The three dimensions of 2^32 multiply to 2^96, which is 0 in unchecked 64-bit arithmetic.
    // The other array headers are readable text that asks for a kind, an order or a size the
    // reader refuses.
    const Case cases[] = {
        {"object dtype (pickled)", npy("{'descr': '|O', 'fortran_order': False, 'shape': (1,), }", 8)},
        {"integers", npy("{'descr': '<i8', 'fortran_order': False, 'shape': (1,), }", 8)},
        {"big-endian", npy("{'descr': '>f8', 'fortran_order': False, 'shape': (1,), }", 8)},
        {"Fortran order", npy("{'descr': '<f8', 'fortran_order': True, 'shape': (2, 2), }", 32)},
        {"overflowing shape",
         npy("{'descr': '<f8', 'fortran_order': False, 'shape': (4294967296, 4294967296, 4294967296), }", 8)},
        {"shape against data", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (3,), }", 8)},
        {"negative shape", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (-1,), }", 8)},
        {"header past the end", past_end},
        {"not npy", std::string("PK\x03\x04 a zip of pickles")},
    };
    for (const auto& c : cases) {
        auto array = parse_npy(c.file, "plda_tr.npy");
        ASSERT_FALSE(array) << c.what;
        EXPECT_TRUE(array.error().message().starts_with("plda_tr.npy: ")) << c.what;
    }
}

class EngineLoading : public ::testing::Test {
protected:
    void SetUp() override { voz_test::plant_small_models(folder_); }

    static EngineSettings small() {
        EngineSettings settings;
        // Replaces the catalogue's per-file sizes with 4 MiB for any name, since the small
        // networks do not have the published sizes.
        settings.file_limit = [](std::string_view) { return std::uint64_t{1} << 22; };
        settings.threads = 2;
        return settings;
    }

    testing::TempDir dir_;
    // Built from dir_, so it has to stay declared after it: members are initialised in declaration
    // order.
    fs::path folder_ = dir_ / "hablantes";
};

TEST_F(EngineLoading, LoadsTheModelsFolderTheFixtureScriptWritesInThePublishedLayout) {
    // The folder holds the files as published: the export's generated
    // names, the embedding's folded normalisation, nothing of PyTorch's.
    auto read = [&](const char* name) { return *parse_safetensors(voz_test::file_bytes(folder_ / name), name); };
    auto segmentation = read("segmentation-3.0.safetensors");
    EXPECT_TRUE(segmentation.contains("onnx::LSTM_783"));
    EXPECT_FALSE(segmentation.contains("lstm.weight_ih_l0"));
    // The last layer's bias is the one name allowed outside the two weight endings; a leftover
    // normalisation tensor would fail here.
    for (auto& [name, tensor] : read("wespeaker-multimask-tail.safetensors"))
        EXPECT_TRUE(name.ends_with(".weight") || name.ends_with(".weight_bias") || name == "resnet.seg_1.bias") << name;
    auto engine = Engine::load(folder_, small());
    ASSERT_TRUE(engine) << engine.error().into_string();
}

// A safetensors file written as the published ones are: the tensors sorted
// by name, a compact header padded with spaces to 8 bytes, F32 values.
std::string published_safetensors(const std::map<std::string, std::vector<std::int64_t>>& shapes) {
    // The ordered object keeps the keys as they are inserted: tensor names in the map's sorted
    // order, and within each entry dtype, shape and offsets.
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    std::uint64_t offset = 0;
    for (const auto& [name, shape] : shapes) {
        // Starts from the 4 bytes of one F32 value and multiplies by each dimension, so {60, 80,
        // 5} takes 96,000 bytes.
        std::uint64_t bytes = 4;
        for (auto d : shape) bytes *= static_cast<std::uint64_t>(d);
        auto& entry = header[name];
        entry["dtype"] = "F32";
        entry["shape"] = shape;
        entry["data_offsets"] = {offset, offset + bytes};
        offset += bytes;
    }
    std::string text = header.dump();
    // The outer remainder makes a text that is already a multiple of 8 get no padding instead of 8
    // spaces; a text of 13 bytes gets 3.
    text.append((8 - text.size() % 8) % 8, ' ');
    std::string out(8, '\0');
    // The stored length counts the padding, so the data begins right after the spaces.
    const std::uint64_t length = text.size();
    std::memcpy(out.data(), &length, 8);
    out += text;
    // Small values everywhere; low/band edges of 0 give filters of 50-100 Hz.
    std::vector<float> values(offset / 4, 0.01f);
    out.append(reinterpret_cast<const char*>(values.data()), offset);
    return out;
}

TEST(PublishedLayout, TheFullSizeInventoriesHaveTheCatalogueSizesAndLoad) {
    // The published files' tensors (names and shapes as the public speakrs
    // library reads them).
    std::map<std::string, std::vector<std::int64_t>> seg = {
        {"sincnet.wav_norm1d.weight", {1}}, {"sincnet.wav_norm1d.bias", {1}},
        {"sincnet.conv1d.0.filterbank.low_hz_", {40, 1}}, {"sincnet.conv1d.0.filterbank.band_hz_", {40, 1}},
        {"sincnet.conv1d.0.filterbank.window_", {125}}, {"sincnet.conv1d.0.filterbank.n_", {1, 125}},
        {"onnx::Div_702", {1, 125}},
        {"sincnet.conv1d.1.weight", {60, 80, 5}}, {"sincnet.conv1d.1.bias", {60}},
        {"sincnet.conv1d.2.weight", {60, 60, 5}}, {"sincnet.conv1d.2.bias", {60}},
        {"sincnet.norm1d.0.weight", {80}}, {"sincnet.norm1d.0.bias", {80}},
        {"sincnet.norm1d.1.weight", {60}}, {"sincnet.norm1d.1.bias", {60}},
        {"sincnet.norm1d.2.weight", {60}}, {"sincnet.norm1d.2.bias", {60}},
        {"onnx::MatMul_915", {256, 128}}, {"onnx::MatMul_916", {128, 128}}, {"onnx::MatMul_917", {128, 7}},
        {"linear.0.bias", {128}}, {"linear.1.bias", {128}}, {"classifier.bias", {7}},
    };
    // Four recurrent layers, numbered 783, 826, 869 and 912, each with its next two numbers. The
    // leading 2 is the two directions, and 512 is four gates of 128 units. The first layer takes
    // the 60 channels of the last convolution, and the later ones take 2 × 128 = 256.
    for (int k = 0; k < 4; ++k) {
        seg[fmt::format("onnx::LSTM_{}", 783 + 43 * k)] = {2, 1024};
        seg[fmt::format("onnx::LSTM_{}", 784 + 43 * k)] = {2, 512, k == 0 ? 60 : 256};
        seg[fmt::format("onnx::LSTM_{}", 785 + 43 * k)] = {2, 512, 128};
    }
    std::map<std::string, std::vector<std::int64_t>> emb = {{"resnet.seg_1.weight", {256, 5120}},
                                                            {"resnet.seg_1.bias", {256}}};
    // Each convolution contributes two tensors, a square kernel and one bias per output channel,
    // with no separate normalisation.
    auto conv = [&](const std::string& name, std::int64_t out, std::int64_t in, std::int64_t kernel) {
        emb[name + ".weight"] = {out, in, kernel, kernel};
        emb[name + ".weight_bias"] = {out};
    };
    conv("resnet.conv1", 32, 1, 3);
    std::int64_t in = 32;
    const std::pair<int, std::int64_t> stages[] = {{3, 32}, {4, 64}, {6, 128}, {3, 256}};
    for (int s = 0; s < 4; ++s)
        for (int b = 0; b < stages[s].first; ++b) {
            const auto out = stages[s].second;
            const auto base = fmt::format("resnet.layer{}.{}.", s + 1, b);
            conv(base + "conv1", out, in, 3);
            conv(base + "conv2", out, out, 3);
            // Only the first block of the later stages changes the channel count, for example 32
            // to 64, and so needs a 1×1 shortcut. The first stage goes from 32 to 32 and has none.
            if (s > 0 && b == 0) conv(base + "shortcut.0", out, in, 1);
            in = out;
        }

    const auto seg_file = published_safetensors(seg);
    // Equality to the byte covers the header as well as the values, so a missing tensor or a name
    // of another length would show.
    EXPECT_EQ(seg_file.size(), catalogue_file_size("segmentation-3.0.safetensors"));
    auto segmentation = SegmentationNet::from_tensors(*parse_safetensors(seg_file, "s"), "s");
    ASSERT_TRUE(segmentation) << segmentation.error().message();
    // 160000 samples, ten seconds at 16 kHz, must give 589 output frames from the full-size
    // network.
    EXPECT_EQ(segmentation->forward(std::vector<float>(160000, 0.01f)).rows(), 589);

    const auto emb_file = published_safetensors(emb);
    EXPECT_EQ(emb_file.size(), catalogue_file_size("wespeaker-multimask-tail.safetensors"));
    auto embedding = EmbeddingNet::from_tensors(*parse_safetensors(emb_file, "e"), "e");
    ASSERT_TRUE(embedding) << embedding.error().message();
    EXPECT_EQ(embedding->dimension(), 256);
}

TEST_F(EngineLoading, AMissingOrDamagedFileFailsNamingIt) {
    struct Case {
        const char* file;
        std::function<void(const fs::path&)> damage;
    };
    // Three bytes less leaves the header intact but the data short of what it declares.
    auto truncate = [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 3); };
    const Case cases[] = {
        {"plda_psi.npy", [](const fs::path& p) { fs::remove(p); }},
        {"plda_lda.npy", truncate},
        {"segmentation-3.0.safetensors", truncate},
        {"wespeaker-multimask-tail.safetensors", truncate},
        {"wespeaker-multimask-tail.safetensors", [](const fs::path& p) { fs::remove(p); }},
        {"plda_mean2.npy",  // another shape than plda_lda.npy's
         [](const fs::path& p) { fs::copy_file(p.parent_path() / "plda_mean1.npy", p,
                                               fs::copy_options::overwrite_existing); }},
        {"wespeaker-voxceleb-resnet34.min_num_samples.txt",
         [](const fs::path& p) { testing::write_file(p, "abc"); }},
        {"segmentation-3.0.safetensors",  // a network file in the other's place
         [](const fs::path& p) {
             fs::copy_file(p.parent_path() / "wespeaker-multimask-tail.safetensors", p,
                           fs::copy_options::overwrite_existing);
         }},
    };
    for (const auto& c : cases) {
        // Planting overwrites what is there and restores removed files, so each case starts from a
        // whole folder and carries only its own damage.
        voz_test::plant_small_models(folder_);
        c.damage(folder_ / c.file);
        auto engine = Engine::load(folder_, small());
        ASSERT_FALSE(engine) << c.file;
        // The fault itself, naming the file: the caller wraps it.
        EXPECT_TRUE(engine.error().is_plain());
        EXPECT_TRUE(engine.error().message().starts_with(c.file)) << engine.error().message();
    }
}

TEST_F(EngineLoading, ReadsNoMoreThanTheCatalogueSize) {
    EXPECT_EQ(catalogue_file_size("segmentation-3.0.safetensors"), 5'897'576u);
    EXPECT_EQ(catalogue_file_size("wespeaker-multimask-tail.safetensors"), 26'527'656u);
    // The small segmentation file is far smaller than the catalogue's, but
    // a file larger than its limit is refused unread.
    auto settings = small();
    // Just one file gets a limit of 100 bytes; the rest keep 4 MiB, so the failure can be traced
    // to that file.
    settings.file_limit = [](std::string_view name) {
        return name == "plda_tr.npy" ? std::uint64_t{100} : std::uint64_t{1} << 22;
    };
    auto engine = Engine::load(folder_, settings);
    ASSERT_FALSE(engine);
    EXPECT_NE(engine.error().message().find("plda_tr.npy: es más grande de lo esperado"), std::string::npos);
}

TEST_F(EngineLoading, ALinkInPlaceOfAFileIsRefused) {
    fs::remove(folder_ / "plda_mu.npy");
    // The old file is removed first because a link cannot be created over an existing path. The
    // target is a well-formed array of the same folder, so following the link would have found
    // readable data.
    fs::create_symlink(folder_ / "plda_mean2.npy", folder_ / "plda_mu.npy");
    auto engine = Engine::load(folder_, small());
    ASSERT_FALSE(engine);
    EXPECT_NE(engine.error().message().find("plda_mu.npy"), std::string::npos);
}

}  // namespace
}  // namespace savrun::voz::diarization
