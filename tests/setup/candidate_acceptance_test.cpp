// The local acceptance harness is absent here: the status says so for every
// agent, starting and cancelling refuse, and the start's action is read by
// its row before anything else.
#include <gtest/gtest.h>

#include "setup/commands.h"
#include "shell/command_table.h"
#include "support/error_text.h"
#include "support/signed_in.h"

namespace savrun::setup {
namespace {

using core::AgentKind;
using Json = nlohmann::ordered_json;

const std::string kUnavailable = "La aceptación local solo está disponible en compilaciones de desarrollo para macOS";

class CandidateAcceptanceTest : public testing::SignedInTest {
protected:
    // The row's reading of `payload`, then its handler.
    Result<Json> call(std::string_view command, const Json& payload) {
        const auto* row = table_.find(command);
        EXPECT_TRUE(row && row->handler) << command;
        auto args = TRY(shell::read_arguments(row->name, row->args, shell::Payload(payload)));
        return row->handler.value(args);
    }

    shell::StateRegistry states_;
    shell::CommandTable table_ = shell::command_table(states_);
};

TEST_F(CandidateAcceptanceTest, StatusIsUnavailableForEveryAgent) {
    for (auto agent : core::kAllAgents) {
        auto answer = candidate_acceptance_status(agent, me_);
        ASSERT_TRUE(answer) << answer.error();
        Json expected = Json::object();
        expected["identity"] = me_.serialize();
        expected["agent"] = std::string(core::agent_name(agent));
        expected["available"] = false;
        expected["reason"] = kUnavailable;
        expected["operational"] = false;
        EXPECT_EQ(answer->dump(), expected.dump());
    }
}

TEST_F(CandidateAcceptanceTest, StatusNeedsTheCurrentAccount) {
    auto stale = candidate_acceptance_status(AgentKind::Kimi, core::Identity{me_.user_id, me_.generation + 1});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), testing::kIdentityChangedText);

    (void)core::set_current_account(std::nullopt);
    auto signed_out = candidate_acceptance_status(AgentKind::Kimi, me_);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), testing::kAccountRequiredText);
}

TEST_F(CandidateAcceptanceTest, StartAndCancelRefuseEvenSignedOut) {
    (void)core::set_current_account(std::nullopt);
    const Json identity = me_.serialize();
    const struct {
        const char* name;
        Json action;
    } actions[] = {{"login", "login"}, {"query", "query"}, {"query as a record", Json::parse(R"({"query":null})")}};
    for (const auto& a : actions) {
        auto answer = call("candidate_acceptance_start",
                           Json{{"agent", "grok"}, {"identity", identity}, {"acceptanceId", "a1"}, {"action", a.action}});
        ASSERT_FALSE(answer) << a.name;
        EXPECT_EQ(answer.error(), kUnavailable) << a.name;
    }
    auto cancel = call("candidate_acceptance_cancel", Json{{"identity", identity}, {"acceptanceId", "a1"}});
    ASSERT_FALSE(cancel);
    EXPECT_EQ(cancel.error(), kUnavailable);
}

TEST_F(CandidateAcceptanceTest, AnActionOtherThanLoginOrQueryIsRefusedByTheShell) {
    const std::string prefix = "invalid args `action` for command `candidate_acceptance_start`: ";
    const struct {
        Json action;
        std::string reason;
    } cases[] = {
        {"status", "unknown variant `status`, expected `login` or `query`"},
        {"Login", "unknown variant `Login`, expected `login` or `query`"},
        {Json::parse(R"({"query":true})"), "invalid type: boolean `true`, expected unit"},
        {Json::parse(R"({"login":null,"query":null})"), "invalid value: map, expected map with a single key"},
        {7, "invalid type: integer `7`, expected string or map"},
    };
    for (const auto& c : cases) {
        auto answer = call("candidate_acceptance_start", Json{{"agent", "kimi"},
                                                              {"identity", me_.serialize()},
                                                              {"acceptanceId", "a1"},
                                                              {"action", c.action}});
        ASSERT_FALSE(answer) << c.action;
        EXPECT_EQ(answer.error(), prefix + c.reason) << c.action;
    }
}

}  // namespace
}  // namespace savrun::setup
