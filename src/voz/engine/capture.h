// Audio capture of a meeting's two channels: "yo" from the default
// microphone, "ellos" from what the default output plays. Every delivered
// buffer becomes one mono float chunk at the device's rate.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/audio_capture.h"
#include "voz/engine/protocol.h"
#include "voz/engine/queue.h"

namespace savrun::voz {

struct AudioChunk {
    std::vector<float> samples;  // mono, at sample_rate
    std::uint32_t sample_rate = 0;
};

// (canal, text): trouble with a stream; the session sends (canal, none)
// itself when it notices a change of default device.
using CaptureNotice = std::pair<Canal, std::optional<std::string>>;

struct CaptureHandle {
    std::unique_ptr<platform::CaptureStream> stream;  // capture stops when dropped
    std::string device_name;                          // "predeterminado" when the device has no description
    std::optional<std::string> device_id;
};

// The descriptions of the two forwarded kinds of trouble.
inline constexpr std::string_view kDeviceGoneText =
    "The requested audio device is not available. It may have been disconnected.";
inline constexpr std::string_view kRouteChangedText =
    "The audio route changed. The stream was automatically rerouted to a different device.";

// Opens the channel's capture; both senders are released on failure.
Result<CaptureHandle> open_capture(Canal canal, QueueSender<AudioChunk> chunks, QueueSender<CaptureNotice> notices);

// The id of the channel's current default device, as `device_id` has it.
std::optional<std::string> default_device_id(Canal canal);

// What the stream's data callback does with one buffer: converted, mixed
// down, sent as one chunk (an empty one included).
class ChunkMaker {
public:
    ChunkMaker(platform::SampleFormat format, std::uint32_t channels, std::uint32_t rate,
               QueueSender<AudioChunk> chunks)
        : format_(format), channels_(channels), rate_(rate), chunks_(std::move(chunks)) {}
    void deliver(std::span<const std::byte> buffer);

private:
    platform::SampleFormat format_;
    std::uint32_t channels_;
    std::uint32_t rate_;
    QueueSender<AudioChunk> chunks_;
    std::vector<float> scratch_;
};

}  // namespace savrun::voz
