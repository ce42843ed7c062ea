#include "voz/engine/recording_import.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "base/utf8.h"
#include "core/detached_thread.h"
#include "core/pinned_dir.h"
#include "platform/audio_decoder.h"
#include "platform/pinned_fs.h"
#include "platform/memory.h"
#include "platform/thread.h"
#include "voz/engine/audio_tools.h"
#include "voz/engine/recognition.h"
#include "voz/engine/separation.h"
#include "voz/engine/transcript.h"

namespace savrun::voz {

namespace {

using Steady = std::chrono::steady_clock;

// Audio fed to the voice-activity detector at a time: one second.
constexpr std::size_t kImportChunk = 16000;
constexpr double kReadStep = 0.02;
constexpr double kTranscribeStep = 0.01;
constexpr int kImportThreads = 4;
// The speaker pass's workers each hold one window's planes at a time (about
// 25 MB with the published models, the first stage of the embedding
// network at every frame), so their number is bounded by memory rather
// than processors: two keep the import's peak within half again of what
// decoding, the detector and the recognizer alone hold.
constexpr unsigned kImportPassWorkers = 2;

base::AppError decoder_error(const platform::DecoderError& error) {
    using platform::DecoderFault;
    switch (error.fault) {
    case DecoderFault::open_failed:
        return base::AppError("VOZ_RECORDING_OPEN_FAILED", "No se pudo abrir la grabación: " + error.text)
            .param("motivo", error.text);
    case DecoderFault::format_unknown:
        return base::AppError("VOZ_FORMAT_UNKNOWN", "No se reconoce el formato de la grabación");
    case DecoderFault::no_audio:
        return no_audio_error();
    case DecoderFault::codec_unsupported:
        return base::AppError("VOZ_CODEC_UNSUPPORTED", "El códec de audio de la grabación no está soportado");
    case DecoderFault::read_failed:
        return with_decoder_reason(base::AppError("VOZ_READ_FAILED", "Error al leer la grabación: " + error.text),
                                   error.text);
    case DecoderFault::decode_failed:
        return with_decoder_reason(
            base::AppError("VOZ_DECODE_FAILED", "Error al decodificar la grabación: " + error.text), error.text);
    }
    return base::AppError("VOZ_DECODE_FAILED", "Error al decodificar la grabación");
}

base::AppError too_long_error() {
    const std::string hours = std::to_string(kMaxImportHours);
    return base::AppError("VOZ_TOO_LONG",
                          "La grabación dura más de " + hours + " horas; divídela antes de importarla")
        .param("horas", hours);
}

double seconds_since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

nlohmann::ordered_json finite_or_null(double value) {
    return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json();
}

// What the background loader leaves: written once by it, read once after
// it ended.
struct SeparationSlot {
    std::mutex lock;  // Lock order: a leaf lock.
    std::optional<Result<ImportParts::FinalPass>> outcome;
};

}  // namespace

std::optional<std::string> extension_hint(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string extension = name.substr(dot + 1);
    if (base::utf8_error(extension)) return std::nullopt;
    return extension;
}

Result<HeldAudio> decode_recording(const std::string& archivo, EventWriter& events, std::uint64_t max_samples,
                                   HeldAudio into) {
    const auto hint = extension_hint(std::filesystem::path(archivo));
    auto opened = TRY(platform::open_audio_decoder(archivo, hint ? std::optional<std::string_view>(*hint) : std::nullopt), decoder_error);
    platform::AudioDecoder& decoder = *opened;
    const auto declared = decoder.declared_frames();

    HeldAudio audio = std::move(into);
    std::unique_ptr<Resampler> resampler;
    std::optional<std::uint32_t> converter_rate;
    std::uint64_t frames_decoded = 0;
    double last_read = 0;
    for (;;) {
        auto next = TRY(decoder.next(), decoder_error);
        if (!next) break;
        const platform::DecodedBuffer& buffer = *next;
        frames_decoded += buffer.frames;
        if (!converter_rate || *converter_rate != buffer.rate) {
            // A replaced converter is dropped unflushed.
            resampler = TRY(make_resampler(buffer.rate));
            converter_rate = buffer.rate;
        }
        auto mono = downmix_to_mono(buffer.samples, buffer.channels);
        if (resampler) mono = resampler->resample(mono, false);
        audio.append(mono);
        if (audio.size() > max_samples) return std::unexpected(too_long_error());
        if (declared && *declared > 0) {
            const double valor = std::min(1.0, static_cast<double>(frames_decoded) / static_cast<double>(*declared));
            if (valor - last_read >= kReadStep) {
                report_read_progress(events, valor);
                last_read = valor;
            }
        }
    }
    if (resampler) {
        auto rest = resampler->resample({}, true);
        audio.append(rest);
    }
    if (audio.size() == 0) return std::unexpected(no_audio_error());
    return audio;
}

Result<void> run_import(const Preparacion& preparation, const std::string& archivo, EventWriter& events,
                        const ImportParts& parts) {
    const auto start = Steady::now();
    // The speaker pass's planes (10 MB each with the published models, two
    // a worker, made and freed at every layer) go back to the system when
    // freed instead of staying in the workers' heaps: 20 MB less at the
    // peak, for a few page faults a layer.
    platform::keep_large_blocks_apart();
    const std::filesystem::path models(preparation.modelos);
    const std::filesystem::path folder(preparation.carpeta);

    auto slot = std::make_shared<SeparationSlot>();
    auto loader = core::start_detached([slot, models, load = parts.load_separation] {
        platform::name_current_thread("voz-voces");
        auto outcome = load ? load(models)
                            : Result<ImportParts::FinalPass>(std::unexpected(base::AppError(
                                  "VOZ_DIARIZATION_LOAD_FAILED", "No se pudo cargar la separación de voces")));
        std::lock_guard hold(slot->lock);
        slot->outcome = std::move(outcome);
    });

    emit_event(events, evento::Estado{"Leyendo la grabación…"});
    // The audio waits on the meeting folder's disk, in a file with no name,
    // rather than in memory (32 kB a second, 460 MB at the four-hour
    // limit); in memory where that folder cannot hold such a file.
    HeldAudio held;
    if (auto place = core::open_dir_no_links(folder.string()))
        if (auto spill = platform::open_unnamed_file_in(*place)) held = HeldAudio(std::move(*spill));
    const HeldAudio audio = TRY(decode_recording(archivo, events, kMaxImportSamples, std::move(held)));
    // The audio is handed on a second at a time, as floats.
    std::vector<float> piece(kImportChunk);
    const auto piece_at = [&](std::size_t at) {
        const auto out = std::span<float>(piece).first(std::min(kImportChunk, audio.size() - at));
        audio.read(at, out);
        return std::span<const float>(out);
    };

    if (preparation.guardar_audio) {
        auto recorder = TRY(WavRecorder::create(folder / "audio.wav"));
        for (std::size_t at = 0; at < audio.size(); at += kImportChunk) recorder.append(piece_at(at));
        recorder.finalize();
    }

    emit_event(events, evento::Estado{"Transcribiendo…"});
    SessionState state;
    {
        // The recognizer and the detector are let go before the speaker
        // pass, which needs neither.
        const auto recognizer = TRY(load_recognizer(models, kImportThreads));
        auto vad = TRY(load_vad(models));
        double last_transcribed = 0;
        std::size_t chunks = 0;
        for (std::size_t at = 0; at < audio.size(); at += kImportChunk) {
            recognize_segments(*recognizer, vad.accept(piece_at(at)), state, events);
            ++chunks;
            const double valor = static_cast<double>(chunks * kImportChunk) / static_cast<double>(audio.size());
            if (valor - last_transcribed >= kTranscribeStep) {
                emit_event(events, evento::Progreso{"transcribir", std::min(1.0, valor)});
                last_transcribed = valor;
            }
        }
        recognize_segments(*recognizer, vad.finish(), state, events);
    }
    std::vector<float>().swap(piece);
    // What the recognizer and the detector held goes back to the system
    // before the speaker pass needs its own.
    platform::release_free_memory();

    const double transcription_s = seconds_since(start);
    const double duracion = static_cast<double>(audio.size()) / static_cast<double>(kEngineRate);
    emit_event(events, evento::TextoListo{duracion});

    emit_event(events, evento::Estado{"Separando voces…"});
    std::optional<Result<ImportParts::FinalPass>> loaded;
    if (loader) {
        while (!(*loader)->wait_for(std::chrono::hours(1))) {
        }
        std::lock_guard hold(slot->lock);
        loaded = std::move(slot->outcome);
    }
    if (!loaded)
        loaded = Result<ImportParts::FinalPass>(std::unexpected(
            base::AppError("VOZ_DIARIZATION_LOAD_FAILED", "No se pudo cargar la separación de voces")));

    nlohmann::ordered_json voces = nlohmann::ordered_json::object();
    if (*loaded) {
        const auto pass_start = Steady::now();
        if (auto passed = (**loaded)(state, events, audio); !passed)
            emit_event(events, evento::Aviso{std::move(passed.error())});
        voces["pasada_final_s"] = finite_or_null(seconds_since(pass_start));
    } else {
        const std::string reason(loaded->error().message());
        emit_event(events, evento::Aviso{base::AppError("VOZ_DIARIZATION_IMPORT_SKIPPED",
                                                        reason + ". La transcripción queda sin separar voces.")
                                             .param("motivo", reason)});
    }

    nlohmann::ordered_json metricas = nlohmann::ordered_json::object();
    metricas["voces"] = std::move(voces);
    metricas["transcripcion_s"] = finite_or_null(transcription_s);
    metricas["total_s"] = finite_or_null(seconds_since(start));
    metricas["audio_guardado"] = preparation.guardar_audio;

    std::optional<std::string> fuente;
    if (const auto name = std::filesystem::path(archivo).filename(); !name.empty())
        fuente = base::utf8_lossy(name.string());
    if (!parts.write_transcript)
        return std::unexpected(base::AppError("VOZ_TRANSCRIPT_SAVE_FAILED", "No se pudo guardar la transcripción"));
    TRY(parts.write_transcript(state, folder, "archivo", fuente, duracion, metricas));
    emit_event(events, evento::Fin{duracion, preparation.carpeta});
    return {};
}

}  // namespace savrun::voz

namespace savrun::voz {

ImportParts default_import_parts() {
    ImportParts parts;
    parts.load_separation = [](const std::filesystem::path& models) -> Result<ImportParts::FinalPass> {
        std::shared_ptr<DiarizationEngine> engine = TRY(load_diarizer(models));
        engine->set_threads(std::min(kImportPassWorkers, platform::usable_processors()));
        return ImportParts::FinalPass(
            [engine](SessionState& state, EventWriter& events, const HeldAudio& audio) -> Result<void> {
                const auto turns = TRY(diarize(*engine, audio.source(), 0.0));
                // Audio the disk did not give back was read as silence: the
                // pass is not used.
                if (const auto failure = audio.read_failure()) {
                    const std::string reason = base::io_error_text(*failure);
                    return std::unexpected(
                        base::AppError("VOZ_DIARIZATION_FAILED", "Falló la separación de voces: " + reason)
                            .param("motivo", reason));
                }
                assign_persons(state, events, turns, 0.0, true);
                return {};
            });
    };
    parts.write_transcript = write_transcript;
    return parts;
}

}  // namespace savrun::voz
