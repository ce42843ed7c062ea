// The live recording from "grabar" to "fin": captures fed by the tests (or
// a private PulseAudio server), the real voice-activity detector, a
// recognizer answering a fixed text and a scripted diarization engine.
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/speech_runtime.h"
#include "support/temp_dir.h"
#include "voz/engine/engine_internal.h"
#include "voz/engine/live_session.h"
#include "voz/engine/sound_server.h"
#include "voz/engine/voz_live.h"
#include "voz/voz_audio.h"
#include "voz/voz_support.h"

namespace savrun::voz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using voz_test::count_of;
using voz_test::EventLog;

// A capture that delivers `signal` over and over, 10 ms at a time, until it
// is dropped.
class FedStream : public platform::CaptureStream {
public:
    FedStream(QueueSender<AudioChunk> chunks, std::shared_ptr<const std::vector<float>> signal, std::uint32_t rate)
        : thread_([this, chunks = std::move(chunks), signal = std::move(signal), rate] {
              std::size_t at = 0;
              auto next = std::chrono::steady_clock::now();
              while (!stop_) {
                  AudioChunk chunk{{}, rate};
                  for (std::uint32_t i = 0; i < rate / 100; ++i) {
                      chunk.samples.push_back(signal->empty() ? 0.0f : (*signal)[at]);
                      at = signal->empty() ? 0 : (at + 1) % signal->size();
                  }
                  ignore_failure(chunks.send(std::move(chunk)), "the worker has ended");
                  next += 10ms;
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~FedStream() override {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Captures that the tests open, fail and notify by hand.
struct FakeDevices {
    std::mutex lock;
    std::shared_ptr<const std::vector<float>> speech;
    std::array<int, 2> opens{0, 0};
    std::array<int, 2> fail_from{1000, 1000};  // the open number from which a channel fails
    std::array<std::optional<QueueSender<CaptureNotice>>, 2> notices;
    std::optional<std::string> default_output;  // what the default output's id reads as

    Result<CaptureHandle> open(Canal canal, QueueSender<AudioChunk> chunks, QueueSender<CaptureNotice> notice) {
        std::lock_guard hold(lock);
        const auto i = static_cast<std::size_t>(canal);
        if (++opens[i] >= fail_from[i])
            return std::unexpected(canal == Canal::yo
                                       ? base::AppError("VOZ_NO_MICROPHONE", "No hay micrófono disponible")
                                       : base::AppError("VOZ_NO_OUTPUT", "No hay salida de audio para escuchar la junta"));
        notices[i] = std::move(notice);
        CaptureHandle handle;
        handle.stream = std::make_unique<FedStream>(std::move(chunks), speech, 16000);
        handle.device_name = canal == Canal::yo ? "Micrófono" : "Altavoces " + std::to_string(opens[i]);
        handle.device_id = canal == Canal::yo ? "mic" : default_output.value_or("salida");
        return handle;
    }
    void notify(Canal canal, std::optional<std::string> reason) {
        std::lock_guard hold(lock);
        ASSERT_TRUE(notices[static_cast<std::size_t>(canal)]);
        ignore_failure(notices[static_cast<std::size_t>(canal)]->send({canal, std::move(reason)}), "listening");
    }
};

class LiveSession : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (platform::speech_runtime(reason) == nullptr) FAIL() << "speech runtime: " << reason;
        fs::create_directories(models_);
        fs::create_directories(carpeta_);
        fs::copy_file(voz_test::silero_v5_model(), models_ / "silero_vad.onnx");
        devices_ = std::make_shared<FakeDevices>();
        auto speech = voz_test::spoken(dir_.path(), 0.5);
        ASSERT_FALSE(speech.empty()) << "espeak-ng and sox make the speech";
        devices_->speech = std::make_shared<const std::vector<float>>(std::move(speech));
        diarizer_ = std::make_shared<voz_test::ScriptedDiarizer::Shared>();
        diarizer_->passes = {{{"A", 0.0, 2.0}, {"B", 2.0, 60.0}}};
    }

    LiveParts parts() {
        LiveParts built;
        built.load_recognizer = [](const fs::path&) -> Result<SegmentRecognizer> { return voz_test::fixed_recognizer(); };
        built.load_diarization = voz_test::scripted_loader(diarizer_);
        built.open_capture = [devices = devices_](Canal canal, QueueSender<AudioChunk> chunks,
                                                  QueueSender<CaptureNotice> notices) {
            return devices->open(canal, std::move(chunks), std::move(notices));
        };
        built.default_device_id = [devices = devices_](Canal canal) -> std::optional<std::string> {
            std::lock_guard hold(devices->lock);
            return canal == Canal::yo ? std::optional<std::string>("mic") : devices->default_output.value_or("salida");
        };
        return built;
    }

    Preparacion preparation(bool guardar_audio = true, double paso = 30) const {
        return {models_.string(), carpeta_.string(), guardar_audio, paso};
    }

    // Runs the session on a thread; `during` gets the orders' sender once
    // "Grabando" has come (or at once when it never comes) and ends the
    // recording by what it does with it.
    Result<void> run(const Preparacion& prep, LiveParts built, EventLog& log,
                     const std::function<void(QueueSender<Orden>&)>& during) {
        auto [orders, receiver] = make_queue<Orden>();
        Result<void> outcome;
        std::thread session([&, receiver = std::move(receiver)]() mutable {
            outcome = run_live_session(prep, receiver, log.writer, std::move(built));
        });
        log.wait_until([](const auto& lines) {
            return count_of(lines, "estado") >= 2 || count_of(lines, "error") > 0 ||
                   (!lines.empty() && lines.back().value("evento", "") == "aviso" && count_of(lines, "aviso") >= 2);
        }, 5s);
        during(orders);
        orders.reset();
        session.join();
        return outcome;
    }

    testing::TempDir dir_;
    const fs::path models_ = dir_ / "modelos";
    const fs::path carpeta_ = dir_ / "junta";
    std::shared_ptr<FakeDevices> devices_;
    std::shared_ptr<voz_test::ScriptedDiarizer::Shared> diarizer_;
};

std::size_t index_of(const std::vector<json>& lines, const json& wanted, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i] == wanted) return i;
    return lines.size();
}

bool phrase_on(const std::vector<json>& lines, const std::string& canal) {
    for (const auto& line : lines)
        if (line.value("evento", "") == "frase" && line.value("canal", "") == canal) return true;
    return false;
}

TEST_F(LiveSession, ARecordingRunsFromGrabarToFin) {
    EventLog log;
    const auto started = std::chrono::steady_clock::now();
    // The levels come while it records: from "Grabando" to the stop order.
    // The model's loading and the end's passes, which take longer on a
    // loaded machine, are outside that window.
    auto recording_from = started;
    auto recording_to = started;
    auto outcome = run(preparation(), parts(), log, [&](QueueSender<Orden>& orders) {
        orders.send(OrdenGrabar{preparation()});
        EXPECT_TRUE(log.wait_until(
            [](const auto& lines) {
                return index_of(lines, {{"evento", "estado"}, {"texto", "Grabando"}}) < lines.size();
            },
            30s));
        recording_from = std::chrono::steady_clock::now();
        EXPECT_TRUE(log.wait_until([](const auto& lines) { return phrase_on(lines, "yo") && phrase_on(lines, "ellos"); },
                                   30s));
        recording_to = std::chrono::steady_clock::now();
        orders.send(OrdenDetener{});
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double recording = std::chrono::duration<double>(recording_to - recording_from).count();
    ASSERT_TRUE(outcome) << outcome.error().into_string();
    log.writer.reset();
    const auto lines = log.finish();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], json({{"evento", "estado"}, {"texto", "Cargando el modelo de transcripción…"}}));
    EXPECT_EQ(lines[1], json({{"evento", "estado"}, {"texto", "Grabando"}}));
    EXPECT_EQ(count_of(lines, "aviso", "[VOZ_SESSION_ACTIVE] Ya hay una sesión en curso"), 1u);

    // About ten levels a second on each channel.
    std::array<std::size_t, 2> levels{0, 0};
    for (const auto& line : lines)
        if (line["evento"] == "nivel") ++levels[line["canal"] == "yo" ? 0 : 1];
    for (auto n : levels) {
        EXPECT_GE(n, static_cast<std::size_t>(recording * 10 * 0.6)) << recording;
        EXPECT_LE(n, static_cast<std::size_t>(seconds * 10 * 1.2) + 5) << seconds;
    }

    const auto stopping = index_of(lines, {{"evento", "estado"}, {"texto", "Terminando la transcripción…"}});
    std::size_t texto_listo = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i]["evento"] == "texto_listo") texto_listo = i;
    const auto refining = index_of(lines, {{"evento", "estado"}, {"texto", "Afinando la separación de voces…"}});
    std::size_t final_voces = lines.size();
    for (std::size_t i = refining; i < lines.size(); ++i)
        if (lines[i]["evento"] == "voces" && lines[i]["definitiva"] == true) final_voces = i;
    ASSERT_LT(stopping, texto_listo);
    ASSERT_LT(texto_listo, refining);
    ASSERT_LT(refining, final_voces);
    ASSERT_LT(final_voces, lines.size() - 1);
    EXPECT_EQ(lines.back()["evento"], "fin");
    EXPECT_EQ(lines.back()["duracion"], lines[texto_listo]["duracion"]);
    EXPECT_EQ(lines.back()["carpeta"], carpeta_.string());
    // Every phrase is first sent before "texto_listo"; after it only re-sent ones.
    std::set<std::uint64_t> sent;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i]["evento"] != "frase") continue;
        if (i < texto_listo) sent.insert(lines[i]["id"].get<std::uint64_t>());
        else EXPECT_TRUE(sent.contains(lines[i]["id"].get<std::uint64_t>())) << lines[i].dump();
        if (lines[i]["canal"] == "yo") EXPECT_EQ(lines[i]["partes"][0]["persona"], nullptr);
    }

    const auto transcript = json::parse(voz_test::file_bytes(carpeta_ / "transcripcion.json"));
    EXPECT_EQ(transcript["modo"], "vivo");
    EXPECT_EQ(transcript["fuente"], nullptr);
    EXPECT_EQ(transcript["duracion"], lines.back()["duracion"]);
    EXPECT_EQ(transcript["frases"].size(), sent.size());
    EXPECT_EQ(transcript["metricas"]["audio_guardado"], true);
    EXPECT_EQ(transcript["metricas"]["voces"]["paso_s"], 30.0);
    EXPECT_TRUE(transcript["metricas"]["voces"].contains("pasada_final_s"));
    EXPECT_FALSE(transcript["turnos"].empty());
    for (const char* name : {"yo.wav", "ellos.wav"}) {
        const auto samples = voz_test::wav_samples(carpeta_ / name);
        EXPECT_GT(samples.size(), static_cast<std::size_t>(16000 * (seconds - 3))) << name;
    }
}

