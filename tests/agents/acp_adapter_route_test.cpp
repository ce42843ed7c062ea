#include "agents/acp_adapter_route.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/profiles.h"
#include "core/refreshed_path.h"
#include "recording_sink.h"
#include "setup/agent_builds.h"
#include "setup/agent_builds_internal.h"
#include "support/error_text.h"
#include "support/run_process.h"
#include "support/npx_cache.h"
#include "support/scoped_env.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::agents {
namespace {

using core::AgentKind;
using nlohmann::json;
namespace fs = std::filesystem;

const fs::path kFakeAdapter = fs::path(SAVRUN_TEST_BIN_DIR) / "fake_acp_adapter";

// The prompt's answer: one text chunk, then the turn ends.
const json kScript = {{"methods",
                       {{"session/prompt",
                         json::array({json{{"update",
                                            {{"sessionUpdate", "agent_message_chunk"},
                                             {"content", {{"type", "text"}, {"text", "listo"}}}}}},
                                      json{{"reply", "default"}}})}}}};

// Puts the fake adapter in `dir` under `name`, with its script.
void place_adapter(const fs::path& dir, const std::string& name) {
    fs::create_directories(dir);
    fs::create_symlink(kFakeAdapter, dir / name);
    std::ofstream(dir / "script.json") << kScript.dump();
}

json read_json(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in, nullptr, false);
}

std::vector<json> received(const fs::path& dir) {
    std::vector<json> lines;
    std::ifstream in(dir / "received.log");
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line, nullptr, false));
    return lines;
}

class AcpAdapterRoute : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        saved_path_ = core::refreshed_path();
        core::store_refreshed_path(bin_.path().string());
        // npx's cache holds the pinned versions, as after a first run.
        env_.set("NPM_CONFIG_CACHE", cache_.path().string());
        testing::fill_npx_cache(cache_.path());
    }
    void TearDown() override {
        core::store_refreshed_path(saved_path_.value_or(""));
        setup::set_platform_build_row(AgentKind::Opencode, std::nullopt);
        SignedInTest::TearDown();
    }

    Result<RouteOutcome> run(AgentKind agent, std::size_t provider, std::optional<std::string> model,
                             bool allow_edits = false, std::optional<std::string> base_url = std::nullopt) {
        request_.run_id = "run-adapter";
        request_.agent = agent;
        request_.cwd = tmp_.root().string();
        request_.prompt = "hola";
        request_.model = std::move(model);
        request_.allow_edits = allow_edits;
        credentials_ = ProviderCredentials{"sk-clave-123", std::move(base_url),
                                           &core::provider_spec(agent)->providers[provider]};
        RouteCall call{request_, std::nullopt, me_, RunContext{sink_, request_.run_id, me_}, runs_, nullptr,
                       std::make_shared<std::atomic<bool>>(false), std::chrono::seconds(30), std::nullopt};
        call.credentials = &credentials_;
        return run_acp_adapter_route(call);
    }

    testing::TempDir bin_;
    testing::TempDir cache_;
    testing::ScopedEnv env_;
    std::optional<std::string> saved_path_;
    RunRequest request_;
    ProviderCredentials credentials_;
    std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
    Runs runs_;
};

TEST_F(AcpAdapterRoute, NpxRunsThePackageAsTheAccountsSession) {
    place_adapter(bin_.path(), "npx");
    auto route = run(AgentKind::Deepagents, 1, "gpt-5-mini");
    ASSERT_TRUE(route) << route.error().into_string();
    EXPECT_FALSE(route->error);
    EXPECT_EQ(route->output, "listo");
    EXPECT_EQ(route->failure, std::nullopt);

    const auto record = read_json(bin_ / "adapter-run.json");
    EXPECT_EQ(record["argv"], json({"-y", "deepagents-acp@0.1.7", "--model", "gpt-5-mini"}));
    EXPECT_EQ(record["env"]["OPENAI_API_KEY"], "sk-clave-123");
    const auto home = core::profile_dir(me_, "deepagents").value().string();
    EXPECT_EQ(record["env"]["HOME"], home);
    EXPECT_EQ(record["cwd"], fs::canonical(request_.cwd).string()) << "the project folder";
    // Without edits the session runs in the agent's read-only mode.
    bool plan_mode = false;
    for (const auto& line : received(bin_.path()))
        if (line.value("method", "") == "session/set_mode") plan_mode = line["params"]["modeId"] == "plan";
    EXPECT_TRUE(plan_mode);
}

