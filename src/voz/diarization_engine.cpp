#include "voz/diarizer.h"

#include "voz/diarization/diarization.h"

namespace savrun::voz {

namespace {

// The project's own engine (segmentation, embeddings, clustering) behind the
// interface the separation logic speaks.
class LocalEngine final : public DiarizationEngine {
public:
    explicit LocalEngine(diarization::Engine engine) : engine_(std::move(engine)) {}

    std::expected<std::vector<LabelTurn>, std::string> diarize(std::span<const float> samples) override {
        auto turns = engine_.diarize(samples);
        if (!turns) return std::unexpected(turns.error().message());
        std::vector<LabelTurn> out;
        out.reserve(turns->size());
        for (auto& t : *turns) out.push_back({std::move(t.label), t.start, t.end});
        return out;
    }

private:
    diarization::Engine engine_;
};

}  // namespace

std::expected<std::unique_ptr<DiarizationEngine>, std::string> load_diarization_engine(
    const std::filesystem::path& folder) {
    auto engine = diarization::Engine::load(folder);
    if (!engine) return std::unexpected(engine.error().message());
    return std::make_unique<LocalEngine>(std::move(*engine));
}

}  // namespace savrun::voz
