/*
 * Checks a command table both as data and as running code. The first tests walk a table built
 * without state objects and pin names, argument order, ways of running and marks to literal counts
 * and lists, so changing a command can mean changing the expectations here. Later tests wrap small
 * functions in one-row tables, send JSON payloads through a dispatcher and compare the recorded
 * answers. The last ones cover construction: rows bind to state registered beforehand, and a row
 * whose arguments do not fit its function's parameters ends the process.
 */
#include "shell/command_table.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "agents/runs.h"
#include "auth/logins.h"
#include "shell/answer_recorder.h"
#include "shell/app_shell.h"
#include "core/command_call.h"
#include "shell/dispatcher.h"
#include "shell/table_without_state.h"

using namespace savrun::shell;

namespace {

// Stops at the first argument of kind Identity. `optional` is written only when one is found, so
// the caller must set it beforehand or read it only after a true result. An Identity argument
// under another key gives false and goes uncounted, which would upset the totals below.
bool reads_identity(const CommandRow& row, bool* optional) {
    for (const auto& spec : row.args)
        if (spec.kind == ArgKind::Identity) {
            *optional = spec.optional;
            return spec.key == "identity";
        }
    return false;
}

}  // namespace

TEST(CommandTable, HoldsEveryCommandOnceWithItsWayOfRunning) {
    auto table = test_support::table_without_state();
    std::map<Runs, int> by_runs;
    std::set<std::string_view> names;
    int without_args = 0, optional_identity = 0, required_identity = 0;
    for (const auto& row : table.rows()) {
        // `insert` reports false in `second` when the name is already there, so a duplicate is
        // named in the failure instead of only making the final count too small.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_GE(row.name.size(), 8u) << row.name;
        EXPECT_LE(row.name.size(), 27u) << row.name;
        // Within the range of 8 to 27, the lengths 23 and 25 are also ruled out, so a new
        // command's name must avoid both.
        EXPECT_NE(row.name.size(), 23u) << row.name;
        EXPECT_NE(row.name.size(), 25u) << row.name;
        ++by_runs[row.runs];
        if (row.args.empty()) ++without_args;
        bool optional = false;
        // The call in the condition fills `optional` before the conditional reads it. Both
        // branches are int variables, so the result is itself a variable that `++` can raise.
        if (reads_identity(row, &optional)) ++(optional ? optional_identity : required_identity);
    }
    // The three ways of running add up to this total: 46 + 78 + 7 = 131. A new command therefore
    // changes this number and one of those three, and possibly the argument counts too.
    EXPECT_EQ(names.size(), 131u);
    EXPECT_EQ(by_runs[Runs::Sync], 46);
    EXPECT_EQ(by_runs[Runs::Async], 78);
    EXPECT_EQ(by_runs[Runs::InDispatcher], 7);
    EXPECT_EQ(without_args, 20);
    EXPECT_EQ(optional_identity, 85);
    EXPECT_EQ(required_identity, 3);
}

TEST(CommandTable, RowsKeepTheirArgumentsInReadingOrder) {
    auto table = test_support::table_without_state();
    struct Case {
        std::string_view name;
        Runs runs;
        std::vector<std::string_view> keys;
    };
    for (const auto& c : std::vector<Case>{
             {"cancel_login", Runs::InDispatcher, {"agent", "identity", "loginId"}},
             {"candidate_acceptance_start", Runs::Async, {"agent", "identity", "acceptanceId", "action"}},
             {"juntas_iniciar", Runs::Sync, {"identity", "modo", "archivo", "guardarAudio"}},
             {"skill_save", Runs::Sync, {"dir", "scope", "name", "description", "body", "agents", "identity"}},
             {"pr_create", Runs::Async, {"dir", "title", "body", "base", "draft", "identity"}},
             {"dornell_export_write", Runs::Async, {"token", "files", "replace"}},
             {"backend_select", Runs::Sync, {"mode", "url", "publishableKey"}},
         }) {
        const auto* row = table.find(c.name);
        // An ASSERT leaves the whole test, so the null row is not dereferenced below, and the
        // cases after a missing name are not tried.
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->runs, c.runs) << c.name;
        std::vector<std::string_view> keys;
        for (const auto& spec : row->args) keys.push_back(spec.key);
        // Comparing vectors checks number and order together: the same keys in another order fail,
        // as does one key more or less.
        EXPECT_EQ(keys, c.keys) << c.name;
    }
}

