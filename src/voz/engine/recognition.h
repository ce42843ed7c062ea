// Offline speech recognition: the Silero voice-activity detector cuts 16 kHz
// audio into speech segments, the transducer recognizer turns a segment into
// text with token times, and the text becomes a numbered phrase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/guarded.h"
#include "platform/speech_runtime.h"
#include "voz/engine/protocol.h"
#include "voz/engine/queue.h"
#include "voz/engine/session_state.h"

namespace savrun::voz {

inline constexpr std::size_t kVadWindow = 512;
// The recognizer's JSON answer longer than this is not read.
inline constexpr std::size_t kMaxRecognizerJsonBytes = 1024 * 1024;

struct VadSegment {
    std::vector<float> samples;  // 16 kHz mono
    double start = 0;            // seconds on the stream fed to the detector
};

// A segment queued for the recognition worker of a live session.
struct SpeechSegment {
    Canal canal = Canal::yo;
    std::vector<float> samples;
    double start = 0;
};

struct RecognizedText {
    std::string text;  // trimmed, never empty
    std::vector<Word> words;
};

// The loaded recognizer; shared by a live session and its worker.
class Recognizer {
public:
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // The recognizer's JSON answer for 16 kHz samples; none when it gives none.
    std::optional<std::string> decode(std::span<const float> samples) const;

private:
    friend Result<std::shared_ptr<Recognizer>> load_recognizer(const std::filesystem::path&, std::int32_t, bool);
    Recognizer() = default;
    const platform::sherpa::Runtime* runtime_ = nullptr;
    const platform::sherpa::OfflineRecognizer* handle_ = nullptr;
};

// The recognizer of "parakeet-v3" under the models folder with `threads`
// threads (2 live, 4 for an import); VOZ_MODEL_LOAD_FAILED. `debug` makes
// the runtime print its configuration on standard error.
Result<std::shared_ptr<Recognizer>> load_recognizer(const std::filesystem::path& models, std::int32_t threads,
                                                    bool debug = false);

// The voice-activity detector fed in windows of 512 samples.
class SegmentVad {
public:
    ~SegmentVad();
    SegmentVad(SegmentVad&& other) noexcept;
    SegmentVad& operator=(SegmentVad&&) = delete;
    SegmentVad(const SegmentVad&) = delete;

    // Gives the detector every whole window of what is pending and keeps the
    // rest; answers the segments that finished, in order.
    std::vector<VadSegment> accept(std::span<const float> block);
    // Pads what is pending to one window, ends the input and answers the
    // remaining segments.
    std::vector<VadSegment> finish();

    std::size_t pending() const { return pending_.size(); }

private:
    friend Result<SegmentVad> load_vad(const std::filesystem::path&, bool);
    SegmentVad() = default;
    std::vector<VadSegment> drain();

    const platform::sherpa::Runtime* runtime_ = nullptr;
    const platform::sherpa::VoiceActivityDetector* detector_ = nullptr;
    std::vector<float> pending_;
};

// "silero_vad.onnx" under the models folder; VOZ_VAD_LOAD_FAILED.
Result<SegmentVad> load_vad(const std::filesystem::path& models, bool debug = false);

// The recognizer's JSON answer for a segment of `samples` samples starting
// at `start` seconds: the trimmed text and, when every token has its time,
// the words. None without a text.
std::optional<RecognizedText> recognized_text_from_json(std::string_view json, std::size_t samples, double start);

std::optional<RecognizedText> recognize_segment(const Recognizer& recognizer, std::span<const float> samples,
                                                double start);

// Stores the phrase (parts by speaker for "ellos", one part for "yo") and
// emits its "frase". The caller holds the state's lock where there is one.
const PhraseRecord& emit_phrase(SessionState& state, EventWriter& events, Canal canal, RecognizedText text,
                                double inicio, double fin);

// The import: each segment recognized in order, a phrase of "ellos" for each
// text.
void recognize_segments(const Recognizer& recognizer, const std::vector<VadSegment>& segments,
                        SessionState& state, EventWriter& events);

// What turns one segment (samples, start in seconds) into text: the loaded
// recognizer, or a stand-in in tests and benchmarks.
using SegmentRecognizer = std::function<std::optional<RecognizedText>(std::span<const float>, double)>;
SegmentRecognizer recognizer_of(std::shared_ptr<const Recognizer> recognizer);

// The live session's worker: recognizes the queued segments one at a time
// until every sender is gone and the queue is empty.
void recognition_worker(QueueReceiver<SpeechSegment> queue, SegmentRecognizer recognize,
                        std::shared_ptr<base::Guarded<SessionState>> state, std::shared_ptr<EventWriter> events);

}  // namespace savrun::voz
