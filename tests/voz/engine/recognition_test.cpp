#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include "platform/process.h"
#include "platform/speech_runtime.h"
#include "support/error_text.h"
#include "support/temp_dir.h"
#include "voz/engine/audio_tools.h"
#include "voz/engine/recognition.h"
#include "voz/voz_audio.h"

namespace savrun::voz {
namespace {

namespace fs = std::filesystem;

// ---- Words from the recognizer's answer --------------------------------------

constexpr std::size_t kSegment12s = 19200;  // 1.2 s at 16 kHz

TEST(RecognizedWords, TokensJoinIntoWordsOnTheMeetingsTimeline) {
    const auto text = recognized_text_from_json(
        R"({"text":" Hola, qué tal ","tokens":[" Hola",","," qué"," tal"],"timestamps":[0.0,0.4,0.5,0.8],)"
        R"("durations":[0.1,0.1,0.1,0.1],"lang":""})",
        kSegment12s, 10.0);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "Hola, qué tal");
    ASSERT_EQ(text->words.size(), 3u);
    EXPECT_EQ(text->words[0].text, " Hola,");
    EXPECT_DOUBLE_EQ(text->words[0].start, 10.0);
    EXPECT_DOUBLE_EQ(text->words[0].end, 10.5);
    EXPECT_EQ(text->words[1].text, " qué");
    EXPECT_DOUBLE_EQ(text->words[1].start, 10.5);
    EXPECT_DOUBLE_EQ(text->words[1].end, 10.8);
    EXPECT_EQ(text->words[2].text, " tal");
    EXPECT_DOUBLE_EQ(text->words[2].end, 11.2);
}

TEST(RecognizedWords, EmptyTokensStretchOrStartAWord) {
    const auto text =
        recognized_text_from_json(R"({"text":"a b","tokens":["",""," a","","b"],"timestamps":[0,0.1,0.2,0.3,0.4]})",
                                  16000, 0.0);
    ASSERT_TRUE(text);
    ASSERT_EQ(text->words.size(), 2u);
    EXPECT_EQ(text->words[0].text, "");
    EXPECT_DOUBLE_EQ(text->words[0].end, 0.2);
    EXPECT_EQ(text->words[1].text, " ab");
    EXPECT_DOUBLE_EQ(text->words[1].end, 1.0);
}

TEST(RecognizedWords, HostileAnswers) {
    struct Case {
        const char* name;
        std::string json;
        bool phrase;
        std::size_t words;
    };
    const std::string big_text(kMaxRecognizerJsonBytes, 'a');
    const std::vector<Case> cases = {
        {"fewer timestamps", R"({"text":"hola","tokens":[" ho","la"],"timestamps":[0.0]})", true, 0},
        {"more timestamps", R"({"text":"hola","tokens":[" hola"],"timestamps":[0.0,0.5]})", true, 0},
        {"no timestamps", R"({"text":"hola","tokens":[" hola"]})", true, 0},
        {"timestamps not numbers", R"({"text":"hola","tokens":[" hola"],"timestamps":["0"]})", true, 0},
        {"negative time", R"({"text":"hola","tokens":[" hola"],"timestamps":[-0.5]})", true, 0},
        {"timestamps an object", R"({"text":"hola","tokens":[" hola"],"timestamps":{}})", true, 0},
        {"NaN written out", R"({"text":"hola","tokens":[" hola"],"timestamps":[nan]})", false, 0},
        {"blank text", R"({"text":"  \n ","tokens":[" "],"timestamps":[0]})", false, 0},
        {"no text", R"({"tokens":[" hola"],"timestamps":[0]})", false, 0},
        {"text a number", R"({"text":5,"tokens":[]})", false, 0},
        {"no tokens", R"({"text":"hola"})", false, 0},
        {"token a number", R"({"text":"hola","tokens":[1]})", false, 0},
        {"not an object", R"(["hola"])", false, 0},
        {"not JSON", "hola", false, 0},
        {"a text of 1 MB", R"({"text":")" + big_text + R"(","tokens":[]})", false, 0},
        {"nested too deep", std::string(100000, '[') + std::string(100000, ']'), false, 0},
        {"invalid UTF-8 replaced", "{\"text\":\"ho\xff la\",\"tokens\":[\" ho\xff\",\" la\"],\"timestamps\":[0,0.2]}",
         true, 2},
    };
    for (const auto& c : cases) {
        const auto text = recognized_text_from_json(c.json, 16000, 0.0);
        EXPECT_EQ(text.has_value(), c.phrase) << c.name;
        if (text) {
            EXPECT_EQ(text->words.size(), c.words) << c.name;
        }
    }
}

// ---- Phrases ------------------------------------------------------------------

using voz_test::emitted_lines;

TEST(EmitPhrase, YoHasOnePartAndEllosIsAttributed) {
    auto pipe = platform::make_pipe();
    ASSERT_TRUE(pipe);
    SessionState state;
    state.turnos = {{7, 0.0, 20.0}};
    {
        EventWriter events(std::move(pipe->second));
        RecognizedText yo{"hola", {{" hola", 5.0, 6.0}}};
        emit_phrase(state, events, Canal::yo, yo, 5.0, 6.0);
        auto ellos = recognized_text_from_json(R"({"text":"qué tal","tokens":[" qué"," tal"],"timestamps":[0,0.5]})",
                                               16000, 2.0);
        ASSERT_TRUE(ellos);
        emit_phrase(state, events, Canal::ellos, *ellos, 2.0, 3.0);
    }
    const auto lines = emitted_lines(pipe->first);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].dump(),
              R"({"canal":"yo","evento":"frase","fin":6.0,"id":0,"inicio":5.0,"partes":[{"fin":6.0,"inicio":5.0,"persona":null,"texto":"hola"}]})");
    EXPECT_EQ(lines[1]["id"], 1);
    EXPECT_EQ(lines[1]["partes"][0]["persona"], 7);
    EXPECT_EQ(lines[1]["partes"][0]["texto"], "qué tal");
    ASSERT_EQ(state.frases.size(), 2u);
    EXPECT_EQ(state.frases[0].canal, Canal::ellos);
    EXPECT_EQ(state.frases[0].id, 1u);
    EXPECT_EQ(state.frases[0].words.size(), 2u);
}

