// Recordings imported from disk: the decoder's refusals, the mix-down to
// 16 kHz mono with its read progress, the four-hour bound, and a whole
// import with the test transducer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/speech_runtime.h"
#include "support/temp_dir.h"
#include "voz/engine/audio_tools.h"
#include "voz/engine/recording_import.h"
#include "voz/voz_audio.h"

namespace savrun::voz {
namespace {

namespace fs = std::filesystem;

// Makes a fixture with ffmpeg; false when it could not.
bool ffmpeg(const std::string& args) {
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

struct Decoded {
    Result<HeldAudio> audio;
    std::vector<nlohmann::json> events;
};

Decoded decode(const fs::path& file, std::uint64_t max_samples = kMaxImportSamples) {
    auto pipe = platform::make_pipe();
    if (!pipe) return {std::unexpected(base::AppError("TEST", "pipe")), {}};
    Decoded out{HeldAudio(), {}};
    {
        EventWriter events(std::move(pipe->second));
        out.audio = decode_recording(file.string(), events, max_samples);
    }
    out.events = voz_test::emitted_lines(pipe->first);
    return out;
}

class Import : public ::testing::Test {
protected:
    fs::path at(const std::string& name) const { return dir_.path() / name; }
    testing::TempDir dir_;
};

TEST_F(Import, RefusedRecordingsSayWhy) {
    std::ofstream(at("notas.m4a")) << "Estas son mis notas de la junta, no un audio.\n";
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=duration=1:size=64x48:rate=10 -an -c:v mpeg4 " + quoted(at("video.mp4"))));
    ASSERT_TRUE(ffmpeg("-f lavfi -i sine=frequency=440:duration=1 -c:a libopus " + quoted(at("nota.ogg"))));
    ASSERT_EQ(::mkfifo(at("tubo.wav").c_str(), 0600), 0);
    fs::create_directory(at("carpeta.wav"));

    struct Case {
        const char* name;
        fs::path file;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"missing", at("no-existe.m4a"),
         "[VOZ_RECORDING_OPEN_FAILED] No se pudo abrir la grabación: No such file or directory (os error 2)"},
        {"text named m4a", at("notas.m4a"), "[VOZ_FORMAT_UNKNOWN] No se reconoce el formato de la grabación"},
        {"video only", at("video.mp4"), "[VOZ_NO_AUDIO] La grabación no tiene audio"},
        {"opus", at("nota.ogg"), "[VOZ_CODEC_UNSUPPORTED] El códec de audio de la grabación no está soportado"},
        {"a FIFO, never opened for reading", at("tubo.wav"),
         "[VOZ_RECORDING_OPEN_FAILED] No se pudo abrir la grabación: no es un archivo regular"},
        {"a folder", at("carpeta.wav"),
         "[VOZ_RECORDING_OPEN_FAILED] No se pudo abrir la grabación: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        auto got = decode(c.file);
        ASSERT_FALSE(got.audio) << c.name;
        EXPECT_EQ(voz_test::shown(got.audio.error()), c.shown) << c.name;
        EXPECT_TRUE(got.events.empty()) << c.name;
    }
    auto missing = decode(at("no-existe.m4a"));
    EXPECT_EQ(voz_test::param_of(missing.audio.error(), "motivo"), "No such file or directory (os error 2)");
}

TEST_F(Import, StereoM4aBecomesMono16kWithThinnedReadProgress) {
    // Left and right in opposite phase: their mean is silence.
    ASSERT_TRUE(ffmpeg("-f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t)|-0.5*sin(2*PI*440*t):s=44100:d=3\" -c:a aac " +
                       quoted(at("junta.m4a"))));
    auto got = decode(at("junta.m4a"));
    ASSERT_TRUE(got.audio) << got.audio.error().into_string();
    // 3 s at 16 kHz, give or take the codec's priming.
    EXPECT_NEAR(static_cast<double>(got.audio->size()), 48000.0, 1200.0);
    double peak = 0;
    for (std::size_t i = 2000; i < got.audio->size() - 2000; ++i) peak = std::max(peak, std::abs(double((*got.audio)[i])));
    EXPECT_LT(peak, 0.05) << "the channels were mixed";
    ASSERT_FALSE(got.events.empty()) << "an mp4 declares its length";
    double last = 0;
    for (const auto& event : got.events) {
        EXPECT_EQ(event["evento"], "progreso");
        EXPECT_EQ(event["fase"], "leer");
        const double valor = event["valor"].get<double>();
        EXPECT_GE(valor - last, 0.02 - 1e-12);
        EXPECT_LE(valor, 1.0);
        last = valor;
    }
}

TEST_F(Import, EveryAcceptedContainerAndCodecDecodes) {
    const std::string tone = "-f lavfi -i sine=frequency=300:sample_rate=22050:duration=2 ";
    struct Case {
        const char* file;
        const char* codec;
    };
    const std::vector<Case> cases = {
        {"a.wav", "-c:a pcm_s16le"},  {"a.mp3", "-c:a libmp3lame"}, {"a.aac", "-c:a aac"},
        {"a.flac", "-c:a flac"},      {"a.ogg", "-c:a libvorbis"},  {"a.mkv", "-c:a flac"},
        {"a.caf", "-c:a pcm_s24le"},  {"a.aiff", "-c:a pcm_s16be"}, {"a.mov", "-c:a alac"},
        {"a.mp4", "-c:a aac"},        {"b.wav", "-c:a pcm_f32le"},  {"c.wav", "-c:a pcm_u8"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ffmpeg(tone + c.codec + " " + quoted(at(c.file)))) << c.file;
        auto got = decode(at(c.file));
        ASSERT_TRUE(got.audio) << c.file << ": " << got.audio.error().into_string();
        EXPECT_NEAR(static_cast<double>(got.audio->size()), 32000.0, 1500.0) << c.file;
    }
    // Without the extension the probe still finds the container.
    fs::copy_file(at("a.flac"), at("sin-extension"));
    EXPECT_TRUE(decode(at("sin-extension")).audio);
}

TEST_F(Import, SixteenKilohertzPassesUnchanged) {
    ASSERT_TRUE(ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=16000:duration=1.5 -c:a pcm_s16le " +
                       quoted(at("mono16.wav"))));
    auto got = decode(at("mono16.wav"));
    ASSERT_TRUE(got.audio);
    EXPECT_EQ(got.audio->size(), 24000u);
    const auto wav = voz_test::wav_samples(at("mono16.wav"));
    ASSERT_EQ(wav.size(), got.audio->size());
    for (std::size_t i = 0; i < wav.size(); i += 997) EXPECT_NEAR((*got.audio)[i], wav[i], 1e-4) << i;
}

TEST_F(Import, AChainedOggThatChangesRateGetsANewConverter) {
    ASSERT_TRUE(ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=22050:duration=1 -c:a libvorbis " +
                       quoted(at("uno.ogg"))));
    ASSERT_TRUE(ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=48000:duration=1 -ac 2 -c:a libvorbis " +
                       quoted(at("dos.ogg"))));
    {
        std::ofstream chained(at("cadena.ogg"), std::ios::binary);
        chained << voz_test::file_bytes(at("uno.ogg")) << voz_test::file_bytes(at("dos.ogg"));
    }
    auto got = decode(at("cadena.ogg"));
    ASSERT_TRUE(got.audio) << got.audio.error().into_string();
    // Both links at 16 kHz: about two seconds.
    EXPECT_NEAR(static_cast<double>(got.audio->size()), 32000.0, 2000.0);
}

