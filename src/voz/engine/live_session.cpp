#include "voz/engine/live_session.h"

#include <array>
#include <thread>
#include <utility>
#include <vector>

#include "voz/engine/transcript.h"

namespace savrun::voz {

namespace {

using namespace std::chrono_literals;

constexpr auto kOrderWait = 200ms;
constexpr auto kDeviceCheck = 2s;
constexpr auto kRestartPause = 300ms;

// One channel's capture: running (with its handle) or closed.
struct Source {
    Canal canal = Canal::yo;
    std::optional<CaptureHandle> capture;
    QueueSender<AudioChunk> own;  // kept to reopen the capture
};

base::AppError session_active() { return base::AppError("VOZ_SESSION_ACTIVE", "Ya hay una sesión en curso"); }

// The threads of a session, joined in the order they must end.
struct Threads {
    std::array<std::thread, 2> channels;
    std::thread recognition;
    std::thread separation;

    void join_workers() {
        for (auto& channel : channels)
            if (channel.joinable()) channel.join();
        if (recognition.joinable()) recognition.join();
    }
};

}  // namespace

Result<SegmentRecognizer> load_live_recognizer(const std::filesystem::path& models) {
    auto recognizer = TRY(load_recognizer(models, 2));
    return recognizer_of(std::move(recognizer));
}

Result<void> run_live_session(const Preparacion& preparation, QueueReceiver<Orden>& orders,
                              std::shared_ptr<EventWriter> events, LiveParts parts) {
    Clock& clock = *parts.clock;
    const std::filesystem::path models(preparation.modelos);
    const std::filesystem::path folder(preparation.carpeta);

    emit_event(*events, evento::Estado{"Cargando el modelo de transcripción…"});
    auto recognize = TRY(parts.load_recognizer(models));
    // Each channel keeps its own detector (its state follows its audio),
    // loaded here once: the first that cannot load ends the session before
    // anything runs; the second only warns in its worker, which lets the
    // other channel record.
    std::array<Result<SegmentVad>, 2> detectors{TRY(parts.load_vad(models)), parts.load_vad(models)};

    // Lock order: the live audio's lock, then the state's; no thread of the
    // session holds one while it takes the other, and only the event
    // writer's lock is taken under either.
    auto state = std::make_shared<base::Guarded<SessionState>>();
    auto live_audio = std::make_shared<LiveAudio>();
    const auto session_start = clock.now();

    Threads threads;
    auto [segments, segment_queue] = make_queue<SpeechSegment>();
    threads.recognition = std::thread(recognition_worker, std::move(segment_queue), std::move(recognize), state, events);
    auto [notice_sender, notices] = make_queue<CaptureNotice>();

    std::array<Source, 2> sources{Source{Canal::yo, {}, {}}, Source{Canal::ellos, {}, {}}};
    // Ends the threads started so far when the session fails before it
    // records: their queues close, they finish and are waited for.
    auto abandon = [&](base::AppError error) -> Result<void> {
        for (auto& source : sources) {
            source.capture.reset();
            source.own.reset();
        }
        segments.reset();
        threads.join_workers();
        return std::unexpected(std::move(error));
    };
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto& source = sources[i];
        auto [chunks, chunk_queue] = make_queue<AudioChunk>();
        source.own = std::move(chunks);
        std::optional<WavRecorder> recorder;
        if (preparation.guardar_audio) {
            auto created = WavRecorder::create(folder / (source.canal == Canal::yo ? "yo.wav" : "ellos.wav"));
            if (!created) return abandon(std::move(created.error()));
            recorder.emplace(std::move(*created));
        }
        ChannelSetup setup{source.canal,
                           std::move(chunk_queue),
                           segments,
                           std::move(recorder),
                           session_start,
                           source.canal == Canal::ellos ? live_audio : nullptr,
                           events,
                           parts.clock,
                           std::move(detectors[i])};
        threads.channels[i] = std::thread(channel_worker, std::move(setup));
        auto opened = parts.open_capture(source.canal, source.own, notice_sender);
        if (opened)
            source.capture = std::move(*opened);
        else
            emit_event(*events, evento::Aviso{std::move(opened.error())});
    }
    segments.reset();
    if (!sources[0].capture && !sources[1].capture)
        return abandon(base::AppError("VOZ_NO_AUDIO_SOURCE", "No se pudo abrir ninguna fuente de audio"));

