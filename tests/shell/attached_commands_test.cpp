// Commands attached to the real table: their arguments are read as the row
// says before the body runs.
#include <atomic>

#include <gtest/gtest.h>

#include "agents/runs.h"
#include "auth/agent_auth.h"
#include "auth/logins.h"
#include "setup/install_cli.h"
#include "core/state_registry.h"

#include "core/commands.h"
#include "core/identity.h"
#include "shell/answer_recorder.h"
#include "shell/dispatcher.h"
#include "shell/table_without_state.h"
#include "support/secret_service.h"
#include "support/temp_data_dir.h"

using namespace savrun::shell;
using savrun::core::TaskRuntime;

TEST(AttachedCommands, AnAgentKeyIsReadBeforeTheBodyRuns) {
    ASSERT_TRUE(savrun::core::set_current_account(std::nullopt));
    TaskRuntime runtime;
    auto table = test_support::table_without_state();
    const auto* row = table.find("agent_api_key_present");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->handler) << "the row has its body";
    EXPECT_EQ(row->runs, Runs::Sync);

    // The row's own handler, counted.
    std::atomic<int> ran = 0;
    auto body = row->handler.value;
    table.attach("agent_api_key_present", [&ran, body](const Args& a) {
        ++ran;
        return body(a);
    });
    Dispatcher dispatcher(std::move(table), runtime);
    test_support::AnswerRecorder recorder;

    dispatcher.dispatch(recorder.call("agent_api_key_present", Json{{"agent", "Claude"}}));
    // The row's work leaves the main thread: its answers come from there.
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(ran, 0);

    dispatcher.dispatch(recorder.call("agent_api_key_present", Json{{"agent", Json{{"claude", nullptr}}}}));
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(ran, 1);

    auto answers = recorder.answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0].ok);
    ASSERT_TRUE(answers[0].value.is_string());
    EXPECT_TRUE(answers[0].value.get<std::string>().starts_with(
        "invalid args `agent` for command `agent_api_key_present`: "))
        << answers[0].value;
    // Without an account the body's own guard answers.
    EXPECT_FALSE(answers[1].ok);
    EXPECT_EQ(answers[1].value,
              as_error(savrun::core::agent_api_key_present(savrun::core::AgentKind::Claude, std::nullopt).error())
                  .into_string());
}

TEST(AttachedCommands, RowsCarryTheirBodiesWithTheirKinds) {
    // The rows on shared state objects are attached only where those exist.
    StateRegistry states;
    states.manage(std::make_shared<savrun::agents::Runs>());
    states.manage(std::make_shared<savrun::auth::Logins>());
    states.manage(std::make_shared<savrun::auth::AgentAuth>());
    states.manage(std::make_shared<savrun::setup::Installs>());
    auto table = command_table(states);
    struct Expected {
        const char* name;
        Runs runs;
    };
    const Expected rows[] = {
        {"ui_state_read", Runs::Sync},          {"ui_state_write", Runs::Sync},
        {"mcp_secret_set", Runs::Sync},         {"agent_api_key_set", Runs::Sync},
        {"agent_api_key_clear", Runs::Sync},    {"agent_api_key_present", Runs::Sync},
        {"agent_config_set", Runs::Sync},       {"agent_config_get", Runs::Sync},
        {"chat_dir", Runs::InDispatcher},       {"cancel_run", Runs::InDispatcher},
        {"cancel_all_runs", Runs::InDispatcher}, {"cancel_login", Runs::InDispatcher},
        {"agy_acp_status", Runs::InDispatcher}, {"agy_acp_set_enabled", Runs::InDispatcher},
        {"mcp_secrets_delete", Runs::InDispatcher}, {"candidate_acceptance_cancel", Runs::Sync},
        {"exit_stop_for_update", Runs::Async}, {"install_cli", Runs::Sync},
        {"agent_auth", Runs::Async},            {"open_login", Runs::Sync},
        {"start_login", Runs::Sync},            {"login_input", Runs::Sync},
    };
    for (const auto& expected : rows) {
        const auto* row = table.find(expected.name);
        ASSERT_NE(row, nullptr) << expected.name;
        EXPECT_TRUE(row->handler) << expected.name;
        EXPECT_EQ(row->runs, expected.runs) << expected.name;
    }
}

// The sign-in starts refuse with their error object, the other commands
// with the error text.
TEST(AttachedCommands, ASignInStartRefusesWithItsErrorObject) {
    ASSERT_TRUE(savrun::core::set_current_account(std::nullopt));
    TaskRuntime runtime;
    StateRegistry states;
    states.manage(std::make_shared<savrun::auth::Logins>());
    Dispatcher dispatcher(command_table(states), runtime);
    test_support::AnswerRecorder recorder;
    dispatcher.dispatch(recorder.call("start_login", Json{{"agent", "codex"}, {"loginId", "x"}}));
    dispatcher.dispatch(recorder.call("login_input", Json{{"agent", "codex"}, {"text", "A"}, {"loginId", "x"}}));
    ASSERT_TRUE(recorder.wait_for(2));
    auto answers = recorder.answers();
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].value.dump(),
              R"({"code":"ACCOUNT_REQUIRED","reason":"[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun","access":null})");
    EXPECT_FALSE(answers[1].ok);
    EXPECT_EQ(answers[1].value, "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun");
}

TEST(AttachedCommands, TheUpdateStopRefusesWithoutTheWindow) {
    TaskRuntime runtime;
    Dispatcher dispatcher(test_support::table_without_state(), runtime);
    test_support::AnswerRecorder recorder;
    dispatcher.dispatch(recorder.call("exit_stop_for_update"));
    ASSERT_TRUE(recorder.wait_for(1));
    auto answers = recorder.answers();
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].value, "Command exit_stop_for_update is not available here");
}

// A long secret goes to the credential store while the main thread keeps
// answering: the interface preferences, read meanwhile, answer at once.
TEST(AttachedCommands, StoringASecretDoesNotHoldTheOtherCommands) {
    SAVRUN_REQUIRE_SECRET_SERVICE();
    savrun::testing::TempDataDir data;
    savrun::testing::SignedInAccount account;
    TaskRuntime runtime;
    Dispatcher dispatcher(test_support::table_without_state(), runtime);
    test_support::AnswerRecorder recorder;

    const auto sent = std::chrono::steady_clock::now();
    dispatcher.dispatch(recorder.call("mcp_secret_set", Json{{"server", "jira"},
                                                             {"key", "TOKEN"},
                                                             {"value", std::string(20'000, 's')},
                                                             {"identity", account.identity().serialize()}}));
    dispatcher.dispatch(recorder.call("ui_state_read"));
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.answers()[0].command, "ui_state_read");

    ASSERT_TRUE(recorder.wait_for(2, std::chrono::seconds(120)));
    const auto stored = recorder.answers()[1];
    EXPECT_EQ(stored.command, "mcp_secret_set");
    EXPECT_TRUE(stored.ok) << stored.value;
    savrun::testing::remove_account_items(account.identity().user_id);
}
