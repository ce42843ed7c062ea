// The agent inventory against fake programs on a temporary PATH: which
// agents are found, which are asked for their version, and what the
// candidates and Antigravity's ACP route show.
#include "agents/inventory.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <tuple>

#include "core/atomic_write.h"
#include "core/refreshed_path.h"
#include "setup/agent_builds_internal.h"
#include "setup/setup.h"
#include "setup/update_cli_internal.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::agents {
namespace {

namespace fs = std::filesystem;
using core::AgentKind;
using nlohmann::json;

constexpr const char* kKimiRefusal =
    "[AGENTS_PROVIDER_PENDING] Kimi Code bloqueado: faltan pruebas de ACL, aislamiento de credenciales y permisos "
    "del CLI en Windows. Todavía no se puede usar en Savrun.";

class Inventory : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        env_.unset("LOCALAPPDATA");
        saved_path_ = core::refreshed_path();
        core::store_refreshed_path(bin_.path().string());
    }
    void TearDown() override {
        core::store_refreshed_path(saved_path_.value_or(""));
        SignedInTest::TearDown();
    }

    void install(const std::string& name) {
        fs::create_symlink(testing::fake_binary("cli_version"), bin_.path() / name);
    }
    void script(const std::string& name, const json& value) {
        std::ofstream(bin_.path() / (name + ".json")) << value.dump();
    }
    std::size_t starts(const std::string& name) const {
        std::ifstream in(bin_.path() / (name + ".log"));
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }
    void switch_acp_on() { ASSERT_TRUE(core::write_atomic(tmp_.data() / "agy-acp" / "activo", "1\n")); }
    AgentInfo entry(const std::vector<AgentInfo>& all, AgentKind kind) { return all.at(static_cast<std::size_t>(kind)); }

    testing::TempDir bin_;
    testing::ScopedEnv env_;
    std::optional<std::string> saved_path_;
};

TEST_F(Inventory, ElevenEntriesInKindOrderWithTheirCapabilities) {
    auto answer = detect_agents().value();
    ASSERT_EQ(answer.size(), 11u);
    for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(answer[i]["id"], core::kAgentNames[i]);
    const auto claude = answer[0];
    EXPECT_EQ(claude.dump(),
              R"({"id":"claude","installed":false,"path":null,"version":null,"enabled":true,"unavailableReason":null,)"
              R"("capabilities":{"install":true,"update":true,"login":true,"logout":true,"sessionStatus":true,)"
              R"("usage":true,"modelList":true,"runMcp":true}})");
    struct Row {
        AgentKind kind;
        AgentCapabilities caps;
    } rows[] = {
        {AgentKind::Ollama, {true, false, false, false, true, true, true, false}},
        {AgentKind::Vibe, {true, false, false, false, true, true, true, true}},
        {AgentKind::Muse, {true, false, true, true, true, true, true, false}},
        {AgentKind::Grok, {}},
    };
    for (const auto& row : rows) {
        const auto caps = agent_capabilities(row.kind);
        EXPECT_EQ(agent_info_json(AgentInfo{.id = row.kind, .capabilities = caps})["capabilities"],
                  agent_info_json(AgentInfo{.id = row.kind, .capabilities = row.caps})["capabilities"])
            << core::agent_name(row.kind);
    }
}

TEST_F(Inventory, ProbedVersionsWithAnAccountAndNoProgramStartedWithout) {
    for (const char* name : {"claude", "codex", "ollama", "agy", "kimi"}) install(name);
    claim_antigravity();
    auto with = detect_agent_inventory(me_);
    EXPECT_EQ(entry(with, AgentKind::Claude).version, "2.0.14 (Claude Code)");
    EXPECT_EQ(entry(with, AgentKind::Codex).version, "codex-cli 0.46.0");
    EXPECT_EQ(entry(with, AgentKind::Ollama).version, "ollama version is 0.12.3");
    EXPECT_EQ(entry(with, AgentKind::Antigravity).version, "1.11.2");
    EXPECT_EQ(entry(with, AgentKind::Claude).path, (bin_.path() / "claude").string());
    EXPECT_EQ(starts("kimi"), 0u) << "a candidate is never started";

    ASSERT_TRUE(core::set_current_account(std::nullopt));
    auto answer = detect_agents().value();
    for (std::size_t i : {0, 1, 2, 3}) {
        EXPECT_TRUE(answer[i]["installed"]) << i;
        EXPECT_TRUE(answer[i]["version"].is_null()) << i;
    }
    for (const char* name : {"claude", "codex", "ollama", "agy"}) EXPECT_EQ(starts(name), 1u) << name;
}