TEST_F(Import, PastTheBoundTheImportStopsAtOnce) {
    ASSERT_TRUE(ffmpeg("-f lavfi -i anullsrc=r=8000:cl=mono -t 3 -c:a flac " + quoted(at("silencio.flac"))));
    auto got = decode(at("silencio.flac"), 16000);
    ASSERT_FALSE(got.audio);
    EXPECT_EQ(voz_test::shown(got.audio.error()),
              "[VOZ_TOO_LONG] La grabación dura más de 4 horas; divídela antes de importarla");
    EXPECT_EQ(voz_test::param_of(got.audio.error(), "horas"), "4");
    // Exactly at the bound is still accepted.
    EXPECT_TRUE(decode(at("silencio.flac"), 48000).audio);
}

TEST_F(Import, DamagedAndTruncatedFilesEndWithACodeNeverAHang) {
    ASSERT_TRUE(ffmpeg("-f lavfi -i sine=frequency=300:duration=2 -c:a aac " + quoted(at("entera.m4a"))));
    ASSERT_TRUE(ffmpeg("-f lavfi -i sine=frequency=300:duration=2 -c:a libmp3lame " + quoted(at("entera.mp3"))));
    const auto m4a = voz_test::file_bytes(at("entera.m4a"));
    const auto mp3 = voz_test::file_bytes(at("entera.mp3"));
    std::ofstream(at("mitad.m4a"), std::ios::binary) << m4a.substr(0, m4a.size() / 2);
    std::ofstream(at("mitad.mp3"), std::ios::binary) << mp3.substr(0, mp3.size() / 2);
    std::string noisy = mp3;
    for (std::size_t i = 2000; i < noisy.size(); i += 97) noisy[i] = static_cast<char>(noisy[i] ^ 0x5a);
    std::ofstream(at("ruido.mp3"), std::ios::binary) << noisy;
    std::ofstream(at("vacio.wav"), std::ios::binary) << "";
    for (const char* name : {"mitad.m4a", "mitad.mp3", "ruido.mp3", "vacio.wav"}) {
        auto got = decode(at(name));
        if (!got.audio) {
            EXPECT_EQ(got.audio.error().code().rfind("VOZ_", 0), 0u) << name;
        }
    }
    EXPECT_TRUE(decode(at("mitad.mp3")).audio) << "what could be read is kept";
}

