// run_agent on the real table: the call's own text is checked for keys
// given twice (which the parsed arguments no longer show) before the run.
#include <gtest/gtest.h>

#include "account/account.h"
#include "agents/agents.h"
#include "core/identity.h"
#include "shell/answer_recorder.h"
#include "shell/command_table.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "support/signed_in.h"

namespace savrun::shell {
namespace {

TEST(RunAgentCommand, RefusesARepeatedKeyOfTheCallsTextBeforeRunning) {
    ASSERT_TRUE(core::set_current_account(std::nullopt));
    StateRegistry states;
    states.manage(std::make_shared<account::Accounts>());
    states.manage(std::make_shared<agents::Runs>());
    states.manage(std::make_shared<agents::RouteTable>());
    states.manage(std::make_shared<EventHub>());
    core::TaskRuntime runtime;
    Dispatcher dispatcher(command_table(states), runtime);
    test_support::AnswerRecorder recorder;

    auto call = [&](const std::string& text) {
        auto invocation = recorder.call("run_agent", Json::parse(text));
        invocation.text = text;
        dispatcher.dispatch(std::move(invocation));
    };
    const std::string fields = R"("runId":"r1","agent":"kimi","cwd":"/tmp","allowEdits":false)";
    call(R"({"req":{)" + fields + R"(,"prompt":"uno","prompt":"dos"}})");
    call(R"({"req":{)" + fields + R"(,"prompt":"uno"}})");
    call(R"({"req":{)" + fields + R"(}})");
    ASSERT_TRUE(recorder.wait_for(3));
    auto answers = recorder.answers();
    std::ranges::sort(answers, [](const auto& a, const auto& b) { return a.value.dump() < b.value.dump(); });
    std::vector<std::string> texts;
    for (const auto& answer : answers) {
        EXPECT_FALSE(answer.ok);
        texts.push_back(answer.value.get<std::string>());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{testing::kAccountRequiredText,
                                               "invalid args `req` for command `run_agent`: duplicate field `prompt`",
                                               "invalid args `req` for command `run_agent`: missing field `prompt`"}));
}

}  // namespace
}  // namespace savrun::shell
