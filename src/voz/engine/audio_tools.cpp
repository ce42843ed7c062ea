#include "voz/engine/audio_tools.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/pinned_dir.h"
#include "platform/pinned_fs.h"

namespace savrun::voz {

namespace {

constexpr std::size_t kWavBufferBytes = 8192;
constexpr std::size_t kWavHeaderBytes = 44;
constexpr std::uint64_t kRiffSizeOffset = 4;
constexpr std::uint64_t kDataSizeOffset = 40;
constexpr float kCutoffShare = 0.495f;
constexpr std::int32_t kResamplerZeros = 6;

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}
std::string u32_bytes(std::uint32_t v) {
    std::string out;
    put_u32(out, v);
    return out;
}

template <typename T>
T read_le(const std::byte* p) {
    T value;
    std::memcpy(&value, p, sizeof value);  // the machine is little-endian, as the formats are
    return value;
}

template <typename T, typename Convert>
void convert_all(std::span<const std::byte> buffer, std::vector<float>& out, Convert convert) {
    const std::size_t count = buffer.size() / sizeof(T);
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = convert(read_le<T>(buffer.data() + i * sizeof(T)));
}

}  // namespace

std::vector<float> downmix_to_mono(std::span<const float> samples, std::size_t channels) {
    if (channels <= 1) return {samples.begin(), samples.end()};
    const std::size_t frames = samples.size() / channels;
    std::vector<float> mono(frames);
    const float count = static_cast<float>(channels);
    for (std::size_t k = 0; k < frames; ++k) {
        float sum = -0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += samples[k * channels + c];
        mono[k] = sum / count;
    }
    return mono;
}

bool sample_format_supported(platform::SampleFormat format) {
    using platform::SampleFormat;
    return format == SampleFormat::i16 || format == SampleFormat::i32 || format == SampleFormat::u16 ||
           format == SampleFormat::f32 || format == SampleFormat::f64;
}

base::AppError sample_format_unsupported(std::string_view name) {
    return base::AppError("VOZ_SAMPLE_FORMAT_UNSUPPORTED", "Formato de audio no soportado: " + std::string(name))
        .param("formato", name);
}

void samples_to_float(std::span<const std::byte> buffer, platform::SampleFormat format, std::vector<float>& out) {
    using platform::SampleFormat;
    switch (format) {
        case SampleFormat::i16:
            convert_all<std::int16_t>(buffer, out, [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; });
            return;
        case SampleFormat::i32:
            convert_all<std::int32_t>(buffer, out,
                                      [](std::int32_t x) { return static_cast<float>(x) / 2147483648.0f; });
            return;
        case SampleFormat::u16:
            convert_all<std::uint16_t>(buffer, out, [](std::uint16_t x) {
                return static_cast<float>(static_cast<std::int32_t>(x) - 32768) / 32768.0f;
            });
            return;
        case SampleFormat::f32:
            convert_all<float>(buffer, out, [](float x) { return x; });
            return;
        case SampleFormat::f64:
            convert_all<double>(buffer, out, [](double x) { return static_cast<float>(x); });
            return;
        default:
            out.clear();
            return;
    }
}

base::AppError sample_rate_invalid(std::uint32_t rate) {
    return base::AppError("VOZ_SAMPLE_RATE_INVALID", "La frecuencia de muestreo de la grabación (" +
                                                         std::to_string(rate) + " Hz) no es válida")
        .param_display("frecuencia", rate);
}

Resampler::~Resampler() {
    if (handle_ != nullptr) runtime_->DestroyLinearResampler(handle_);
}

std::vector<float> Resampler::resample(std::span<const float> block, bool flush) {
    std::vector<float> out;
    // The runtime counts samples in 32 bits: a longer block goes in pieces.
    constexpr std::size_t kPiece = 1u << 24;
    std::size_t done = 0;
    do {
        const std::size_t n = std::min(kPiece, block.size() - done);
        const bool last = done + n == block.size();
        const auto* result = runtime_->LinearResamplerResample(handle_, block.data() + done,
                                                               static_cast<std::int32_t>(n), flush && last ? 1 : 0);
        if (result != nullptr) {
            if (result->samples != nullptr && result->n > 0)
                out.insert(out.end(), result->samples, result->samples + result->n);
            runtime_->LinearResamplerResampleFree(result);
        }
        done += n;
    } while (done < block.size());
    return out;
}

