#include "voz/engine/diarizer.h"

#include "voz/engine/diarization/diarization.h"

namespace savrun::voz {

namespace {

// The project's own engine (segmentation, embeddings, clustering) behind the
// interface the separation logic speaks.
class LocalEngine final : public DiarizationEngine {
public:
    explicit LocalEngine(diarization::Engine engine) : engine_(std::move(engine)) {}

    std::expected<std::vector<LabelTurn>, std::string> diarize(std::span<const float> samples) override {
        return labelled(engine_.diarize(samples));
    }

    std::expected<std::vector<LabelTurn>, std::string> diarize_recording(std::span<const float> samples,
                                                                         std::size_t first_sample) override {
        return labelled(engine_.diarize(samples, memory_, first_sample));
    }

    std::expected<std::vector<LabelTurn>, std::string> diarize_source(const SampleSource& samples) override {
        return labelled(engine_.diarize(samples));
    }

    std::expected<std::vector<LabelTurn>, std::string> diarize_recording_source(const SampleSource& samples,
                                                                                std::size_t first_sample) override {
        return labelled(engine_.diarize(samples, memory_, first_sample));
    }

    void set_threads(unsigned threads) override { engine_.set_threads(threads); }

    void forget_recording() override { memory_.clear(); }

private:
    static std::expected<std::vector<LabelTurn>, std::string> labelled(Result<std::vector<diarization::Turn>> turns) {
        if (!turns) return std::unexpected(turns.error().message());
        std::vector<LabelTurn> out;
        out.reserve(turns->size());
        for (auto& t : *turns) out.push_back({std::move(t.label), t.start, t.end});
        return out;
    }

    diarization::Engine engine_;
    diarization::WindowMemory memory_;
};

}  // namespace

std::expected<std::unique_ptr<DiarizationEngine>, std::string> load_diarization_engine(
    const std::filesystem::path& folder) {
    auto engine = diarization::Engine::load(folder);
    if (!engine) return std::unexpected(engine.error().message());
    return std::make_unique<LocalEngine>(std::move(*engine));
}

}  // namespace savrun::voz