// ---- The runtime ---------------------------------------------------------------

class SpeechRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (platform::speech_runtime(reason) == nullptr) FAIL() << "speech runtime: " << reason;
        fs::copy_file(voz_test::silero_v5_model(), dir_ / "silero_vad.onnx");
    }
    testing::TempDir dir_;
};

TEST_F(SpeechRuntime, EveryUsedFunctionResolves) {
    std::string reason;
    const auto* runtime = platform::speech_runtime(reason);
    ASSERT_NE(runtime, nullptr);
    EXPECT_STREQ(runtime->GetVersionStr(), "1.13.8");
    EXPECT_EQ(platform::load_speech_runtime("libsherpa-onnx-c-api.so", reason), nullptr);
    EXPECT_NE(reason.find("absolute"), std::string::npos);
}

TEST_F(SpeechRuntime, DetectorConfigurationReachesTheLibrary) {
    ::testing::internal::CaptureStderr();
    auto vad = load_vad(dir_.path(), true);
    const auto printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(vad) << vad.error().into_string();
    for (const char* expected : {"threshold=0.5", "min_silence_duration=0.4", "min_speech_duration=0.25",
                                 "window_size=512", "max_speech_duration=20", "sample_rate=16000", "num_threads=1",
                                 "silero_vad.onnx"})
        EXPECT_NE(printed.find(expected), std::string::npos) << expected << "\n" << printed;
}

TEST_F(SpeechRuntime, DetectorTakesWholeWindowsAndPadsTheLast) {
    auto vad = load_vad(dir_.path());
    ASSERT_TRUE(vad);
    EXPECT_TRUE(vad->accept(std::vector<float>(1000, 0.0f)).empty());
    EXPECT_EQ(vad->pending(), 488u);
    EXPECT_TRUE(vad->accept({}).empty());
    EXPECT_EQ(vad->pending(), 488u);
    EXPECT_TRUE(vad->accept(std::vector<float>(24, 0.0f)).empty());
    EXPECT_EQ(vad->pending(), 0u);
    vad->accept(std::vector<float>(488, 0.0f));
    EXPECT_TRUE(vad->finish().empty());
    EXPECT_EQ(vad->pending(), 0u);
}

TEST_F(SpeechRuntime, DetectorFilesThatDoNotLoad) {
    const auto model = dir_ / "silero_vad.onnx";
    const std::string good = voz_test::file_bytes(model);
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const std::vector<Case> cases = {
        {"missing", [&] { fs::remove(model); }},
        {"empty", [&] { testing::write_file(model, ""); }},
        {"a folder", [&] { fs::create_directory(model); }},
        {"truncated", [&] { testing::write_file(model, good.substr(0, good.size() / 2)); }},
        {"random bytes", [&] {
             std::string noise(4096, '\0');
             for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
             testing::write_file(model, noise);
         }},
        {"a link", [&] {
             testing::write_file(dir_ / "real.onnx", good);
             fs::create_symlink(dir_ / "real.onnx", model);
         }},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        fs::remove_all(model, ignored);
        c.plant();
        auto vad = load_vad(dir_.path());
        ASSERT_FALSE(vad) << c.name;
        EXPECT_EQ(voz_test::shown(vad.error()), "[VOZ_VAD_LOAD_FAILED] No se pudo cargar el detector de voz") << c.name;
    }
}