// Qwen Code reads its provider from the environment only when key, model
// and address are all there (the fake keeps the recorded rule and refusal):
// every path of the page gets through with what it stored.
TEST_F(AcpAdapterRoute, QwenOnAStoredKeyGetsKeyModelAndAddressOnEveryPath) {
    struct Row {
        const char* path;
        std::optional<std::string> model;
        std::optional<std::string> base_url;
        const char* sent_model;
        const char* sent_base_url;
    };
    const char* kDefault = "https://dashscope-intl.aliyuncs.com/compatible-mode/v1";
    const Row rows[] = {
        {"key only", std::nullopt, std::nullopt, "qwen3-coder-plus", kDefault},
        {"key and the default model", "qwen3-coder-plus", std::nullopt, "qwen3-coder-plus", kDefault},
        {"key and an empty model", "", std::nullopt, "qwen3-coder-plus", kDefault},
        {"key and address", std::nullopt, "https://mi.proxy.example/v1", "qwen3-coder-plus",
         "https://mi.proxy.example/v1"},
        {"key, address and model", "qwen3-max", "https://mi.proxy.example/v1", "qwen3-max",
         "https://mi.proxy.example/v1"},
    };
    place_adapter(bin_.path(), "npx");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        auto route = run(AgentKind::Qwen, 0, row.model, false, row.base_url);
        ASSERT_TRUE(route) << route.error().into_string();
        EXPECT_FALSE(route->error) << route->detail;
        EXPECT_EQ(route->failure, std::nullopt) << route->detail;
        EXPECT_EQ(route->output, "listo");
        const auto record = read_json(bin_ / "adapter-run.json");
        EXPECT_EQ(record["argv"], json({"-y", "@qwen-code/qwen-code@0.25.3", "--acp"}));
        EXPECT_EQ(record["env"]["OPENAI_API_KEY"], "sk-clave-123");
        EXPECT_EQ(record["env"]["OPENAI_MODEL"], row.sent_model);
        EXPECT_EQ(record["env"]["OPENAI_BASE_URL"], row.sent_base_url);
    }
}

// The fake refuses as the real program did when the address is missing.
TEST_F(AcpAdapterRoute, TheQwenFakeRefusesWithoutItsWholeEnvironment) {
    place_adapter(bin_.path(), "npx");
    const std::string ask = R"({"jsonrpc":"2.0","id":1,"method":"authenticate","params":{"methodId":"openai"}})";
    auto outcome = testing::run_program("/bin/sh", {"-c", "printf '%s\\n' \"$1\" | \"$0\" -y @qwen-code/qwen-code@0.25.3 --acp",
                                                    (bin_ / "npx").string(), ask},
                                        {"OPENAI_API_KEY=sk-clave-123", "OPENAI_MODEL=qwen3-coder-plus"});
    EXPECT_NE(outcome.out.find("Missing API key for openai auth"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find("Error handling request"), std::string::npos) << outcome.err;
}

// How a failing ACP adapter's run reads: Qwen Code's recorded refusal with
// its dump of the error on standard error shows the details once; the
// OpenAI SDK's "Connection error." is a network failure.
TEST_F(AcpAdapterRoute, AdapterFailuresReadOnceAndInTheirClass) {
    std::ifstream in(fs::path(SAVRUN_SOURCE_DIR) / "tests" / "fakes" / "qwen-0.24.4.recorded.json");
    const auto refusal = json::parse(in).at("outputs").at("authenticate without the provider's environment");
    json dump = json::array();
    std::istringstream lines(refusal.at("stderr").get<std::string>());
    for (std::string line; std::getline(lines, line);) dump.push_back({{"stderr", line}});
    dump.push_back({{"reply", {{"error", refusal.at("error")}}}});
    const json offline = json::array(
        {{{"reply", {{"error", {{"code", -32603}, {"message", "Internal error"}, {"data", {{"details", "Connection error."}}}}}}}}});
    struct Row {
        const char* name;
        json script;
        RunFailure failure;
        const char* detail;
    };
    const Row rows[] = {
        {"a refusal the server also dumps", {{"methods", {{"session/new", dump}}}}, RunFailure::Error,
         "Internal error: Missing API key for openai auth. Current model: 'coder-model', baseUrl: '(default)'. "
         "Provide an API key via settings (security.auth.apiKey), or set the environment variable 'OPENAI_API_KEY'."},
        {"no connection", {{"methods", {{"session/prompt", offline}}}}, RunFailure::Network,
         "Internal error: Connection error."},
    };
    place_adapter(bin_.path(), "npx");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(bin_ / "script.json") << row.script.dump();
        auto route = run(AgentKind::Qwen, 0, std::nullopt);
        ASSERT_TRUE(route) << route.error().into_string();
        EXPECT_EQ(route->failure, row.failure);
        EXPECT_EQ(route->detail, row.detail);
    }
}

