// A running application without a desktop: it records what the lifecycle
// asks of the shell, and its stop reaches only registries of its own.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "acp/acp.h"
#include "agents/agents.h"
#include "auth/auth.h"
#include "core/process_kill.h"
#include "core/profile_processes.h"
#include "local_supabase/local_supabase.h"
#include "platform/process.h"
#include "shell/app_handle.h"
#include "shell/invocation.h"
#include "support/processes.h"
#include "shell/shutdown.h"
#include "voz/voz.h"

namespace savrun::testing {

// Registries and shared state of one test, with every tree kill recorded (and
// carried out).
struct TestRegistries {
    std::shared_ptr<agents::Runs> runs = std::make_shared<agents::Runs>();
    std::shared_ptr<auth::Logins> logins = std::make_shared<auth::Logins>();
    std::shared_ptr<voz::Juntas> juntas = std::make_shared<voz::Juntas>();
    std::shared_ptr<core::PidRegistry> acp_servers = std::make_shared<core::PidRegistry>();
    std::shared_ptr<core::PidRegistry> profile_pids = std::make_shared<core::PidRegistry>();
    std::shared_ptr<core::PidRegistry> local_sb_pids = std::make_shared<core::PidRegistry>();
    std::shared_ptr<local_supabase::SetupFlags> local_sb_setup = std::make_shared<local_supabase::SetupFlags>();

    // Shared with the stop's threads, which may outlive the test's objects.
    struct Kills {
        std::mutex lock;
        std::vector<std::uint32_t> kills;
        // Ids for which the kill cannot be started.
        std::vector<std::uint32_t> failing;
    };
    std::shared_ptr<Kills> record = std::make_shared<Kills>();

    shell::StopTargets targets() {
        shell::StopTargets t;
        t.runs = runs;
        t.logins = logins;
        t.juntas = juntas;
        t.acp_servers = acp_servers;
        t.profile_pids = profile_pids;
        t.local_sb_pids = local_sb_pids;
        t.local_sb_setup = local_sb_setup;
        t.start_kill = [record = record](std::uint32_t pid) -> Result<void> {
            {
                std::lock_guard lock(record->lock);
                record->kills.push_back(pid);
                if (std::find(record->failing.begin(), record->failing.end(), pid) != record->failing.end())
                    return std::unexpected(base::AppError::plain("No se pudo iniciar taskkill para " +
                                                                 std::to_string(pid) + ": prueba"));
            }
            auto pending = core::start_kill_tree(pid);
            if (!pending) return std::unexpected(shell::as_error(std::move(pending.error())));
            return {};
        };
        return t;
    }

    std::vector<std::uint32_t> killed() {
        std::lock_guard lock(record->lock);
        return record->kills;
    }
};

class FakeApp : public shell::AppHandle {
public:
    FakeApp() {
        registry.manage(machine);
        registry.manage(stuff.runs);
        registry.manage(stuff.logins);
        registry.manage(stuff.juntas);
    }

    const shell::StateRegistry& states() const override { return registry; }

    void hide_main_window() override {
        std::lock_guard lock(mutex_);
        ++hides;
        changed_.notify_all();
    }
    void show_main_window(std::function<bool()> still_allowed) override {
        std::lock_guard lock(mutex_);
        if (!still_allowed || still_allowed()) ++shows;
    }
    bool request_exit(int code) override {
        std::lock_guard lock(mutex_);
        exit_requests.push_back(code);
        changed_.notify_all();
        return loop_running;
    }
    bool ask_question(platform::Question question,
                      std::function<void(std::optional<std::string>)> on_answer) override {
        std::lock_guard lock(mutex_);
        if (!question_handed) return false;
        questions.push_back(std::move(question));
        answer_ = std::move(on_answer);
        return true;
    }
    void end_process_now(int code) override {
        std::lock_guard lock(mutex_);
        ended_with = code;
        changed_.notify_all();
    }
    shell::StopTargets stop_targets() const override {
        if (use_process_registries) return AppHandle::stop_targets();
        return const_cast<TestRegistries&>(stuff).targets();
    }

    // The user's answer to the last question.
    void answer(std::optional<std::string> label) {
        std::function<void(std::optional<std::string>)> on_answer;
        {
            std::lock_guard lock(mutex_);
            on_answer = std::move(answer_);
        }
        on_answer(std::move(label));
    }

    // Waits until the stop asks the shell to exit (or ends the process).
    bool wait_for_exit_request(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return !exit_requests.empty() || ended_with; });
    }

    template <class F>
    auto read(F f) {
        std::lock_guard lock(mutex_);
        return f();
    }

    shell::StateRegistry registry;
    std::shared_ptr<shell::Shutdown> machine = std::make_shared<shell::Shutdown>();
    TestRegistries stuff;

    // Guarded by mutex_.
    int hides = 0;
    int shows = 0;
    std::vector<int> exit_requests;
    std::vector<platform::Question> questions;
    std::optional<int> ended_with;
    bool loop_running = true;
    bool question_handed = true;
    // The application's own registries instead of the test's.
    bool use_process_registries = false;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void(std::optional<std::string>)> answer_;
};

// A fake child that sleeps until it is killed, in a process group of its own.
inline pid_t start_sleeper() {
    auto spec = fake_child_spec({"--sleep", "60000"});
    spec.own_process_group = true;
    spec.stdin_mode = platform::StdioMode::Null;
    spec.stdout_mode = platform::StdioMode::Null;
    auto child = platform::spawn(spec);
    // A test goes on to signal what this returns: never hand it -1, which
    // kill() takes as every process there is.
    if (!child || child->pid <= 1) {
        std::fprintf(stderr, "start_sleeper: fake_child did not start (is it built?)\n");
        std::abort();
    }
    return child->pid;
}

// Waits for the child to end; its exit code (128 + N for signal N), or none
// when it is still running after `limit`.
inline std::optional<int> reap_within(pid_t pid, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return platform::exit_code_of(status);
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace savrun::testing
