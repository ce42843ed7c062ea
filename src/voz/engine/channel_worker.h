// The worker of one channel of a live meeting: turns the captured chunks
// into one continuous 16 kHz timeline that follows the session's clock, and
// on it measures the level, keeps the recording, feeds the system audio to
// speaker separation and finds the speech segments for recognition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "voz/engine/audio_tools.h"
#include "voz/engine/capture.h"
#include "voz/engine/clock.h"
#include "voz/engine/protocol.h"
#include "voz/engine/queue.h"
#include "voz/engine/recognition.h"
#include "voz/engine/separation.h"

namespace savrun::voz {

// Samples of 16 kHz audio per "nivel".
inline constexpr std::size_t kLevelSamples = 1600;
// The rates a measured arrival rate is rounded to.
inline constexpr std::uint32_t kStandardRates[] = {8000, 16000, 22050, 24000, 32000, 44100, 48000};

using VadLoader = std::function<Result<SegmentVad>(const std::filesystem::path& models)>;
Result<SegmentVad> load_channel_vad(const std::filesystem::path& models);

// The standard rate nearest to a measured one (differences truncated to
// whole numbers; the lower rate on a tie).
std::uint32_t nearest_standard_rate(double measured);

// The state of a channel's timeline, moved on by one wake-up at a time.
class ChannelTimeline {
public:
    ChannelTimeline(Canal canal, Clock::Instant session_start, Clock::Instant started, SegmentVad vad,
                    std::optional<WavRecorder> recorder, std::shared_ptr<LiveAudio> live_audio,
                    QueueSender<SpeechSegment> segments, std::shared_ptr<EventWriter> events);

    // One wake-up at `now`, with the chunk that came or none: pads the
    // timeline when it lags the clock by more than half a second, watches
    // for silence ("ellos"), checks the arrival rate and puts the chunk on
    // the timeline at 16 kHz.
    void wake(const AudioChunk* chunk, Clock::Instant now);
    // The queue closed: the last segments, the recording's header.
    void finish();

    // Puts 16 kHz samples on the timeline: recording, live audio, level,
    // voice activity.
    void process_timeline_block(std::span<const float> block);

    std::uint64_t position() const { return position_; }
    std::size_t level_buffered() const { return level_.size(); }

private:
    std::optional<std::uint32_t> check_rate(const AudioChunk& chunk, Clock::Instant now);

    Canal canal_;
    Clock::Instant session_start_;
    SegmentVad vad_;
    std::optional<WavRecorder> recorder_;
    std::shared_ptr<LiveAudio> live_audio_;
    QueueSender<SpeechSegment> segments_;
    std::shared_ptr<EventWriter> events_;

    std::uint64_t position_ = 0;
    std::vector<float> level_;
    // The resampler for `resampler_rate_`; none with the rate 16000.
    std::optional<std::uint32_t> resampler_rate_;
    std::unique_ptr<Resampler> resampler_;
    // The arrival-rate check.
    bool settled_ = false;
    std::uint32_t settled_rate_ = 0;
    std::optional<std::uint32_t> last_declared_;
    Clock::Instant last_chunk_;
    std::optional<Clock::Instant> window_start_;
    std::uint64_t window_count_ = 0;
    bool silence_watch_;
};

struct ChannelSetup {
    Canal canal = Canal::yo;
    QueueReceiver<AudioChunk> chunks;
    QueueSender<SpeechSegment> segments;
    std::optional<WavRecorder> recorder;
    Clock::Instant session_start;
    std::shared_ptr<LiveAudio> live_audio;  // "ellos" only
    std::shared_ptr<EventWriter> events;
    std::shared_ptr<Clock> clock;
    // The channel's detector, loaded by the session before the worker starts
    // (its ONNX Runtime session is made once per channel and session), or
    // why it did not load.
    Result<SegmentVad> vad;
};

// The thread body: wakes at least every 250 ms until every sender of the
// chunk queue is gone. A detector that did not load ends the worker at once
// with an "aviso" VOZ_VAD_LOAD_FAILED; the recording goes on.
void channel_worker(ChannelSetup setup);

}  // namespace savrun::voz
