// The decoder of recordings on disk: a container read from the file's bytes,
// its default audio track, and that track's buffers as interleaved float
// samples with their own channel count and rate.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace savrun::platform {

enum class DecoderFault : std::uint8_t {
    open_failed,        // the file cannot be opened; `text` is the system's
    format_unknown,     // no accepted container reads it
    no_audio,           // no audio track
    codec_unsupported,  // the track's codec is not accepted or has no decoder
    read_failed,        // reading a packet failed
    decode_failed,      // decoding failed for a reason other than damaged data
};

struct DecoderError {
    DecoderFault fault;
    std::string text;  // the system's or the decoder's description
};

struct DecodedBuffer {
    std::vector<float> samples;  // interleaved; integers scaled to -1…1
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;  // frames per second
    std::uint64_t frames = 0;
};

class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    // The track's length in frames when its container declares one.
    virtual std::optional<std::uint64_t> declared_frames() const = 0;
    // The next decoded buffer of the track; none once the stream ends (also
    // when a new stream begins inside the file: what follows is not read).
    // Damaged packets are skipped.
    virtual std::expected<std::optional<DecodedBuffer>, DecoderError> next() = 0;
};

// Opens the recording at `path` for decoding; `extension` (without the dot)
// helps the probe. Only a regular file is opened for reading.
std::expected<std::unique_ptr<AudioDecoder>, DecoderError> open_audio_decoder(
    const std::string& path, std::optional<std::string_view> extension);

}  // namespace savrun::platform