TEST(CommandTable, LookupIsByExactBytes) {
    auto table = test_support::table_without_state();
    ASSERT_NE(table.find("chat_dir"), nullptr);
    for (std::string_view name : {"Chat_dir", " chat_dir", "chat_dir ", "chat_di", "CHAT_DIR"}) {
        EXPECT_EQ(table.find(name), nullptr) << '"' << name << '"';
    }
    // The explicit length of 9 keeps the trailing NUL in the string. Built from the pointer alone
    // it would end at the NUL and equal `chat_dir`, which the table does hold.
    std::string with_nul("chat_dir\0", 9);
    EXPECT_EQ(table.find(with_nul), nullptr);
    // 28 is one more than the longest name length the first test allows, so this tries a name
    // beyond the table's range.
    EXPECT_EQ(table.find(std::string(28, 'a')), nullptr);
    EXPECT_EQ(table.find(""), nullptr);
}

TEST(CommandTable, AttachOnlyNamesRowsOfTheTable) {
    auto table = test_support::table_without_state();
    // `attach` answers false for a name without a row, so a misspelled name can be noticed by the
    // caller.
    EXPECT_FALSE(table.attach("no_such_command", [](const Args&) -> CommandResult { return Json(nullptr); }));
    EXPECT_TRUE(table.attach("chat_dir", [](const Args&) -> CommandResult { return Json("x"); }));
    EXPECT_TRUE(static_cast<bool>(table.find("chat_dir")->handler));
}

TEST(CommandTable, FiveSyncRowsAmongTheSeventySevenStartedCommandsAndTheirBlockingWork) {
    auto table = test_support::table_without_state();
    // The commands whose entry points the shell starts itself, by kind.
    const std::set<std::string_view> sync = {"account_cancel_oauth", "paths_exist", "backend_status",
                                             "local_sb_cancel", "mcp_oauth_cancel"};
    std::set<std::string_view> blocking;
    for (const auto& row : table.rows())
        if (row.blocking != Blocking::no) blocking.insert(row.name);
    // The sets must be equal, so the test fails both when a listed command loses its mark and when
    // an unlisted one gains it. Any value other than `Blocking::no` counts.
    EXPECT_EQ(blocking,
              (std::set<std::string_view>{
                  "agent_usage", "agent_auth", "logout_agent", "agy_take_over", "agy_adopt", "update_cli",
                  "account_oauth", "local_sb_status", "local_sb_setup", "local_sb_stop", "local_sb_reset",
                  "local_sb_use", "local_sb_update_schema", "local_sb_users", "local_sb_set_password",
                  "git_snapshot", "git_changes", "git_info", "git_diff_stats", "git_diff_file", "pr_status",
                  "pr_create", "git_switch", "git_commit", "attach_file", "read_attachment", "read_capture",
                  "read_legacy_brief", "graph_status", "graph_install", "graph_refresh",
                  "graph_map", "graph_mcp_check", "graph_overview", "graph_search", "graph_node", "graph_query",
                  "graph_modules", "mcp_test", "jira_call", "mcp_oauth_connect", "agent_remove_plan", "agent_remove",
                  "dornell_pick_folder", "dornell_export_pick", "dornell_export_check", "dornell_export_write",
                  "org_skills_sync", "org_skill_publish", "org_skill_keep", "agent_models", "detect_agents", "system_specs",
                  "exit_stop_for_update", "skills_list", "skill_read", "skill_save", "skill_patch", "skill_remove",
                  "skill_import_preview", "skill_import",
                  "skills_sync", "skill_drafts_list", "skill_draft_add", "skill_draft_remove", "proposal_list",
                  "proposal_add", "proposal_update", "proposal_remove", "save_markdown",
                  "juntas_modelos_estado", "juntas_modelos_descargar", "juntas_iniciar", "juntas_detener", "juntas_cancelar",
                  "juntas_audio_uso", "juntas_audio_borrar",
                  // The main thread never waits on the credential store, nor
                  // on work that grows with its input.
                  "mcp_secret_set", "agent_api_key_set", "agent_api_key_clear", "agent_api_key_present",
                  "agent_config_set", "agent_config_get", "mcp_secrets_delete", "paths_exist", "mcp_oauth_status",
                  "mcp_oauth_disconnect"}));
    for (const auto name : sync) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->runs, Runs::Sync) << name;
        // Of these five, `paths_exist` alone is in the blocking list above; it must carry
        // `any_order` in particular, which the list does not distinguish from other blocking
        // values.
        EXPECT_EQ(table.find(name)->blocking, name == "paths_exist" ? Blocking::any_order : Blocking::no) << name;
    }
}

