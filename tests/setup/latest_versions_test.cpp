// The latest published versions against one HTTPS stand-in serving the npm
// registry, GitHub's interface and Muse Code's channel, reached through the
// client's connection seam.
#include "setup/commands.h"
#include "setup/latest_versions.h"
#include "setup/latest_versions_internal.h"

#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "setup/npm_registry.h"
#include "support/http_responder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace savrun::setup {
namespace {

using testing::RecordedRequest;
using testing::ScriptedReply;
using namespace std::chrono_literals;

const std::string kNpm(kNpmRegistryHost);
const std::string kGithub(kGithubApiHost);
const std::string kMuse(kMuseReleaseHost);
// A company's mirror of the npm registry, named in the user's .npmrc.
const std::string kMirror("npm.espejo.example");

class LatestVersionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // npm's settings are the test's own: none in the environment, the
        // user's .npmrc a file of the test.
        env_.unset("npm_config_registry").unset("NPM_CONFIG_REGISTRY").unset("npm_config_userconfig");
        env_.set("NPM_CONFIG_USERCONFIG", (tls_.path() / ".npmrc").string());
        certs_ = testing::make_test_certificates(tls_.path(), {kNpm, kGithub, kMuse, kMirror});
        server_ = std::make_unique<testing::HttpResponder>(
            testing::HttpResponder::Tls{certs_.server_certificate, certs_.server_key});
        server_->set_handler([this](const RecordedRequest& request) {
            std::lock_guard lock(mutex_);
            auto host = request.header("host");
            host = host.substr(0, host.find(':'));
            auto found = replies_.find(host + request.path);
            return found == replies_.end() ? ScriptedReply(404) : found->second;
        });
        platform::HttpClientSettings transport;
        transport.trust_only_ca_file = certs_.ca_certificate;
        for (const auto& host : {kNpm, kGithub, kMuse, kMirror})
            transport.connect_to.push_back(host + ":443:127.0.0.1:" + std::to_string(server_->port()));
        versions_ = std::make_unique<LatestVersions>(transport);
    }

    void reply(const std::string& host, const std::string& path, ScriptedReply answer) {
        std::lock_guard lock(mutex_);
        replies_.insert_or_assign(host + path, std::move(answer));
    }
    // agent → version (or null), in the answer's order.
    static std::vector<std::pair<std::string, nlohmann::ordered_json>> pairs(const nlohmann::ordered_json& list) {
        std::vector<std::pair<std::string, nlohmann::ordered_json>> out;
        for (const auto& item : list) out.emplace_back(item["agent"].get<std::string>(), item["version"]);
        return out;
    }

    testing::ScopedEnv env_;
    testing::TempDir tls_;
    testing::TestCertificates certs_;
    std::unique_ptr<testing::HttpResponder> server_;
    std::unique_ptr<LatestVersions> versions_;
    std::mutex mutex_;
    std::map<std::string, ScriptedReply> replies_;
};

TEST_F(LatestVersionsTest, ElevenEntriesInAgentOrderEachSourceFailingAlone) {
    reply(kNpm, "/@anthropic-ai%2Fclaude-code/latest", ScriptedReply::json(200, R"({"version":"2.1.3"})"));
    // A body over the limit, announced by its size.
    reply(kNpm, "/@openai%2Fcodex/latest",
          ScriptedReply::json(200, R"({"version":"0.47.0","x":")" + std::string(3 * 1024 * 1024, 'x') + "\"}"));
    reply(kGithub, "/repos/ollama/ollama/releases/latest",
          ScriptedReply::json(200, R"({"tag_name":"v0.12.4","prerelease":false})"));
    reply(kNpm, "/@qwen-code%2Fqwen-code/latest", ScriptedReply::json(200, R"({"version":" 0.26.0 "})"));
    // deepagents: 404.
    auto slow = ScriptedReply::json(200, R"({"tag_name":"v2.27.0"})");
    slow.delay = 6s;
    reply(kGithub, "/repos/mistralai/mistral-vibe/releases/latest", slow);
    reply(kGithub, "/repos/anomalyco/opencode/releases/latest",
          ScriptedReply::json(200, R"({"tag_name":"v1.20.0","prerelease":true})"));
    reply(kMuse, "/muse-code/channels/muse-stable", ScriptedReply::json(200, R"({"version":"1.4.11-R6667.1"})"));

    auto answer = versions_->answer(false);
    ASSERT_TRUE(answer) << answer.error();
    using J = nlohmann::ordered_json;
    EXPECT_EQ(pairs(*answer), (std::vector<std::pair<std::string, J>>{
                                  {"claude", "2.1.3"},
                                  {"codex", nullptr},
                                  {"antigravity", nullptr},
                                  {"ollama", "0.12.4"},
                                  {"qwen", "0.26.0"},
                                  {"deepagents", nullptr},
                                  {"vibe", nullptr},
                                  {"opencode", nullptr},
                                  {"muse", "1.4.11"},
                                  {"kimi", nullptr},
                                  {"grok", nullptr},
                              }));
    EXPECT_EQ(answer->at(0).dump(), R"({"agent":"claude","version":"2.1.3"})");

    const auto requests = server_->requests();
    std::vector<std::string> paths;
    for (const auto& r : requests) {
        paths.push_back(r.path);
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.header("accept"), "application/json") << r.path;
        EXPECT_EQ(r.header("user-agent"), "Savrun") << r.path;
    }
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "/@anthropic-ai%2Fclaude-code/latest",
                         "/@openai%2Fcodex/latest",
                         "/repos/ollama/ollama/releases/latest",
                         "/@qwen-code%2Fqwen-code/latest",
                         "/deepagents-acp/latest",
                         "/repos/mistralai/mistral-vibe/releases/latest",
                         "/repos/anomalyco/opencode/releases/latest",
                         "/muse-code/channels/muse-stable",
                     }));
}

