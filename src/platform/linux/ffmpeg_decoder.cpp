// Recordings decoded with FFmpeg's libraries, limited to the containers and
// codecs the application accepts (FFmpeg itself reads far more).
//
// The libraries are loaded when the first recording is opened, not with the
// program: with their own dependencies they are some sixty libraries that
// every start of the window would otherwise map and link for nothing.

#include "platform/audio_decoder.h"
#include "platform/linux/shared_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "base/error.h"
#include "platform/unique_fd.h"

namespace savrun::platform {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// The FFmpeg functions called here, each looked up in the loaded libraries.
#define SAVRUN_FFMPEG_CALLS(X) \
    X(av_find_best_stream) \
    X(av_frame_alloc) \
    X(av_frame_free) \
    X(av_frame_unref) \
    X(av_free) \
    X(av_freep) \
    X(av_log_set_level) \
    X(av_malloc) \
    X(av_packet_alloc) \
    X(av_packet_free) \
    X(av_packet_unref) \
    X(av_probe_input_buffer2) \
    X(av_read_frame) \
    X(av_rescale_q) \
    X(av_sample_fmt_is_planar) \
    X(av_strerror) \
    X(avcodec_alloc_context3) \
    X(avcodec_find_decoder) \
    X(avcodec_free_context) \
    X(avcodec_open2) \
    X(avcodec_parameters_to_context) \
    X(avcodec_receive_frame) \
    X(avcodec_send_packet) \
    X(avformat_alloc_context) \
    X(avformat_close_input) \
    X(avformat_find_stream_info) \
    X(avformat_open_input) \
    X(avio_alloc_context) \
    X(avio_context_free)

struct Ffmpeg {
#define SAVRUN_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
    SAVRUN_FFMPEG_CALLS(SAVRUN_FFMPEG_MEMBER)
#undef SAVRUN_FFMPEG_MEMBER
};

// The libraries by the names of the major versions the headers describe.
constexpr std::array<const char*, 3> kLibraries = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

std::expected<Ffmpeg, std::string> load_ffmpeg() {
    std::array<void*, kLibraries.size()> handles{};
    for (std::size_t i = 0; i < kLibraries.size(); ++i) {
        auto handle = TRY(linux_library::open_for_life(kLibraries[i]));
        handles[i] = handle;
    }
    const auto find = [&](const char* name, auto& function) {
        for (void* handle : handles)
            if (linux_library::find(handle, name, function)) return true;
        return false;
    };
    Ffmpeg calls;
    std::string missing;
#define SAVRUN_FFMPEG_LOOKUP(name) \
    if (!find(#name, calls.name) && missing.empty()) missing = #name;
    SAVRUN_FFMPEG_CALLS(SAVRUN_FFMPEG_LOOKUP)
#undef SAVRUN_FFMPEG_LOOKUP
    if (!missing.empty()) return std::unexpected("falta " + missing);
    calls.av_log_set_level(AV_LOG_QUIET);
    return calls;
}

// FFmpeg as loaded by the first recording opened, or why it could not be.
const std::expected<Ffmpeg, std::string>& ffmpeg() {
    static const std::expected<Ffmpeg, std::string> loaded = load_ffmpeg();
    return loaded;
}

// Container readers by FFmpeg's names: WAV/AIFF, CAF, MP4/M4A/MOV,
// Matroska/WebM, Ogg, and raw MP3, ADTS and FLAC streams.
constexpr std::array<std::string_view, 9> kContainers = {
    "wav", "aiff", "caf", "mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "ogg", "mp3", "aac", "flac"};

bool container_accepted(const AVInputFormat* format) {
    if (format == nullptr || format->name == nullptr) return false;
    for (auto name : kContainers)
        if (name == format->name) return true;
    return false;
}

bool codec_accepted(const AVCodecParameters& params) {
    switch (params.codec_id) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S8:
        return true;
    case AV_CODEC_ID_AAC:
        // AAC-LC; streams that do not say their profile are let through.
        return params.profile == FF_PROFILE_AAC_LOW || params.profile == FF_PROFILE_UNKNOWN;
    default:
        return false;
    }
}

std::string av_text(const Ffmpeg& ff, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (ff.av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
    return text;
}

std::unexpected<DecoderError> fail(DecoderFault fault, std::string text = {}) {
    return std::unexpected(DecoderError{fault, std::move(text)});
}

// FFmpeg reads the file through these, on the descriptor opened here.
int read_bytes(void* opaque, std::uint8_t* buffer, int size) {
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(size));
        if (got > 0) return static_cast<int>(got);
        if (got == 0) return AVERROR_EOF;
        if (errno == EINTR) continue;
        return AVERROR(errno);
    }
}

std::int64_t seek_bytes(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return AVERROR(errno);
        return info.st_size;
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    if (at < 0) return AVERROR(errno);
    return at;
}

float sample_at(const std::uint8_t* data, AVSampleFormat format, std::size_t index) {
    switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
        return (static_cast<float>(data[index]) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: {
        std::int16_t v;
        std::memcpy(&v, data + index * 2, 2);
        return static_cast<float>(v) / 32768.0f;
    }
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: {
        std::int32_t v;
        std::memcpy(&v, data + index * 4, 4);
        return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P: {
        std::int64_t v;
        std::memcpy(&v, data + index * 8, 8);
        return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
    }
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: {
        float v;
        std::memcpy(&v, data + index * 4, 4);
        return v;
    }
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: {
        double v;
        std::memcpy(&v, data + index * 8, 8);
        return static_cast<float>(v);
    }
    default:
        return 0.0f;
    }
}

// The frame as interleaved floats, whatever its layout.
std::optional<DecodedBuffer> frame_samples(const Ffmpeg& ff, const AVFrame& frame) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int channels = frame.ch_layout.nb_channels;
    if (channels <= 0 || frame.nb_samples <= 0 || frame.sample_rate <= 0) return std::nullopt;
    if (format == AV_SAMPLE_FMT_NONE || format >= AV_SAMPLE_FMT_NB) return std::nullopt;
    const auto frames = static_cast<std::size_t>(frame.nb_samples);
    const auto count = static_cast<std::size_t>(channels);
    DecodedBuffer out;
    out.channels = static_cast<std::uint32_t>(channels);
    out.rate = static_cast<std::uint32_t>(frame.sample_rate);
    out.frames = frames;
    out.samples.resize(frames * count);
    if (ff.av_sample_fmt_is_planar(format)) {
        for (std::size_t c = 0; c < count; ++c) {
            const std::uint8_t* plane = frame.extended_data[c];
            for (std::size_t i = 0; i < frames; ++i) out.samples[i * count + c] = sample_at(plane, format, i);
        }
    } else {
        const std::uint8_t* data = frame.extended_data[0];
        for (std::size_t i = 0; i < frames * count; ++i) out.samples[i] = sample_at(data, format, i);
    }
    return out;
}

class FfmpegDecoder final : public AudioDecoder {
public:
    explicit FfmpegDecoder(const Ffmpeg& ff) : ff_(ff) {}

    ~FfmpegDecoder() override {
        ff_.av_frame_free(&frame_);
        ff_.av_packet_free(&packet_);
        ff_.avcodec_free_context(&codec_);
        ff_.avformat_close_input(&format_);
        if (io_ != nullptr) ff_.av_freep(&io_->buffer);
        ff_.avio_context_free(&io_);
    }

    std::expected<void, DecoderError> open(UniqueFd file, std::optional<std::string_view> extension) {
        file_ = std::move(file);
        fd_ = file_.get();
        auto* buffer = static_cast<std::uint8_t*>(ff_.av_malloc(kIoBufferBytes));
        if (buffer == nullptr) return fail(DecoderFault::format_unknown);
        io_ = ff_.avio_alloc_context(buffer, kIoBufferBytes, 0, &fd_, read_bytes, nullptr, seek_bytes);
        if (io_ == nullptr) {
            ff_.av_free(buffer);
            return fail(DecoderFault::format_unknown);
        }
        format_ = ff_.avformat_alloc_context();
        if (format_ == nullptr) return fail(DecoderFault::format_unknown);
        format_->pb = io_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The probe's name only carries the extension hint.
        const std::string hint = extension ? "grabacion." + std::string(*extension) : std::string("grabacion");
        const AVInputFormat* input = nullptr;
        if (ff_.av_probe_input_buffer2(io_, &input, hint.c_str(), nullptr, 0, 0) < 0 || !container_accepted(input))
            return fail(DecoderFault::format_unknown);
        if (ff_.avformat_open_input(&format_, hint.c_str(), input, nullptr) < 0) {
            format_ = nullptr;  // freed by the failed open
            return fail(DecoderFault::format_unknown);
        }
        if (ff_.avformat_find_stream_info(format_, nullptr) < 0) return fail(DecoderFault::format_unknown);
        streams_at_start_ = format_->nb_streams;

        const int best = ff_.av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (best < 0) return fail(DecoderFault::no_audio);
        stream_ = best;
        const AVStream* stream = format_->streams[stream_];
        const AVCodecParameters* params = stream->codecpar;
        if (!codec_accepted(*params)) return fail(DecoderFault::codec_unsupported);
        const AVCodec* decoder = ff_.avcodec_find_decoder(params->codec_id);
        if (decoder == nullptr) return fail(DecoderFault::codec_unsupported);
        codec_ = ff_.avcodec_alloc_context3(decoder);
        if (codec_ == nullptr || ff_.avcodec_parameters_to_context(codec_, params) < 0 ||
            ff_.avcodec_open2(codec_, decoder, nullptr) < 0)
            return fail(DecoderFault::codec_unsupported);
        packet_ = ff_.av_packet_alloc();
        frame_ = ff_.av_frame_alloc();
        if (packet_ == nullptr || frame_ == nullptr) return fail(DecoderFault::codec_unsupported);

        // A length estimated from the bit rate is not a declared one.
        if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE && params->sample_rate > 0 &&
            format_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
            const std::int64_t frames = ff_.av_rescale_q(stream->duration, stream->time_base, AVRational{1, params->sample_rate});
            if (frames > 0) declared_ = static_cast<std::uint64_t>(frames);
        }
        return {};
    }

    std::optional<std::uint64_t> declared_frames() const override { return declared_; }

    std::expected<std::optional<DecodedBuffer>, DecoderError> next() override {
        for (;;) {
            // Frames the decoder already holds come first.
            const int received = ff_.avcodec_receive_frame(codec_, frame_);
            if (received == 0) {
                auto buffer = frame_samples(ff_, *frame_);
                ff_.av_frame_unref(frame_);
                if (buffer) return std::move(*buffer);
                continue;
            }
            if (received == AVERROR_EOF) return std::nullopt;
            if (received == AVERROR_INVALIDDATA) continue;
            if (received != AVERROR(EAGAIN)) return fail(DecoderFault::decode_failed, av_text(ff_, received));
            if (draining_) return std::nullopt;

            const int read = ff_.av_read_frame(format_, packet_);
            if (read == AVERROR_EOF || (read == 0 && packet_->stream_index >= static_cast<int>(streams_at_start_))) {
                // The end, or a new stream that would need a new decoder:
                // what the decoder holds is still given out.
                ff_.av_packet_unref(packet_);
                draining_ = true;
                const int sent = ff_.avcodec_send_packet(codec_, nullptr);
                if (sent < 0 && sent != AVERROR_EOF) return std::nullopt;
                continue;
            }
            if (read < 0) return fail(DecoderFault::read_failed, av_text(ff_, read));
            if (packet_->stream_index != stream_) {
                ff_.av_packet_unref(packet_);
                continue;
            }
            const int sent = ff_.avcodec_send_packet(codec_, packet_);
            ff_.av_packet_unref(packet_);
            if (sent == AVERROR_INVALIDDATA) continue;
            if (sent < 0 && sent != AVERROR(EAGAIN)) return fail(DecoderFault::decode_failed, av_text(ff_, sent));
        }
    }

private:
    const Ffmpeg& ff_;
    UniqueFd file_;
    int fd_ = -1;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    unsigned streams_at_start_ = 0;
    std::optional<std::uint64_t> declared_;
    bool draining_ = false;
};

}  // namespace

std::expected<std::unique_ptr<AudioDecoder>, DecoderError> open_audio_decoder(
    const std::string& path, std::optional<std::string_view> extension) {
    // What the path names is looked at before anything is opened for
    // reading: a FIFO or a device would block or never end.
    const int handle = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (handle < 0) return fail(DecoderFault::open_failed, base::io_error_text(errno));
    UniqueFd pinned(handle);
    struct stat info {};
    if (::fstat(pinned.get(), &info) != 0) return fail(DecoderFault::open_failed, base::io_error_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(DecoderFault::open_failed, base::io_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail(DecoderFault::open_failed, "no es un archivo regular");
    const std::string again = "/proc/self/fd/" + std::to_string(pinned.get());
    const int readable = ::open(again.c_str(), O_RDONLY | O_CLOEXEC);
    if (readable < 0) return fail(DecoderFault::open_failed, base::io_error_text(errno));

    const auto& ff = ffmpeg();
    if (!ff) return fail(DecoderFault::decode_failed, "no se pudo cargar FFmpeg: " + ff.error());
    auto decoder = std::make_unique<FfmpegDecoder>(*ff);
    TRY(decoder->open(UniqueFd(readable), extension));
    return decoder;
}

}  // namespace savrun::platform
