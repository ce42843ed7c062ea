#include "shell/dispatcher.h"

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "shell/table_without_state.h"

#include "shell/answer_recorder.h"

using namespace savrun::shell;
using savrun::base::AppError;
using savrun::core::TaskRuntime;
using testing_support = savrun::shell::test_support::AnswerRecorder;

namespace {

CommandResult answer_null(const Args&) { return Json(nullptr); }

}  // namespace

TEST(Dispatcher, UnknownAndUnattachedNamesAreAnsweredNotFound) {
    TaskRuntime runtime;
    auto table = test_support::table_without_state();
    ASSERT_TRUE(table.attach("chat_dir", answer_null));
    Dispatcher dispatcher(std::move(table), runtime);
    testing_support recorder;

    EXPECT_TRUE(dispatcher.dispatch(recorder.call("chat_dir")));
    for (const char* name : {"Chat_dir", " chat_dir", "chat_dir ", "chat_di", "no_such_command_at_all"})
        EXPECT_FALSE(dispatcher.dispatch(recorder.call(name))) << name;
    // A row of the table whose handler does not exist yet is not callable.
    EXPECT_FALSE(dispatcher.dispatch(recorder.call("juntas_modelos_estado", Json::object())));

    auto answers = recorder.answers();
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[1].value, "Command Chat_dir not found");
    EXPECT_EQ(answers[2].value, "Command  chat_dir not found");
    EXPECT_EQ(answers[3].value, "Command chat_dir  not found");
    EXPECT_EQ(answers[4].value, "Command chat_di not found");
    EXPECT_EQ(answers[6].value, "Command juntas_modelos_estado not found");
    for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_FALSE(answers[i].ok);
}

TEST(Dispatcher, RefusedArgumentsRunNothing) {
    TaskRuntime runtime;
    auto table = test_support::table_without_state();
    std::atomic<int> ran = 0;
    table.attach("cancel_run", [&](const Args&) -> CommandResult {
        ++ran;
        return Json(nullptr);
    });
    Dispatcher dispatcher(std::move(table), runtime);
    testing_support recorder;
    EXPECT_TRUE(dispatcher.dispatch(recorder.call("cancel_run", Json::object())));
    auto answers = recorder.answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].value,
              "invalid args `runId` for command `cancel_run`: command cancel_run missing required key runId");
    EXPECT_EQ(ran, 0);
}

TEST(Dispatcher, SyncCommandAnswersBeforeDispatchReturnsOnTheCallingThread) {
    TaskRuntime runtime;
    auto table = test_support::table_without_state();
    std::thread::id ran_on;
    table.attach("ui_state_write", [&](const Args& args) -> CommandResult {
        ran_on = std::this_thread::get_id();
        return Json::array({args.text("json")});
    });
    // A failure becomes its text once, in the answer.
    table.attach("ui_state_read", [](const Args&) -> CommandResult { return std::unexpected(AppError("X", "no")); });
    Dispatcher dispatcher(std::move(table), runtime);
    testing_support recorder;
    dispatcher.dispatch(recorder.call("ui_state_write", Json{{"json", "/a"}}));
    auto answers = recorder.answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].value, Json::array({"/a"}));
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    dispatcher.dispatch(recorder.call("ui_state_read"));
    answers = recorder.answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[1].ok);
    EXPECT_EQ(answers[1].value, "[X] no");
}

TEST(Dispatcher, AsyncCallsAreAnsweredInTheOrderTheyFinishEachOnce) {
    TaskRuntime runtime;
    auto table = test_support::table_without_state();
    std::latch second_done(1);
    std::latch both_started(2);
    // The first call waits until the second one has answered.
    table.attach("account_status", [&](const Args&) -> CommandResult {
        both_started.count_down();
        second_done.wait();
        return Json("first");
    });
    table.attach("db_status", [&](const Args&) -> CommandResult {
        both_started.count_down();
        both_started.wait();
        return Json("second");
    });
    Dispatcher dispatcher(std::move(table), runtime);
    testing_support recorder;
    EXPECT_TRUE(dispatcher.dispatch(recorder.call("account_status")));
    EXPECT_TRUE(dispatcher.dispatch(recorder.call("db_status")));
    ASSERT_TRUE(recorder.wait_for(1));
    second_done.count_down();
    ASSERT_TRUE(recorder.wait_for(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto answers = recorder.answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].command, "db_status");
    EXPECT_EQ(answers[0].value, "second");
    EXPECT_EQ(answers[1].command, "account_status");
    EXPECT_EQ(answers[1].value, "first");
}

