// The live recording of a meeting: both channels captured and transcribed
// while the meeting runs, the speakers of "ellos" separated periodically,
// and on "detener" (or the input's end) the transcription finished, a final
// separation pass, the transcript written and "fin" sent.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "voz/engine/capture.h"
#include "voz/engine/channel_worker.h"
#include "voz/engine/clock.h"
#include "voz/engine/protocol.h"
#include "voz/engine/queue.h"
#include "voz/engine/recognition.h"
#include "voz/engine/separation.h"

namespace savrun::voz {

// The transducer of the models folder with 2 threads.
Result<SegmentRecognizer> load_live_recognizer(const std::filesystem::path& models);

// What the session is built from; each part can be replaced by a stand-in.
struct LiveParts {
    std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    std::function<Result<SegmentRecognizer>(const std::filesystem::path& models)> load_recognizer =
        load_live_recognizer;
    VadLoader load_vad = load_channel_vad;
    DiarizationLoader load_diarization = load_diarization_engine;
    std::function<Result<CaptureHandle>(Canal, QueueSender<AudioChunk>, QueueSender<CaptureNotice>)> open_capture =
        voz::open_capture;
    std::function<std::optional<std::string>(Canal)> default_device_id = voz::default_device_id;
};

// Records until "detener" or the orders' end; sends every event of the
// recording, "fin" included, but never "error": a failure is answered.
Result<void> run_live_session(const Preparacion& preparation, QueueReceiver<Orden>& orders,
                              std::shared_ptr<EventWriter> events, LiveParts parts = {});

}  // namespace savrun::voz
