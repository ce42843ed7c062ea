// The speaker-diarization engine behind speaker separation: given 16 kHz
// mono audio it answers who spoke when, as turns labelled per run.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "voz/engine/sample_source.h"

namespace savrun::voz {

// One result of the engine; the label means something only within the run
// that gave it. Times in seconds from the first sample given.
struct LabelTurn {
    std::string label;
    double start = 0;
    double end = 0;
};

// A loaded engine. Failures are the engine's own description of the fault.
class DiarizationEngine {
public:
    virtual ~DiarizationEngine() = default;
    virtual std::expected<std::vector<LabelTurn>, std::string> diarize(std::span<const float> samples) = 0;
    // The same turns for the samples of a growing recording that lie from
    // `first_sample` on its timeline (each sample the same in every call):
    // an engine may keep what it found of the audio for the next call.
    virtual std::expected<std::vector<LabelTurn>, std::string> diarize_recording(std::span<const float> samples,
                                                                                 std::size_t first_sample) {
        static_cast<void>(first_sample);
        return diarize(samples);
    }
    // The same turns for audio read a piece at a time. An engine that can
    // reads it a window at a time; this one reads it whole.
    virtual std::expected<std::vector<LabelTurn>, std::string> diarize_source(const SampleSource& samples) {
        std::vector<float> all(samples.size);
        samples.read(0, all);
        return diarize(all);
    }
    // The same as `diarize_recording` for a recording read a piece at a
    // time. An engine that can reads it a window at a time; this one reads
    // it whole.
    virtual std::expected<std::vector<LabelTurn>, std::string> diarize_recording_source(const SampleSource& samples,
                                                                                        std::size_t first_sample) {
        std::vector<float> all(samples.size);
        samples.read(0, all);
        return diarize_recording(all, first_sample);
    }
    // How many threads a pass uses from now on; 0: one per logical
    // processor.
    virtual void set_threads(unsigned threads) { static_cast<void>(threads); }
    // Lets go of what was kept for the recording.
    virtual void forget_recording() {}
};

// Loads the engine from its models folder (the voice models' "hablantes"):
// runs on the CPU with the machine's logical processors, 16 kHz mono input,
// analysis windows of 10 s with 589 segmentation frames, clustering
// threshold 0.6, VBx with Fa 0.07, Fb 0.8, at most 20 iterations and
// initial smoothing 7.0, and no gap between two turns of one speaker bridged.
std::expected<std::unique_ptr<DiarizationEngine>, std::string> load_diarization_engine(
    const std::filesystem::path& folder);

}  // namespace savrun::voz
