// The speaker-separation engine against its PyTorch reference in full size
// (bench/voz_diarization.sh): the networks' outputs on the first window and
// the files' sizes, or with "pass" the cost of one full pass over the audio
// (the script runs the passes in turn with the reference's).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "voz/engine/diarization/diarization.h"
#include "voz/engine/diarization/embedding.h"
#include "voz/engine/diarization/segmentation.h"
#include "voz_bench_audio.h"

using namespace savrun::voz::diarization;
namespace fs = std::filesystem;
using savrun::bench::slurp;
using savrun::bench::wav;

namespace {

double gap(const RowMatrixF& got, const RowMatrixF& want) {
    if (got.rows() != want.rows() || got.cols() != want.cols()) return 1e30;
    return (got - want).cwiseAbs().maxCoeff() / std::max(1.0f, want.cwiseAbs().maxCoeff());
}

double cpu_now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

int full_pass(const fs::path& models, const std::vector<float>& samples, unsigned threads) {
    EngineSettings settings;
    settings.threads = threads;
    // The reference's files keep what the published ones may leave out
    // (filter buffers, unfolded normalisation), so they are a little larger.
    settings.file_limit = [](std::string_view) { return std::uint64_t{1} << 26; };
    auto engine = Engine::load(models, settings);
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().into_string().c_str());
        return 1;
    }
    const double cpu0 = cpu_now();
    auto w0 = std::chrono::steady_clock::now();
    auto turns = engine->diarize(samples);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    const double cpu = cpu_now() - cpu0;
    if (!turns) {
        std::fprintf(stderr, "%s\n", turns.error().into_string().c_str());
        return 1;
    }
    std::printf("wall_s %.3f cpu_s %.3f turns %zu\n", wall, cpu, turns->size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (argc == 5 && std::strcmp(argv[4], "pass") != 0) || argc > 5) {
        std::fprintf(stderr, "usage: %s MODELS AUDIO.wav REFERENCE_FOLDER [pass]\n", argv[0]);
        return 2;
    }
    const bool pass = argc == 5;
    const fs::path models = argv[1], reference = argv[3];
    const unsigned threads = std::getenv("THREADS") ? std::atoi(std::getenv("THREADS")) : 2;
    auto samples = wav(argv[2]);
    if (pass) return full_pass(models, samples, threads);
    auto info = nlohmann::json::parse(slurp(reference / "reference.json"));

    // Layer by layer on the first window.
    auto table = *parse_safetensors(slurp(reference / "reference.safetensors"), "reference");
    auto seg = SegmentationNet::from_tensors(
        *parse_safetensors(slurp(models / "segmentation-3.0.safetensors"), "seg"), "seg");
    auto emb = EmbeddingNet::from_tensors(
        *parse_safetensors(slurp(models / "wespeaker-multimask-tail.safetensors"), "emb"), "emb");
    if (!seg || !emb) {
        std::fprintf(stderr, "networks: %s\n", (!seg ? seg.error() : emb.error()).message().c_str());
        return 1;
    }
    const auto& input = table.at("input").values;
    auto t0 = std::chrono::steady_clock::now();
    RowMatrixF log_probs = seg->forward(input);
    auto t1 = std::chrono::steady_clock::now();
    FeatureMap map = emb->trunk(emb->features(input));
    auto t2 = std::chrono::steady_clock::now();
    RowMatrixF weights = as_matrix(table.at("weights"));
    RowMatrixF embeddings(weights.rows(), emb->dimension());
    for (Eigen::Index s = 0; s < weights.rows(); ++s)
        embeddings.row(s) =
            emb->embed(map, {weights.row(s).data(), static_cast<std::size_t>(weights.cols())}).transpose();
    std::printf("full-size layers on one window (gap relative to the largest reference value):\n");
    std::printf("  segmentation log-probabilities %.3g  (%.3f s)\n", gap(log_probs, as_matrix(table.at("log_probs"))),
                std::chrono::duration<double>(t1 - t0).count());
    std::printf("  ResNet34 trunk                 %.3g  (%.3f s)\n", gap(map.values, as_matrix(table.at("trunk"))),
                std::chrono::duration<double>(t2 - t1).count());
    std::printf("  embeddings (3 masks)           %.3g\n", gap(embeddings, as_matrix(table.at("embeddings"))));

    std::printf("files:");
    for (auto& [name, size] : info["sizes"].items()) std::printf(" %s=%s", name.c_str(), size.dump().c_str());
    std::printf("\n");
    return 0;
}
