#include "shell/orderly_stop.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "fake_app.h"
#include "shell/quit.h"
#include "shell/single_instance.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "support/error_text.h"

using namespace savrun;
using namespace savrun::shell;
using savrun::testing::FakeApp;
using savrun::testing::reap_within;
using savrun::testing::start_sleeper;
using savrun::testing::TestRegistries;
using Clock = std::chrono::steady_clock;

namespace {

core::Identity someone() { return {"6f1c0f5e-7a51-4a36-9f0e-0c1f6a1f2b3c", 1}; }

std::uint32_t u(pid_t pid) { return static_cast<std::uint32_t>(pid); }

Result<std::uint32_t> given(pid_t pid) { return u(pid); }

// What a run's own thread does: waits for its agent to end, then forgets its
// process id.
std::thread own_run(agents::Runs& runs, const std::string& id, pid_t pid) {
    return std::thread([&runs, id, pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
        runs.registered.with_lock([&](auto& table) { table[id].first_pid.reset(); });
    });
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    auto until = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(OrderlyStop, ClosesEveryRegistryAndStopsEachTreeOnce) {
    TestRegistries r;
    const pid_t run_first = start_sleeper(), run_second = start_sleeper(), shared = start_sleeper();
    const pid_t profile_only = start_sleeper(), acp = start_sleeper(), local_sb = start_sleeper();
    const pid_t console = start_sleeper(), login_second = start_sleeper(), engine = start_sleeper();
    for (pid_t pid : {run_first, run_second, shared, profile_only, acp, local_sb, console, login_second, engine})
        ASSERT_GT(pid, 0);

    r.runs->registered.with_lock([&](auto& table) {
        table["r1"] = {someone(), u(run_first), u(run_second), false};
        // Its agent is an account process as well.
        table["r2"] = {someone(), u(shared), std::nullopt, false};
    });
    std::shared_ptr<std::atomic<bool>> preparing_flag;
    r.runs->preparing.with_lock([&](auto& table) {
        table["p1"] = agents::PreparingRun{someone()};
        preparing_flag = table["p1"].cancel_flag;
    });
    for (pid_t pid : {shared, profile_only, engine}) ASSERT_TRUE(r.profile_pids->start([pid] { return given(pid); }));
    ASSERT_TRUE(r.acp_servers->start([&] { return given(acp); }));
    ASSERT_TRUE(r.local_sb_pids->start([&] { return given(local_sb); }));
    r.logins->table[core::AgentKind::Claude] = auth::LoginEntry{.login_id = "login-1", .owner = someone(), .pid = u(console)};
    r.logins->table[core::AgentKind::Codex] = auth::LoginEntry{.login_id = "login-2", .owner = someone(), .pid = u(login_second)};
    auto orders = platform::make_pipe();
    ASSERT_TRUE(orders);
    r.juntas->session = voz::MeetingSession{"sesion-1", someone(), std::move(orders->second), u(engine), true};

    auto owner_first = own_run(*r.runs, "r1", run_first);
    auto owner_shared = own_run(*r.runs, "r2", shared);

    std::set<std::uint32_t> stopped;
    auto start = Clock::now();
    stop_all_work(r.targets(), stopped);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "the runs ended; nothing to wait for";
    owner_first.join();
    owner_shared.join();
    ASSERT_TRUE(eventually([&] {
        std::scoped_lock lock(r.logins->lock, r.juntas->lock);
        return r.logins->table.empty() && !r.juntas->session;
    }));

    // One kill per tree: the run's agent that is also an account process, and
    // the voice engine that is one too, are not stopped twice.
    std::vector<std::uint32_t> expected = {u(run_first), u(run_second), u(shared),  u(profile_only), u(acp),
                                           u(local_sb),  u(console),    u(login_second), u(engine)};
    EXPECT_EQ(sorted(r.killed()), sorted(expected));
    for (pid_t pid : {run_second, profile_only, acp, local_sb, console, login_second, engine})
        EXPECT_EQ(reap_within(pid, std::chrono::seconds(3)), 128 + SIGKILL) << pid;

    // The engine's order stream is closed.
    char byte;
    EXPECT_EQ(::read(orders->first.get(), &byte, 1), 0);

    // Runs: closing, every registered run cancelled, the prepared one too.
    EXPECT_TRUE(r.runs->closing.load());
    r.runs->registered.with_lock([](auto& table) {
        EXPECT_TRUE(table["r1"].cancel_mark);
        EXPECT_TRUE(table["r2"].cancel_mark);
    });
    EXPECT_TRUE(r.runs->cancelled_before_start.with_lock([](auto& run_ids) { return run_ids.contains("p1"); }));
    EXPECT_TRUE(preparing_flag->load());

    // Nothing new starts.
    bool started = false;
    auto refuse = [&] {
        started = true;
        return given(1);
    };
    EXPECT_EQ(r.profile_pids->start(refuse).error().into_string(), "Savrun se está cerrando");
    EXPECT_EQ(r.acp_servers->start(refuse).error().into_string(), "Savrun se está cerrando");
    EXPECT_EQ(r.local_sb_pids->start(refuse).error().into_string(), "Savrun se está cerrando");
    EXPECT_FALSE(started);
    EXPECT_TRUE(r.local_sb_setup->closed.load());
    EXPECT_TRUE(r.local_sb_setup->cancel.load());
}

TEST(OrderlyStop, AKillThatCannotStartIsReportedAndTheRestStillStop) {
    TestRegistries r;
    const pid_t failing = start_sleeper(), other = start_sleeper();
    ASSERT_TRUE(r.profile_pids->start([&] { return given(failing); }));
    ASSERT_TRUE(r.profile_pids->start([&] { return given(other); }));
    r.record->failing = {u(failing)};

    ::testing::internal::CaptureStderr();
    std::set<std::uint32_t> stopped;
    stop_all_work(r.targets(), stopped);
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "No se pudo iniciar taskkill para " + std::to_string(failing) + ": prueba\n");
    EXPECT_EQ(reap_within(other, std::chrono::seconds(3)), 128 + SIGKILL);
    EXPECT_EQ(stopped, (std::set<std::uint32_t>{u(failing), u(other)}));
    ::kill(failing, SIGKILL);
    reap_within(failing, std::chrono::seconds(3));
}

TEST(OrderlyStop, WithNothingRegisteredTheStopEndsAtOnce) {
    auto app = std::make_shared<FakeApp>();
    ::testing::internal::CaptureStderr();
    auto start = Clock::now();
    run_shutdown_action(app, {shell::ActionKind::StopThenExit});
    ASSERT_TRUE(app->wait_for_exit_request());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500)) << "nothing to wait for";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(app->read([&] { return app->hides; }), 1);
    EXPECT_EQ(app->read([&] { return app->exit_requests; }), std::vector<int>{0});
    EXPECT_EQ(app->machine->phase(), shell::ShutdownPhase::Stopped);
}