TEST_F(LiveSession, ClosingTheOrdersEndsItTheSameWayAndKeepsNoAudioWhenAsked) {
    EventLog log;
    auto outcome = run(preparation(false), parts(), log, [](QueueSender<Orden>&) { std::this_thread::sleep_for(1s); });
    ASSERT_TRUE(outcome) << outcome.error().into_string();
    log.writer.reset();
    const auto lines = log.finish();
    EXPECT_EQ(lines.back()["evento"], "fin");
    EXPECT_EQ(count_of(lines, "texto_listo"), 1u);
    EXPECT_FALSE(fs::exists(carpeta_ / "yo.wav"));
    EXPECT_FALSE(fs::exists(carpeta_ / "ellos.wav"));
    const auto transcript = json::parse(voz_test::file_bytes(carpeta_ / "transcripcion.json"));
    EXPECT_EQ(transcript["metricas"]["audio_guardado"], false);
}

TEST_F(LiveSession, SourcesThatDoNotOpen) {
    {  // Neither: two warnings, then the session fails before "Grabando".
        devices_->fail_from = {1, 1};
        EventLog log;
        auto outcome = run(preparation(), parts(), log, [](QueueSender<Orden>&) {});
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().into_string(), "[VOZ_NO_AUDIO_SOURCE] No se pudo abrir ninguna fuente de audio");
        log.writer.reset();
        const auto lines = log.finish();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1]["texto"], "[VOZ_NO_MICROPHONE] No hay micrófono disponible");
        EXPECT_EQ(lines[2]["texto"], "[VOZ_NO_OUTPUT] No hay salida de audio para escuchar la junta");
    }
    {  // No microphone: only "ellos" speaks; the level of "yo" stays 0.
        devices_->fail_from = {1, 1000};
        devices_->opens = {0, 0};
        EventLog log;
        auto outcome = run(preparation(false), parts(), log, [&](QueueSender<Orden>& orders) {
            EXPECT_TRUE(log.wait_until([](const auto& lines) { return phrase_on(lines, "ellos"); }, 30s));
            orders.send(OrdenDetener{});
        });
        ASSERT_TRUE(outcome) << outcome.error().into_string();
        log.writer.reset();
        const auto lines = log.finish();
        EXPECT_EQ(lines[1]["evento"], "aviso");
        EXPECT_EQ(lines[2], json({{"evento", "estado"}, {"texto", "Grabando"}}));
        EXPECT_FALSE(phrase_on(lines, "yo"));
        std::size_t yo_levels = 0;
        for (const auto& line : lines) {
            if (line["evento"] != "nivel" || line["canal"] != "yo") continue;
            ++yo_levels;
            EXPECT_EQ(line["valor"], 0.0);
        }
        EXPECT_GT(yo_levels, 0u);
        EXPECT_EQ(lines.back()["evento"], "fin");
    }
}

