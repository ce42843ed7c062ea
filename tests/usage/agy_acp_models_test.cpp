// Antigravity's models through its ACP server: the scripted ACP server is
// installed as the server build's program (this system has no build of
// its own), so the listing starts it exactly as it would the vendor's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "acp/agy_build.h"
#include "core/atomic_write.h"
#include "support/error_text.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/signed_in.h"
#include "usage/agy_acp_models.h"
#include "usage/commands.h"
#include "usage/usage_test_support.h"

namespace savrun::usage {
namespace {

namespace fs = std::filesystem;
using acp::AcpModel;
using nlohmann::json;
using savrun::testing::kTestUser;
using Pairs = std::vector<AcpModel>;

const json kAnnouncesTwo = {
    {"methods",
     {{"session/new",
       {{{"reply",
          {{"result",
            {{"sessionId", "s"},
             {"models",
              {{"availableModels",
                {{{"modelId", "a"}, {"name", "A"}}, 7, {{"id", "b"}, {"name", "B"}}, {{"id", "c"}}}}}}}}}}}}}}}};

class AgyAcpModelsTest : public savrun::testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        source_.build = acp::testing::install_fake_agy_server(agy());
        source_.registry = &registry_;
        source_.initialize_limit = std::chrono::milliseconds(1500);
        source_.session_limit = std::chrono::milliseconds(1500);
        fs::create_directories(profile());
    }

    fs::path agy() const { return tmp_.data() / "agy-acp"; }
    fs::path profile() const { return agy() / "perfiles" / kTestUser; }
    fs::path cache() const { return profile() / "modelos.json"; }
    fs::path received() const { return profile() / "acp-received.log"; }

    void script(const json& value) { std::ofstream(profile() / "acp-script.json") << value.dump(); }
    void write_cache(const std::string& text, std::chrono::minutes age) {
        ASSERT_TRUE(core::write_atomic(cache(), text));
        fs::last_write_time(cache(), fs::file_time_type::clock::now() - age);
    }
    std::string cache_text() const { return savrun::testing::slurp(cache()); }

    AgyAcpModelSource source_;
    acp::AcpServerPids registry_;
};

TEST_F(AgyAcpModelsTest, AListingWritesOneCompactLineAndStartsTheSessionInTheProfile) {
    script(kAnnouncesTwo);
    auto models = list_agy_acp_models(source_, kTestUser);
    ASSERT_TRUE(models) << models.error().into_string();
    EXPECT_EQ(*models, (Pairs{{"a", "A"}, {"b", "B"}, {"c", "c"}}));
    EXPECT_EQ(cache_text(), R"([{"id":"a","name":"A"},{"id":"b","name":"B"},{"id":"c","name":"c"}])");

    std::ifstream log(received());
    std::vector<json> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(json::parse(line));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0]["method"], "initialize");
    EXPECT_EQ(lines[1]["method"], "session/new");
    EXPECT_EQ(lines[1]["params"], (json{{"cwd", profile().string()}, {"mcpServers", json::array()}}));
}

TEST_F(AgyAcpModelsTest, CacheFreshnessDecidesWhetherTheServerStarts) {
    script(kAnnouncesTwo);
    struct Case {
        std::chrono::minutes age;
        bool asks;
    } cases[] = {{std::chrono::minutes(359), false}, {std::chrono::minutes(360), true}, {std::chrono::minutes(-5), true}};
    for (const auto& c : cases) {
        fs::remove(received());
        write_cache(R"([{"id":"old","name":"Old"}])", c.age);
        auto models = list_agy_acp_models(source_, kTestUser);
        ASSERT_TRUE(models);
        EXPECT_EQ(fs::exists(received()), c.asks) << c.age.count();
        EXPECT_EQ(models->front().id, c.asks ? "a" : "old") << c.age.count();
    }
}

TEST_F(AgyAcpModelsTest, AStaleCacheServesWhenTheServerFailsOrAnnouncesNothing) {
    struct Case {
        const char* what;
        json script;
    } cases[] = {
        {"fails", {{"start", {{{"exit", 1}}}}}},
        {"errs", {{"methods", {{"initialize", {{{"reply", {{"error", {{"code", -32000}, {"message", "no"}}}}}}}}}}}},
        {"announces nothing", json::object()},
    };
    for (const auto& c : cases) {
        script(c.script);
        write_cache(R"([{"id":"old","name":"Old"},{"name":"sin id"}])", std::chrono::minutes(600));
        const auto written = fs::last_write_time(cache());
        auto models = list_agy_acp_models(source_, kTestUser);
        ASSERT_TRUE(models) << c.what;
        EXPECT_EQ(*models, (Pairs{{"old", "Old"}})) << c.what;
        EXPECT_EQ(fs::last_write_time(cache()), written) << c.what << ": the file keeps its time";
    }
}

TEST_F(AgyAcpModelsTest, WithoutACacheTheFailureIsTheAnswer) {
    struct Case {
        json script;
        std::string error;
    } cases[] = {
        {{{"methods", {{"initialize", json::array()}}}}, "ACP -32099: El servidor ACP no respondió a initialize a tiempo"},
        {{{"methods", {{"session/new", {{{"reply", {{"error", {{"code", -32000}, {"message", "sin sesión"}}}}}}}}}}},
         "ACP -32000: sin sesión"},
        {json::object(), ""},
    };
    for (const auto& c : cases) {
        script(c.script);
        std::ofstream(cache()) << R"({"id":"a","name":"A"})";  // an object counts as no cache
        auto models = list_agy_acp_models(source_, kTestUser);
        if (c.error.empty()) {
            ASSERT_TRUE(models);
            EXPECT_TRUE(models->empty()) << "an empty announcement is an empty list";
        } else {
            EXPECT_EQ(models.error(), c.error);
        }
    }
}

TEST_F(AgyAcpModelsTest, NotInstalledWithoutCacheIsItsError) {
    fs::remove(agy() / "servidor" / "1.3.0" / ".completo");
    EXPECT_EQ(list_agy_acp_models(source_, kTestUser).error(),
              "[AGY_ACP_NOT_INSTALLED] El servidor de Antigravity no está instalado");
}

TEST_F(AgyAcpModelsTest, TheCommandNeedsTheGoogleSignIn) {
    claim_antigravity();
    // Seen once, as start-up does: the owner then counts as unchanged.
    ASSERT_TRUE(core::load_agy_owner());
    ASSERT_TRUE(core::write_atomic(agy() / "activo", ""));
    AgentUsage usage;
    usage.model_tools.agy_acp = source_;
    EXPECT_EQ(agent_models(usage, core::AgentKind::Antigravity, me_).error(),
              "[USAGE_AGY_SIGN_IN] Inicia sesión con Google para ver los modelos de Antigravity");

    ASSERT_TRUE(core::write_atomic(profile() / "antigravity-acp" / "acp_token.json",
                                   R"({"client_id":"c","client_secret":"s","refresh_token":"r"})"));
    write_cache(R"([{"id":"g","name":"Gemini"}])", std::chrono::minutes(1));
    auto answer = agent_models(usage, core::AgentKind::Antigravity, me_);
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_EQ(answer->dump(), R"([{"id":"g","label":"Gemini","desc":"g"}])");
}

}  // namespace
}  // namespace savrun::usage