TEST(OrderlyStop, ARunThatNeverEndsIsLeftBehindAfterThreeSecondsAndTheExitGoesAhead) {
    auto app = std::make_shared<FakeApp>();
    const pid_t stubborn = start_sleeper();
    ASSERT_GT(stubborn, 0);
    // Nobody ever takes its process id out: the run never ends.
    app->stuff.runs->registered.with_lock(
        [&](auto& table) { table["r"] = {someone(), u(stubborn), std::nullopt, false}; });
    app->machine->on_event(shell::QuitRequested{0, false});

    ::testing::internal::CaptureStderr();
    auto start = Clock::now();
    stop_then_exit(app);
    auto took = Clock::now() - start;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "La detención de salida no terminó en 3 s: se sigue sin esperarla\n");
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    EXPECT_EQ(app->machine->phase(), shell::ShutdownPhase::Stopped);
    EXPECT_EQ(app->read([&] { return app->exit_requests; }), std::vector<int>{0});
    EXPECT_EQ(reap_within(stubborn, std::chrono::seconds(3)), 128 + SIGKILL);
}

TEST(OrderlyStop, AnExitThatCannotBeDeliveredEndsTheProcessWithZero) {
    auto app = std::make_shared<FakeApp>();
    app->loop_running = false;
    app->machine->on_event(shell::QuitRequested{0, false});
    stop_then_exit(app);
    EXPECT_EQ(app->read([&] { return app->ended_with; }), 0);
}

TEST(OrderlyStop, TheLocalBackendSetUpIsWaitedForAtMostThreeSeconds) {
    TestRegistries r;
    r.local_sb_setup->running = true;
    std::thread setup([&] {
        // A set-up that sees its cancellation and ends.
        while (!r.local_sb_setup->cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        r.local_sb_setup->running = false;
    });
    std::set<std::uint32_t> stopped;
    auto start = Clock::now();
    stop_all_work(r.targets(), stopped);
    auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(2));
    setup.join();
}

TEST(OrderlyStop, AStopForUpdateDuringAStopWaitsForItAndStartsNoSecond) {
    auto app = std::make_shared<FakeApp>();
    app->machine->on_event(shell::Exiting{});  // a stop is running
    std::thread finisher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        app->machine->mark_stopped();
    });
    auto start = Clock::now();
    exit_stop_for_update(app);
    auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(app->read([&] { return app->hides; }), 0);
    finisher.join();
}

