// The voice models the engine loads, as their publishers host them. The
// sizes bind; a row without its address and digest is never downloaded
// (see voz/models.cpp).
#include "voz/engine/model_catalogue.h"

#include <array>
#include <string>
#include <system_error>

#include "core/build_download.h"

namespace savrun::voz {

namespace fs = std::filesystem;

namespace {

// The int8 export of NeMo Parakeet TDT 0.6B v3 for sherpa-onnx, Hugging Face
// repository csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8 at a fixed
// revision.
#define SAVRUN_PARAKEET                                                                          \
    "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/resolve/" \
    "2bda32ec70b097a55adaa07d9a7173915b43cc78/"
// The speaker-diarization files at the revision the diarization library
// speakrs 0.6/0.7 pins (Hugging Face repository avencera/speakrs-models).
#define SAVRUN_SPEAKERS \
    "https://huggingface.co/avencera/speakrs-models/resolve/67f963b6a1d94fcd4678948237b3cc8bd69bf1d8/"

constexpr std::array<ModelFile, 14> kFiles = {{
    {SAVRUN_PARAKEET "decoder.int8.onnx", "parakeet-v3/decoder.int8.onnx",
     "179e50c43d1a9de79c8a24149a2f9bac6eb5981823f2a2ed88d655b24248db4e", 11'845'275, 0},
    {SAVRUN_PARAKEET "encoder.int8.onnx", "parakeet-v3/encoder.int8.onnx",
     "acfc2b4456377e15d04f0243af540b7fe7c992f8d898d751cf134c3a55fd2247", 652'184'281, 0},
    {SAVRUN_PARAKEET "joiner.int8.onnx", "parakeet-v3/joiner.int8.onnx",
     "3164c13fc2821009440d20fcb5fdc78bff28b4db2f8d0f0b329101719c0948b3", 6'355'277, 0},
    {SAVRUN_PARAKEET "tokens.txt", "parakeet-v3/tokens.txt",
     "d58544679ea4bc6ac563d1f545eb7d474bd6cfa467f0a6e2c1dc1c7d37e3c35d", 93'939, 0},
    // Silero VAD as sherpa-onnx publishes it with its "asr-models" release.
    {"https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/silero_vad.onnx", "silero_vad.onnx",
     "9e2449e1087496d8d4caba907f23e0bd3f78d91fa552479bb9c23ac09cbb1fd6", 643'854, 0},
    {SAVRUN_SPEAKERS "plda_lda.npy", "hablantes/plda_lda.npy",
     "e20c9b012bebd1aabda5a38a127e63a43cf35debdc502715fc143e2fb6bc3c4b", 131'200, 1},
    {SAVRUN_SPEAKERS "plda_mean1.npy", "hablantes/plda_mean1.npy",
     "e424c0c352182aa8e0f555dec1f3b30e29a20b9ed6b25d339f112af92e51e36f", 2'176, 1},
    {SAVRUN_SPEAKERS "plda_mean2.npy", "hablantes/plda_mean2.npy",
     "6f6fb708a2037197b5b84ffeaa8f140cb878088fbecd6ab042ad26a7691bd2cf", 640, 1},
    {SAVRUN_SPEAKERS "plda_mu.npy", "hablantes/plda_mu.npy",
     "d286d48acf99bbc1ed1502fed0a3e361ae5626ce1870c8be9f7397c5e47886c6", 1'152, 1},
    {SAVRUN_SPEAKERS "plda_psi.npy", "hablantes/plda_psi.npy",
     "d7128c9ed2f28a9781971805131129f077c04f948e2df12e52dcdb99f2b4e5f5", 1'152, 1},
    {SAVRUN_SPEAKERS "plda_tr.npy", "hablantes/plda_tr.npy",
     "e700b68cb319de3fafb5fa093eb9222c23c447084741f8d3a533640d425510ee", 131'200, 1},
    {SAVRUN_SPEAKERS "segmentation-3.0.safetensors", "hablantes/segmentation-3.0.safetensors",
     "88e7883cf56f679170e162419efddf970f929915281ebce80e351c42b5a7115d", 5'897'576, 1},
    {SAVRUN_SPEAKERS "wespeaker-multimask-tail.safetensors", "hablantes/wespeaker-multimask-tail.safetensors",
     "b97b090ceebcf10924732ad4552a2d867d76d38dcc1409a13687a6ba71ff1ef3", 26'527'656, 1},
    {SAVRUN_SPEAKERS "wespeaker-voxceleb-resnet34.min_num_samples.txt",
     "hablantes/wespeaker-voxceleb-resnet34.min_num_samples.txt",
     "e4df891c484d7abb985dadf539fa1883a646dab6337af5cae4159c587b7050cc", 4, 1},
}};

#undef SAVRUN_PARAKEET
#undef SAVRUN_SPEAKERS

// Where the publishers' hosts send a download on. Hugging Face answers a
// "resolve" address of a large file with a redirect to its Xet bridge or its
// file CDNs (the hosts its firewall guide lists and huggingface.co/.well-known/
// meta.json publishes as "lfsDomains" and "cdnDomains"); GitHub sends a
// release asset to its own download hosts.
constexpr std::array<std::string_view, 24> kRedirectHosts = {
    core::kGithubReleaseHosts[0],
    core::kGithubReleaseHosts[1],
    "cas-bridge.xethub.hf.co",
    "cas-bridge.xethub-eu.hf.co",
    "transfer.xethub.hf.co",
    "transfer.xethub-eu.hf.co",
    "cdn-lfs.hf.co",
    "cdn-lfs-us-1.hf.co",
    "cdn-lfs-eu-1.hf.co",
    "cdn-lfs.huggingface.co",
    "cdn-lfs-us-1.huggingface.co",
    "cdn-lfs-eu-1.huggingface.co",
    "aws.cdn.hf.co",
    "us.aws.cdn.hf.co",
    "us-east-1.aws.cdn.hf.co",
    "us-west-2.aws.cdn.hf.co",
    "eu-west-3.aws.cdn.hf.co",
    "ap-southeast-1.aws.cdn.hf.co",
    "us.gcp.cdn.hf.co",
    "us-east1.us.gcp.cdn.hf.co",
    "us-central1.us.gcp.cdn.hf.co",
    "us-west4.us.gcp.cdn.hf.co",
    "europe-west4.us.gcp.cdn.hf.co",
    "asia-southeast1.us.gcp.cdn.hf.co",
};

constexpr std::uint64_t total_bytes() {
    std::uint64_t sum = 0;
    for (const auto& file : kFiles) sum += file.bytes;
    return sum;
}
static_assert(total_bytes() == kVoiceModelsTotalBytes);

bool used(const ModelFile& file) { return file.grupo <= 1; }

}  // namespace

const ModelCatalogue& voice_model_catalogue() {
    static const ModelCatalogue catalogue{kFiles, kRedirectHosts};
    return catalogue;
}

fs::path model_file_path(const fs::path& dir, const ModelFile& file) {
    fs::path out = dir;
    std::string_view rest = file.ruta;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        out /= std::string(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

std::vector<const ModelFile*> missing_voice_models(const fs::path& dir, const ModelCatalogue& catalogue) {
    std::vector<const ModelFile*> missing;
    for (const auto& file : catalogue.files) {
        if (!used(file)) continue;
        std::error_code error;
        const fs::path path = model_file_path(dir, file);
        // A link is never taken for the file it names.
        const auto status = fs::symlink_status(path, error);
        bool present = !error && fs::is_regular_file(status);
        if (present) {
            const auto size = fs::file_size(path, error);
            present = !error && size == file.bytes;
        }
        if (!present) missing.push_back(&file);
    }
    return missing;
}

}  // namespace savrun::voz