TEST_F(LiveSession, NoticesRestartTheirChannelOnceAndALostSourceStaysSilent) {
    EventLog log;
    auto outcome = run(preparation(false), parts(), log, [&](QueueSender<Orden>& orders) {
        // Two notices in a row: one restart.
        devices_->notify(Canal::ellos, "se movió");
        devices_->notify(Canal::ellos, "se movió otra vez");
        ASSERT_TRUE(log.wait_until([](const auto& lines) { return count_of(lines, "aviso", "[VOZ_AUDIO_CHANGED]") > 0; }, 5s));
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(devices_->opens[1], 2);
        // A changed default output: one restart within about 2.3 s.
        const auto changed = std::chrono::steady_clock::now();
        {
            std::lock_guard hold(devices_->lock);
            devices_->default_output = "otra-salida";
            devices_->fail_from[0] = 2;
        }
        ASSERT_TRUE(log.wait_until(
            [](const auto& lines) { return count_of(lines, "aviso", "[VOZ_AUDIO_DEFAULT_CHANGED]") > 0; }, 5s));
        EXPECT_LT(std::chrono::steady_clock::now() - changed, 2800ms);
        // A restart that fails: the source is lost and not reopened again.
        devices_->notify(Canal::yo, std::nullopt);
        ASSERT_TRUE(log.wait_until([](const auto& lines) { return count_of(lines, "aviso", "[VOZ_SOURCE_LOST]") > 0; }, 5s));
        std::this_thread::sleep_for(2500ms);
        orders.send(OrdenDetener{});
    });
    ASSERT_TRUE(outcome) << outcome.error().into_string();
    log.writer.reset();
    const auto lines = log.finish();
    for (const auto& line : lines) {
        const std::string texto = line.value("texto", "");
        if (texto.starts_with("[VOZ_AUDIO_CHANGED]"))
            EXPECT_EQ(texto, "[VOZ_AUDIO_CHANGED] Cambió el audio (se movió); sigo con Altavoces 2\n\x1fparams=" +
                                 json({{"dispositivo", "Altavoces 2"}, {"motivo", "se movió"}}).dump());
        if (texto.starts_with("[VOZ_AUDIO_DEFAULT_CHANGED]"))
            EXPECT_EQ(texto, "[VOZ_AUDIO_DEFAULT_CHANGED] Cambió el audio (cambió el dispositivo predeterminado); "
                             "sigo con Altavoces 3\n\x1fparams=" + json({{"dispositivo", "Altavoces 3"}}).dump());
        if (texto.starts_with("[VOZ_SOURCE_LOST]"))
            EXPECT_EQ(texto, "[VOZ_SOURCE_LOST] Se perdió una fuente de audio: No hay micrófono disponible\n\x1fparams=" +
                                 json({{"motivo", "No hay micrófono disponible"}}).dump());
    }
    EXPECT_EQ(count_of(lines, "aviso", "[VOZ_AUDIO_CHANGED]"), 1u);
    EXPECT_EQ(count_of(lines, "aviso", "[VOZ_AUDIO_DEFAULT_CHANGED]"), 1u);
    EXPECT_EQ(count_of(lines, "aviso", "[VOZ_SOURCE_LOST]"), 1u);
    EXPECT_EQ(devices_->opens, (std::array<int, 2>{2, 3}));
    EXPECT_EQ(lines.back()["evento"], "fin");
}

