#include "auth/auth_caches.h"

#include <gtest/gtest.h>

using savrun::auth::auth_status_cache;
using savrun::auth::clear_agent_auth_caches;
using savrun::auth::expired_logins;
using savrun::auth::forget_agent_auth;
using savrun::core::AgentKind;

namespace {

constexpr const char* kA = "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b";
constexpr const char* kB = "11111111-2222-4333-8444-555555555555";

void fill() {
    auto& cache = auth_status_cache();
    for (auto account : {kA, kB}) {
        for (auto agent : {AgentKind::Antigravity, AgentKind::Codex}) {
            ASSERT_TRUE(cache.put(account, agent, {{"loggedIn", true}}, cache.stamp(agent)));
            expired_logins().insert(account, agent);
        }
    }
}

}  // namespace

TEST(AuthCaches, ForgetOneAgentDropsOnlyItsEntriesAndOutdatesItsProbes) {
    fill();
    auto& cache = auth_status_cache();
    const auto generation = cache.generation();
    const auto agy_generation = cache.agent_generation(AgentKind::Antigravity);
    auto stale = cache.stamp(AgentKind::Antigravity);

    forget_agent_auth(AgentKind::Antigravity);
    EXPECT_EQ(cache.agent_generation(AgentKind::Antigravity), agy_generation + 1);
    EXPECT_EQ(cache.generation(), generation);
    for (auto account : {kA, kB}) {
        EXPECT_FALSE(cache.get(account, AgentKind::Antigravity));
        EXPECT_FALSE(expired_logins().contains(account, AgentKind::Antigravity));
        EXPECT_TRUE(cache.get(account, AgentKind::Codex));
        EXPECT_TRUE(expired_logins().contains(account, AgentKind::Codex));
    }
    // A probe that started before the forget cannot bring the old state back.
    EXPECT_FALSE(cache.put(kA, AgentKind::Antigravity, {{"loggedIn", true}}, stale));
    EXPECT_FALSE(cache.get(kA, AgentKind::Antigravity));
}

TEST(AuthCaches, ClearEmptiesBothAndRaisesTheCacheGeneration) {
    fill();
    auto& cache = auth_status_cache();
    const auto generation = cache.generation();
    auto stale = cache.stamp(AgentKind::Codex);
    clear_agent_auth_caches();
    EXPECT_EQ(cache.generation(), generation + 1);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(expired_logins().size(), 0u);
    EXPECT_FALSE(cache.put(kA, AgentKind::Codex, {{"loggedIn", true}}, stale));
    EXPECT_TRUE(cache.put(kA, AgentKind::Codex, {{"loggedIn", false}}, cache.stamp(AgentKind::Codex)));
    EXPECT_EQ(cache.get(kA, AgentKind::Codex)->status, (nlohmann::json{{"loggedIn", false}}));
}
