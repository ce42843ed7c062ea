// The Antigravity quota client against loopback HTTPS stand-ins for Google's
// token endpoint and the two Cloud Code endpoints, reached under their real
// names through the client's test seams.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/atomic_write.h"
#include "support/error_text.h"
#include "support/http_responder.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "usage/agy_quota.h"
#include "usage/usage.h"
#include "usage/usage_test_support.h"

namespace savrun::usage {
namespace {

using nlohmann::json;
using savrun::testing::HttpResponder;
using savrun::testing::RecordedRequest;
using savrun::testing::ScriptedReply;
using savrun::testing::TempDataDir;
using savrun::testing::kTestUser;
namespace fs = std::filesystem;

constexpr const char* kTokenHost = "oauth2.googleapis.com";
constexpr const char* kDailyHost = "daily-cloudcode-pa.googleapis.com";
constexpr const char* kProdHost = "cloudcode-pa.googleapis.com";

std::string param(const base::AppError& error, const std::string& key) {
    for (const auto& [k, v] : error.params())
        if (k == key) return v;
    return "<none>";
}

// One HTTPS stand-in serving the three hosts; each host's replies are
// queued apart (by the Host header).
class AgyQuotaTest : public ::testing::Test {
protected:
    void SetUp() override {
        certs_ = savrun::testing::make_test_certificates(tls_dir_.path(), {kTokenHost, kDailyHost, kProdHost});
        server_ = std::make_unique<HttpResponder>(
            HttpResponder::Tls{certs_.server_certificate, certs_.server_key});
        server_->set_handler([this](const RecordedRequest& request) { return reply_for(request); });
        endpoints_.http.trust_only_ca_file = certs_.ca_certificate;
        for (const char* host : {kTokenHost, kDailyHost, kProdHost})
            endpoints_.http.connect_to.push_back(std::string(host) + ":443:127.0.0.1:" +
                                                 std::to_string(server_->port()));
    }

    ScriptedReply reply_for(const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        std::string host = request.header("host");
        host = host.substr(0, host.find(':'));
        auto& queue = replies_[host];
        if (queue.empty()) return ScriptedReply(404);
        ScriptedReply reply = queue.front();
        queue.pop_front();
        return reply;
    }

    void queue(const std::string& host, ScriptedReply reply) {
        std::lock_guard lock(mutex_);
        replies_[host].push_back(std::move(reply));
    }
    void good_token() { queue(kTokenHost, ScriptedReply::json(200, R"({"access_token":"ya29.secret-access"})")); }

    std::vector<RecordedRequest> requests_to(const std::string& host) const {
        std::vector<RecordedRequest> out;
        for (auto& r : server_->requests()) {
            std::string h = r.header("host");
            if (h.substr(0, h.find(':')) == host) out.push_back(r);
        }
        return out;
    }

    void write_token(const std::string& text) {
        const fs::path dir = data_.data() / "agy-acp" / "perfiles" / kTestUser / "antigravity-acp";
        fs::create_directories(dir);
        ASSERT_TRUE(core::write_atomic(dir / "acp_token.json", text));
    }

