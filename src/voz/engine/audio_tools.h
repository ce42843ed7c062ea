// The voice engine's small audio tools: samples to float, multi-channel to
// mono, any rate to 16 kHz, and 16-bit WAV files of a channel's audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "platform/audio_capture.h"
#include "platform/speech_runtime.h"
#include "platform/unique_fd.h"
#include "voz/engine/protocol.h"
#include "voz/engine/sample_source.h"

namespace savrun::voz {

// The rate of everything the engine analyses.
inline constexpr std::uint32_t kEngineRate = 16000;
inline constexpr std::uint32_t kLowestRate = 1000;
inline constexpr std::uint32_t kHighestRate = 384000;

// The mean of each frame of `channels` interleaved samples; a trailing
// partial frame is dropped. 0 or 1 channel copies the input.
std::vector<float> downmix_to_mono(std::span<const float> samples, std::size_t channels);

// Whether the engine reads this format (i16, i32, u16, f32, f64).
bool sample_format_supported(platform::SampleFormat format);
// VOZ_SAMPLE_FORMAT_UNSUPPORTED naming the format ("i24", "u8" …).
base::AppError sample_format_unsupported(std::string_view name);
// Replaces `out` by the buffer's samples as floats (a trailing partial
// sample is dropped); nothing for a format the engine does not read.
void samples_to_float(std::span<const std::byte> buffer, platform::SampleFormat format, std::vector<float>& out);

// VOZ_SAMPLE_RATE_INVALID for the rate.
base::AppError sample_rate_invalid(std::uint32_t rate);

// The runtime's linear resampler from one rate to 16 kHz.
class Resampler {
public:
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // The block at 16 kHz (possibly empty); `flush` ends the input.
    std::vector<float> resample(std::span<const float> block, bool flush);

    std::uint32_t input_rate() const { return input_rate_; }
    float cutoff_hz() const { return cutoff_hz_; }

private:
    friend Result<std::unique_ptr<Resampler>> make_resampler(std::uint32_t rate);
    Resampler() = default;
    const platform::sherpa::Runtime* runtime_ = nullptr;
    const platform::sherpa::LinearResampler* handle_ = nullptr;
    std::uint32_t input_rate_ = 0;
    float cutoff_hz_ = 0;
};

// Null for 16000 (no conversion needed); VOZ_SAMPLE_RATE_INVALID outside
// 1000…384000; VOZ_RESAMPLE_UNSUPPORTED when the runtime refuses or is not
// there.
Result<std::unique_ptr<Resampler>> make_resampler(std::uint32_t rate);

// A 16 kHz mono 16-bit WAV file being written. The sizes in its header are
// written when it is finalized, or when it is dropped.
class WavRecorder {
public:
    // The 44-byte header of a file holding `data_bytes` bytes of samples.
    static std::string header(std::uint32_t data_bytes);
    // The most sample bytes a file holds: its RIFF size stays in 32 bits.
    static constexpr std::uint32_t kMaxDataBytes = 4'294'967'258u;

    // A new file at `path` in an existing folder; VOZ_WAV_CREATE_FAILED.
    static Result<WavRecorder> create(const std::filesystem::path& path);

    WavRecorder(WavRecorder&& other) noexcept;
    WavRecorder& operator=(WavRecorder&&) = delete;
    ~WavRecorder();

    // Stores each sample clamped to -1…1 as 16 bits; a sample that cannot
    // reach the disk is dropped, and so is everything past the size limit.
    void append(std::span<const float> samples);
    // Writes the sizes into the header and closes the file.
    void finalize();

    std::uint32_t data_bytes() const { return data_bytes_; }

    // Only for tests: as if `bytes` sample bytes had already been written.
    void pretend_written_for_test(std::uint32_t bytes) { data_bytes_ = bytes; }

private:
    explicit WavRecorder(platform::UniqueFd file);
    bool flush_buffer();

    platform::UniqueFd file_;
    std::string buffer_;
    std::uint32_t data_bytes_ = 0;
    bool finalized_ = false;
};

// One stored sample: clamped, scaled by 32767, truncated toward zero; NaN
// is 0.
std::int16_t wav_sample(float x);

// A recording's 16 kHz audio held once, as 16 bits a sample (half the
// memory of floats), in blocks that are never moved, so it grows without
// copies. A sample is kept as the nearest multiple of 1/32768 (what
// 16-bit sources decode to, which thus come back exactly); a sample that
// is not a number is kept as 0.
class HeldAudio {
public:
    static constexpr std::size_t kBlock = std::size_t{1} << 18;

    HeldAudio();
    // Audio whose full blocks are written to `spill` (an unnamed file open
    // for reading and writing, see platform::open_unnamed_file_in) and read
    // back from it, so that only the block being filled stays in memory; a
    // block the file refuses stays in memory, and so do the ones after it.
    explicit HeldAudio(platform::UniqueFd spill);
    HeldAudio(HeldAudio&&) noexcept;
    HeldAudio& operator=(HeldAudio&&) noexcept;
    ~HeldAudio();

    void append(std::span<const float> samples);
    std::size_t size() const { return size_; }
    float operator[](std::size_t i) const;
    // Fills `out` with the samples from `first` on (within `size()`); from
    // several threads at once. Samples the file could not give back are
    // silence, and `read_failure()` then tells why.
    void read(std::size_t first, std::span<float> out) const;
    // A reader of this audio, which must outlive it.
    SampleSource source() const;
    // The first failed read of a written block, or nothing.
    std::optional<std::error_code> read_failure() const;

    static std::int16_t to_held(float x);
    static float from_held(std::int16_t v) { return static_cast<float>(v) / 32768.0f; }

private:
    struct Spill;
    // The blocks not on disk: the first `spilled` blocks are in the file.
    std::vector<std::unique_ptr<std::int16_t[]>> blocks_;
    std::unique_ptr<Spill> spill_;
    std::size_t size_ = 0;
};

// The import's read progress: "progreso" with "fase" "leer".
void report_read_progress(EventWriter& events, double fraction);
// VOZ_NO_AUDIO.
base::AppError no_audio_error();
// Sets "motivo" (replacing one already there) to the decoder's text.
base::AppError with_decoder_reason(base::AppError error, std::string_view reason);

}  // namespace savrun::voz