TEST_F(LiveSession, AMeetingFolderGoneMeanwhileEndsWithoutFin) {
    EventLog log;
    auto outcome = run(preparation(false), parts(), log, [&](QueueSender<Orden>& orders) {
        fs::remove_all(carpeta_);
        orders.send(OrdenDetener{});
    });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), "VOZ_TRANSCRIPT_SAVE_FAILED");
    log.writer.reset();
    const auto lines = log.finish();
    EXPECT_EQ(count_of(lines, "texto_listo"), 1u);
    EXPECT_EQ(count_of(lines, "fin"), 0u);
    EXPECT_FALSE(fs::exists(carpeta_));
}

TEST_F(LiveSession, WithoutADiarizationEngineTheMeetingStillEnds) {
    EventLog log;
    auto built = parts();
    built.load_diarization = voz_test::failing_loader("falta plda_lda.npy");
    auto outcome = run(preparation(false), std::move(built), log,
                       [](QueueSender<Orden>& orders) { orders.send(OrdenDetener{}); });
    ASSERT_TRUE(outcome) << outcome.error().into_string();
    log.writer.reset();
    const auto lines = log.finish();
    const std::string motivo =
        "No se pudo cargar la separación de voces: falta plda_lda.npy";
    EXPECT_EQ(count_of(lines, "aviso", "[VOZ_DIARIZATION_LIVE_SKIPPED] " + motivo +
                                           ". La transcripción sigue, pero sin separar voces."),
              1u);
    EXPECT_EQ(count_of(lines, "voces"), 0u);
    EXPECT_EQ(lines.back()["evento"], "fin");
    const auto transcript = json::parse(voz_test::file_bytes(carpeta_ / "transcripcion.json"));
    EXPECT_EQ(transcript["metricas"]["voces"], json({{"error", motivo}}));
}

