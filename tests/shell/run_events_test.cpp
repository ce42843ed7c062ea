#include "shell/run_events.h"

#include <gtest/gtest.h>

#include "fake_app.h"
#include "shell/single_instance.h"
#include "shell/tray_state.h"
#include "support/temp_dir.h"

using namespace savrun;
using namespace savrun::shell;
using savrun::testing::FakeApp;
using savrun::testing::TempDir;
namespace fs = std::filesystem;
using Phase = shell::ShutdownPhase;

namespace {

core::Identity someone() { return {"6f1c0f5e-7a51-4a36-9f0e-0c1f6a1f2b3c", 1}; }

std::shared_ptr<FakeApp> app_with_tray(bool icon) {
    auto app = std::make_shared<FakeApp>();
    auto tray = std::make_shared<shell::TrayState>();
    tray->icon_exists = icon;
    app->registry.manage(tray);
    return app;
}

// This process as the primary instance, its record in the application's
// SINGLE_INSTANCE slot.
void become_primary(FakeApp& app, const InstancePaths& paths) {
    auto claim = claim_instance(paths, false);
    ASSERT_TRUE(claim && *claim);
    auto slot = std::make_shared<InstanceSlot>();
    slot->install(std::move(**claim));
    app.registry.manage(slot);
}

}  // namespace

TEST(CloseRequest, WithTheTrayIconTheMainWindowIsOnlyHidden) {
    auto app = app_with_tray(true);
    app->stuff.runs->registered.with_lock(
        [](auto& table) { table["r"] = {someone(), std::nullopt, std::nullopt, false}; });
    on_close_requested(app, "main");
    EXPECT_EQ(app->read([&] { return app->hides; }), 1);
    EXPECT_TRUE(app->read([&] { return app->questions.empty(); }));
    EXPECT_EQ(app->machine->phase(), Phase::Idle);
}

TEST(CloseRequest, WithoutTheTrayIconItIsAQuitRequest) {
    auto busy = app_with_tray(false);
    busy->stuff.runs->registered.with_lock(
        [](auto& table) { table["r"] = {someone(), std::nullopt, std::nullopt, false}; });
    on_close_requested(busy, "main");
    EXPECT_EQ(busy->read([&] { return busy->questions.size(); }), 1u);
    EXPECT_EQ(busy->read([&] { return busy->hides; }), 0);

    auto idle = std::make_shared<FakeApp>();  // no tray state at all
    on_close_requested(idle, "main");
    ASSERT_TRUE(idle->wait_for_exit_request());
    EXPECT_EQ(idle->read([&] { return idle->exit_requests; }), std::vector<int>{0});
}

TEST(CloseRequest, OtherWindowsAreLeftAlone) {
    auto app = app_with_tray(false);
    on_close_requested(app, "otra");
    on_close_requested(app, "Main");
    EXPECT_EQ(app->read([&] { return app->hides; }), 0);
    EXPECT_EQ(app->machine->phase(), Phase::Idle);
}

TEST(ExitRequest, AnExitIsHeldBackUntilTheOrderlyStopHasRun) {
    auto app = std::make_shared<FakeApp>();
    EXPECT_TRUE(on_exit_requested(app, 1));  // held back; the stop runs in the background
    ASSERT_TRUE(app->wait_for_exit_request());
    EXPECT_EQ(app->read([&] { return app->exit_requests; }), std::vector<int>{0});
    EXPECT_EQ(app->machine->phase(), Phase::Stopped);
    // The stop's own request goes through, and nothing is stopped twice.
    EXPECT_FALSE(on_exit_requested(app, 0));
    EXPECT_EQ(app->read([&] { return app->hides; }), 1);
}

TEST(ExitRequest, ASecondRequestWhileStoppingIsHeldBackAndStartsNothing) {
    auto app = std::make_shared<FakeApp>();
    app->machine->on_event(shell::Exiting{});
    EXPECT_TRUE(on_exit_requested(app, 0));
    EXPECT_EQ(app->read([&] { return app->hides; }), 0);
    EXPECT_TRUE(app->read([&] { return app->exit_requests.empty(); }));
}

TEST(ExitRequest, ARestartLeavesTheMarkerStopsNowAndIsNotHeldBack) {
    TempDir data;
    auto paths = instance_paths(data.path(), "/opt/Savrun/savrun");
    auto app = std::make_shared<FakeApp>();
    ASSERT_NO_FATAL_FAILURE(become_primary(*app, paths));

    EXPECT_FALSE(on_exit_requested(app, platform::kRestartExitCode));
    EXPECT_TRUE(fs::exists(paths.restart_marker));
    EXPECT_EQ(app->machine->phase(), Phase::Stopped);  // stopped in place
    EXPECT_EQ(app->read([&] { return app->hides; }), 1);
    EXPECT_TRUE(app->read([&] { return app->exit_requests.empty(); }));
    app->states().get<InstanceSlot>()->take();
}

TEST(ExitEvent, StopsThenReleasesTheLockSoANewInstanceStartsAtOnce) {
    TempDir data;
    auto paths = instance_paths(data.path(), "/opt/Savrun/savrun");
    auto app = std::make_shared<FakeApp>();
    ASSERT_NO_FATAL_FAILURE(become_primary(*app, paths));

    auto held = claim_instance(paths, true);
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->has_value()) << "the lock is held";

    on_exit(app);
    EXPECT_EQ(app->machine->phase(), Phase::Stopped);

    auto next = claim_instance(paths, true);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->has_value()) << "the lock was released";

    // Too late for a marker.
    app->states().get<InstanceSlot>()->write_restart_marker();
    EXPECT_FALSE(fs::exists(paths.restart_marker));
}

TEST(MenuEvent, QuitItemsQuitAndTheOpenItemShowsOnlyBeforeAStop) {
    for (const char* id : {"savrun-salir", "savrun-salir-app"}) {
        auto app = std::make_shared<FakeApp>();
        on_menu_event(app, id);
        ASSERT_TRUE(app->wait_for_exit_request()) << id;
    }
    auto app = std::make_shared<FakeApp>();
    on_menu_event(app, "savrun-otra");
    on_menu_event(app, "savrun-abrir");
    EXPECT_EQ(app->read([&] { return app->shows; }), 1);
    EXPECT_EQ(app->machine->phase(), Phase::Idle);
    app->machine->on_event(shell::Exiting{});
    on_menu_event(app, "savrun-abrir");
    EXPECT_EQ(app->read([&] { return app->shows; }), 1);
}

TEST(MenuEvent, SalirWithARunWorkingAsksFirst) {
    auto app = std::make_shared<FakeApp>();
    app->stuff.runs->registered.with_lock(
        [](auto& table) { table["r"] = {core::Identity{"6f1c0f5e-7a51-4a36-9f0e-0c1f6a1f2b3c", 1}, std::nullopt, std::nullopt, false}; });
    on_menu_event(app, "savrun-salir");
    auto questions = app->read([&] { return app->questions; });
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "¿Salir de Savrun?");
    EXPECT_TRUE(app->read([&] { return app->exit_requests.empty(); }));
    EXPECT_EQ(app->machine->phase(), Phase::Asking);
}
