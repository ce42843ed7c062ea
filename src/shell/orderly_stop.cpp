#include "shell/orderly_stop.h"

#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "agents/agents.h"
#include "auth/auth.h"
#include "core/stderr_line.h"
#include "local_supabase/local_supabase.h"
#include "platform/process_tree.h"
#include "shell/quit.h"
#include "shell/single_instance.h"
#include "voz/voz.h"

namespace savrun::shell {

using core::write_stderr_line;

namespace {

using StoppedSet = std::set<std::uint32_t>;
using Clock = std::chrono::steady_clock;

constexpr auto kRunsPoll = std::chrono::milliseconds(50);
constexpr auto kSupervisorsBound = std::chrono::milliseconds(1000);

// Starts stopping one tree and never waits for it. The id counts as stopped
// even when the kill could not be started.
void stop_tree(const StopTargets& targets, std::uint32_t pid, StoppedSet& stopped, bool report = true) {
    auto started = targets.start_kill(pid);
    if (!started && report) write_stderr_line(started.error().into_string());
    stopped.insert(pid);
}

void stop_tree_once(const StopTargets& targets, std::uint32_t pid, StoppedSet& stopped, bool report = true) {
    if (!stopped.contains(pid)) stop_tree(targets, pid, stopped, report);
}

// Lock order: registered, then preparing, then the set of runs cancelled
// before start; all released before anything else.
void close_runs(const StopTargets& targets, StoppedSet& stopped) {
    auto& runs = *targets.runs;
    runs.registered.with_lock([&](auto& registered) {
        runs.closing.exchange(true);
        for (auto& [id, run] : registered) {
            run.cancel_mark = true;
            if (run.first_pid) stop_tree(targets, *run.first_pid, stopped);
            if (run.second_pid) stop_tree(targets, *run.second_pid, stopped);
        }
        runs.preparing.with_lock([&](auto& preparing) {
            for (auto& [id, run] : preparing) {
                runs.cancelled_before_start.with_lock([&](auto& run_ids) { run_ids.insert(id); });
                run.cancel_flag->store(true);
            }
        });
    });
}

bool some_run_has_its_process(agents::Runs& runs) {
    return runs.registered.with_lock([](const auto& registered) {
        for (const auto& [id, run] : registered) {
            if (run.first_pid) return true;
        }
        return false;
    });
}

void stop_logins_for_exit(const StopTargets& targets, StoppedSet stopped) {
    auto& logins = *targets.logins;
    std::lock_guard lock(logins.lock);
    for (const auto& [agent, login] : logins.table) {
        if (login.pid != 0) stop_tree_once(targets, login.pid, stopped);
    }
    logins.table.clear();
}

void stop_meeting_for_exit(const StopTargets& targets, StoppedSet stopped) {
    std::optional<voz::MeetingSession> session;
    {
        std::lock_guard lock(targets.juntas->lock);
        session = std::exchange(targets.juntas->session, std::nullopt);
    }
    if (!session) return;
    stop_tree_once(targets, session->engine_pid, stopped, /*report=*/false);
    session->engine_stdin.reset();
}

// A thread that ends on its own; when it cannot be created the work runs
// here instead, so nothing is left unstopped.
template <class Work>
void run_detached(Work work) {
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        work();
    }
}

void wait_for_runs(const StopTargets& targets) {
    const auto deadline = Clock::now() + kStopBound;
    for (;;) {
        bool runs_left = targets.runs && some_run_has_its_process(*targets.runs);
        bool setup_left = targets.local_sb_setup && targets.local_sb_setup->running.load();
        if (!runs_left && !setup_left) return;
        if (Clock::now() >= deadline) return;
        std::this_thread::sleep_for(kRunsPoll);
    }
}

}  // namespace

void stop_all_work(const StopTargets& targets, StoppedSet& stopped) {
    if (targets.runs) close_runs(targets, stopped);
    if (targets.acp_servers) {
        targets.acp_servers->close([&](std::uint32_t pid) { stop_tree(targets, pid, stopped); });
    }
    if (targets.profile_pids) {
        targets.profile_pids->take(true, [&](std::uint32_t pid) { stop_tree_once(targets, pid, stopped); });
    }
    if (targets.local_sb_setup) {
        targets.local_sb_setup->closed.exchange(true);
        targets.local_sb_setup->cancel.exchange(true);
    }
    if (targets.local_sb_pids) {
        targets.local_sb_pids->close([&](std::uint32_t pid) { stop_tree(targets, pid, stopped); });
    }
    if (targets.logins) run_detached([targets, copy = stopped] { stop_logins_for_exit(targets, copy); });
    if (targets.juntas) run_detached([targets, copy = stopped] { stop_meeting_for_exit(targets, copy); });
    // Trees without a control group stop with their supervisors, those no
    // registry holds included.
    platform::stop_tree_supervisors(kSupervisorsBound);
    wait_for_runs(targets);
    // What the stops above left, and what fell to this process from a
    // killed supervisor, ends before the process does.
    platform::stop_every_child(kSupervisorsBound);
}

void stop_for_exit(Shutdown& machine, const StopTargets& targets) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    const auto deadline = Clock::now() + kStopBound;
    run_detached([targets, done] {
        StoppedSet stopped;
        stop_all_work(targets, stopped);
        done->set_value();
    });
    if (finished.wait_until(deadline) != std::future_status::ready) {
        write_stderr_line(fmt::format("La detención de salida no terminó en {} s: se sigue sin esperarla",
                                      kStopBound.count()));
    }
    machine.mark_stopped();
}

void stop_then_exit(const std::shared_ptr<AppHandle>& app) {
    if (auto* machine = app->states().get<Shutdown>()) stop_for_exit(*machine, app->stop_targets());
    // In the stopped phase this exit request is let through, whatever code an
    // earlier, held-back request carried.
    if (!app->request_exit(0)) app->end_process_now(0);
}

void run_shutdown_action(const std::shared_ptr<AppHandle>& app, const ShutdownAction& action) {
    auto* machine = app->states().get<Shutdown>();
    switch (action.kind) {
        case ActionKind::None:
            return;
        case ActionKind::Ask:
            ask_quit(app, action.busy_runs, action.meeting_recording);
            return;
        case ActionKind::StopThenExit:
            app->hide_main_window();
            run_detached([app] { stop_then_exit(app); });
            return;
        case ActionKind::StopNow:
            app->hide_main_window();
            if (machine) stop_for_exit(*machine, app->stop_targets());
            return;
        case ActionKind::AwaitStopped:
            if (machine) machine->await_stopped(kStopBound);
            return;
    }
}

void exit_stop_for_update(const std::shared_ptr<AppHandle>& app) {
    if (auto* slot = app->states().get<InstanceSlot>()) slot->write_restart_marker();
    auto* machine = app->states().get<Shutdown>();
    if (!machine) return;
    run_shutdown_action(app, machine->on_event(StopForUpdate{}).action);
}

}  // namespace savrun::shell
