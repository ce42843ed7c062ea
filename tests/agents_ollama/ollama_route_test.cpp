// Ollama runs against a scripted stand-in on Ollama's own port, speaking its
// /api/generate interface: a POST with a JSON body answered by JSON lines.
#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "agents/ollama_route.h"
#include "agents/recording_sink.h"
#include "agents/run_preparation.h"
#include "support/http_responder.h"
#include "support/scoped_env.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::agents {
namespace {

using testing::ScriptedReply;
using Json = nlohmann::json;
using namespace std::chrono_literals;

std::string line(const Json& value) { return value.dump() + "\n"; }

TEST(OllamaContext, FollowsThePromptLength) {
    const std::vector<std::pair<std::size_t, std::uint64_t>> cases = {
        {0, 8192}, {12'290, 8192}, {12'291, 10240}, {30'000, 14336}, {30'723, 16384}, {200'000, 16384}};
    for (auto [chars, num_ctx] : cases) {
        std::string prompt;
        for (std::size_t i = 0; i < chars; ++i) prompt += (i % 2 ? "a" : "é");
        EXPECT_EQ(ollama_num_ctx(prompt), num_ctx) << chars;
    }
}

class OllamaRoute : public ::testing::Test {
protected:
    RouteOutcome run(std::string prompt = "Hola", std::optional<std::chrono::seconds> stall = std::nullopt,
                     std::chrono::seconds overall = 900s) {
        OllamaRun run{"qwen3:8b", std::move(prompt), overall, stall};
        return run_ollama(run, cancel_, [this](std::string_view chunk) -> Result<void> {
            chunks_.emplace_back(chunk);
            return {};
        });
    }

    testing::HttpResponder ollama_{std::nullopt, 11434};
    std::atomic<bool> cancel_{false};
    std::vector<std::string> chunks_;
};

TEST_F(OllamaRoute, SendsTheGenerateRequestAndStreamsTheResponses) {
    ScriptedReply reply(200, line({{"model", "qwen3:8b"}, {"thinking", "Veamos"}, {"done", false}}) +
                                 line({{"thinking", "más"}, {"done", false}}) + "no es json\n" +
                                 line({{"response", "Hola, "}, {"done", false}}));
    reply.pieces = {{50ms, line({{"response", "mundo"}, {"done", false}})},
                    {50ms, line({{"response", "."},
                                 {"done", true},
                                 {"done_reason", "stop"},
                                 {"prompt_eval_count", 26},
                                 {"eval_count", 300}})}};
    ollama_.queue(reply);
    const auto outcome = run(std::string(30'000, 'p'));
    EXPECT_FALSE(outcome.error) << outcome.error->into_string();
    EXPECT_EQ(outcome.output, "Hola, mundo.");
    EXPECT_EQ(outcome.failure, std::nullopt);
    EXPECT_EQ(outcome.usage, (RunUsage{26, 0, 300}));
    EXPECT_EQ(chunks_, (std::vector<std::string>{"▸ pensando…\n", "Hola, ", "mundo", "."}));

    const auto requests = ollama_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/generate");
    const auto body = Json::parse(requests[0].body);
    EXPECT_EQ(body, (Json{{"model", "qwen3:8b"},
                          {"prompt", std::string(30'000, 'p')},
                          {"stream", true},
                          {"options", {{"num_ctx", 14336}}}}));
}

TEST_F(OllamaRoute, EndsOfTheAnswerAndTheirOutcomes) {
    struct Case {
        std::string name;
        ScriptedReply reply;
        std::string output;
        std::optional<RunFailure> failure;
        std::string error;  // empty: none
    };
    ScriptedReply cut(200, line({{"response", "a medias"}}) + line({{"response", "x"}}));
    cut.cut_body_after = line({{"response", "a medias"}}).size() + 3;
    const std::vector<Case> cases = {
        {"length", ScriptedReply(200, line({{"response", "Corto"}}) + line({{"done", true}, {"done_reason", "length"}})),
         "Corto\n\n[Ollama se quedó sin contexto antes de terminar la respuesta.]", RunFailure::Error, ""},
        {"closed early", ScriptedReply(200, line({{"response", "Sin fin"}})), "Sin fin", std::nullopt,
         "Ollama cerró la respuesta sin terminarla"},
        {"unfinished last line", ScriptedReply(200, line({{"response", "A"}}) + "{\"done\":true}"), "A", std::nullopt,
         "Ollama cerró la respuesta sin terminarla"},
        {"error line", ScriptedReply(200, line({{"error", "model 'x' not found"}})), "", std::nullopt,
         "Ollama: model 'x' not found"},
        // A NUL byte ends no line early: the line is no JSON.
        {"NUL after the last line's value",
         ScriptedReply(200, line({{"response", "A"}}) + std::string("{\"done\":true}\0{\"x\":1}\n", 22)), "A",
         std::nullopt, "Ollama cerró la respuesta sin terminarla"},
        {"404", ScriptedReply(404, std::string(1'000, 'e')), "", std::nullopt,
         "Ollama respondió 404 Not Found: " + std::string(300, 'e') + "…"},
        {"cut", cut, "a medias", std::nullopt, "Se cortó la conexión con Ollama: "},
    };
    for (const auto& c : cases) {
        ollama_.reset();
        chunks_.clear();
        ollama_.queue(c.reply);
        const auto outcome = run();
        EXPECT_EQ(outcome.output, c.output) << c.name;
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
        const std::string error = outcome.error ? outcome.error->into_string() : "";
        if (c.name == "cut") EXPECT_TRUE(error.starts_with(c.error)) << error;
        else EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST_F(OllamaRoute, StallsOnlyWithAnIdleLimit) {
    ScriptedReply silent(200, line({{"response", "Pienso"}}));
    silent.pieces = {{2500ms, line({{"response", " y ya."}, {"done", true}})}};
    ollama_.queue(silent);
    const auto start = std::chrono::steady_clock::now();
    const auto stalled = run("Hola", 1s);
    EXPECT_EQ(stalled.failure, RunFailure::Stalled);
    EXPECT_EQ(stalled.output, "Pienso");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);

    ollama_.queue(silent);
    const auto waited = run("Hola", std::nullopt);
    EXPECT_EQ(waited.failure, std::nullopt);
    EXPECT_EQ(waited.output, "Pienso y ya.");
}

TEST_F(OllamaRoute, CancelAndOverallLimitEndTheStream) {
    ScriptedReply slow(200, line({{"response", "Uno"}}));
    slow.pieces = {{5s, line({{"done", true}})}};
    ollama_.queue(slow);
    const auto timed_out = run("Hola", std::nullopt, 1s);
    EXPECT_EQ(timed_out.failure, RunFailure::Timeout);
    EXPECT_EQ(timed_out.output, "Uno");

    ollama_.queue(slow);
    std::thread stop([this] {
        std::this_thread::sleep_for(300ms);
        cancel_ = true;
    });
    const auto cancelled = run();
    stop.join();
    EXPECT_EQ(cancelled.failure, std::nullopt);
    EXPECT_FALSE(cancelled.error);
    EXPECT_EQ(cancelled.output, "Uno");
}

// Whole runs through the preparation, events going to a recording sink.
class OllamaRun_ : public testing::SignedInTest {
protected:
    Result<RunResult> run(RunRequest req) {
        RunServices services;
        services.backend_session = [](const core::Identity&) -> Result<void> { return {}; };
        services.read_rows = [](const core::Identity&, const std::string&, const std::string&) -> Result<nlohmann::json> {
            ADD_FAILURE() << "Ollama runs fetch nothing";
            return nlohmann::json::array();
        };
        return execute_run(RunEnvironment{runs_, sink_, services, routes_}, std::move(req));
    }
    RunRequest request(std::string prompt) {
        RunRequest req;
        req.identity = me_;
        req.run_id = "run-ollama";
        req.agent = core::AgentKind::Ollama;
        req.cwd = project_.path().string();
        req.prompt = std::move(prompt);
        req.model = "qwen3:8b";
        return req;
    }

    testing::TempDir project_;
    Runs runs_;
    RouteTable routes_;
    std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
};

TEST_F(OllamaRun_, NothingListeningIsAFailedRunWithTheConnectionSentence) {
    const auto result = run(request("Hola"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->failure, RunFailure::Error);
    EXPECT_EQ(result->stderr_text,
              "No se pudo conectar con Ollama: ábrelo (debe estar corriendo) y vuelve a intentar.");
    EXPECT_EQ(result->stdout_text, "");
    EXPECT_EQ(result->exit_code, std::nullopt);
    EXPECT_EQ(result->usage, std::nullopt);
}

TEST_F(OllamaRun_, CitedResultsAreSentAsWrittenAndAnswersStreamAsAgentOutput) {
    testing::HttpResponder ollama(std::nullopt, 11434);
    ollama.queue(ScriptedReply(200, line({{"thinking", "…"}}) + line({{"response", "AVANCE: listo\nHecho"}}) +
                                        line({{"done", true}, {"prompt_eval_count", 5}, {"eval_count", 7}})));
    const std::string prompt = "Usa savrun-artifact:0b6f1c2a-3b4d-4e5f-8a6b-7c8d9e0f1a2b";
    const auto result = run(request(prompt));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->failure, std::nullopt);
    EXPECT_EQ(result->stdout_text, "AVANCE: listo\nHecho");
    EXPECT_EQ(result->usage, (RunUsage{5, 0, 7}));
    EXPECT_EQ(result->progress, std::vector<std::string>{"listo"});
    ASSERT_EQ(ollama.requests().size(), 1u);
    EXPECT_EQ(Json::parse(ollama.requests()[0].body)["prompt"], prompt);

    const auto events = sink_->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "agent-output");
    EXPECT_EQ(events[0].second["chunk"], "▸ pensando…\n");
    EXPECT_EQ(events[1].second["chunk"], "AVANCE: listo\nHecho");
    EXPECT_EQ(events[1].second["runId"], "run-ollama");
    EXPECT_EQ(events[1].second["stream"], "stdout");
    EXPECT_TRUE(runs_.preparing.with_lock([](auto& t) { return t.empty(); }));
}

TEST_F(OllamaRun_, EmptyAnswerIsAFailureAndAnAccountSwitchDropsTheResult) {
    testing::HttpResponder ollama(std::nullopt, 11434);
    ollama.queue(ScriptedReply(200, line({{"response", "  "}}) + line({{"done", true}})));
    const auto empty = run(request("Hola"));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->failure, RunFailure::Error);
    EXPECT_EQ(empty->stderr_text, "");

    ScriptedReply slow(200, line({{"response", "Uno"}}));
    slow.pieces = {{800ms, line({{"done", true}})}};
    ollama.queue(slow);
    std::thread other([this] {
        std::this_thread::sleep_for(300ms);
        sign_in(testing::kTestOther);
    });
    const auto switched = run(request("Hola"));
    other.join();
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().into_string(), testing::kIdentityChangedText);
    EXPECT_TRUE(runs_.preparing.with_lock([](auto& t) { return t.empty(); }));
}

}  // namespace
}  // namespace savrun::agents
