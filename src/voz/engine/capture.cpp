#include "voz/engine/capture.h"

#include "voz/engine/audio_tools.h"

namespace savrun::voz {

namespace {

platform::CaptureSource source_of(Canal canal) {
    return canal == Canal::yo ? platform::CaptureSource::microphone : platform::CaptureSource::output;
}

base::AppError with_reason(std::string code, std::string_view lead, const std::string& reason) {
    return base::AppError(std::move(code), std::string(lead) + reason).param("motivo", reason);
}

}  // namespace

void ChunkMaker::deliver(std::span<const std::byte> buffer) {
    scratch_.clear();
    samples_to_float(buffer, format_, scratch_);
    ignore_failure(chunks_.send(AudioChunk{downmix_to_mono(scratch_, channels_), rate_}),
                   "a chunk nobody will read is dropped");
}

Result<CaptureHandle> open_capture(Canal canal, QueueSender<AudioChunk> chunks, QueueSender<CaptureNotice> notices) {
    const bool yo = canal == Canal::yo;
    auto device = platform::default_capture_device(source_of(canal));
    if (!device) {
        if (device.error().step == platform::CaptureStep::no_device)
            return std::unexpected(yo ? base::AppError("VOZ_NO_MICROPHONE", "No hay micrófono disponible")
                                      : base::AppError("VOZ_NO_OUTPUT", "No hay salida de audio para escuchar la junta"));
        return std::unexpected(yo ? with_reason("VOZ_MIC_CONFIG_FAILED", "No se pudo usar el micrófono: ",
                                                device.error().text)
                                  : with_reason("VOZ_OUTPUT_CONFIG_FAILED", "No se pudo leer la salida de audio: ",
                                                device.error().text));
    }
    CaptureHandle handle;
    handle.device_name = device->name.value_or("predeterminado");
    handle.device_id = device->id;
    const auto& format = device->format;
    if (!format.format || !sample_format_supported(*format.format)) {
        return std::unexpected(sample_format_unsupported(format.format_name));
    }

    auto maker = std::make_shared<ChunkMaker>(*format.format, format.channels, format.rate, std::move(chunks));
    platform::CaptureCallbacks callbacks;
    callbacks.data = [maker](std::span<const std::byte> buffer) { maker->deliver(buffer); };
    callbacks.trouble = [canal, notices = std::move(notices)](platform::CaptureTrouble trouble, std::string text) {
        if (text.empty())
            text = trouble == platform::CaptureTrouble::device_gone ? kDeviceGoneText : kRouteChangedText;
        ignore_failure(notices.send(CaptureNotice{canal, std::move(text)}), "a notice nobody will read is dropped");
    };
    auto stream = platform::start_capture(source_of(canal), *device, std::move(callbacks));
    if (!stream) {
        const auto& failure = stream.error();
        if (failure.step == platform::CaptureStep::start)
            return std::unexpected(
                with_reason("VOZ_CAPTURE_START_FAILED", "No se pudo iniciar la captura: ", failure.text));
        return std::unexpected(yo ? with_reason("VOZ_MIC_OPEN_FAILED", "No se pudo abrir el micrófono: ", failure.text)
                                  : with_reason("VOZ_SYSTEM_AUDIO_FAILED",
                                                "No se pudo escuchar el audio del sistema: ", failure.text));
    }
    handle.stream = std::move(*stream);
    return handle;
}

std::optional<std::string> default_device_id(Canal canal) {
    return platform::default_capture_device_id(source_of(canal));
}

}  // namespace savrun::voz