    AgyQuotaSession session_ = {"client-1.apps", "s3cr3t/+=", "1//refresh+tok", std::nullopt};
    TempDataDir data_;
    savrun::testing::TempDir tls_dir_;
    savrun::testing::TestCertificates certs_;
    std::unique_ptr<HttpResponder> server_;
    AgyQuotaEndpoints endpoints_;
    std::mutex mutex_;
    std::map<std::string, std::deque<ScriptedReply>> replies_;
};

TEST_F(AgyQuotaTest, RefreshesTheTokenThenAsksBothEndpointsAndKeepsTheMoreUsedWindow) {
    good_token();
    queue(kDailyHost, ScriptedReply::json(200, R"({"buckets":[{"bucketId":"gemini-pro","remainingFraction":0.6,"window":"5h"}]})"));
    queue(kProdHost, ScriptedReply::json(200, R"({"buckets":[{"bucketId":"gemini-pro","remainingFraction":0.4,"window":"5h","resetTime":"2025-06-01T10:00:00Z"}]})"));
    session_.project_id = "proj-7";
    auto result = fetch_agy_quota(endpoints_, session_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (std::vector{win("gemini-pro", "Gemini Models", 300, 60, "2025-06-01T10:00:00Z")}));

    auto token = requests_to(kTokenHost);
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].path, "/token");
    EXPECT_EQ(token[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(token[0].body,
              "client_id=client-1.apps&client_secret=s3cr3t%2F%2B%3D&refresh_token=1%2F%2Frefresh%2Btok"
              "&grant_type=refresh_token");
    for (const char* host : {kDailyHost, kProdHost}) {
        auto calls = requests_to(host);
        ASSERT_EQ(calls.size(), 1u) << host;
        EXPECT_EQ(calls[0].path, "/v1internal:retrieveUserQuotaSummary");
        EXPECT_EQ(calls[0].header("authorization"), "Bearer ya29.secret-access");
        EXPECT_EQ(calls[0].body, R"({"project":"proj-7"})");
    }
}

TEST_F(AgyQuotaTest, WithoutAProjectTheBodyIsEmptyAndEqualUseKeepsTheDailyWindow) {
    good_token();
    queue(kDailyHost, ScriptedReply::json(200, R"({"buckets":[{"bucketId":"b","remainingFraction":0.4,"resetTime":"daily"}]})"));
    queue(kProdHost, ScriptedReply::json(200, R"({"buckets":[{"bucketId":"b","remainingFraction":0.4,"resetTime":"prod"}]})"));
    auto result = fetch_agy_quota(endpoints_, session_);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].resets_at, "daily");
    EXPECT_EQ(requests_to(kDailyHost).at(0).body, "{}");
}

TEST_F(AgyQuotaTest, TokenEndpointFailures) {
    struct Case {
        ScriptedReply reply;
        std::string code;
        std::string motivo;
    } cases[] = {
        {ScriptedReply::json(400, R"({"error":"invalid_grant"})"), "AGY_QUOTA_SESSION_REJECTED", "<none>"},
        {ScriptedReply::json(401, "{}"), "AGY_QUOTA_SESSION_REJECTED", "<none>"},
        {ScriptedReply::json(500, "{}"), "AGY_QUOTA_FAILED", "500 Internal Server Error"},
        {ScriptedReply::json(200, R"({"token_type":"Bearer"})"), "AGY_QUOTA_FAILED", "respuesta sin token"},
        {ScriptedReply::json(200, R"({"access_token":""})"), "AGY_QUOTA_FAILED", "respuesta sin token"},
    };
    for (auto& c : cases) {
        server_->reset();
        server_->set_handler([this](const RecordedRequest& request) { return reply_for(request); });
        queue(kTokenHost, c.reply);
        auto result = fetch_agy_quota(endpoints_, session_);
        ASSERT_FALSE(result) << c.code;
        EXPECT_EQ(result.error().code(), c.code);
        EXPECT_EQ(param(result.error(), "motivo"), c.motivo) << c.code;
        // Nothing is asked of the quota service, and no secret shows.
        EXPECT_TRUE(requests_to(kDailyHost).empty());
        const std::string text = result.error().into_string();
        for (const char* secret : {"1//refresh+tok", "s3cr3t", "refresh%2Btok", "Bearer"})
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

TEST_F(AgyQuotaTest, AnEmptyFirstPhaseWithA403FallsBackToModelsAndElseIsDenied) {
    good_token();
    queue(kDailyHost, ScriptedReply::json(403, "{}"));
    queue(kProdHost, ScriptedReply::json(200, R"({"groups":[]})"));
    queue(kDailyHost, ScriptedReply::json(200, R"({"models":{"claude-a":{"weeklyQuotaInfo":{"remainingFraction":0.3}},"claude-b":{"weeklyQuotaInfo":{"remainingFraction":0.1}}}})"));
    queue(kProdHost, ScriptedReply::json(500, "{}"));
    auto result = fetch_agy_quota(endpoints_, session_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (std::vector{win("claude-weekly", "Claude and GPT models", 10080, 90)}));
    EXPECT_EQ(requests_to(kProdHost).at(1).path, "/v1internal:fetchAvailableModels");

    good_token();
    queue(kDailyHost, ScriptedReply::json(403, "{}"));
    queue(kProdHost, ScriptedReply::json(200, "{}"));
    queue(kDailyHost, ScriptedReply::json(200, "{}"));
    queue(kProdHost, ScriptedReply(200, "not json"));
    auto denied = fetch_agy_quota(endpoints_, session_);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(),
              "[AGY_QUOTA_DENIED] Google no entrega la cuota de Antigravity a esta aplicación con esta cuenta");

    good_token();
    auto empty = fetch_agy_quota(endpoints_, session_);  // every call 404
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "[AGY_QUOTA_EMPTY] Antigravity no devolvió datos de cuota");
}