TEST_F(Import, LyingHeadersAndManyTracksAreReadForWhatTheyHold) {
    // A WAV whose header declares 2^32 - 1 bytes of samples: read to its end.
    ASSERT_TRUE(ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=16000:duration=1 -c:a pcm_s16le " +
                       quoted(at("corta.wav"))));
    std::string wav = voz_test::file_bytes(at("corta.wav"));
    const auto data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    for (int i = 0; i < 4; ++i) wav[data + 4 + i] = static_cast<char>(0xff);
    std::ofstream(at("miente.wav"), std::ios::binary) << wav;
    auto lying = decode(at("miente.wav"));
    ASSERT_TRUE(lying.audio) << lying.audio.error().into_string();
    EXPECT_EQ(lying.audio->size(), 16000u);

    // Forty tracks: the default one is read.
    std::string maps;
    for (int i = 0; i < 40; ++i) maps += " -map 0:a";
    ASSERT_TRUE(ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=16000:duration=1" + maps + " -c:a flac " +
                       quoted(at("pistas.mkv"))));
    auto tracks = decode(at("pistas.mkv"));
    ASSERT_TRUE(tracks.audio) << tracks.audio.error().into_string();
    EXPECT_EQ(tracks.audio->size(), 16000u);
}

TEST(ImportHint, ExtensionAfterTheLastDot) {
    EXPECT_EQ(extension_hint("/a/junta.M4A"), "M4A");
    EXPECT_EQ(extension_hint("/a/b.c/junta"), std::nullopt);
    EXPECT_EQ(extension_hint("/a/.oculto"), std::nullopt);
    EXPECT_EQ(extension_hint("/a/x.tar.gz"), "gz");
    EXPECT_EQ(extension_hint(std::string("/a/x.\xff")), std::nullopt);
}

// ---- A whole import ------------------------------------------------------

class WholeImport : public Import {
protected:
    void SetUp() override {
        std::string reason;
        if (platform::speech_runtime(reason) == nullptr) FAIL() << "speech runtime: " << reason;
        models_ = at("modelos");
        fs::create_directories(models_);
        fs::copy_file(voz_test::silero_v5_model(), models_ / "silero_vad.onnx");
        const std::string make = "/usr/bin/python3 '" + std::string(SAVRUN_SOURCE_DIR) +
                                 "/tests/voz/engine/make_transducer.py' '" + (models_ / "parakeet-v3").string() + "'";
        ASSERT_EQ(std::system(make.c_str()), 0) << "python3-onnx makes the model";
        carpeta_ = at("sesion");
        fs::create_directory(carpeta_);
    }

    struct Written {
        std::string modo;
        std::optional<std::string> fuente;
        double duracion = -1;
        nlohmann::ordered_json metricas;
    };

    ImportParts parts(bool separation) {
        ImportParts p;
        p.load_separation = [separation](const fs::path&) -> Result<ImportParts::FinalPass> {
            if (!separation)
                return std::unexpected(base::AppError("VOZ_DIARIZATION_LOAD_FAILED",
                                                      "No se pudo cargar la separación de voces: dañado"));
            return ImportParts::FinalPass([](SessionState&, EventWriter& events, const HeldAudio&) {
                emit_event(events, evento::Voces{{TurnoVoz{1, 0.0, 1.0}}, true});
                return Result<void>();
            });
        };
        p.write_transcript = [this](const SessionState&, const fs::path& folder, std::string_view modo,
                                    const std::optional<std::string>& fuente, double duracion,
                                    const nlohmann::ordered_json& metricas) -> Result<void> {
            EXPECT_EQ(folder, carpeta_);
            written_ = Written{std::string(modo), fuente, duracion, metricas};
            return {};
        };
        return p;
    }