TEST_F(Inventory, ProgramsAreAskedAtTheSameTimeAndAnswerInTheirOwnEntries) {
    const std::map<std::string, std::string> versions = {
        {"claude", "c 1\n"}, {"codex", "x 2\n"}, {"ollama", "o 3\n"}, {"agy", "a 4\n"}};
    for (const auto& [name, out] : versions) {
        install(name);
        script(name, {{"out", out}, {"sleepMs", 600}});
    }
    claim_antigravity();
    const auto start = std::chrono::steady_clock::now();
    const auto all = detect_agent_inventory(me_);
    // One after another the four would take 2.4 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
    EXPECT_EQ(entry(all, AgentKind::Claude).version, "c 1");
    EXPECT_EQ(entry(all, AgentKind::Codex).version, "x 2");
    EXPECT_EQ(entry(all, AgentKind::Ollama).version, "o 3");
    EXPECT_EQ(entry(all, AgentKind::Antigravity).version, "a 4");
    for (const auto& [name, out] : versions) EXPECT_EQ(starts(name), 1u) << name;
}

TEST_F(Inventory, KimiOnThePathIsFoundButNotEnabled) {
    install("kimi");
    const auto kimi = agent_info_json(entry(detect_agent_inventory(me_), AgentKind::Kimi));
    EXPECT_EQ(kimi["installed"], true);
    EXPECT_EQ(kimi["path"], (bin_.path() / "kimi").string());
    EXPECT_TRUE(kimi["version"].is_null());
    EXPECT_EQ(kimi["enabled"], false);
    EXPECT_EQ(kimi["unavailableReason"], kKimiRefusal);
    for (const auto& [name, flag] : kimi["capabilities"].items()) EXPECT_EQ(flag, false) << name;
}