Result<std::unique_ptr<Resampler>> make_resampler(std::uint32_t rate) {
    if (rate == kEngineRate) return std::unique_ptr<Resampler>();
    if (rate < kLowestRate || rate > kHighestRate) return std::unexpected(sample_rate_invalid(rate));
    auto unsupported = [rate] {
        return std::unexpected(base::AppError("VOZ_RESAMPLE_UNSUPPORTED",
                                              "No se puede convertir audio de " + std::to_string(rate) + " Hz")
                                   .param_display("frecuencia", rate));
    };
    std::string reason;
    const auto* runtime = platform::speech_runtime(reason);
    if (runtime == nullptr) return unsupported();
    const float cutoff = static_cast<float>(std::min(rate, kEngineRate)) * kCutoffShare;
    const auto* handle = runtime->CreateLinearResampler(static_cast<std::int32_t>(rate),
                                                        static_cast<std::int32_t>(kEngineRate), cutoff,
                                                        kResamplerZeros);
    if (handle == nullptr) return unsupported();
    std::unique_ptr<Resampler> resampler(new Resampler());
    resampler->runtime_ = runtime;
    resampler->handle_ = handle;
    resampler->input_rate_ = rate;
    resampler->cutoff_hz_ = cutoff;
    return resampler;
}

std::int16_t wav_sample(float x) {
    if (std::isnan(x)) return 0;
    const float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::int16_t HeldAudio::to_held(float x) {
    if (std::isnan(x)) return 0;
    return static_cast<std::int16_t>(std::clamp(std::nearbyint(x * 32768.0f), -32768.0f, 32767.0f));
}

struct HeldAudio::Spill {
    platform::UniqueFd file;
    std::size_t blocks = 0;  // the first blocks, in the file
    bool refused = false;    // a block the file refused: the rest stay in memory
    mutable std::mutex lock;  // Lock order: a leaf lock.
    mutable std::optional<std::error_code> failure;
};

HeldAudio::HeldAudio() = default;
HeldAudio::HeldAudio(platform::UniqueFd spill) : spill_(std::make_unique<Spill>()) { spill_->file = std::move(spill); }
HeldAudio::HeldAudio(HeldAudio&&) noexcept = default;
HeldAudio& HeldAudio::operator=(HeldAudio&&) noexcept = default;
HeldAudio::~HeldAudio() = default;

void HeldAudio::append(std::span<const float> samples) {
    while (!samples.empty()) {
        const std::size_t used = size_ % kBlock;
        if (used == 0) blocks_.push_back(std::make_unique_for_overwrite<std::int16_t[]>(kBlock));
        const std::size_t piece = std::min(samples.size(), kBlock - used);
        std::transform(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(piece),
                       blocks_.back().get() + used, to_held);
        size_ += piece;
        samples = samples.subspan(piece);
        if (spill_ && !spill_->refused && size_ % kBlock == 0) {
            const auto* bytes = reinterpret_cast<const char*>(blocks_.back().get());
            const std::uint64_t at = static_cast<std::uint64_t>(spill_->blocks) * kBlock * sizeof(std::int16_t);
            if (platform::write_all_at(spill_->file, at, std::string_view(bytes, kBlock * sizeof(std::int16_t)))) {
                blocks_.pop_back();
                ++spill_->blocks;
            } else {
                spill_->refused = true;
            }
        }
    }
}

void HeldAudio::read(std::size_t first, std::span<float> out) const {
    const std::size_t on_disk = spill_ ? spill_->blocks : 0;
    while (!out.empty()) {
        const std::size_t block = first / kBlock, offset = first % kBlock;
        const std::size_t piece = std::min(out.size(), kBlock - offset);
        if (block >= on_disk) {
            const std::int16_t* held = blocks_[block - on_disk].get() + offset;
            std::transform(held, held + piece, out.begin(), from_held);
        } else {
            const std::uint64_t at = (static_cast<std::uint64_t>(block) * kBlock + offset) * sizeof(std::int16_t);
            auto bytes = platform::read_at(spill_->file, at, piece * sizeof(std::int16_t));
            const std::size_t got = bytes ? bytes->size() / sizeof(std::int16_t) : 0;
            for (std::size_t i = 0; i < got; ++i) {
                std::int16_t v;
                std::memcpy(&v, bytes->data() + i * sizeof(v), sizeof(v));
                out[i] = from_held(v);
            }
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.begin() + static_cast<std::ptrdiff_t>(piece), 0.0f);
            if (got < piece) {
                std::lock_guard hold(spill_->lock);
                if (!spill_->failure)
                    spill_->failure = bytes ? std::make_error_code(std::errc::io_error) : bytes.error();
            }
        }
        first += piece;
        out = out.subspan(piece);
    }
}

