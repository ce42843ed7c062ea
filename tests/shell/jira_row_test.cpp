// jira_call on the real table: its request is read strictly, a field given
// twice is seen on the call's own text, and a refused request never reaches
// the connector.
#include "shell/command_table.h"

#include <gtest/gtest.h>

#include "mcp/mcp.h"
#include "shell/answer_recorder.h"
#include "shell/dispatcher.h"

using namespace savrun::shell;
using savrun::core::TaskRuntime;

namespace {

TEST(JiraRow, TheRequestIsReadStrictlyBeforeTheCommandRuns) {
    ASSERT_TRUE(savrun::core::set_current_account(std::nullopt));
    StateRegistry states;
    states.manage(std::make_shared<savrun::mcp::JiraConnector>());
    states.manage(std::make_shared<savrun::mcp::OAuthSlots>());
    TaskRuntime runtime;
    Dispatcher dispatcher(command_table(states), runtime);
    test_support::AnswerRecorder recorder;
    auto call = [&](const std::string& text) {
        auto invocation = recorder.call("jira_call", Json::parse(text));
        invocation.text = text;
        const auto before = recorder.answers().size();
        dispatcher.dispatch(std::move(invocation));
        EXPECT_TRUE(recorder.wait_for(before + 1));
        return recorder.answers().at(before).value.get<std::string>();
    };
    const std::string refused = "invalid args `request` for command `jira_call`: ";
    const std::string fields =
        "expected one of `operation`, `cloudId`, `projectKey`, `issueType`, `issueKey`, `title`, `description`, or `marker`";
    struct Case {
        const char* text;
        std::string answer;
    };
    const Case cases[] = {
        {R"({"request":{"operation":"sites","jql":"x"}})", refused + "unknown field `jql`, " + fields},
        {R"({"request":{"operation":"sites","cloudId":"a","cloudId":"b"}})", refused + "duplicate field `cloudId`"},
        {R"({"request":{"operation":"sites","title":null}})", refused + "invalid type: unit value, expected a string"},
        {R"({"request":[]})", refused + "invalid length 0, expected struct JiraRequest with 8 elements"},
        {R"({"request":["a","b","c","d","e","f","g","h","i"]})",
         refused + "invalid length 9, expected fewer elements in array"},
        {R"({"request":null})", refused + "invalid type: unit value, expected struct JiraRequest"},
        // Read, so the command runs: its checks, then the identity guard.
        {R"({"request":["sites"]})", "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun"},
        {R"({"request":["Sites","a","b","c","d","e","f","g"]})",
         "[JIRA_OPERATION_FORBIDDEN] Operación Jira no permitida\n\x1fparams={\"no_enviado\":\"1\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.text), c.answer) << c.text;
    // A request nested 100,000 deep is refused before it is read.
    std::string deep = R"({"request":{"operation":)";
    for (int i = 0; i < 100'000; ++i) deep += "[";
    auto invocation = recorder.call("jira_call", Json::object());
    invocation.text = deep;
    invocation.args_unread = true;
    const auto before = recorder.answers().size();
    dispatcher.dispatch(std::move(invocation));
    ASSERT_TRUE(recorder.wait_for(before + 1));
    EXPECT_FALSE(recorder.answers().at(before).ok);
}

}  // namespace