TEST(CommandTable, OnlyCommandsWithoutArgumentsOrApplicationLetTheCallGo) {
    auto table = test_support::table_without_state();
    std::set<std::string_view> answer_only;
    for (const auto& row : table.rows()) {
        if (!row.answer_only) continue;
        answer_only.insert(row.name);
        EXPECT_TRUE(row.args.empty()) << row.name;
        EXPECT_EQ(row.runs, Runs::Async) << row.name;
    }
    // Six of these ten, the `local_sb_` ones, are also in the blocking list of the previous test:
    // the two marks are independent and a row may carry both.
    EXPECT_EQ(answer_only, (std::set<std::string_view>{"account_status", "account_sign_out", "account_list",
                                                       "db_status", "local_sb_status", "local_sb_stop",
                                                       "local_sb_reset", "local_sb_use", "local_sb_update_schema",
                                                       "local_sb_users"}));
}

TEST(CommandTable, ArgumentsInReadingOrderWithTheOptionalIdentityLastWhereAnAgentIsRead) {
    auto table = test_support::table_without_state();
    const auto* agent_auth = table.find("agent_auth");
    ASSERT_TRUE(agent_auth);
    // The size is asserted first because the lines below index the arguments up to position 2.
    ASSERT_EQ(agent_auth->args.size(), 3u);
    EXPECT_EQ(agent_auth->args[0].kind, ArgKind::Agent);
    EXPECT_EQ(agent_auth->args[1].key, "force");
    EXPECT_EQ(agent_auth->args[2].kind, ArgKind::Identity);
    EXPECT_EQ(table.find("paths_exist")->args[0].kind, ArgKind::Texts);
    // Of the tasks, only the candidate acceptances need an identity; in the
    // others it comes last and may be absent.
    for (const auto& row : table.rows()) {
        // `candidate_acceptance_start`, for one, has its identity second of four arguments, so the
        // rule for last place cannot hold for that prefix.
        if (row.runs != Runs::Async || row.name.starts_with("candidate_acceptance_")) continue;
        for (std::size_t i = 0; i < row.args.size(); ++i) {
            if (row.args[i].kind != ArgKind::Identity) continue;
            EXPECT_TRUE(row.args[i].optional) << row.name;
            // In `pr_create` the identity is at index 5 of 6 arguments, so i + 1 equals the size.
            // An argument added after it would fail here.
            EXPECT_EQ(i + 1, row.args.size()) << row.name;
        }
    }
}