float HeldAudio::operator[](std::size_t i) const {
    float v = 0;
    read(i, std::span<float>(&v, 1));
    return v;
}

std::optional<std::error_code> HeldAudio::read_failure() const {
    if (!spill_) return std::nullopt;
    std::lock_guard hold(spill_->lock);
    return spill_->failure;
}

SampleSource HeldAudio::source() const {
    return {size_, [this](std::size_t first, std::span<float> out) { read(first, out); }};
}

std::string WavRecorder::header(std::uint32_t data_bytes) {
    std::string out;
    out.reserve(kWavHeaderBytes);
    const bool empty = data_bytes == 0;
    out += "RIFF";
    put_u32(out, empty ? 0 : data_bytes + 36);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, 1);
    put_u32(out, kEngineRate);
    put_u32(out, kEngineRate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_bytes);
    return out;
}

Result<WavRecorder> WavRecorder::create(const std::filesystem::path& path) {
    auto failed = [&path](std::string_view reason) {
        return std::unexpected(base::AppError("VOZ_WAV_CREATE_FAILED",
                                              "No se pudo crear " + path.string() + ": " + std::string(reason))
                                   .param("ruta", path.string())
                                   .param("motivo", reason));
    };
    auto folder = core::open_dir_no_links(path.parent_path().string());
    if (!folder) return failed(folder.error().message());
    auto file = core::open_at(*folder, path.filename().string(), core::OpenIntent::new_file);
    if (!file) return failed(file.error().message());
    WavRecorder recorder(std::move(*file));
    recorder.buffer_ = header(0);
    return recorder;
}

WavRecorder::WavRecorder(platform::UniqueFd file) : file_(std::move(file)) { buffer_.reserve(kWavBufferBytes); }

WavRecorder::WavRecorder(WavRecorder&& other) noexcept
    : file_(std::move(other.file_)), buffer_(std::move(other.buffer_)), data_bytes_(other.data_bytes_),
      finalized_(other.finalized_) {
    other.finalized_ = true;
}

WavRecorder::~WavRecorder() { finalize(); }

bool WavRecorder::flush_buffer() {
    if (buffer_.empty()) return true;
    // A failed write keeps the buffer for the next try.
    if (!platform::write_all(file_, buffer_)) return false;
    buffer_.clear();
    return true;
}

void WavRecorder::append(std::span<const float> samples) {
    if (finalized_) return;
    for (float x : samples) {
        if (data_bytes_ > kMaxDataBytes - 2) return;
        if (buffer_.size() + 2 > kWavBufferBytes && !flush_buffer()) continue;
        const auto v = static_cast<std::uint16_t>(wav_sample(x));
        put_u16(buffer_, v);
        data_bytes_ += 2;
    }
}

void WavRecorder::finalize() {
    if (finalized_) return;
    finalized_ = true;
    if (!file_) return;
    ignore_failure(flush_buffer(), "what did not reach the disk is lost; the header still tells what did");
    ignore_failure(platform::write_all_at(file_, kRiffSizeOffset, u32_bytes(data_bytes_ + 36)),
                   "the file keeps whatever reached the disk");
    ignore_failure(platform::write_all_at(file_, kDataSizeOffset, u32_bytes(data_bytes_)),
                   "the file keeps whatever reached the disk");
    file_.reset();
}

void report_read_progress(EventWriter& events, double fraction) {
    emit_event(events, evento::Progreso{"leer", fraction});
}

base::AppError no_audio_error() { return base::AppError("VOZ_NO_AUDIO", "La grabación no tiene audio"); }

base::AppError with_decoder_reason(base::AppError error, std::string_view reason) {
    return std::move(error).param("motivo", reason);
}

}  // namespace savrun::voz
