#include "shell/quit.h"

#include <gtest/gtest.h>

#include "fake_app.h"
#include "shell/orderly_stop.h"

using namespace savrun;
using namespace savrun::shell;
using savrun::test::FakeApp;

namespace {

core::Identity someone() { return {"6f1c0f5e-7a51-4a36-9f0e-0c1f6a1f2b3c", 1}; }

void register_run(agents::Runs& runs, const std::string& id) {
    std::lock_guard lock(runs.registered.lock);
    runs.registered.table[id] = agents::RegisteredRun{someone(), std::nullopt, std::nullopt, false};
}

void prepare_run(agents::Runs& runs, const std::string& id) {
    std::lock_guard lock(runs.preparing.lock);
    runs.preparing.table[id] = agents::PreparingRun{someone()};
}

void start_meeting(juntas::Juntas& juntas, bool recording) {
    std::lock_guard lock(juntas.lock);
    juntas.session = juntas::MeetingSession{"sesion-1", someone(), {}, 0, recording};
}

}  // namespace

TEST(QuitQuestion, MessageNamesWhatWouldStop) {
    struct Case {
        std::uint64_t runs;
        bool meeting;
        const char* text;
    } cases[] = {
        {0, true, "Hay una junta grabando; salir la detiene."},
        {1, false, "Hay una ejecución en curso; salir la detiene."},
        {1, true, "Hay una ejecución en curso y una junta grabando; salir las detiene."},
        {2, false, "Hay 2 ejecuciones en curso; salir las detiene."},
        {3, false, "Hay 3 ejecuciones en curso; salir las detiene."},
        {12, true, "Hay 12 ejecuciones en curso y una junta grabando; salir las detiene."},
    };
    for (const auto& c : cases) EXPECT_EQ(busy_quit_text(c.runs, c.meeting), c.text) << c.runs << c.meeting;
}

TEST(QuitQuestion, RegisteredAndPreparedRunsCountAndAnImportDoesNot) {
    auto runs = std::make_shared<agents::Runs>();
    auto juntas = std::make_shared<juntas::Juntas>();
    EXPECT_EQ(busy_snapshot(runs.get(), juntas.get()).busy_runs, 0u);

    register_run(*runs, "a");
    register_run(*runs, "b");
    prepare_run(*runs, "c");
    start_meeting(*juntas, /*recording=*/false);
    auto busy = busy_snapshot(runs.get(), juntas.get());
    EXPECT_EQ(busy.busy_runs, 3u);
    EXPECT_FALSE(busy.meeting_recording);
    EXPECT_EQ(busy_quit_text(busy.busy_runs, busy.meeting_recording), "Hay 3 ejecuciones en curso; salir las detiene.");

    start_meeting(*juntas, /*recording=*/true);
    EXPECT_TRUE(busy_snapshot(runs.get(), juntas.get()).meeting_recording);
}

TEST(QuitQuestion, OnlyTheStopLabelStops) {
    struct Case {
        std::optional<std::string> label;
        bool stops;
    } cases[] = {
        {"Salir y detener", true},   {"Cancelar", false},          {std::nullopt, false},
        {"salir y detener", false},  {"Salir y detener ", false},  {"Salir y detene", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_stops(c.label), c.stops) << c.label.value_or("(closed)");
}

TEST(QuitRequest, NothingBusyStopsAndExitsWithoutAsking) {
    auto app = std::make_shared<FakeApp>();
    request_quit(app);
    ASSERT_TRUE(app->wait_for_exit_request());
    EXPECT_TRUE(app->read([&] { return app->questions.empty(); }));
    EXPECT_EQ(app->read([&] { return app->exit_requests; }), std::vector<int>{0});
    EXPECT_EQ(app->read([&] { return app->hides; }), 1);
    EXPECT_EQ(app->machine->phase(), shell::ShutdownPhase::Stopped);
}

TEST(QuitRequest, ARecordingMeetingAndARunAskOnceAndCancelGoesBackToIdle) {
    auto app = std::make_shared<FakeApp>();
    register_run(*app->stuff.runs, "a");
    start_meeting(*app->stuff.juntas, true);

    request_quit(app);
    request_quit(app);  // while the question is open: no second question
    auto questions = app->read([&] { return app->questions; });
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "¿Salir de Savrun?");
    EXPECT_EQ(questions[0].text, "Hay una ejecución en curso y una junta grabando; salir las detiene.");
    EXPECT_EQ(questions[0].accept_label, "Salir y detener");
    EXPECT_EQ(questions[0].cancel_label, "Cancelar");
    EXPECT_EQ(app->machine->phase(), shell::ShutdownPhase::Asking);

    app->answer("Cancelar");
    EXPECT_EQ(app->machine->phase(), shell::ShutdownPhase::Idle);
    EXPECT_EQ(app->read([&] { return app->hides; }), 0);
    EXPECT_TRUE(app->read([&] { return app->exit_requests.empty(); }));

    // Counted afresh: the run has been joined by two more.
    register_run(*app->stuff.runs, "b");
    prepare_run(*app->stuff.runs, "c");
    {
        std::lock_guard lock(app->stuff.juntas->lock);
        app->stuff.juntas->session.reset();
    }
    request_quit(app);
    questions = app->read([&] { return app->questions; });
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1].text, "Hay 3 ejecuciones en curso; salir las detiene.");

    app->answer(std::nullopt);  // closed with its close box
    EXPECT_EQ(app->machine->phase(), shell::ShutdownPhase::Idle);
}

TEST(QuitRequest, SalirYDetenerStopsEvenWhenTheRunsHaveEndedMeanwhile) {
    auto app = std::make_shared<FakeApp>();
    register_run(*app->stuff.runs, "a");
    request_quit(app);
    {
        std::lock_guard lock(app->stuff.runs->registered.lock);
        app->stuff.runs->registered.table.clear();
    }
    app->answer("Salir y detener");
    ASSERT_TRUE(app->wait_for_exit_request());
    EXPECT_EQ(app->read([&] { return app->exit_requests; }), std::vector<int>{0});
    EXPECT_EQ(app->read([&] { return app->hides; }), 1);
}

TEST(QuitRequest, AQuestionThatCannotBeShownLeavesTheStateIdleAndSaysSo) {
    auto app = std::make_shared<FakeApp>();
    app->question_handed = false;
    register_run(*app->stuff.runs, "a");
    testing::internal::CaptureStderr();
    request_quit(app);
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "No se pudo mostrar la pregunta de salida: la ventana ya no atiende\n");
    EXPECT_EQ(app->machine->phase(), shell::ShutdownPhase::Idle);

    // A later request is not ignored.
    app->question_handed = true;
    request_quit(app);
    EXPECT_EQ(app->machine->phase(), shell::ShutdownPhase::Asking);
    EXPECT_EQ(app->read([&] { return app->questions.size(); }), 1u);
}

TEST(QuitRequest, AfterTheStopHasBegunNothingHappens) {
    auto app = std::make_shared<FakeApp>();
    app->machine->on_event(shell::Exiting{});
    register_run(*app->stuff.runs, "a");
    request_quit(app);
    EXPECT_TRUE(app->read([&] { return app->questions.empty(); }));
    EXPECT_EQ(app->read([&] { return app->hides; }), 0);
    EXPECT_EQ(app->machine->phase(), shell::ShutdownPhase::Stopping);
}
