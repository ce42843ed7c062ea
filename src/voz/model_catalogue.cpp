// The voice models the engine loads. The sizes bind; the addresses and the
// SHA-256 digests are the publishers' data and are filled in here once taken
// from them. A row without both is never downloaded (see models.cpp).
#include "voz/models.h"

#include <array>

namespace savrun::voz {

namespace {

constexpr std::array<ModelFile, 14> kFiles = {{
    {"", "parakeet-v3/decoder.int8.onnx", "", 11'845'275, 0},
    {"", "parakeet-v3/encoder.int8.onnx", "", 652'184'281, 0},
    {"", "parakeet-v3/joiner.int8.onnx", "", 6'355'277, 0},
    {"", "parakeet-v3/tokens.txt", "", 93'939, 0},
    {"", "silero_vad.onnx", "", 643'854, 0},
    {"", "hablantes/plda_lda.npy", "", 131'200, 1},
    {"", "hablantes/plda_mean1.npy", "", 2'176, 1},
    {"", "hablantes/plda_mean2.npy", "", 640, 1},
    {"", "hablantes/plda_mu.npy", "", 1'152, 1},
    {"", "hablantes/plda_psi.npy", "", 1'152, 1},
    {"", "hablantes/plda_tr.npy", "", 131'200, 1},
    {"", "hablantes/segmentation-3.0.safetensors", "", 5'897'576, 1},
    {"", "hablantes/wespeaker-multimask-tail.safetensors", "", 26'527'656, 1},
    {"", "hablantes/wespeaker-voxceleb-resnet34.min_num_samples.txt", "", 4, 1},
}};

constexpr std::uint64_t total_bytes() {
    std::uint64_t sum = 0;
    for (const auto& file : kFiles) sum += file.bytes;
    return sum;
}
static_assert(total_bytes() == kVoiceModelsTotalBytes);

}  // namespace

const ModelCatalogue& voice_model_catalogue() {
    static const ModelCatalogue catalogue{kFiles, {}};
    return catalogue;
}

}  // namespace savrun::voz