TEST_F(LiveSession, ADetectorThatDoesNotLoad) {
    const base::AppError failed("VOZ_VAD_LOAD_FAILED", "No se pudo cargar el detector de voz");
    {  // For the session: one error before "Grabando".
        EventLog log;
        auto built = parts();
        built.load_vad = [&](const fs::path&) -> Result<SegmentVad> { return std::unexpected(failed); };
        auto outcome = run(preparation(), std::move(built), log, [](QueueSender<Orden>&) {});
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), failed);
        log.writer.reset();
        EXPECT_EQ(log.finish(), std::vector<json>{json({{"evento", "estado"},
                                                        {"texto", "Cargando el modelo de transcripción…"}})});
    }
    {  // For one channel's worker only: a warning, and the meeting ends.
        EventLog log;
        auto built = parts();
        auto calls = std::make_shared<std::atomic<int>>(0);
        built.load_vad = [&, calls](const fs::path& models) -> Result<SegmentVad> {
            if (++*calls == 2) return std::unexpected(failed);
            return load_vad(models);
        };
        auto outcome = run(preparation(false), std::move(built), log, [](QueueSender<Orden>& orders) {
            std::this_thread::sleep_for(500ms);
            orders.send(OrdenDetener{});
        });
        ASSERT_TRUE(outcome) << outcome.error().into_string();
        log.writer.reset();
        const auto lines = log.finish();
        EXPECT_EQ(count_of(lines, "aviso", "[VOZ_VAD_LOAD_FAILED] No se pudo cargar el detector de voz"), 1u);
        EXPECT_EQ(count_of(lines, "error"), 0u);
        EXPECT_EQ(lines.back()["evento"], "fin");
    }
}