// A pinned version npx's cache lacks and the registry lacks (the fake npm
// answers as npm 11.19.1 did) fails at once, before npx would try it.
TEST_F(AcpAdapterRoute, APinnedVersionTheRegistryLacksFailsAtOnce) {
    place_adapter(bin_.path(), "npx");
    fs::create_symlink(testing::fake_binary("npm"), bin_.path() / "npm");
    fs::remove_all(cache_.path() / "_npx");
    auto route = run(AgentKind::Qwen, 0, std::nullopt);
    ASSERT_FALSE(route);
    EXPECT_EQ(route.error().code(), "SETUP_NPX_VERSION_UNAVAILABLE");
    EXPECT_EQ(route.error().message(), "Qwen Code 0.25.3 no está disponible: No se encontró la versión "
                                       "@qwen-code/qwen-code@0.25.3 en el registro de npm");
    EXPECT_FALSE(fs::exists(bin_ / "adapter-run.json")) << "npx was not started";
}

TEST_F(AcpAdapterRoute, RefusalsStartNothingAndMakeNoFolder) {
    auto no_npx = run(AgentKind::Qwen, 0, std::nullopt);
    ASSERT_FALSE(no_npx);
    EXPECT_EQ(no_npx.error().code(), "ACP_NPX_MISSING");
    EXPECT_TRUE(no_npx.error().message().starts_with("Qwen Code necesita Node.js (npx)."));
    EXPECT_EQ(no_npx.error().params(), (base::Params{{"agente", "Qwen Code"}}));

    auto not_installed = run(AgentKind::Opencode, 0, std::nullopt);
    ASSERT_FALSE(not_installed);
    EXPECT_EQ(not_installed.error().code(), "ACP_NOT_INSTALLED");
    EXPECT_EQ(not_installed.error().message(), "OpenCode no está instalado todavía");
    EXPECT_FALSE(fs::exists(core::profile_dir(me_, "qwen").value()));
}

TEST_F(AcpAdapterRoute, AnInstalledBuildGetsItsInlineConfigurationAndConfigMode) {
    setup::set_platform_build_row(AgentKind::Opencode, core::AgentBuild{"linux", "x86_64", "opencode"});
    const auto folder = setup::acp_agent_dir(*core::provider_spec(AgentKind::Opencode)).value();
    place_adapter(folder, "opencode");
    std::ofstream(folder / ".completo") << "1.19.3\n";

    auto route = run(AgentKind::Opencode, 1, "gpt-5", true);
    ASSERT_TRUE(route) << route.error().into_string();
    EXPECT_EQ(route->output, "listo");
    const auto record = read_json(folder / "adapter-run.json");
    EXPECT_EQ(record["argv"], json::array());
    EXPECT_EQ(record["env"]["OPENCODE_CONFIG_CONTENT"],
              R"({"autoupdate":false,"enabled_providers":["openai"],"model":"openai/gpt-5",)"
              R"("permission":{"bash":"deny"},"share":"disabled"})");
    bool build_mode = false;
    for (const auto& line : received(folder))
        if (line.value("method", "") == "session/set_config_option") build_mode = line["params"]["value"] == "build";
    EXPECT_TRUE(build_mode);
}

}  // namespace
}  // namespace savrun::agents
