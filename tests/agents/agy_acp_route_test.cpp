#include "agents/agy_acp_route.h"

#include <gtest/gtest.h>

#include "agents/agy_acp_route_internal.h"
#include "recording_sink.h"
#include "support/signed_in.h"

namespace savrun::agents {
namespace {

class AgyAcpRoute : public testing::SignedInTest {
protected:
    RunRequest request() const {
        RunRequest req;
        req.run_id = "run-agy";
        req.agent = core::AgentKind::Antigravity;
        req.cwd = "/proyecto";
        req.prompt = "hola";
        req.allow_edits = true;
        req.allowed_commands = {"git"};
        req.model = "modelo bad";
        return req;
    }
    std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
    Runs runs_;
};

TEST_F(AgyAcpRoute, TheSessionGetsTheRunsSwitchesAndNeverCommands) {
    const auto req = request();
    RouteCall call{req, std::nullopt, me_, RunContext{sink_, req.run_id, me_}, runs_, nullptr, nullptr,
                   std::chrono::seconds(1800), std::chrono::seconds(60)};
    const auto config = agy_acp_session_config(call);
    EXPECT_TRUE(config.edits_allowed);
    EXPECT_FALSE(config.commands_allowed);
    EXPECT_TRUE(config.fetch_allowed);
    EXPECT_EQ(config.model, std::nullopt);
    EXPECT_EQ(config.identity, me_);
    EXPECT_EQ(config.timeout, std::chrono::milliseconds(1'800'000));
    EXPECT_EQ(config.idle_limit, std::chrono::milliseconds(60'000));
    EXPECT_FALSE(config.mode);
    EXPECT_FALSE(config.auth_method_id);
}

TEST_F(AgyAcpRoute, OutcomesBecomeTheRunsClassAndExplanation) {
    acp::AcpSessionOutcome stalled;
    stalled.text = "parcial";
    stalled.outcome = "stalled";
    stalled.failure = "cancelado";
    stalled.used = 900;
    const auto route = route_outcome_of(stalled);
    EXPECT_EQ(route.output, "parcial");
    EXPECT_EQ(route.failure, RunFailure::Stalled);
    EXPECT_EQ(route.detail, "cancelado");
    EXPECT_EQ(route.usage, (RunUsage{900, 0, 0}));
    EXPECT_FALSE(route.error);
    acp::AcpSessionOutcome fine;
    fine.text = "listo";
    EXPECT_EQ(route_outcome_of(fine).failure, std::nullopt);
}

TEST_F(AgyAcpRoute, WithoutAServerBuildTheRouteFailsWithItsText) {
    const auto req = request();
    RouteCall call{req, std::nullopt, me_, RunContext{sink_, req.run_id, me_}, runs_, nullptr,
                   std::make_shared<std::atomic<bool>>(false), std::chrono::seconds(30), std::nullopt};
    acp::AcpServerPids pids;
    const auto route = run_agy_acp_route(call, &pids);
    ASSERT_TRUE(route);
    ASSERT_TRUE(route->error);
    EXPECT_EQ(route->error->code(), "AGY_ACP_NOT_INSTALLED");
}

}  // namespace
}  // namespace savrun::agents