TEST_F(SpeechRuntime, RecognizerWithoutItsTokenTable) {
    for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"})
        testing::write_file(dir_ / "parakeet-v3" / name, "not a model");
    auto recognizer = load_recognizer(dir_.path(), 2);
    ASSERT_FALSE(recognizer);
    EXPECT_EQ(voz_test::shown(recognizer.error()), "[VOZ_MODEL_LOAD_FAILED] No se pudo cargar el modelo de transcripción");
    testing::write_file(dir_ / "parakeet-v3" / "tokens.txt", "");
    EXPECT_FALSE(load_recognizer(dir_.path(), 2));
}

// The synthetic transducer of make_transducer.py under dir/parakeet-v3.
bool plant_transducer(const fs::path& models) {
    const std::string make = "/usr/bin/python3 '" + std::string(SAVRUN_SOURCE_DIR) +
                             "/tests/voz/engine/make_transducer.py' '" + (models / "parakeet-v3").string() + "'";
    return std::system(make.c_str()) == 0;
}

TEST_F(SpeechRuntime, RecognizerConfigurationReachesTheLibraryAndDecodes) {
    ASSERT_TRUE(plant_transducer(dir_.path())) << "python3-onnx makes the model";
    ::testing::internal::CaptureStderr();
    auto recognizer = load_recognizer(dir_.path(), 2, true);
    const auto printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(recognizer) << recognizer.error().into_string() << "\n" << printed;
    for (const std::string expected :
         {std::string("model_type=\"nemo_transducer\""), std::string("num_threads=2"),
          std::string("max_active_paths=4"), std::string("feature_dim=80"), std::string("sampling_rate=16000"),
          std::string("decoding_method=\"greedy_search\""), std::string("provider=\"cpu\""),
          (dir_ / "parakeet-v3" / "encoder.int8.onnx").string(), (dir_ / "parakeet-v3" / "tokens.txt").string()})
        EXPECT_NE(printed.find(expected), std::string::npos) << expected << "\n" << printed;

    const auto samples = voz_test::spoken(dir_.path(), 0.5);
    ASSERT_FALSE(samples.empty());
    const auto json = (*recognizer)->decode(samples);
    ASSERT_TRUE(json);
    const auto answer = nlohmann::json::parse(*json);
    EXPECT_TRUE(answer["text"].is_string()) << *json;
    EXPECT_TRUE(answer["tokens"].is_array()) << *json;
    // The weights are fixed, so is the (meaningless) text.
    const auto text = recognize_segment(**recognizer, samples, 3.0);
    ASSERT_TRUE(text) << *json;
    EXPECT_EQ(answer["timestamps"].size(), answer["tokens"].size());
    ASSERT_FALSE(text->words.empty());
    for (const auto& word : text->words) EXPECT_GE(word.start, 3.0);
    EXPECT_LE(text->words.back().end, 3.0 + static_cast<double>(samples.size()) / 16000.0);
}

TEST_F(SpeechRuntime, HostileTokenTablesAndModels) {
    ASSERT_TRUE(plant_transducer(dir_.path()));
    const auto tokens = dir_ / "parakeet-v3" / "tokens.txt";
    const auto joiner = dir_ / "parakeet-v3" / "joiner.int8.onnx";
    const std::string good_tokens = voz_test::file_bytes(tokens);
    const std::string good_joiner = voz_test::file_bytes(joiner);
    std::string noise(2048, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 11);
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const std::vector<Case> cases = {
        {"empty tokens", [&] { testing::write_file(tokens, ""); }},
        {"truncated tokens", [&] { testing::write_file(tokens, good_tokens.substr(0, 20)); }},
        {"random tokens", [&] { testing::write_file(tokens, noise); }},
        {"tokens a folder", [&] {
             fs::remove(tokens);
             fs::create_directory(tokens);
         }},
        {"tokens a link", [&] {
             fs::remove(tokens);
             testing::write_file(dir_ / "tokens-real.txt", good_tokens);
             fs::create_symlink(dir_ / "tokens-real.txt", tokens);
         }},
        {"truncated joiner", [&] { testing::write_file(joiner, good_joiner.substr(0, good_joiner.size() / 2)); }},
        {"random joiner", [&] { testing::write_file(joiner, noise); }},
        {"no blank token", [&] { testing::write_file(tokens, "▁hola 0\n▁a 1\n"); }},
        {"an id twice", [&] { testing::write_file(tokens, good_tokens + "<blk> 3\n"); }},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        fs::remove_all(tokens, ignored);
        testing::write_file(tokens, good_tokens);
        testing::write_file(joiner, good_joiner);
        c.plant();
        auto recognizer = load_recognizer(dir_.path(), 2);
        EXPECT_FALSE(recognizer) << c.name;
        if (!recognizer) {
            EXPECT_EQ(voz_test::shown(recognizer.error()), "[VOZ_MODEL_LOAD_FAILED] No se pudo cargar el modelo de transcripción");
        }
    }
    // The same files, whole again, load.
    std::error_code ignored;
    fs::remove_all(tokens, ignored);
    testing::write_file(tokens, good_tokens);
    testing::write_file(joiner, good_joiner);
    EXPECT_TRUE(load_recognizer(dir_.path(), 2));
}