TEST(Dispatcher, AsyncArgumentsAreReadInTheTask) {
    TaskRuntime runtime;
    auto table = test_support::table_without_state();
    std::atomic<bool> ran = false;
    table.attach("autostart_set", [&](const Args&) -> CommandResult {
        ran = true;
        return Json(nullptr);
    });
    Dispatcher dispatcher(std::move(table), runtime);
    std::promise<std::pair<std::thread::id, Json>> answered;
    Invocation inv;
    inv.command = "autostart_set";
    inv.answer = Answer("autostart_set", [&](bool ok, Json value) {
        EXPECT_FALSE(ok);
        answered.set_value({std::this_thread::get_id(), std::move(value)});
    });
    dispatcher.dispatch(std::move(inv));
    auto [thread, value] = answered.get_future().get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(value,
              "invalid args `enabled` for command `autostart_set`: command autostart_set missing required key enabled");
    EXPECT_FALSE(ran);
}

TEST(Dispatcher, AnswerHandlersMayAnswerLaterFromAnotherThread) {
    TaskRuntime runtime;
    auto table = test_support::table_without_state();
    std::thread later;
    table.attach("local_sb_cancel", [&](Args, Answer answer) {
        later = std::thread([answer = std::move(answer)]() mutable { answer.resolve(Json("done")); });
    });
    Dispatcher dispatcher(std::move(table), runtime);
    testing_support recorder;
    dispatcher.dispatch(recorder.call("local_sb_cancel"));
    later.join();
    auto answers = recorder.answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value, "done");
}

TEST(Dispatcher, EveryCallIsAnsweredExactlyOnce) {
    testing_support recorder;
    {
        // A handler that answers twice: the second answer is dropped.
        auto inv = recorder.call("x");
        inv.answer.resolve(Json(1));
        inv.answer.resolve(Json(2));
        inv.answer.reject(Json("late"));
    }
    {
        // A channel lost without an answer still rejects the call.
        auto inv = recorder.call("lost_command");
    }
    {
        TaskRuntime runtime;
        auto table = test_support::table_without_state();
        table.attach("account_list", [](const Args&) -> CommandResult {
            throw std::runtime_error("boom");
        });
        Dispatcher dispatcher(std::move(table), runtime);
        dispatcher.dispatch(recorder.call("account_list"));
    }
    auto answers = recorder.answers();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].value, 1);
    EXPECT_FALSE(answers[1].ok);
    EXPECT_EQ(answers[1].value, "Command lost_command ended without an answer");
    EXPECT_FALSE(answers[2].ok);
    EXPECT_EQ(answers[2].value, "Command account_list failed: boom");
}

TEST(Dispatcher, BlockingSyncRowsLeaveTheMainThreadAndKeepTheirOrder) {
    TaskRuntime runtime;
    auto table = test_support::table_without_state();
    std::mutex mutex;
    std::vector<std::string> ran;
    std::atomic<int> running = 0, most = 0;
    // A slow credential store: the first write takes longest.
    table.attach("mcp_secret_set", [&](const Args& args) -> CommandResult {
        most = std::max(most.load(), ++running);
        std::this_thread::sleep_for(std::chrono::milliseconds(args.text("value") == "1" ? 400 : 20));
        {
            std::lock_guard lock(mutex);
            ran.push_back(args.text("value"));
        }
        --running;
        return Json(nullptr);
    });
    table.attach("ui_state_read", [](const Args&) -> CommandResult { return Json("quick"); });
    Dispatcher dispatcher(std::move(table), runtime);
    testing_support recorder;

    const auto sent = std::chrono::steady_clock::now();
    for (const char* value : {"1", "2", "3"})
        dispatcher.dispatch(recorder.call("mcp_secret_set", Json{{"server", "jira"}, {"key", "TOKEN"}, {"value", value}}));
    dispatcher.dispatch(recorder.call("ui_state_read"));
    // The preferences answer at once while the writes still run.
    auto answers = recorder.answers();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(100));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].command, "ui_state_read");

    ASSERT_TRUE(recorder.wait_for(4));
    EXPECT_EQ(ran, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(most, 1);
    // A refusal of such a row is answered from there too.
    dispatcher.dispatch(recorder.call("mcp_secret_set", Json{{"server", "jira"}}));
    ASSERT_TRUE(recorder.wait_for(5));
    EXPECT_EQ(recorder.answers()[4].value,
              "invalid args `key` for command `mcp_secret_set`: command mcp_secret_set missing required key key");
}

