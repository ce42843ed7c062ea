#include <gtest/gtest.h>

#include "auth/commands.h"
#include "support/accounts.h"
#include "support/child_process.h"
#include "support/error_text.h"

namespace savrun::auth {
namespace {

using core::AgentKind;
using nlohmann::ordered_json;

class CancelLoginTest : public ::testing::Test {
protected:
    Logins logins_;
    savrun::testing::SignedInAccount account_;
    core::Identity me_ = account_.identity();
};

TEST_F(CancelLoginTest, StopsTheAccountsSignInAndRemovesIt) {
    savrun::testing::SleepingChild console;
    logins_.table[AgentKind::Codex] = LoginEntry{.login_id = "login-1", .owner = me_, .pid = console.pid()};
    EXPECT_EQ(cancel_login(logins_, AgentKind::Codex, me_, std::string("login-1")), ordered_json(nullptr));
    EXPECT_TRUE(console.was_killed());
    EXPECT_TRUE(logins_.table.empty());
}

TEST_F(CancelLoginTest, AnotherLoginIdOrAccountLeavesTheSignInRunning) {
    savrun::testing::SleepingChild console;
    logins_.table[AgentKind::Claude] = LoginEntry{.login_id = "login-1", .owner = me_, .pid = console.pid()};
    EXPECT_EQ(cancel_login(logins_, AgentKind::Claude, me_, std::string("login-2")), ordered_json(nullptr));
    EXPECT_EQ(cancel_login(logins_, AgentKind::Codex, me_, std::nullopt), ordered_json(nullptr));
    EXPECT_TRUE(console.running());
    EXPECT_EQ(logins_.table.size(), 1u);

    logins_.table[AgentKind::Claude].owner = core::Identity{savrun::testing::random_account_id(), me_.generation};
    EXPECT_EQ(cancel_login(logins_, AgentKind::Claude, std::nullopt, std::nullopt), ordered_json(nullptr));
    EXPECT_TRUE(console.running());
    EXPECT_EQ(logins_.table.size(), 1u);
}

TEST_F(CancelLoginTest, WithoutALoginIdAnySignInOfTheAccountIsStopped) {
    logins_.table[AgentKind::Qwen] = LoginEntry{.login_id = "x", .owner = me_, .pid = 0};
    EXPECT_EQ(cancel_login(logins_, AgentKind::Qwen, std::nullopt, std::nullopt), ordered_json(nullptr));
    EXPECT_TRUE(logins_.table.empty());
}

TEST_F(CancelLoginTest, AStaleIdentityIsRefused) {
    logins_.table[AgentKind::Qwen] = LoginEntry{.login_id = "x", .owner = me_, .pid = 0};
    const core::Identity stale{me_.user_id, me_.generation + 1};
    EXPECT_EQ(cancel_login(logins_, AgentKind::Qwen, stale, std::nullopt).error().into_string(),
              "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada");
    EXPECT_EQ(logins_.table.size(), 1u);
}

TEST_F(CancelLoginTest, AntigravitysAcpSignInIsToldToStopWhileTheRouteIsOn) {
    const auto other = savrun::testing::random_account_id();
    const struct {
        const char* what;
        bool route_on;
        AgentKind agent;
        bool raised;
    } cases[] = {
        {"route on", true, AgentKind::Antigravity, true},
        {"route off", false, AgentKind::Antigravity, false},
        {"another agent", true, AgentKind::Codex, false},
    };
    for (const auto& c : cases) {
        Logins logins;
        logins.tools.agy_acp_enabled = [&] { return c.route_on; };
        logins.table[c.agent] = LoginEntry{.login_id = "acp", .owner = me_, .pid = 0};
        const auto mine = logins.agy_acp.insert(me_.user_id);
        const auto theirs = logins.agy_acp.insert(other);
        EXPECT_EQ(cancel_login(logins, c.agent, me_, std::string("acp")), ordered_json(nullptr)) << c.what;
        EXPECT_EQ(mine->load(), c.raised) << c.what;
        EXPECT_FALSE(theirs->load()) << c.what;
        EXPECT_TRUE(logins.table.empty()) << c.what;
    }
}

TEST_F(CancelLoginTest, AnotherLoginIdRaisesNoFlag) {
    logins_.tools.agy_acp_enabled = [] { return true; };
    logins_.table[AgentKind::Antigravity] = LoginEntry{.login_id = "acp", .owner = me_, .pid = 0};
    const auto flag = logins_.agy_acp.insert(me_.user_id);
    EXPECT_EQ(cancel_login(logins_, AgentKind::Antigravity, me_, std::string("otro")), ordered_json(nullptr));
    EXPECT_FALSE(flag->load());
}

TEST(AgyAcpLogins, AnEndedSignInRemovesOnlyItsOwnFlag) {
    AgyAcpLogins running;
    const auto older = running.insert("cuenta");
    const auto newer = running.insert("cuenta");
    running.remove_own("cuenta", older);
    running.cancel("cuenta");
    EXPECT_TRUE(newer->load()) << "the newer sign-in stays cancellable";
    EXPECT_FALSE(older->load());
    running.remove_own("cuenta", newer);
    const auto later = running.insert("cuenta");
    running.remove_own("cuenta", newer);
    running.cancel("cuenta");
    EXPECT_TRUE(later->load());
}

}  // namespace
}  // namespace savrun::auth
