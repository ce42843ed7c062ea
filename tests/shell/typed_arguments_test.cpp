// The shell reads a command's typed arguments before its body may run.
#include <algorithm>
#include <atomic>
#include <optional>

#include <gtest/gtest.h>

#include "agents/agents.h"
#include "local_supabase/local_supabase.h"
#include "mcp/mcp.h"
#include "shell/answer_recorder.h"
#include "shell/dispatcher.h"
#include "shell/table_without_state.h"
#include "support/accounts.h"
#include "support/temp_dir.h"

namespace savrun::shell {
namespace {

// Sends calls through a Dispatcher and reads what an AnswerRecorder collects, to pin how arguments
// are checked and where the work runs. A known command with bad arguments is still dispatched: its
// error comes back as an answer. Rows that work off the main thread answer later, so the tests
// wait for a total number of answers before reading them; quick rows have answered by the time
// dispatch returns. The cancel commands are checked by their effect on state objects that the test
// shares with the command table.
TEST(TypedArguments, AgentIsReadByItsExactNameBeforeTheBodyRuns) {
    core::TaskRuntime runtime;
    auto table = test_support::table_without_state();
    std::atomic<int> ran = 0;
    std::optional<core::AgentKind> seen;
    ASSERT_TRUE(table.attach("agent_api_key_present", [&](const Args& args) -> CommandResult {
        ++ran;
        seen = args.agent();
        return Json(false);
    }));
    Dispatcher dispatcher(std::move(table), runtime);
    test_support::AnswerRecorder recorder;

    // The row's work leaves the main thread; so does the reading.
    dispatcher.dispatch(recorder.call("agent_api_key_present", Json{{"agent", "Claude"}}));
    ASSERT_TRUE(recorder.wait_for(1));
    auto answers = recorder.answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_TRUE(answers[0].value.get<std::string>().starts_with(
        "invalid args `agent` for command `agent_api_key_present`: unknown variant `Claude`"))
        << answers[0].value;
    // The body counts before it calls args.agent(), so zero here means the refusal came before the
    // body was entered, not from the accessor inside it.
    EXPECT_EQ(ran, 0);

    // The same variant may come as an object with its name as the one key and null as the value;
    // the name must be lower-case here.
    dispatcher.dispatch(recorder.call("agent_api_key_present", Json::parse(R"({"agent": {"claude": null}})")));
    ASSERT_TRUE(recorder.wait_for(2));
    answers = recorder.answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[1].ok) << answers[1].value;
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(seen, core::AgentKind::Claude);
}

TEST(TypedArguments, PathsExistAndTheCancelCommandsAreAnswered) {
    core::TaskRuntime runtime;
    StateRegistry states;
    auto oauth_cancel = std::make_shared<mcp::OAuthCancel>();
    auto setup_flags = std::make_shared<local_supabase::SetupFlags>();
    states.manage(oauth_cancel);
    states.manage(setup_flags);
    Dispatcher dispatcher(command_table(states), runtime);
    test_support::AnswerRecorder recorder;
    testing::TempDir dir;
    const auto folder = dir.path().string();

    // paths_exist answers from the blocking pool: the two calls in either order.
    EXPECT_TRUE(dispatcher.dispatch(recorder.call("paths_exist", Json{{"paths", {folder, folder + "/no"}}})));
    // Without its key the call is still accepted, as the command is known; the failure arrives as
    // the second paths_exist answer.
    EXPECT_TRUE(dispatcher.dispatch(recorder.call("paths_exist", Json::object())));
    EXPECT_TRUE(dispatcher.dispatch(recorder.call("mcp_oauth_cancel")));
    EXPECT_TRUE(dispatcher.dispatch(recorder.call("local_sb_cancel")));
    ASSERT_TRUE(recorder.wait_for(4));
    auto answers = recorder.answers();
    ASSERT_EQ(answers.size(), 4u);
    // Looks an answer up by command, as the order of arrival is not fixed; ok tells the two
    // paths_exist answers apart. Without a match it records a failure and returns an empty
    // Recorded, so the remaining checks still run.
    auto answer_of = [&](std::string_view command, std::optional<bool> ok = std::nullopt) {
        for (const auto& a : answers)
            if (a.command == command && (!ok || a.ok == *ok)) return a;
        ADD_FAILURE() << "no answer of " << command;
        return test_support::Recorded{};
    };
    EXPECT_TRUE(answer_of("local_sb_cancel").ok);
    EXPECT_TRUE(answer_of("local_sb_cancel").value.is_null());
    EXPECT_TRUE(setup_flags->cancel);
    EXPECT_TRUE(oauth_cancel->requested());
    EXPECT_EQ(std::ranges::count(answers, std::string("paths_exist"), &test_support::Recorded::command), 2);
    // Only the path that exists comes back; the one ending in /no is left out.
    EXPECT_EQ(answer_of("paths_exist", true).value, Json::array({folder}));
    EXPECT_EQ(answer_of("paths_exist", false).value,
              "invalid args `paths` for command `paths_exist`: command paths_exist missing required key paths");
    EXPECT_TRUE(answer_of("mcp_oauth_cancel").ok);
    EXPECT_TRUE(answer_of("mcp_oauth_cancel").value.is_null());
}

TEST(TypedArguments, ALongPathsExistDoesNotHoldTheMainThread) {
    core::TaskRuntime runtime;
    auto table = test_support::table_without_state();
    table.attach("ui_state_read", [](const Args&) -> CommandResult { return Json("quick"); });
    Dispatcher dispatcher(std::move(table), runtime);
    test_support::AnswerRecorder recorder;
    testing::TempDir dir;
    Json paths = Json::array();
    for (int i = 0; i < 300'000; ++i) paths.push_back(dir.path().string());
    Json payload = Json::object();
    payload["paths"] = std::move(paths);

    const auto sent = std::chrono::steady_clock::now();
    dispatcher.dispatch(recorder.call("paths_exist", std::move(payload)));
    dispatcher.dispatch(recorder.call("ui_state_read"));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(100));
    // There is no wait here on purpose: ui_state_read must have answered inside its dispatch,
    // ahead of the 300,000 paths still being checked elsewhere.
    ASSERT_GE(recorder.answers().size(), 1u);
    EXPECT_EQ(recorder.answers()[0].command, "ui_state_read");
    ASSERT_TRUE(recorder.wait_for(2, std::chrono::seconds(60)));
    EXPECT_EQ(recorder.answers()[1].value.size(), 300'000u);
}

TEST(TypedArguments, CancelCommandsReachTheRunRegistry) {
    StateRegistry states;
    auto runs = std::make_shared<agents::Runs>();
    states.manage(runs);
    core::TaskRuntime runtime;
    Dispatcher dispatcher(command_table(states), runtime);
    test_support::AnswerRecorder recorder;
    testing::SignedInAccount account;

    // A cancellation that comes before its run is registered still stops it.
    EXPECT_TRUE(dispatcher.dispatch(recorder.call("cancel_run", Json{{"runId", "r1"}})));
    // True means the run was already cancelled when it registered: r1 was, r2 was not.
    EXPECT_TRUE(runs->register_run("r1", account.identity()));
    EXPECT_FALSE(runs->register_run("r2", account.identity()));
    EXPECT_TRUE(dispatcher.dispatch(recorder.call("cancel_all_runs", Json{{"identity", account.identity().serialize()}})));
    const auto answers = recorder.answers();
    ASSERT_EQ(answers.size(), 2u);
    // cancel_run answered false because r1 was not registered yet. By the time of cancel_all_runs
    // both r1 and r2 were registered under this identity, hence the 2.
    EXPECT_EQ(answers[0].value, Json(false));
    EXPECT_EQ(answers[1].value, Json(2));
    EXPECT_TRUE(runs->check_run_cancelled("r2"));

    // Without the registry the rows stay unknown.
    Dispatcher bare(test_support::table_without_state(), runtime);
    EXPECT_FALSE(bare.dispatch(recorder.call("cancel_run", Json{{"runId", "r1"}})));
}

}  // namespace
}  // namespace savrun::shell
