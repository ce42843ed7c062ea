// Capture from the system's sound server: the default microphone, or what
// the default output plays (its monitor). Buffers arrive on the server's
// thread as interleaved samples in the device's own format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace savrun::platform {

enum class CaptureSource {
    microphone,  // the default input device
    output,      // what the default output device plays
};

// Sample formats by the names the voice engine reports them with.
enum class SampleFormat : std::uint8_t { i8, i16, i24, i32, i64, u8, u16, u24, u32, u64, f32, f64, alaw, ulaw };
inline std::string_view sample_format_name(SampleFormat format) {
    constexpr std::string_view kNames[] = {"i8", "i16", "i24", "i32", "i64", "u8",  "u16",
                                           "u24", "u32", "u64", "f32", "f64", "alaw", "ulaw"};
    return kNames[static_cast<std::size_t>(format)];
}

struct CaptureFormat {
    // none: a format without a name of ours, named by `format_name`.
    std::optional<SampleFormat> format;
    std::string format_name;  // the name it is reported with
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;  // frames per second
};

struct CaptureDevice {
    std::string id;                   // the server's name of the device
    std::string source;               // the server's source the stream records from
    std::optional<std::string> name;  // its description, when it has one
    CaptureFormat format;             // its default format
};

enum class CaptureTrouble {
    device_gone,    // the stream failed or its device went away
    route_changed,  // the server moved the stream to another device
};

struct CaptureCallbacks {
    // One delivered buffer, interleaved, in the device's format. Runs on the
    // server's thread; must not block.
    std::function<void(std::span<const std::byte>)> data;
    // Trouble with the stream, with the server's words for it.
    std::function<void(CaptureTrouble, std::string)> trouble;
};

// Stops delivery when destroyed; no callback runs after the destructor.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
};

enum class CaptureStep {
    no_device,  // no such default device (or, for the microphone, only a monitor)
    config,     // the device could not be examined
    open,       // the stream could not be built
    start,      // the stream could not be started
};
struct CaptureFailure {
    CaptureStep step;
    std::string text;  // the server's own words
};

// The current default device of that kind, with its default format.
std::expected<CaptureDevice, CaptureFailure> default_capture_device(CaptureSource source);

// The id of the current default device, in the form of CaptureDevice::id;
// none when there is no such device.
std::optional<std::string> default_capture_device_id(CaptureSource source);

// A running stream on `device` (as answered above) in its default format.
std::expected<std::unique_ptr<CaptureStream>, CaptureFailure> start_capture(CaptureSource source,
                                                                           const CaptureDevice& device,
                                                                           CaptureCallbacks callbacks);

}  // namespace savrun::platform