    // Started once the recording is sure to begin, so that nothing it says
    // can follow a failure of the start.
    auto [final_signal, final_queue] = make_queue<FinalPass>();
    auto separation_stats = std::make_shared<nlohmann::ordered_json>();
    threads.separation = std::thread(
        [separation_stats](LiveSeparation setup) { *separation_stats = run_live_separation(std::move(setup)); },
        LiveSeparation{std::move(final_queue), models, state, live_audio, preparation.paso_voces, events, parts.clock,
                       parts.load_diarization});

    emit_event(*events, evento::Estado{"Grabando"});
    auto last_check = clock.now();
    for (;;) {
        auto waited = orders.wait_for(clock.wait_span(clock.now() + kOrderWait));
        if (waited.closed) break;
        if (waited.item) {
            if (std::holds_alternative<OrdenDetener>(*waited.item)) break;
            emit_event(*events, evento::Aviso{session_active()});
        }
        std::vector<CaptureNotice> pending;
        while (auto notice = notices.try_take()) pending.push_back(std::move(*notice));
        if (clock.now() - last_check >= kDeviceCheck) {
            last_check = clock.now();
            for (const auto& source : sources) {
                if (!source.capture) continue;
                const auto current = parts.default_device_id(source.canal);
                if (current && (!source.capture->device_id || *current != *source.capture->device_id))
                    pending.push_back({source.canal, std::nullopt});
            }
        }
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (i > 0 && pending[i].first == pending[i - 1].first) continue;
            auto& source = sources[pending[i].first == Canal::yo ? 0 : 1];
            // A channel whose capture is closed for good is not reopened.
            if (!source.capture) continue;
            source.capture.reset();
            std::this_thread::sleep_for(clock.wait_span(clock.now() + kRestartPause));
            auto opened = parts.open_capture(source.canal, source.own, notice_sender);
            if (!opened) {
                const std::string motivo = opened.error().message();
                emit_event(*events, evento::Aviso{base::AppError("VOZ_SOURCE_LOST",
                                                                 "Se perdió una fuente de audio: " + motivo)
                                                      .param("motivo", motivo)});
                continue;
            }
            source.capture = std::move(*opened);
            const auto& reason = pending[i].second;
            const std::string& device = source.capture->device_name;
            if (!reason) {
                emit_event(*events, evento::Aviso{base::AppError("VOZ_AUDIO_DEFAULT_CHANGED",
                                                                 "Cambió el audio (cambió el dispositivo "
                                                                 "predeterminado); sigo con " +
                                                                     device)
                                                      .param("dispositivo", device)});
            } else {
                emit_event(*events, evento::Aviso{base::AppError("VOZ_AUDIO_CHANGED", "Cambió el audio (" + *reason +
                                                                                           "); sigo con " + device)
                                                      .param("motivo", *reason)
                                                      .param("dispositivo", device)});
            }
        }
    }

    emit_event(*events, evento::Estado{"Terminando la transcripción…"});
    for (auto& source : sources) {
        source.capture.reset();
        source.own.reset();
    }
    threads.join_workers();
    const double duracion = std::chrono::duration<double>(clock.now() - session_start).count();
    emit_event(*events, evento::TextoListo{duracion});
    emit_event(*events, evento::Estado{"Afinando la separación de voces…"});
    ignore_failure(final_signal.send(FinalPass{}), "a separation thread that has ended needs no signal");
    final_signal.reset();
    threads.separation.join();

    nlohmann::ordered_json metricas;
    metricas["audio_guardado"] = preparation.guardar_audio;
    metricas["voces"] = std::move(*separation_stats);
    TRY(state->with_lock([&](const SessionState& held) {
        return write_transcript(held, folder, "vivo", std::nullopt, duracion, metricas);
    }));
    emit_event(*events, evento::Fin{duracion, preparation.carpeta});
    return {};
}

}  // namespace savrun::voz
