// The speaker-diarization engine: loads the speaker-separation models from
// their folder and answers who spoke when in 16 kHz mono audio. Each pass
// cuts the audio into 10-second windows every second (the last one padded
// with silence), finds up to three local speakers per window, embeds each
// of them, clusters the embeddings into global speakers and rebuilds the
// turns on one timeline. Pure computation: the windows are shared among
// worker threads, one per processor the process may run on unless told
// otherwise.
//
// The files as published (Hugging Face avencera/speakrs-models, as the
// public speakrs library reads them; each network's tensors are listed
// beside it, segmentation.h and embedding.h; each .npy file's size in the
// catalogue is exactly that of its shape and dtype):
//   plda_lda.npy [256, 128] f4, plda_mean1.npy [256] f8, plda_mean2.npy [128] f4,
//   plda_mu.npy [128] f8, plda_psi.npy [128] f8, plda_tr.npy [128, 128] f8,
//   segmentation-3.0.safetensors, wespeaker-multimask-tail.safetensors,
//   wespeaker-voxceleb-resnet34.min_num_samples.txt (a decimal count of samples).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "voz/engine/diarization/reconstruction.h"
#include "voz/engine/sample_source.h"

namespace savrun::voz::diarization {

struct EngineSettings {
    std::size_t window_samples = 160'000;
    std::size_t step_samples = 16'000;
    double threshold = 0.6;
    double fa = 0.07;
    double fb = 0.8;
    int max_iterations = 20;
    double init_smoothing = 7.0;
    // 0: one per processor the process may run on.
    unsigned threads = 0;
    // The most bytes read of each file, by name; by default the size the
    // voice-model catalogue gives it.
    std::function<std::uint64_t(std::string_view)> file_limit;
};

inline constexpr std::size_t kMinimumSamples = 48'000;

// What one pass found in each of its whole windows (its local speakers'
// frames and embeddings), keyed by the window's first sample on a timeline
// the caller keeps. The next pass over the same timeline takes the windows
// it cuts at the same places from here and computes only the others; the
// numbers are those the window gives afresh, so its turns are those of a
// pass from scratch. Only for audio that never changes once given (a
// growing recording): a sample at one place of the timeline must be the
// same in every pass. Holds the last pass's windows only.
class WindowMemory {
public:
    std::size_t size() const { return windows_.size(); }
    // Windows the last pass took from here.
    std::size_t reused() const { return reused_; }
    void clear() {
        windows_.clear();
        reused_ = 0;
    }

private:
    friend class Engine;
    struct Window {
        std::vector<std::uint8_t> frames;   // frames × local speakers
        std::vector<std::uint8_t> active;   // per local speaker
        std::vector<double> embeddings;     // local speakers × dimension
    };
    std::map<std::uint64_t, Window> windows_;
    std::size_t reused_ = 0;
};

class Engine {
public:
    // A failure is a plain error: the fault, naming the file, which the
    // caller reports as the load's failure.
    static Result<Engine> load(const std::filesystem::path& folder, EngineSettings settings = {});

    // Turns in seconds from the first sample, ordered by start, then label;
    // fewer than kMinimumSamples samples answer none without running the
    // networks. Samples that are not finite count as silence.
    Result<std::vector<Turn>> diarize(std::span<const float> samples) const;
    // The same turns, `samples` lying from `first_sample` on the memory's
    // timeline; the memory then holds this pass's windows.
    Result<std::vector<Turn>> diarize(std::span<const float> samples, WindowMemory& memory,
                                      std::uint64_t first_sample) const;
    // The same turns for audio read a window at a time, never copied whole
    // (a long recording held as 16 bits).
    Result<std::vector<Turn>> diarize(const SampleSource& samples) const;
    Result<std::vector<Turn>> diarize(const SampleSource& samples, WindowMemory& memory,
                                      std::uint64_t first_sample) const;

    // The threads of the next passes; 0: one per processor the process may
    // run on.
    void set_threads(unsigned threads);

    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) noexcept;
    ~Engine();

private:
    struct Models;
    explicit Engine(std::unique_ptr<Models> models);
    Result<std::vector<Turn>> run(const SampleSource& samples, WindowMemory* memory,
                                  std::uint64_t first_sample) const;
    std::unique_ptr<Models> models_;
};

// The catalogue's size of a file of the folder, 0 for a name it lacks.
std::uint64_t catalogue_file_size(std::string_view name);

}  // namespace savrun::voz::diarization