TEST_F(SpeechRuntime, WorkerRecognizesEverySegmentQueuedBeforeTheEnd) {
    ASSERT_TRUE(plant_transducer(dir_.path()));
    auto recognizer = load_recognizer(dir_.path(), 2);
    ASSERT_TRUE(recognizer);
    const auto samples = voz_test::spoken(dir_.path(), 0.2);
    ASSERT_FALSE(samples.empty());
    auto pipe = platform::make_pipe();
    ASSERT_TRUE(pipe);
    auto events = std::make_shared<EventWriter>(std::move(pipe->second));
    auto guarded = std::make_shared<base::Guarded<SessionState>>();
    {
        auto [sender, receiver] = make_queue<SpeechSegment>();
        std::thread worker(recognition_worker, std::move(receiver), recognizer_of(*recognizer), guarded, events);
        // Queued in this order; the "ellos" one starts earlier.
        sender.send(SpeechSegment{Canal::yo, samples, 10.0});
        sender.send(SpeechSegment{Canal::ellos, samples, 4.0});
        sender.send(SpeechSegment{Canal::yo, std::vector<float>(), 20.0});
        sender.reset();
        worker.join();
    }
    events.reset();
    const auto lines = emitted_lines(pipe->first);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["canal"], "yo");
    EXPECT_EQ(lines[0]["id"], 0);
    EXPECT_EQ(lines[1]["canal"], "ellos");
    EXPECT_EQ(lines[1]["id"], 1);
    EXPECT_DOUBLE_EQ(lines[1]["fin"].get<double>(), 4.0 + static_cast<double>(samples.size()) / 16000.0);
    guarded->with_lock([](const SessionState& state) {
        ASSERT_EQ(state.frases.size(), 2u);
        EXPECT_EQ(state.frases[0].canal, Canal::ellos);
        EXPECT_EQ(state.next_phrase_id, 2u);
    });

    // The import's path: every segment a phrase of "ellos".
    auto import_pipe = platform::make_pipe();
    ASSERT_TRUE(import_pipe);
    SessionState imported;
    {
        EventWriter import_events(std::move(import_pipe->second));
        recognize_segments(**recognizer, {{samples, 1.0}, {{}, 5.0}, {samples, 9.0}}, imported, import_events);
    }
    const auto import_lines = emitted_lines(import_pipe->first);
    ASSERT_EQ(import_lines.size(), 2u);
    EXPECT_EQ(import_lines[1]["canal"], "ellos");
    EXPECT_EQ(import_lines[1]["inicio"], 9.0);
}

TEST_F(SpeechRuntime, DetectorFindsSpeechAfterSilence) {
    const auto samples = voz_test::spoken(dir_.path(), 1.5);
    ASSERT_GT(samples.size(), 16000u * 3) << "espeak-ng and sox make the fixture";
    auto vad = load_vad(dir_.path());
    ASSERT_TRUE(vad);
    std::vector<VadSegment> segments;
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
        auto more = vad->accept(std::span(samples).subspan(at, std::min<std::size_t>(1600, samples.size() - at)));
        segments.insert(segments.end(), more.begin(), more.end());
    }
    auto rest = vad->finish();
    segments.insert(segments.end(), rest.begin(), rest.end());
    ASSERT_FALSE(segments.empty());
    EXPECT_NEAR(segments.front().start, 1.5, 0.3);
    EXPECT_GT(segments.front().samples.size(), 16000u);
}

}  // namespace
}  // namespace savrun::voz