TEST_F(LatestVersionsTest, AnAllNullAnswerIsKeptBrieflyAndFreshAsksAgain) {
    auto first = versions_->answer(false);
    ASSERT_TRUE(first);
    EXPECT_EQ(server_->request_count(), 8u);
    for (const auto& item : *first) EXPECT_TRUE(item["version"].is_null());

    auto kept = versions_->answer(false);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, *first);
    EXPECT_EQ(server_->request_count(), 8u);

    reply(kNpm, "/@anthropic-ai%2Fclaude-code/latest", ScriptedReply::json(200, R"({"version":"2.1.3"})"));
    auto fresh = versions_->answer(true);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(server_->request_count(), 16u);
    EXPECT_EQ((*fresh)[0]["version"], "2.1.3");

    // Within the hour after a successful run nothing is asked.
    for (int i = 0; i < 3; ++i) {
        auto again = latest_agent_versions(*versions_, std::nullopt);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *fresh);
    }
    EXPECT_EQ(server_->request_count(), 16u);
}

// Behind a mirror named in ~/.npmrc (a scope's own registry first) the
// latest versions come from where npm installs them.
TEST_F(LatestVersionsTest, TheRegistryNpmUsesIsAsked) {
    std::ofstream(tls_.path() / ".npmrc") << "; la empresa\nregistry = \"https://" << kMirror
                                          << "/npm/\"\n@openai:registry=https://" << kMirror << "/openai/\n";
    reply(kMirror, "/npm/@anthropic-ai%2Fclaude-code/latest", ScriptedReply::json(200, R"({"version":"2.1.400"})"));
    reply(kMirror, "/openai/@openai%2Fcodex/latest", ScriptedReply::json(200, R"({"version":"0.180.0"})"));
    reply(kNpm, "/@anthropic-ai%2Fclaude-code/latest", ScriptedReply::json(200, R"({"version":"2.1.3"})"));
    auto list = versions_->answer(true);
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)[0]["version"], "2.1.400");
    EXPECT_EQ((*list)[1]["version"], "0.180.0");
    env_.set("npm_config_registry", "https://" + kNpm + "/");
    EXPECT_EQ(npm_registry_for("@anthropic-ai/claude-code"), "https://" + kNpm + "/") << "the environment first";
}

TEST(NpmrcValue, ReadAsNpmReadsIt) {
    testing::ScopedEnv env;
    env.set("ESPEJO", "espejo.example");
    const std::string text = "# comentario\nregistry=https://uno.example/\n ; otro\n registry = 'https://${ESPEJO}/' \n"
                             "@a:registry=https://a.example/\nregistryx=no\n";
    EXPECT_EQ(npmrc_value(text, "registry"), "https://espejo.example/");
    EXPECT_EQ(npmrc_value(text, "@a:registry"), "https://a.example/");
    EXPECT_EQ(npmrc_value(text, "@b:registry"), "");
}

TEST(ReleaseVersion, OnlyPlainDottedNumbersCount) {
    using Kind = ReleaseSource::Kind;
    const struct {
        Kind kind;
        std::string body;
        std::optional<std::string> version;
    } cases[] = {
        {Kind::Npm, R"({"version":"1.2.3"})", "1.2.3"},
        {Kind::Npm, R"({"version":"1.0.0-beta"})", std::nullopt},
        {Kind::Npm, R"({"version":"7"})", std::nullopt},
        {Kind::Npm, R"({"version":"1.2.3.4"})", "1.2.3.4"},
        {Kind::Npm, R"({"version":"1.2.3.4.5"})", std::nullopt},
        {Kind::Npm, R"({"version":"1.123456789.0"})", std::nullopt},
        {Kind::Npm, R"({"version":"12345678.1.1"})", "12345678.1.1"},
        {Kind::Npm, R"({"version":"1..2"})", std::nullopt},
        {Kind::Npm, R"({"version":3})", std::nullopt},
        {Kind::Npm, R"(["1.2.3"])", std::nullopt},
        {Kind::Npm, "no es json", std::nullopt},
        {Kind::GithubRelease, R"({"tag_name":"v1.2.3"})", "1.2.3"},
        {Kind::GithubRelease, R"({"tag_name":"vv1.2"})", "1.2"},
        {Kind::GithubRelease, R"({"tag_name":"v1.2.3","prerelease":true})", std::nullopt},
        {Kind::GithubRelease, R"({"tag_name":"v1.2.3","prerelease":"true"})", "1.2.3"},
        {Kind::GithubRelease, R"({"name":"v1.2.3"})", std::nullopt},
        {Kind::MuseChannel, R"({"version":"1.4.11-R6667.1"})", "1.4.11"},
        {Kind::MuseChannel, R"({"version":"1.4.11"})", "1.4.11"},
        {Kind::MuseChannel, R"({"version":"-R6667"})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(version_from_release(c.kind, c.body), c.version) << c.body;
}

}  // namespace
}  // namespace savrun::setup
