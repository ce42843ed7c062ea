// "agent-tool" events, and the bearer check a run makes before it hands an
// MCP server to its agent.
#include "agents/run_events_internal.h"
#include "agents/tool_events.h"

#include <gtest/gtest.h>

#include "agents/mcp_bearer.h"
#include "recording_sink.h"
#include "support/accounts.h"
#include "support/error_text.h"
#include "support/memory_keyring.h"

namespace savrun::agents {
namespace {

using testing::RecordingSink;

const std::string kTwoToolUsesOfOneServer =
    R"({"type":"assistant","message":{"content":[)"
    R"({"type":"tool_use","id":"a","name":"mcp__github__create_issue","input":{}},)"
    R"({"type":"tool_use","id":"b","name":"mcp__github__list_issues","input":{}}]}})";

class ToolEvents : public ::testing::Test {
protected:
    RunContext run() { return RunContext{sink_, "r7", identity_}; }

    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    testing::SignedInAccount account_;
    core::Identity identity_ = account_.identity();
};

TEST_F(ToolEvents, PayloadIsCompactWithItsKeysInOrder) {
    ASSERT_TRUE(emit_agent_tool(*sink_, AgentTool{identity_, "r7", ToolKind::Skill, "pdf"}));
    const auto events = sink_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "agent-tool");
    EXPECT_EQ(events[0].second.dump(), R"({"identity":{"userId":")" + identity_.user_id + R"(","generation":)" +
                                           std::to_string(identity_.generation) +
                                           R"(},"runId":"r7","kind":"skill","key":"pdf"})");
}

TEST_F(ToolEvents, EmissionFailureIsTheSinksText) {
    sink_->fail_with("sin ventana");
    const auto failed = emit_agent_tool(*sink_, AgentTool{identity_, "r7", ToolKind::Mcp, "x"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().into_string(), "sin ventana");
}

TEST_F(ToolEvents, EveryUseOfALineIsSent) {
    emit_line_tool_uses(run(), core::AgentKind::Claude, kTwoToolUsesOfOneServer);
    const auto events = sink_->events();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& [name, payload] : events) {
        EXPECT_EQ(name, "agent-tool");
        EXPECT_EQ(payload["kind"], "mcp");
        EXPECT_EQ(payload["key"], "github");
        EXPECT_EQ(payload["runId"], "r7");
    }
}

TEST_F(ToolEvents, NothingGoesOutForAnotherAccountOrAFailedGuard) {
    emit_line_tool_uses(run(), core::AgentKind::Claude, kTwoToolUsesOfOneServer, [] { return false; });
    EXPECT_TRUE(sink_->events().empty());

    emit_line_tool_uses(run(), core::AgentKind::Codex, kTwoToolUsesOfOneServer);  // not a Codex event
    emit_line_tool_uses(run(), core::AgentKind::Claude, "no es JSON");
    EXPECT_TRUE(sink_->events().empty());

    ASSERT_TRUE(core::set_current_account(testing::random_account_id()));
    emit_line_tool_uses(run(), core::AgentKind::Claude, kTwoToolUsesOfOneServer);
    EXPECT_TRUE(sink_->events().empty());
}

TEST_F(ToolEvents, BearerCheckFollowsTheCurrentAccount) {
    savrun::testing::ScopedMemoryKeyring keyring;
    mcp::OAuthSlots slots;
    EXPECT_TRUE(mcp_bearer_blocking(slots, identity_, "github"));
    EXPECT_TRUE(mcp_account_check(identity_, "github"));

    auto stale = identity_;
    stale.generation += 1;
    for (const auto& other : {stale, core::Identity{testing::random_account_id(), identity_.generation}}) {
        const auto refused = mcp_bearer_blocking(slots, other, "github");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), "IDENTITY_CHANGED");
        EXPECT_EQ(refused.error().message(), "La cuenta cambió; operación invalidada");
    }

    ASSERT_TRUE(core::set_current_account(std::nullopt));
    const auto signed_out = mcp_bearer_blocking(slots, identity_, "github");
    EXPECT_FALSE(mcp_account_check(identity_, "github"));
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().code(), "IDENTITY_CHANGED");
}

}  // namespace
}  // namespace savrun::agents