namespace {

// The four parameters use four different types, matching text, optional text, boolean and optional
// whole number in the row. The empty name gives a way to see how a function's own error is
// answered.
savrun::Result<Json> greeting(const std::string& name, const std::optional<std::string>& title, bool loud,
                              const std::optional<std::uint64_t>& times) {
    if (name.empty()) return std::unexpected(savrun::base::AppError("GREETING_EMPTY", "Sin nombre"));
    // An absent title adds neither text nor space. With title "Dra.", name "Ana" and loud false
    // the text is "Dra. Ana."; without a title and with loud true it is "Ana!".
    std::string text = (title ? *title + " " : "") + name + (loud ? "!" : ".");
    return Json::array({text, times.value_or(1)});
}

struct Counter {
    int calls = 0;
};

// The state object comes first and is not one of the row's arguments, so a row with a single
// `texts` fits this function.
savrun::Result<Json> count(Counter& counter, const std::vector<std::string>& items) {
    counter.calls += 1;
    // Packs two facts into one number: the hundreds show how often this counter was used, the rest
    // how many items arrived. It stays readable while there are fewer than 100 items.
    return Json(items.size() + static_cast<std::size_t>(counter.calls) * 100);
}

// One-row tables dispatched at once, answered on this thread.
std::vector<test_support::Recorded> answers_of(CommandTable table, std::vector<Json> payloads) {
    // Locals are destroyed in reverse order, so the runtime outlives the dispatcher built with it.
    savrun::core::TaskRuntime runtime;
    Dispatcher dispatcher(std::move(table), runtime);
    test_support::AnswerRecorder recorder;
    // The table has been moved away, so the name is read from the dispatcher's own. The table
    // passed in must have at least one row.
    const auto name = std::string(dispatcher.table().rows()[0].name);
    for (auto& payload : payloads) dispatcher.dispatch(recorder.call(name, std::move(payload)));
    // Answers are collected as soon as the loop ends, so the row must answer during dispatch; the
    // callers use Sync and InDispatcher rows.
    return recorder.answers();
}

}  // namespace

TEST(CommandCall, TheRowsArgumentsReachTheFunctionInOrder) {
    auto answers = answers_of(
        CommandTable({{"test_greeting", Runs::Sync, {text("name"), text_opt("title"), boolean("loud"), whole_opt("times")},
                       call(greeting)}}),
        {Json{{"loud", true}, {"name", "Ana"}}, Json{{"name", "Ana"}, {"title", "Dra."}, {"loud", false}, {"times", 3}},
         Json{{"name", ""}, {"loud", false}}, Json{{"name", "Ana"}}});
    ASSERT_EQ(answers.size(), 4u);
    // The payload names `loud` before `name`, yet the greeting is right: values are matched by key
    // and passed in the row's order. The missing `times` becomes 1 through `value_or`.
    EXPECT_EQ(answers[0].value, Json::array({"Ana!", 1}));
    EXPECT_EQ(answers[1].value, Json::array({"Dra. Ana.", 3}));
    EXPECT_FALSE(answers[2].ok);
    // An error returned by the function is answered as its code in brackets followed by its
    // message.
    EXPECT_EQ(answers[2].value, "[GREETING_EMPTY] Sin nombre");
    EXPECT_EQ(answers[3].value,
              "invalid args `loud` for command `test_greeting`: command test_greeting missing required key loud");
}

TEST(CommandCall, AFunctionOnAStateObjectGetsTheRegisteredOne) {
    // Makes fresh rows on each call, because one set goes into a table with states and another
    // into a table without.
    auto row = [] {
        return std::vector<CommandRow>{
            {"test_counting", Runs::InDispatcher, {texts("items")}, call_on<Counter>(count)}};
    };
    StateRegistry states;
    auto counter = std::make_shared<Counter>();
    // The test keeps its own pointer to the registered object, so that it can later see whether
    // the calls reached this very counter.
    states.manage(counter);
    auto answers = answers_of(CommandTable(row(), states), {Json{{"items", {"a", "b"}}}, Json{{"items", Json::array()}}});
    ASSERT_EQ(answers.size(), 2u);
    // Two items on the first call give 2 + 1 * 100 = 102; no items on the second give 0 + 2 * 100
    // = 200. A new counter per call would have given 100 the second time.
    EXPECT_EQ(answers[0].value, 102);
    EXPECT_EQ(answers[1].value, 200);
    EXPECT_EQ(counter->calls, 2);
    // Without the state object the row has no handler: an unknown command.
    CommandTable without(row());
    EXPECT_FALSE(without.find("test_counting")->handler);
}