    std::vector<nlohmann::json> run(const fs::path& file, bool guardar, bool separation) {
        auto pipe = platform::make_pipe();
        EXPECT_TRUE(pipe);
        {
            EventWriter events(std::move(pipe->second));
            Preparacion prep{models_.string(), carpeta_.string(), guardar, 30};
            auto done = run_import(prep, file.string(), events, parts(separation));
            EXPECT_TRUE(done) << done.error().into_string();
        }
        return voz_test::emitted_lines(pipe->first);
    }

    fs::path models_;
    fs::path carpeta_;
    std::optional<Written> written_;
};

TEST_F(WholeImport, WithoutSeparationTheTranscriptIsStillWrittenAndFinSent) {
    ASSERT_TRUE(ffmpeg("-f lavfi -i \"sine=frequency=300:sample_rate=44100:duration=0.8\" -ac 2 -c:a aac " +
                       quoted(at("junta.m4a"))));
    const auto events = run(at("junta.m4a"), true, false);
    std::vector<std::string> estados;
    std::vector<double> transcribir;
    std::vector<std::string> avisos;
    for (const auto& e : events) {
        if (e["evento"] == "estado") estados.push_back(e["texto"]);
        if (e["evento"] == "progreso" && e["fase"] == "transcribir") transcribir.push_back(e["valor"]);
        if (e["evento"] == "aviso") avisos.push_back(e["texto"]);
    }
    EXPECT_EQ(estados, (std::vector<std::string>{"Leyendo la grabación…", "Transcribiendo…", "Separando voces…"}));
    EXPECT_EQ(transcribir, std::vector<double>{1.0}) << "under a second: one chunk";
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0].substr(0, avisos[0].find('\n')),
              "[VOZ_DIARIZATION_IMPORT_SKIPPED] No se pudo cargar la separación de voces: dañado. La transcripción "
              "queda sin separar voces.");
    ASSERT_TRUE(written_);
    EXPECT_EQ(written_->modo, "archivo");
    EXPECT_EQ(written_->fuente, "junta.m4a");
    EXPECT_EQ(written_->metricas["voces"], nlohmann::ordered_json::object());
    EXPECT_EQ(written_->metricas["audio_guardado"], true);
    ASSERT_FALSE(events.empty());
    const auto& fin = events.back();
    EXPECT_EQ(fin["evento"], "fin");
    EXPECT_EQ(fin["carpeta"], carpeta_.string());
    EXPECT_DOUBLE_EQ(fin["duracion"].get<double>(), written_->duracion);
    const auto wav = voz_test::wav_samples(carpeta_ / "audio.wav");
    EXPECT_DOUBLE_EQ(static_cast<double>(wav.size()) / 16000.0, written_->duracion);
    bool texto_listo = false;
    for (const auto& e : events)
        if (e["evento"] == "texto_listo") texto_listo = e["duracion"].get<double>() == written_->duracion;
    EXPECT_TRUE(texto_listo);
}

TEST_F(WholeImport, AFinalPassIsTimedAndNoAudioIsKeptWhenNotAsked) {
    ASSERT_TRUE(ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=16000:duration=3 -c:a flac " +
                       quoted(at("junta.flac"))));
    const auto events = run(at("junta.flac"), false, true);
    EXPECT_FALSE(fs::exists(carpeta_ / "audio.wav"));
    ASSERT_TRUE(written_);
    EXPECT_TRUE(written_->metricas["voces"]["pasada_final_s"].is_number());
    EXPECT_EQ(written_->metricas["audio_guardado"], false);
    std::vector<double> transcribir;
    for (const auto& e : events)
        if (e["evento"] == "progreso" && e["fase"] == "transcribir") transcribir.push_back(e["valor"]);
    EXPECT_EQ(transcribir.size(), 3u);
    bool voces = false;
    for (const auto& e : events) voces = voces || (e["evento"] == "voces" && e["definitiva"] == true);
    EXPECT_TRUE(voces);
}

}  // namespace
}  // namespace savrun::voz