// npx is the adapters' program, but only their pinned version runs: found in
// npx's cache, it is installed; otherwise npm is asked (the fake answers as
// npm 11.19.1 did), and a version the registry lacks is no installed agent,
// said in Spanish at once.
TEST_F(Inventory, NpxServesTheNpmAdaptersOnlyAtTheirPinnedVersion) {
    install("npx");
    fs::create_symlink(testing::fake_binary("npm"), bin_.path() / "npm");
    const auto npx = (bin_.path() / "npx").string();
    const auto cache = tmp_.root() / "npm-cache";
    env_.set("NPM_CONFIG_CACHE", cache.string());
    const auto unavailable = [](const char* agent, const char* version, const char* reason) {
        return fmt::format("[SETUP_NPX_VERSION_UNAVAILABLE] {} {} no está disponible: {}\n\x1fparams="
                           R"({{"agente":"{}","motivo":"{}","version":"{}"}})",
                           agent, version, reason, agent, reason, version);
    };
    struct Row {
        const char* name;
        bool cached;
        bool offline;
        std::optional<std::string> qwen_reason;
        std::optional<std::string> deepagents_reason;
    };
    const Row rows[] = {
        {"both versions in npx's cache", true, false, std::nullopt, std::nullopt},
        {"the registry lacks both", false, false,
         unavailable("Qwen Code", "0.25.3",
                     "No se encontró la versión @qwen-code/qwen-code@0.25.3 en el registro de npm"),
         unavailable("DeepAgents", "0.1.7", "No se encontró el paquete deepagents-acp@0.1.7 en el registro de npm")},
        {"no network", false, true,
         unavailable("Qwen Code", "0.25.3", "Sin conexión con el registro de npm (EAI_AGAIN)"),
         unavailable("DeepAgents", "0.1.7", "Sin conexión con el registro de npm (EAI_AGAIN)")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(cache);
        if (row.cached)
            for (const auto& [folder, package, version] :
                 {std::tuple{"a1", "@qwen-code/qwen-code", "0.25.3"}, std::tuple{"b2", "deepagents-acp", "0.1.7"}}) {
                const auto dir = cache / "_npx" / folder / "node_modules" / package;
                fs::create_directories(dir);
                std::ofstream(dir / "package.json") << json{{"name", package}, {"version", version}}.dump();
            }
        script("npm", row.offline ? json{{"offline", true}} : json::object());
        const auto all = detect_agent_inventory(me_);
        for (const auto& [kind, reason, version] :
             {std::tuple{AgentKind::Qwen, row.qwen_reason, "Qwen Code 0.25.3"},
              std::tuple{AgentKind::Deepagents, row.deepagents_reason, "DeepAgents 0.1.7"}}) {
            const auto info = entry(all, kind);
            EXPECT_EQ(info.path, npx);
            EXPECT_EQ(info.installed, !reason) << core::agent_name(kind);
            EXPECT_EQ(info.version, reason ? std::nullopt : std::optional<std::string>(version));
            EXPECT_EQ(info.unavailable_reason, reason);
            EXPECT_EQ(info.capabilities.install, !reason) << "nothing Savrun could install";
        }
    }
    EXPECT_EQ(starts("npx"), 0u) << "the adapters themselves are never started";
    for (auto kind : {AgentKind::Vibe, AgentKind::Opencode, AgentKind::Muse}) {
        const auto all = detect_agent_inventory(me_);
        EXPECT_FALSE(entry(all, kind).installed) << core::agent_name(kind);
    }
}

// The published builds of Mistral Vibe, OpenCode and Muse Code have no row
// for this system: they are listed as not available, never offered for
// install; a build row for this system makes them installable again.
// Nothing Savrun cannot install here is offered for install.
TEST_F(Inventory, AgentsWithoutABuildForThisSystemAreNotOffered) {
    const auto all = detect_agent_inventory(me_);
    const std::map<AgentKind, std::string> names = {
        {AgentKind::Vibe, "Mistral Vibe"}, {AgentKind::Opencode, "OpenCode"}, {AgentKind::Muse, "Muse Code"}};
    for (const auto& [kind, name] : names) {
        const auto info = agent_info_json(entry(all, kind));
        EXPECT_EQ(info["enabled"], false) << name;
        EXPECT_EQ(info["capabilities"]["install"], false) << name;
        EXPECT_EQ(info["unavailableReason"],
                  "[ACP_PLATFORM_UNSUPPORTED] " + name + " no está disponible para este sistema\n\x1fparams={\"agente\":\"" +
                      name + "\"}")
            << name;
    }
    EXPECT_EQ(agent_info_json(entry(all, AgentKind::Claude))["capabilities"]["install"], true);
    // Antigravity and Ollama can be installed by hand: enabled, never installed by Savrun here.
    for (const auto& [kind, name] : std::map<AgentKind, std::string>{{AgentKind::Antigravity, "Antigravity"}, {AgentKind::Ollama, "Ollama"}}) {
        const auto info = agent_info_json(entry(all, kind));
        EXPECT_EQ(info["enabled"], true) << name;
        EXPECT_EQ(info["capabilities"]["install"], false) << name;
        EXPECT_EQ(info["unavailableReason"], "[SETUP_PLATFORM_UNSUPPORTED] " + name +
                                                 " no se instala desde Savrun en este sistema\n\x1fparams={\"agente\":\"" + name + "\"}")
            << name;
    }

    setup::set_platform_build_row(AgentKind::Opencode, core::AgentBuild{"linux", "x86_64", "opencode"});
    const auto given = agent_info_json(entry(detect_agent_inventory(me_), AgentKind::Opencode));
    setup::set_platform_build_row(AgentKind::Opencode, std::nullopt);
    EXPECT_EQ(given["enabled"], true);
    EXPECT_EQ(given["capabilities"]["install"], true);
    EXPECT_TRUE(given["unavailableReason"].is_null());
}

TEST_F(Inventory, AntigravityInAcpModeShowsTheServerVersion) {
    switch_acp_on();
    auto agy = entry(detect_agent_inventory(me_), AgentKind::Antigravity);
    EXPECT_TRUE(agy.installed);
    EXPECT_EQ(agy.path, std::nullopt);
    EXPECT_EQ(agy.version, "ACP 1.3.0");
    EXPECT_TRUE(agy.enabled);

    ASSERT_TRUE(core::set_current_account(std::nullopt));
    EXPECT_EQ(entry(detect_agent_inventory(std::nullopt), AgentKind::Antigravity).version, "ACP 1.3.0");
}

TEST_F(Inventory, AgyOfAnotherOwnerIsNotAsked) {
    install("agy");
    ASSERT_TRUE(core::write_atomic(tmp_.data() / "agy-dueno.json",
                                   std::string("{\"owner\":\"") + testing::kTestOther + "\"}"));
    auto agy = entry(detect_agent_inventory(me_), AgentKind::Antigravity);
    EXPECT_TRUE(agy.installed);
    EXPECT_EQ(agy.version, std::nullopt);
    EXPECT_EQ(starts("agy"), 0u);
}

TEST_F(Inventory, VersionProbeReadsTheFirstNonEmptyStandardOutputLine) {
    install("claude");
    struct Row {
        const char* what;
        json script;
        std::optional<std::string> version;
    } rows[] = {
        {"blank lines, blanks and CRLF", {{"out", "\n  \r\n   2.1.0 (Claude Code)  \r\nmore\n"}}, "2.1.0 (Claude Code)"},
        {"only on standard error", {{"out", ""}, {"err", "2.1.0\n"}}, std::nullopt},
        {"failing exit status", {{"out", "2.1.0\n"}, {"exit", 3}}, "2.1.0"},
        {"no line feed", {{"out", "2.1.0"}}, "2.1.0"},
    };
    for (const auto& row : rows) {
        script("claude", row.script);
        EXPECT_EQ(probe_agent_version(bin_.path() / "claude", me_), row.version) << row.what;
    }
}

}  // namespace
}  // namespace savrun::agents