TEST(CommandCall, TheRealTableBindsEveryAttachedRow) {
    // The states that start-up registers, so that rows on them bind.
    ShellBuilder builder;
    // This must come before `command_table`, since rows look for their state object while the
    // table is being built.
    register_shared_state(builder);
    auto table = command_table(builder.states);
    int bound = 0;
    for (const auto& row : table.rows()) {
        // No row may still hold a pending binding once the table is built, whether or not it ended
        // up with a handler.
        EXPECT_FALSE(row.handler.binding.bind) << row.name;
        if (row.handler) ++bound;
    }
    EXPECT_GT(bound, 30);
}

using CommandCallDeathTest = ::testing::Test;

TEST_F(CommandCallDeathTest, AParameterThatDoesNotTakeItsArgumentStopsTheTableBeingBuilt) {
    // In this style the death test's child process runs the test program anew up to the statement,
    // instead of carrying on from a bare fork, which is risky once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Building the table is the whole experiment: nothing is dispatched, so a mismatch has to show
    // in the constructor.
    auto build = [](std::vector<ArgSpec> specs, CallBinding binding) {
        CommandTable table({{"test_mismatch", Runs::Sync, std::move(specs), std::move(binding)}});
    };
    // The unary plus turns a lambda without captures into a plain function pointer.
    auto on_text = +[](const std::string&) -> savrun::Result<Json> { return Json(nullptr); };
    auto on_flag = +[](bool) -> savrun::Result<Json> { return Json(nullptr); };
    auto on_maybe_text = +[](const std::optional<std::string>&) -> savrun::Result<Json> { return Json(nullptr); };
    auto on_identity = +[](const savrun::core::Identity&) -> savrun::Result<Json> { return Json(nullptr); };
    auto on_long = +[](const long&) -> savrun::Result<Json> { return Json(nullptr); };
    auto on_json = +[](const Json&) -> savrun::Result<Json> { return Json(nullptr); };
    // Fixes the record's type as int. A `long` parameter must then be refused although int
    // converts to long, and so must a `Json` one: the types have to match exactly.
    auto int_reader = read_as<int>(+[](const Json&) -> savrun::Result<int> { return 1; });

    EXPECT_DEATH(build({text("a")}, call(on_flag)), "test_mismatch: its handler's parameter 0 does not take the argument `a`");
    // Optionality must agree in both directions: a required text is refused by an optional
    // parameter, and on the next line an optional text by a required one.
    EXPECT_DEATH(build({text("a")}, call(on_maybe_text)), "test_mismatch: .*parameter 0");
    EXPECT_DEATH(build({text_opt("a")}, call(on_text)), "test_mismatch: .*parameter 0");
    EXPECT_DEATH(build({text("a"), text("b")}, call(on_text)), "test_mismatch: its handler takes 1 arguments, the row gives 2");
    EXPECT_DEATH(build({identity_opt()}, call(on_identity)), "test_mismatch: .*parameter 0");
    EXPECT_DEATH(build({record("r", int_reader)}, call(on_long)), "test_mismatch: .*parameter 0");
    EXPECT_DEATH(build({record("r", int_reader)}, call(on_json)), "test_mismatch: .*parameter 0");
    // Checked even where no state object is registered.
    EXPECT_DEATH(build({text("a")}, call_on<Counter>(count)), "test_mismatch: .*parameter 0");
    // The right ones pass.
    build({text("a")}, call(on_text));
    // A record without a reader arrives as raw Json, just as `any_json` does. These calls run in
    // the test process itself, so a wrong refusal would end the whole run, not just fail a check.
    build({record("r")}, call(on_json));
    build({any_json("r")}, call(on_json));
    build({identity_req()}, call(on_identity));
}