// The application's own registries are closed for good, so this runs in a
// child process of its own.
TEST(OrderlyStopDeathTest, OnceTheStopBeganNothingStartsForAnAccountOrTheLocalBackend) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto app = std::make_shared<FakeApp>();
            app->use_process_registries = true;
            auto acp_servers = std::make_shared<acp::AcpServerPids>();
            auto local_sb_pids = std::make_shared<local_supabase::LocalSbPids>();
            auto local_sb_setup = std::make_shared<local_supabase::SetupFlags>();
            app->registry.manage(acp_servers);
            app->registry.manage(local_sb_pids);
            app->registry.manage(local_sb_setup);
            auto before = core::spawn_profile_child(savrun::testing::fake_child_spec({"--sleep", "60000"}), false);
            if (!before) std::_Exit(2);
            const auto pid = static_cast<pid_t>(before->child.pid);

            request_quit(app);
            if (!app->wait_for_exit_request()) std::_Exit(3);
            if (!eventually([&] { return savrun::testing::process_ended(pid); })) std::_Exit(4);

            auto after = core::spawn_profile_child(savrun::testing::fake_child_spec({"--sleep", "60000"}), false);
            if (after || after.error().into_string() != "Savrun se está cerrando") std::_Exit(5);
            auto starts = [] { return given(1); };
            if (acp_servers->start(starts).error().into_string() != "Savrun se está cerrando") std::_Exit(6);
            if (local_sb_pids->start(starts).error().into_string() != "Savrun se está cerrando") std::_Exit(7);
            if (!local_sb_setup->closed || !local_sb_setup->cancel) std::_Exit(8);
            if (!app->stuff.runs->closing) std::_Exit(9);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// The primary instance's record kept in the application's slot, with its
// files in `dir`.
std::shared_ptr<InstanceSlot> keep_instance(FakeApp& app, const std::filesystem::path& dir) {
    auto slot = std::make_shared<InstanceSlot>();
    SingleInstance record;
    record.instance_dir = dir;
    record.instance_name = "app-prueba";
    record.show_request_path = dir / "app-prueba.mostrar";
    slot->install(std::move(record));
    app.registry.manage(slot);
    return slot;
}

}  // namespace

TEST(StopForUpdate, LeavesTheMarkerStopsOnceAndAnswersAtOnceTheSecondTime) {
    savrun::testing::TempDir dir;
    auto app = std::make_shared<FakeApp>();
    keep_instance(*app, dir.path());
    const auto marker = dir / "app-prueba.reinicio";

    ::testing::internal::CaptureStderr();
    auto start = Clock::now();
    exit_stop_for_update(app);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    auto written = parse_restart_marker(savrun::testing::slurp(marker));
    ASSERT_TRUE(written);
    EXPECT_TRUE(is_recent_restart(written, unix_now()));
    EXPECT_EQ(app->read([&] { return app->hides; }), 1);
    EXPECT_EQ(app->machine->phase(), shell::ShutdownPhase::Stopped);
    // The update flow restarts the process itself: no exit is asked for.
    EXPECT_TRUE(app->read([&] { return app->exit_requests; }).empty());

    std::filesystem::remove(marker);
    start = Clock::now();
    exit_stop_for_update(app);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the marker is written again";
    EXPECT_EQ(app->read([&] { return app->hides; }), 1) << "no second stop";
}

TEST(StopForUpdate, ASlowStopIsLeftBehindAfterThreeSeconds) {
    auto app = std::make_shared<FakeApp>();
    const pid_t stubborn = start_sleeper();
    ASSERT_GT(stubborn, 0);
    app->stuff.runs->registered.with_lock(
        [&](auto& table) { table["r"] = {someone(), u(stubborn), std::nullopt, false}; });

    ::testing::internal::CaptureStderr();
    auto start = Clock::now();
    exit_stop_for_update(app);
    auto took = Clock::now() - start;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "La detención de salida no terminó en 3 s: se sigue sin esperarla\n");
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    EXPECT_EQ(app->machine->phase(), shell::ShutdownPhase::Stopped);
    EXPECT_EQ(reap_within(stubborn, std::chrono::seconds(3)), 128 + SIGKILL);
}

TEST(StopForUpdate, AMarkerThatCannotBeWrittenIsReportedAndTheStopStillHappens) {
    savrun::testing::TempDir dir;
    // A file where the instance folder should be: nothing can be made in it.
    savrun::testing::write_file(dir / "archivo", "x");
    auto app = std::make_shared<FakeApp>();
    keep_instance(*app, dir / "archivo" / "instancias");

    ::testing::internal::CaptureStderr();
    exit_stop_for_update(app);
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("No se pudo dejar la marca de reinicio: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(app->read([&] { return app->hides; }), 1);
    EXPECT_EQ(app->machine->phase(), shell::ShutdownPhase::Stopped);
}
