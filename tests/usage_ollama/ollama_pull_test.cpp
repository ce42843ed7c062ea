// Model downloads against a scripted Ollama on its own port, speaking its
// /api/pull interface: a POST answered by progress lines (NDJSON) that
// arrive in pieces chosen by each test.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/error_text.h"
#include "support/http_responder.h"
#include "support/signed_in.h"
#include "usage/local_models.h"

namespace savrun::usage {
namespace {

using testing::ScriptedReply;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string line(const Json& value) { return value.dump() + "\n"; }

struct Seen {
    Json payload;
    Clock::duration at;
};

class OllamaPull : public testing::SignedInTest {
protected:
    Result<std::nullptr_t> pull(const std::string& model = "qwen3:8b", PullSettings settings = {}) {
        const auto start = Clock::now();
        return ollama_pull(model, me_,
                           [&](const nlohmann::ordered_json& progress) {
                               events_.push_back({Json::parse(progress.dump()), Clock::now() - start});
                               if (on_event_) on_event_(events_.size());
                           },
                           settings);
    }
    std::vector<Json> payloads() const {
        std::vector<Json> out;
        for (const auto& e : events_) out.push_back(e.payload);
        return out;
    }

    testing::HttpResponder ollama_{std::nullopt, 11434};
    std::vector<Seen> events_;
    std::function<void(std::size_t)> on_event_;
};

Json progress(const char* status, Json completed = nullptr, Json total = nullptr) {
    return Json{{"model", "qwen3:8b"}, {"status", status}, {"completed", completed}, {"total", total}};
}

TEST(PullModelName, AcceptsOllamaNamesOnly) {
    for (const std::string& name : std::vector<std::string>{"qwen3:8b", "qwen2.5-coder:7b", "library/qwen3:8b", "a_b", std::string(100, 'a')})
        EXPECT_TRUE(is_pull_model_name(name)) << name;
    for (const std::string& name : std::vector<std::string>{"", std::string(101, 'a'), ".x", "-x", "/x", "a b", "a\\b", "é"})
        EXPECT_FALSE(is_pull_model_name(name)) << name;
}

TEST_F(OllamaPull, RefusesABadNameWithoutAsking) {
    for (const std::string& name : std::vector<std::string>{"", std::string(101, 'a'), ".x", "-x", "/x", "a b", "a\\b", "é"}) {
        const auto result = pull(name);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().code(), "LOCAL_MODELS_MODEL_INVALID");
        EXPECT_EQ(result.error().message(), "Nombre de modelo inválido: " + name);
        EXPECT_EQ(result.error().params(), (base::Params{{"modelo", name}}));
    }
    EXPECT_EQ(ollama_.request_count(), 0u);
}

TEST_F(OllamaPull, StreamsProgressUntilSuccess) {
    const std::string split = line({{"status", "pulling abc"}, {"completed", 5}, {"total", 10}});
    ScriptedReply reply(200, line({{"status", "pulling manifest"}}) + "no es json\n\n" +
                                 line({{"status", "pulling abc"}, {"completed", -1}, {"total", 10}}) +
                                 split.substr(0, 20));
    reply.pieces = {{400ms, split.substr(20) + line({{"status", "verifying"}, {"completed", 2.5}})},
                    {50ms, line({{"status", "success"}})},
                    {5s, line({{"status", "después"}})}};
    ollama_.queue(reply);

    const auto start = Clock::now();
    const auto result = pull();
    ASSERT_TRUE(result) << result.error();
    EXPECT_LT(Clock::now() - start, 4s) << "nothing after success is waited for";
    EXPECT_EQ(payloads(), (std::vector<Json>{progress("pulling manifest"), progress("pulling abc", nullptr, 10),
                                             progress("pulling abc", 5, 10), progress("verifying"),
                                             progress("success")}));
    // Two lines in the first piece gave two events at once; the split line
    // one event, after its second piece.
    EXPECT_LT(events_[1].at, 300ms);
    EXPECT_GE(events_[2].at, 350ms);

    const auto requests = ollama_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/pull");
    EXPECT_EQ(requests[0].body, R"({"model":"qwen3:8b","stream":true})");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
}

TEST_F(OllamaPull, EndsOfTheStream) {
    struct Case {
        std::string name;
        ScriptedReply reply;
        std::string code;
        std::string message;
        base::Params params;
        std::size_t events;
    };
    ScriptedReply cut(200, line({{"status", "pulling"}}) + line({{"status", "pulling"}, {"completed", 1}}));
    cut.cut_body_after = line({{"status", "pulling"}}).size() + 4;
    const std::vector<Case> cases = {
        {"error line", ScriptedReply(200, line({{"status", "pulling"}}) + line({{"error", "x"}}) + line({{"status", "success"}})),
         "LOCAL_MODELS_OLLAMA_ERROR", "Ollama: x", {{"motivo", "x"}}, 1},
        {"closed early", ScriptedReply(200, line({{"status", "pulling"}}) + R"({"status":"success"})"),
         "LOCAL_MODELS_PULL_CLOSED", "Ollama cerró la descarga sin terminarla", {}, 1},
        {"404", ScriptedReply(404, R"({"error":"pull model manifest: file does not exist"})"),
         "LOCAL_MODELS_OLLAMA_STATUS", "Ollama respondió 404 Not Found", {{"estado", "404 Not Found"}}, 0},
        {"endless line", ScriptedReply(200, std::string(kPullLineLimit + 1, 'x')), "LOCAL_MODELS_PULL_INTERRUPTED",
         "La descarga se interrumpió: Ollama envió una línea de más de 1 MiB",
         {{"motivo", "Ollama envió una línea de más de 1 MiB"}}, 0},
    };
    for (const auto& c : cases) {
        ollama_.reset();
        events_.clear();
        ollama_.queue(c.reply);
        const auto result = pull();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().code(), c.code) << c.name;
        EXPECT_EQ(result.error().message(), c.message) << c.name;
        EXPECT_EQ(result.error().params(), c.params) << c.name;
        EXPECT_EQ(events_.size(), c.events) << c.name;
    }

