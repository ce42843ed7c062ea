// `agent_models` below the shell: the readings of each program's answer,
// the programs themselves as fakes speaking their formats, the provider
// tables, and the account and owner rules around the listing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "agents/agent_probes.h"
#include "core/atomic_write.h"
#include "core/keyring_entry.h"
#include "support/error_text.h"
#include "support/memory_keyring.h"
#include "support/signed_in.h"
#include "usage/agent_models.h"
#include "usage/commands.h"
#include "usage/usage_test_support.h"

namespace savrun::usage {
namespace {

using core::AgentKind;
using nlohmann::json;
using Models = std::vector<ModelEntry>;

const std::string kCliMissing = "[USAGE_CLI_NOT_INSTALLED] CLI no instalado";

TEST(ClaudeModels, ReadingsOfTheInitializeAnswer) {
    const Models fixed = claude_fixed_models();
    ASSERT_EQ(fixed.size(), 4u);
    EXPECT_EQ(fixed[0], (ModelEntry{"", "Automático", "El predeterminado de tu plan"}));
    struct Case {
        const char* answer;
        Models expected;
    } cases[] = {
        {R"j({"models":[{"value":"default","description":"D"},{"value":"opus","displayName":"Opus","description":"O"},{"value":"sonnet","displayName":"Sonnet"}]})j",
         {{"", "Automático", "El predeterminado de tu plan"}, {"opus", "Opus", ""}, {"sonnet", "Sonnet", ""}}},
        {R"j({"models":[{"value":"sonnet","displayName":"Sonnet"},{"value":"haiku"}]})j",
         {{"", "Automático", "El predeterminado de tu plan"}, {"sonnet", "Sonnet", ""}, {"haiku", "haiku", ""}}},
        {R"j({"models":[{"value":"opus"},{"value":"default","description":7},{"value":5},"x"]})j",
         {{"", "Automático", "El predeterminado de tu plan"}, {"opus", "opus", ""}}},
        {R"j({"models":[]})j", fixed},
        {R"j({"models":[{"displayName":"sin valor"}]})j", fixed},
        {R"j({"models":{"value":"opus"}})j", fixed},
        {R"j(null)j", fixed},
    };
    for (const auto& c : cases) EXPECT_EQ(claude_models_from_answer(json::parse(c.answer)), c.expected) << c.answer;
}

TEST(CodexModels, ReadingsOfTheModelListAnswer) {
    struct Case {
        const char* answer;
        Models expected;
    } cases[] = {
        {R"j({"id":2,"result":{"data":[{"id":"a"},{"id":"gpt-5","displayName":"GPT-5","description":"d","isDefault":true}]}})j",
         {{"", "Automático", "El predeterminado de Codex (gpt-5)"}, {"a", "a", ""}, {"gpt-5", "GPT-5", ""}}},
        {R"j({"id":2,"result":{"data":[{"id":"a","isDefault":"true"},{"id":7},{"id":"b"}]}})j",
         {{"", "Automático", "El predeterminado de Codex ()"}, {"a", "a", ""}, {"b", "b", ""}}},
        {R"j({"id":2,"error":{"code":-1,"message":"no"}})j", {{"", "Automático", "El predeterminado de Codex ()"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(codex_models_from_answer(json::parse(c.answer)), c.expected) << c.answer;
}

TEST(LineReadings, AntigravityAndOllama) {
    EXPECT_EQ(parse_agy_model_line("gemini-3-pro  Gemini 3 Pro"),
              (ModelEntry{"gemini-3-pro", "Gemini 3 Pro", "gemini-3-pro"}));
    EXPECT_EQ(parse_agy_model_line("gemini-3-pro\u3000Gemini"), (ModelEntry{"gemini-3-pro", "Gemini", "gemini-3-pro"}))
        << "any Unicode white space cuts the line";
    EXPECT_EQ(parse_agy_model_line("solo"), std::nullopt);

    EXPECT_EQ(parse_ollama_list_line("qwen3:8b  365c0bd3c000  5.2 GB  3 days ago"),
              (ModelEntry{"qwen3:8b", "qwen3:8b", "Instalado · 5.2 GB"}));
    EXPECT_EQ(parse_ollama_list_line("llama3:8b\t\tabc"), (ModelEntry{"llama3:8b", "llama3:8b", ""}));
    EXPECT_EQ(parse_ollama_list_line("suelto"), (ModelEntry{"suelto", "suelto", ""}));
}

TEST(ModelsJson, KeysInTheirOrderAndCompact) {
    EXPECT_EQ(models_json({{"", "Automático", "x"}, {"b", "B", ""}}).dump(),
              R"j([{"id":"","label":"Automático","desc":"x"},{"id":"b","label":"B","desc":""}])j");
}

class AgentModelsTest : public savrun::testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        usage_.probe_tools = fakes_.tools();
        usage_.model_tools.claude_initialize = agents::probe_claude_initialize;
        usage_.model_tools.agy_cli_lock = [this]() -> std::mutex& { return agy_lock_; };
        usage_.model_tools.agy_acp.registry = &registry_;
    }

    Result<nlohmann::ordered_json> ask(AgentKind agent) { return agent_models(usage_, agent, me_); }
    std::string dump(AgentKind agent) {
        auto answer = ask(agent);
        return answer ? answer->dump() : "error: " + answer.error().into_string();
    }

    FakeAgents fakes_;
    AgentUsage usage_;
    std::mutex agy_lock_;
    acp::AcpServerPids registry_;
};

TEST_F(AgentModelsTest, ClaudeIsAskedWithItsInitializeRequest) {
    fakes_.install("claude",
                   {"read", R"j(print {"type":"system","subtype":"init"})j",
                    R"j(print {"type":"control_response","response":{"subtype":"success","request_id":"savrun-initialize","response":{"models":[{"value":"sonnet","displayName":"Sonnet","description":"S"},{"value":"default","description":"D"}]}}})j"});
    EXPECT_EQ(dump(AgentKind::Claude),
              R"j([{"id":"","label":"Automático","desc":"El predeterminado de tu plan"},{"id":"sonnet","label":"Sonnet","desc":""}])j");
    const auto record = fakes_.record("claude");
    EXPECT_NE(std::find(record.begin(), record.end(),
                        R"j(in {"request":{"subtype":"initialize"},"request_id":"savrun-initialize","type":"control_request"})j"),
              record.end());
}

TEST_F(AgentModelsTest, ClaudeFallsBackToTheFixedListWhenMissingOrRejecting) {
    const auto fixed = models_json(claude_fixed_models()).dump();
    EXPECT_EQ(dump(AgentKind::Claude), fixed) << "not installed";

    fakes_.install("claude", {"read", R"j(print {"type":"control_response","response":{"subtype":"error","error":"x"}})j"});
    EXPECT_EQ(dump(AgentKind::Claude), fixed);
    auto rejected = agents::probe_claude_initialize(fakes_.bin() / "claude", fakes_.bin(), me_, std::chrono::seconds(10));
    EXPECT_EQ(rejected.error(), "[USAGE_CLAUDE_INIT_REJECTED] Claude rechazó la petición initialize");
}

TEST_F(AgentModelsTest, CodexListsThroughItsAppServer) {
    fakes_.install("codex", {"read", R"j(print {"id":1,"result":{}})j", "read", "read",
                             R"j(print {"id":2,"result":{"data":[{"id":"a"},{"id":"gpt-5","isDefault":true}]}})j"});
    EXPECT_EQ(dump(AgentKind::Codex),
              R"j([{"id":"","label":"Automático","desc":"El predeterminado de Codex (gpt-5)"},{"id":"a","label":"a","desc":""},{"id":"gpt-5","label":"gpt-5","desc":""}])j");
    const auto record = fakes_.record("codex");
    ASSERT_GE(record.size(), 4u);
    EXPECT_EQ(record[0], "arg app-server");
    EXPECT_EQ(record[2], R"j(in {"method":"initialized"})j");
    EXPECT_EQ(record[3], R"j(in {"id":2,"method":"model/list","params":{}})j");

    fakes_.install("codex", {"read", R"j(print {"id":1,"result":{}})j", "read", "read",
                             R"j(print {"id":2,"error":{"code":-32600,"message":"no"}})j"});
    EXPECT_EQ(dump(AgentKind::Codex), R"j([{"id":"","label":"Automático","desc":"El predeterminado de Codex ()"}])j");
}

// Codex 0.177.3's own model list, replayed by fake_codex's app server: the
// twelve models by display name, its default named, in the usual time.
TEST_F(AgentModelsTest, CodexListsTheRecordedModelsOfItsAppServer) {
    fakes_.install_replaying("codex");
    const auto start = std::chrono::steady_clock::now();
    auto answer = ask(AgentKind::Codex);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), 13u) << answer->dump();
    EXPECT_EQ((*answer)[0].dump(), R"j({"id":"","label":"Automático","desc":"El predeterminado de Codex (gpt-6.3-astra)"})j");
    EXPECT_EQ((*answer)[1].dump(), R"j({"id":"gpt-6.3-astra","label":"GPT-6.3-Astra","desc":""})j");
    EXPECT_EQ((*answer)[12]["id"], "gpt-5.5");
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(AgentModelsTest, OllamaListsItsInstalledModels) {
    const char* header = "print NAME            ID              SIZE      MODIFIED";
    struct Case {
        std::vector<std::string> script;
        std::string expected;
    } cases[] = {
        {{header}, "[]"},
        {{header, "print qwen3:8b  365c0bd3c000  5.2 GB  3 days ago", "print   "},
         R"j([{"id":"qwen3:8b","label":"qwen3:8b","desc":"Instalado · 5.2 GB"}])j"},
        {{header, "exit 1"}, "error: [USAGE_MODELS_QUERY_FAILED] No se pudieron consultar los modelos (código 1).\n\x1f"
                             "params={\"codigo\":\"1\"}"},
    };
    for (const auto& c : cases) {
        fakes_.install("ollama", c.script);
        EXPECT_EQ(dump(AgentKind::Ollama), c.expected);
        EXPECT_EQ(fakes_.record("ollama").front(), "arg list");
    }
}

TEST_F(AgentModelsTest, OllamaMissingOrTooSlow) {
    EXPECT_EQ(ask(AgentKind::Ollama).error(), kCliMissing);
    usage_.model_tools.cli_deadline_seconds = 1;
    fakes_.install("ollama", {"sleep 5000", "print NAME"});
    EXPECT_EQ(ask(AgentKind::Ollama).error(), "El proceso excedió su plazo de espera");
}

TEST_F(AgentModelsTest, AntigravityProgramListsUnderItsSessionLock) {
    claim_antigravity();
    fakes_.install("agy", {"sleep 600", "print gemini-3-pro  Gemini 3 Pro", "print solo"});
    std::atomic<bool> held_while_running = false;
    std::thread probe([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held_while_running = !agy_lock_.try_lock();
        if (!held_while_running) agy_lock_.unlock();
    });
    EXPECT_EQ(dump(AgentKind::Antigravity),
              R"j([{"id":"gemini-3-pro","label":"Gemini 3 Pro","desc":"gemini-3-pro"}])j");
    probe.join();
    EXPECT_TRUE(held_while_running) << "an adoption waits while the listing runs";
    EXPECT_EQ(fakes_.record("agy").front(), "arg models");
}

TEST_F(AgentModelsTest, AntigravityOwnedByAnotherAccountIsRefused) {
    ASSERT_TRUE(core::write_atomic(tmp_.data() / "agy-dueno.json",
                                   std::string("{\"owner\":\"") + savrun::testing::kTestOther + "\"}"));
    fakes_.install("agy", {"print a A"});
    EXPECT_EQ(ask(AgentKind::Antigravity).error(),
              "[AGY_OWNER_REQUIRED] Antigravity está conectado con otra cuenta de Savrun en este equipo");
    EXPECT_TRUE(fakes_.record("agy").empty()) << "nothing was started";
}

TEST_F(AgentModelsTest, ProviderTablesAndFixedAnswers) {
    savrun::testing::ScopedMemoryKeyring keyring;
    ASSERT_TRUE(core::write_secret(me_.user_id, "savrun-api", "OPENCODE_PROVIDER", "mistral"));
    struct Case {
        AgentKind agent;
        std::string expected;
    } cases[] = {
        {AgentKind::Qwen,
         R"j([{"id":"qwen3-coder-plus","label":"Qwen3 Coder Plus","desc":"El predeterminado para código"},{"id":"qwen3-coder-flash","label":"Qwen3 Coder Flash","desc":"Más rápido y económico"},{"id":"qwen3-max","label":"Qwen3 Max","desc":"Máxima capacidad"}])j"},
        {AgentKind::Opencode,
         R"j([{"id":"mistral-large-latest","label":"Mistral Large","desc":"El modelo general de Mistral"},{"id":"codestral-latest","label":"Codestral","desc":"Afinado para código"},{"id":"mistral-medium-latest","label":"Mistral Medium","desc":"Equilibrado"}])j"},
        {AgentKind::Deepagents,
         R"j([{"id":"claude-sonnet-4-5-20250929","label":"Claude Sonnet 4.5","desc":"El predeterminado de DeepAgents"},{"id":"claude-opus-4-1-20250805","label":"Claude Opus 4.1","desc":"Máxima capacidad, más lento"}])j"},
        {AgentKind::Vibe,
         R"j([{"id":"","label":"Predeterminado de Mistral Vibe","desc":"Vibe elige el modelo según tu cuenta"}])j"},
        {AgentKind::Muse, R"j([{"id":"","label":"Predeterminado de Muse Code","desc":"Muse elige el modelo"}])j"},
    };
    for (const auto& c : cases) EXPECT_EQ(dump(c.agent), c.expected) << core::agent_name(c.agent);
}

TEST_F(AgentModelsTest, KimiAndGrokStartNothing) {
    for (auto agent : {AgentKind::Kimi, AgentKind::Grok})
        EXPECT_EQ(ask(agent).error(),
                  "[USAGE_MODELS_UNSUPPORTED] Este proveedor no tiene una consulta de modelos de la cuenta verificada "
                  "en Savrun");
}

TEST_F(AgentModelsTest, AnAccountSwitchDuringTheListingReplacesItsResult) {
    fakes_.install("codex", {"read", "sleep 800", R"j(print {"id":1,"result":{}})j", "read", "read",
                             R"j(print {"id":2,"result":{"data":[]}})j"});
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(core::set_current_account(std::string(savrun::testing::kTestOther)));
    });
    auto answer = ask(AgentKind::Codex);
    other.join();
    EXPECT_EQ(answer.error(), savrun::testing::kIdentityChangedText);
}

TEST_F(AgentModelsTest, NoAccountNoAnswer) {
    ASSERT_TRUE(core::set_current_account(std::nullopt));
    EXPECT_EQ(agent_models(usage_, AgentKind::Muse, std::nullopt).error(), savrun::testing::kAccountRequiredText);
}

}  // namespace
}  // namespace savrun::usage