TEST_F(AgyQuotaTest, ASlowEndpointIsLeftAtTheTimeLimitAndTheOtherAnswers) {
    endpoints_.http.timeout = std::chrono::milliseconds(1500);
    good_token();
    ScriptedReply slow = ScriptedReply::json(200, R"({"buckets":[{"bucketId":"slow","remainingFraction":0}]})");
    slow.delay = std::chrono::milliseconds(4000);
    queue(kDailyHost, slow);
    queue(kProdHost, ScriptedReply::json(200, R"({"buckets":[{"bucketId":"fast","remainingFraction":0.5}]})"));
    const auto start = std::chrono::steady_clock::now();
    auto result = fetch_agy_quota(endpoints_, session_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (std::vector{win("fast", "Gemini Models", std::nullopt, 50)}));
}

TEST_F(AgyQuotaTest, ReadsTheAccountsTokenFileAndCachesOutcomes) {
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    AgyQuotaCache cache([now] { return *now; });

    // No token file: no session, nothing sent, and the error is cached 45 s.
    auto missing = read_agy_quota(cache, endpoints_, kTestUser);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "[AGY_QUOTA_NO_SESSION] Inicia sesión con Google para ver la cuota de Antigravity");
    EXPECT_EQ(server_->request_count(), 0u);

    write_token(R"({"client_id":"c","client_secret":"s","refresh_token":"","project_id":"p"})");
    *now += std::chrono::seconds(44);
    EXPECT_EQ(read_agy_quota(cache, endpoints_, kTestUser).error().code(), "AGY_QUOTA_NO_SESSION");  // cached
    *now += std::chrono::seconds(1);
    EXPECT_EQ(read_agy_quota(cache, endpoints_, kTestUser).error().code(), "AGY_QUOTA_NO_SESSION");  // empty token
    EXPECT_EQ(server_->request_count(), 0u);

    write_token(R"({"client_id":"c","client_secret":"s","refresh_token":"r","project_id":""})");
    *now += std::chrono::seconds(45);
    good_token();
    queue(kDailyHost, ScriptedReply::json(200, R"({"buckets":[{"bucketId":"b","remainingFraction":0.25}]})"));
    auto first = read_agy_quota(cache, endpoints_, kTestUser);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(requests_to(kDailyHost).at(0).body, "{}");
    const auto sent = server_->request_count();

    *now += std::chrono::seconds(179);
    auto cached = read_agy_quota(cache, endpoints_, kTestUser);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, *first);
    EXPECT_EQ(server_->request_count(), sent);

    // A clock reading before the store counts as no time.
    *now -= std::chrono::hours(1);
    EXPECT_TRUE(read_agy_quota(cache, endpoints_, kTestUser));
    EXPECT_EQ(server_->request_count(), sent);

    *now += std::chrono::hours(1) + std::chrono::seconds(1);
    auto again = read_agy_quota(cache, endpoints_, kTestUser);  // 180 s: fetched again (all 404 now)
    EXPECT_GT(server_->request_count(), sent);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), "AGY_QUOTA_FAILED");
}