TEST_F(LiveSession, TheEngineExitsZeroWhenItsInputCloses) {
    const auto planted = dir_ / "planted";
    voz_test::plant_models(planted);
    auto input = platform::make_pipe();
    ASSERT_TRUE(input);
    EventLog log;
    auto built = parts();
    built.load_vad = [this](const fs::path&) { return load_vad(models_); };
    const std::string order = json({{"orden", "grabar"},
                                    {"modelos", planted.string()},
                                    {"carpeta", carpeta_.string()},
                                    {"guardar_audio", false}})
                                  .dump() +
                              "\n";
    ASSERT_FALSE(platform::write_all_blocking(input->second.get(), order));
    std::thread closer([&, out = std::move(input->second)]() mutable {
        log.wait_until([](const auto& lines) { return count_of(lines, "estado") >= 2; }, 10s);
        out.reset();
    });
    const int status = run_engine(std::move(input->first), log.writer, std::move(built));
    closer.join();
    EXPECT_EQ(status, 0);
    log.writer.reset();
    const auto lines = log.finish();
    EXPECT_EQ(lines.back()["evento"], "fin");
}

// ---- Against a private sound server ------------------------------------------

class LiveSessionOnPulse : public SoundServer {
protected:
    void SetUp() override {
        std::string reason;
        if (platform::speech_runtime(reason) == nullptr) FAIL() << "speech runtime: " << reason;
        fs::create_directories(models_);
        fs::create_directories(carpeta_);
        fs::copy_file(voz_test::silero_v5_model(), models_ / "silero_vad.onnx");
    }
    LiveParts parts() {
        LiveParts built;
        built.load_recognizer = [](const fs::path&) -> Result<SegmentRecognizer> { return voz_test::fixed_recognizer(); };
        built.load_diarization = voz_test::scripted_loader(std::make_shared<voz_test::ScriptedDiarizer::Shared>());
        return built;
    }
    const fs::path models_ = dir_ / "modelos";
    const fs::path carpeta_ = dir_ / "junta";
};

TEST_F(LiveSessionOnPulse, ADefaultOutputChangedIsFollowed) {
    const auto fifo = dir_ / "microfono.fifo";
    start(std::string(kSpeakers) + kHeadphones + "load-module module-pipe-source source_name=microfono file=" +
          fifo.string() + " format=s16le rate=16000 channels=1\nset-default-source microfono\nset-default-sink altavoces\n");
    EventLog log;
    auto [orders, receiver] = make_queue<Orden>();
    Result<void> outcome;
    const Preparacion prep{models_.string(), carpeta_.string(), false, 30};
    std::thread session([&, receiver = std::move(receiver)]() mutable {
        outcome = run_live_session(prep, receiver, log.writer, parts());
    });
    ASSERT_TRUE(log.wait_until([](const auto& lines) { return count_of(lines, "estado") >= 2; }, 10s));
    pactl("set-default-sink audifonos");
    const auto changed = std::chrono::steady_clock::now();
    const bool followed = log.wait_until(
        [](const auto& lines) { return count_of(lines, "aviso", "[VOZ_AUDIO_DEFAULT_CHANGED]") > 0; }, 5s);
    const auto took = std::chrono::steady_clock::now() - changed;
    orders.reset();
    session.join();
    ASSERT_TRUE(followed);
    EXPECT_LT(took, 2800ms);
    ASSERT_TRUE(outcome) << outcome.error().into_string();
    log.writer.reset();
    const auto lines = log.finish();
    EXPECT_EQ(lines[1], json({{"evento", "estado"}, {"texto", "Grabando"}}));
    for (const auto& line : lines) {
        const std::string texto = line.value("texto", "");
        if (!texto.starts_with("[VOZ_AUDIO_DEFAULT_CHANGED]")) continue;
        EXPECT_NE(texto.find("sigo con "), std::string::npos);
        EXPECT_NE(texto.find("\"dispositivo\":"), std::string::npos);
    }
    EXPECT_EQ(lines.back()["evento"], "fin");
}

TEST_F(LiveSessionOnPulse, WithoutAServerNeitherSourceOpens) {
    env_.set("PULSE_SERVER", "unix:" + (dir_ / "nadie" / "native").string());
    EventLog log;
    auto [orders, receiver] = make_queue<Orden>();
    const Preparacion prep{models_.string(), carpeta_.string(), true, 30};
    auto outcome = run_live_session(prep, receiver, log.writer, parts());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), "VOZ_NO_AUDIO_SOURCE");
    log.writer.reset();
    const auto lines = log.finish();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1]["evento"], "aviso");
    EXPECT_EQ(lines[2]["evento"], "aviso");
}

}  // namespace
}  // namespace savrun::voz