    // A body cut off before its announced end is a read failure.
    ollama_.reset();
    ollama_.queue(cut);
    const auto broken = pull();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code(), "LOCAL_MODELS_PULL_INTERRUPTED");
}

TEST_F(OllamaPull, SilencePastTheReadLimitInterrupts) {
    ScriptedReply slow(200, line({{"status", "pulling"}}));
    slow.pieces = {{3s, line({{"status", "success"}})}};
    ollama_.queue(slow);
    PullSettings settings;
    settings.read_limit = 1s;
    const auto start = Clock::now();
    const auto result = pull("qwen3:8b", settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "[LOCAL_MODELS_PULL_INTERRUPTED] La descarga se interrumpió: Ollama no envió nada en 1 s"
                              "\n\x1fparams={\"motivo\":\"Ollama no envió nada en 1 s\"}");
    EXPECT_LT(Clock::now() - start, 2500ms);
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(OllamaPull, NothingListeningIsUnreachable) {
    PullSettings settings;
    settings.url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/api/pull";
    const auto start = Clock::now();
    const auto result = pull("qwen3:8b", settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "[LOCAL_MODELS_OLLAMA_UNREACHABLE] No se pudo conectar con Ollama. Ábrelo (debe estar "
                              "corriendo) y vuelve a intentar.");
    EXPECT_LT(Clock::now() - start, 6s);
}

TEST_F(OllamaPull, AnotherAccountEndsThePullAtTheNextPiece) {
    ScriptedReply reply(200, line({{"status", "pulling"}}));
    reply.pieces = {{300ms, line({{"status", "pulling"}, {"completed", 1}})}, {50ms, line({{"status", "success"}})}};
    ollama_.queue(reply);
    on_event_ = [](std::size_t count) {
        if (count == 1) ASSERT_TRUE(core::set_current_account(std::string(testing::kTestOther)));
    };
    const auto result = pull();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), testing::kIdentityChangedText);
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(OllamaPull, SignedOutIsRefusedFirst) {
    ASSERT_TRUE(core::set_current_account(std::nullopt));
    const auto result = ollama_pull("qwen3:8b", std::nullopt, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), testing::kAccountRequiredText);
    EXPECT_EQ(ollama_.request_count(), 0u);
}

}  // namespace
}  // namespace savrun::usage