TEST_F(AgyQuotaTest, DeletingTheProfileRemovesTheFolderAndTheCachedOutcome) {
    AgyQuotaCache cache;
    write_token(R"({"client_id":"c","client_secret":"s","refresh_token":"r"})");
    const fs::path profile = data_.data() / "agy-acp" / "perfiles" / kTestUser;
    good_token();
    queue(kDailyHost, ScriptedReply::json(200, R"({"buckets":[{"bucketId":"b","remainingFraction":0.25}]})"));
    ASSERT_TRUE(read_agy_quota(cache, endpoints_, kTestUser));

    // A link inside the profile goes, not what it points to.
    savrun::testing::TempDir outside;
    std::ofstream(outside.path() / "keep.txt") << "keep";
    fs::create_directory_symlink(outside.path(), profile / "link");

    ASSERT_TRUE(delete_agy_profile(cache, kTestUser));
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));
    EXPECT_FALSE(cache.fresh(kTestUser));

    const auto sent = server_->request_count();
    auto after = read_agy_quota(cache, endpoints_, kTestUser);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().code(), "AGY_QUOTA_NO_SESSION");
    EXPECT_EQ(server_->request_count(), sent);

    // An account that never had a profile; an id that is no UUID.
    EXPECT_TRUE(delete_agy_profile(cache, savrun::testing::kTestOther));
    auto bad = delete_agy_profile(cache, "not-a-uuid");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), "AGY_ACP_PROFILE_IDENTITY_INVALID");
}

TEST(AgyQuotaParse, QuotaSummaryBuckets) {
    auto windows = parse_quota_summary(json::parse(R"({
      "groups":[
        {"displayName":"Otros","buckets":[
          {"bucketId":"gemini-flash","remainingFraction":1.3,"window":"5h","resetTime":"t1"},
          {"bucketId":"3p-claude","remainingFraction":-0.2,"window":"weekly"},
          {"bucketId":"plain","remainingFraction":0.5,"window":"daily","disabled":false},
          {"bucketId":"off","remainingFraction":0.5,"disabled":true},
          {"remainingFraction":0.5},
          {"bucketId":"text","remainingFraction":"0.5"}]},
        {"buckets":[{"bucketId":"nameless","remainingFraction":0.25}]},
        {"displayName":"Vacío"}]})"));
    EXPECT_EQ(windows, (std::vector{win("gemini-flash", "Gemini Models", 300, 0, "t1"),
                                    win("3p-claude", "Claude and GPT models", 10080, 100),
                                    win("plain", "Otros", std::nullopt, 50),
                                    win("nameless", "Gemini Models", std::nullopt, 75)}));

    // Groups without buckets: the top-level buckets, named by the top level.
    auto top = parse_quota_summary(json::parse(
        R"({"groups":[{"displayName":"G","buckets":[]}],"displayName":"Top","buckets":[{"bucketId":"x","remainingFraction":0.5}]})"));
    EXPECT_EQ(top, (std::vector{win("x", "Top", std::nullopt, 50)}));
}

TEST(AgyQuotaParse, AvailableModelsFoldPerFamily) {
    auto windows = parse_available_models(json::parse(R"({"models":{
        "claude-a":{"quotaInfo":{"remainingFraction":0.75},"weeklyQuotaInfo":{"remainingFraction":0.3,"resetTime":"w"}},
        "claude-b":{"weeklyQuotaInfo":{"remainingFraction":0.1}},
        "m1":{"modelProvider":"MODEL_PROVIDER_GOOGLE","quotaInfo":{"remainingFraction":0.5,"resetTime":"r"}},
        "gpt-5":{"quotaInfo":{"remainingFraction":0.75}},
        "other":{"quotaInfo":{"remainingFraction":0.1}}}})"));
    EXPECT_EQ(windows, (std::vector{win("claude-quota", "Claude and GPT models", std::nullopt, 25),
                                    win("claude-weekly", "Claude and GPT models", 10080, 90),
                                    win("gpt-quota", "Claude and GPT models", std::nullopt, 25),
                                    win("gemini-quota", "Gemini Models", std::nullopt, 50, "r")}));
}

TEST(AgyQuotaParse, OrderPutsGeminiFirstThenByLength) {
    std::vector<UsageWindow> windows = {win("a", "Claude and GPT models", 10080, 1), win("b", "Gemini Models", 300, 1),
                                        win("c", "Gemini Models", std::nullopt, 1),
                                        win("d", "Claude and GPT models", std::nullopt, 1)};
    order_agy_windows(windows);
    std::vector<std::string> ids;
    for (auto& w : windows) ids.push_back(w.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "d", "a"}));
}

}  // namespace
}  // namespace savrun::usage
