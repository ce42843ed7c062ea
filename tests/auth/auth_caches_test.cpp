#include "auth/auth_caches.h"
#include "auth/auth_caches_internal.h"

#include <gtest/gtest.h>

using savrun::auth::auth_status_cache;
using savrun::auth::AuthStatus;
using savrun::auth::clear_agent_auth_caches;
using savrun::auth::expired_logins;
using savrun::auth::forget_agent_auth;
using savrun::core::AgentKind;
using savrun::core::Identity;

namespace {

const Identity kA{"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b", 1};
const Identity kB{"11111111-2222-4333-8444-555555555555", 4};

AuthStatus answer(AgentKind agent, bool logged_in) {
    AuthStatus status{.agent = agent};
    status.logged_in = logged_in;
    return status;
}

auto now() { return std::chrono::steady_clock::now(); }

void fill() {
    auto& cache = auth_status_cache();
    for (const auto& account : {kA, kB}) {
        for (auto agent : {AgentKind::Antigravity, AgentKind::Codex}) {
            ASSERT_TRUE(cache.put(account, agent, answer(agent, true), cache.stamp(agent), now()));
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
    for (const auto& account : {kA, kB}) {
        EXPECT_FALSE(cache.get(account, AgentKind::Antigravity));
        EXPECT_FALSE(expired_logins().contains(account, AgentKind::Antigravity));
        EXPECT_TRUE(cache.get(account, AgentKind::Codex));
        EXPECT_TRUE(expired_logins().contains(account, AgentKind::Codex));
    }
    // A probe that started before the forget cannot bring the old state back.
    EXPECT_FALSE(cache.put(kA, AgentKind::Antigravity, answer(AgentKind::Antigravity, true), stale, now()));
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
    EXPECT_FALSE(cache.put(kA, AgentKind::Codex, answer(AgentKind::Codex, true), stale, now()));
    EXPECT_TRUE(cache.put(kA, AgentKind::Codex, answer(AgentKind::Codex, false), cache.stamp(AgentKind::Codex), now()));
    EXPECT_EQ(cache.get(kA, AgentKind::Codex)->status.logged_in, false);
}

TEST(AuthCaches, EntriesBelongToOneAccountGeneration) {
    clear_agent_auth_caches();
    auto& cache = auth_status_cache();
    ASSERT_TRUE(cache.put(kA, AgentKind::Claude, answer(AgentKind::Claude, true), cache.stamp(AgentKind::Claude), now()));
    EXPECT_FALSE(cache.get(Identity{kA.user_id, kA.generation + 1}, AgentKind::Claude));
    expired_logins().insert(kA, AgentKind::Claude);
    EXPECT_FALSE(expired_logins().contains(Identity{kA.user_id, kA.generation + 1}, AgentKind::Claude));
}