TEST(Dispatcher, ALongPathQueryHoldsBackNoCallBehindIt) {
    TaskRuntime runtime;
    auto table = test_support::table_without_state();
    std::latch release(1);
    // The first query is long (thousands of paths); the others are short.
    table.attach("paths_exist", [&](const Args& args) -> CommandResult {
        if (args.texts("paths").front() == "largo") release.wait();
        return Json(args.texts("paths").size());
    });
    table.attach("mcp_secret_set", answer_null);
    Dispatcher dispatcher(std::move(table), runtime);
    testing_support recorder;

    Json long_list = Json::array({"largo"});
    for (int i = 0; i < 1000; ++i) long_list.push_back("/una/ruta/de/proyecto/" + std::to_string(i));
    dispatcher.dispatch(recorder.call("paths_exist", Json{{"paths", long_list}}));
    dispatcher.dispatch(recorder.call("paths_exist", Json{{"paths", {"corto"}}}));
    dispatcher.dispatch(recorder.call("mcp_secret_set", Json{{"server", "jira"}, {"key", "TOKEN"}, {"value", "x"}}));
    ASSERT_TRUE(recorder.wait_for(2));
    std::set<std::string> answered;
    for (const auto& a : recorder.answers()) answered.insert(a.command + ":" + a.value.dump());
    EXPECT_EQ(answered, (std::set<std::string>{"paths_exist:1", "mcp_secret_set:null"}));
    release.count_down();
    ASSERT_TRUE(recorder.wait_for(3));
    EXPECT_EQ(recorder.answers()[2].value.dump(), "1001");
}

// An any-order call within the bound, as a text or as values, is answered
// on the calling thread before dispatch returns; one byte past it goes to
// the pool.
TEST(Dispatcher, ShortAnyOrderCallsAreAnsweredOnTheCallingThread) {
    TaskRuntime runtime;
    auto table = test_support::table_without_state();
    std::mutex mutex;
    std::vector<std::thread::id> ran_on;
    table.attach("paths_exist", [&](const Args&) -> CommandResult {
        std::lock_guard lock(mutex);
        ran_on.push_back(std::this_thread::get_id());
        return Json::array();
    });
    Dispatcher dispatcher(std::move(table), runtime);
    // A text of exactly `size` bytes: {"paths":["aaa…"]}.
    const auto text_of = [](std::size_t size) {
        const std::string frame = R"({"paths":[""]})";
        return R"({"paths":[")" + std::string(size - frame.size(), 'a') + R"("]})";
    };
    const struct {
        const char* what;
        Invocation (*make)(testing_support&, const std::string&);
        std::string text;
        bool here;
    } cases[] = {
        {"text at the bound", [](testing_support& r, const std::string& t) {
             auto inv = r.call("paths_exist");
             inv.text = t;
             inv.args_unread = true;
             return inv;
         }, text_of(kShortCallBytes), true},
        {"text past the bound", [](testing_support& r, const std::string& t) {
             auto inv = r.call("paths_exist");
             inv.text = t;
             inv.args_unread = true;
             return inv;
         }, text_of(kShortCallBytes + 1), false},
        {"a few values", [](testing_support& r, const std::string&) {
             return r.call("paths_exist", Json{{"paths", {"/", "/tmp", "/no"}}});
         }, "", true},
        {"a long value", [](testing_support& r, const std::string&) {
             return r.call("paths_exist", Json{{"paths", {std::string(kShortCallBytes, 'a')}}});
         }, "", false},
    };
    for (const auto& c : cases) {
        testing_support recorder;
        ran_on.clear();
        dispatcher.dispatch(c.make(recorder, c.text));
        if (c.here) EXPECT_EQ(recorder.answers().size(), 1u) << c.what;
        ASSERT_TRUE(recorder.wait_for(1)) << c.what;
        EXPECT_TRUE(recorder.answers()[0].ok) << c.what << ": " << recorder.answers()[0].value.dump();
        std::lock_guard lock(mutex);
        ASSERT_EQ(ran_on.size(), 1u) << c.what;
        EXPECT_EQ(ran_on[0] == std::this_thread::get_id(), c.here) << c.what;
    }
}

// The bridge hands these straight to the dispatcher from its request thread;
// the rest (and the window's page calls) go through the main thread.
TEST(Dispatcher, OnlyRowsThatLeaveTheirCallerRunOffIt) {
    TaskRuntime runtime;
    auto table = test_support::table_without_state();
    for (const char* name : {"ui_state_read", "mcp_secret_set", "cancel_run", "latest_agent_versions"})
        ASSERT_TRUE(table.attach(name, answer_null)) << name;
    Dispatcher dispatcher(std::move(table), runtime);
    const struct {
        const char* command;
        bool off_caller;
    } cases[] = {
        {"ui_state_read", false},           // sync: runs on its caller
        {"cancel_run", false},              // in the dispatcher
        {"mcp_secret_set", true},           // sync, blocking: the lane
        {"latest_agent_versions", true},    // async
        {"juntas_modelos_estado", false},   // no handler yet: answered not found on the caller
        {"plugin:window|minimize", false},  // a page facility, not a row
        {"no_such_command", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dispatcher.runs_off_caller(c.command), c.off_caller) << c.command;
}
