// Speaker separation of the system audio ("ellos"): the diarization engine
// labels speakers afresh on every pass; here its labels become person
// numbers that stay stable across passes, the meeting's turns are kept, and
// the phrases of "ellos" are split by speaker again.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/guarded.h"
#include "voz/engine/audio_tools.h"
#include "voz/engine/clock.h"
#include "voz/engine/diarizer.h"
#include "voz/engine/protocol.h"
#include "voz/engine/queue.h"
#include "voz/engine/session_state.h"

namespace savrun::voz {

// Every 16 kHz sample of "ellos" since the session start: sample i lies at
// i / 16000 s of the meeting. Held as 16 bits in blocks that are never
// moved, so the buffer grows by its samples alone, without copies.
class LiveSamples {
public:
    void append(std::span<const float> samples) { held_.append(samples); }
    std::size_t size() const { return held_.size(); }
    // Appends the samples from `first` to the end to `out`, as floats.
    void copy_from(std::size_t first, std::vector<float>& out) const;
    // Every sample, leaving the buffer empty.
    HeldAudio take_all() { return std::exchange(held_, HeldAudio{}); }

private:
    HeldAudio held_;
};

// Lock order: before the SessionState's; held only to append, copy or take
// samples, never while another lock is taken.
using LiveAudio = base::Guarded<LiveSamples>;

// Below this many samples (3 s) a pass finds no turns without asking the
// engine.
inline constexpr std::size_t kMinDiarizedSamples = 48'000;
// A live pass looks at the last 600 s at most, from a whole second of the
// meeting on (so the last 599 to 600 s).
inline constexpr std::size_t kLivePassSamples = 9'600'000;
inline constexpr std::size_t kLivePassAlignment = 16'000;
// The interval when "paso_voces" asks for none (0 or less, not a number).
inline constexpr double kNoPeriodicPassSeconds = 86'400;

using DiarizationLoader = std::function<std::expected<std::unique_ptr<DiarizationEngine>, std::string>(
    const std::filesystem::path& folder)>;

// The engine from the models folder's "hablantes";
// VOZ_DIARIZATION_LOAD_FAILED with the engine's words as "motivo".
Result<std::unique_ptr<DiarizationEngine>> load_diarizer(const std::filesystem::path& models,
                                                         const DiarizationLoader& load = load_diarization_engine);

// One pass over 16 kHz samples whose first lies at `offset` s: the engine's
// turns ordered by start then label, overlapping turns of one label merged
// (touching ones stay apart), moved by the offset. Under 3 s: no turns.
// VOZ_DIARIZATION_FAILED. With `recording_first` the samples are those of
// the live recording from that sample on, and the engine may reuse what it
// found in the previous pass.
Result<std::vector<LabelTurn>> diarize(DiarizationEngine& engine, std::span<const float> samples, double offset,
                                       std::optional<std::size_t> recording_first = std::nullopt);
// The same for audio read a piece at a time (a recording held as 16 bits).
Result<std::vector<LabelTurn>> diarize(DiarizationEngine& engine, const SampleSource& samples, double offset,
                                       std::optional<std::size_t> recording_first = std::nullopt);

// Ties the pass's labels to persons (most overlap with the turns ending
// after `window_start` first, new numbers for the rest), replaces the turns
// from `window_start` on, sends "voces", and re-sends every phrase of
// "ellos" near the window whose parts changed. The caller holds the state.
void assign_persons(SessionState& state, EventWriter& events, const std::vector<LabelTurn>& turns,
                    double window_start, bool final_pass);

// A request for the final pass.
struct FinalPass {};

struct LiveSeparation {
    QueueReceiver<FinalPass> final_pass;
    std::filesystem::path models;
    // Lock order: the live audio's lock, then the state's; this thread
    // never holds both at once.
    std::shared_ptr<base::Guarded<SessionState>> state;
    std::shared_ptr<LiveAudio> audio;
    double paso_voces = 30;
    std::shared_ptr<EventWriter> events;
    std::shared_ptr<Clock> clock;
    DiarizationLoader load = load_diarization_engine;
};

// The threads of a periodic pass: half the logical processors the process
// may run on, at least one, so that capture and recognition keep the rest.
unsigned periodic_pass_threads(unsigned logical_processors);

// The live thread: a pass over the last ten minutes every "paso_voces"
// seconds, then, on the signal or the queue's closing, the final pass over
// all of it. It runs below the priority of capture and recognition (its
// pass's workers too), the periodic passes on `periodic_pass_threads`, the
// final one, when recognition has ended, on every processor. Answers its statistics, or {"error": …} when the engine could
// not be loaded (after one "aviso" VOZ_DIARIZATION_LIVE_SKIPPED).
nlohmann::ordered_json run_live_separation(LiveSeparation setup);

}  // namespace savrun::voz
