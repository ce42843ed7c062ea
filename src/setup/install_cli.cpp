#include "setup/install_cli.h"

#include "setup/commands.h"
#include "setup/install_cli_internal.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"
#include "core/account_hold.h"
#include "core/build_download.h"
#include "core/candidate_gate.h"
#include "core/child_env.h"
#include "core/cli_runner.h"
#include "core/npm_failure.h"
#include "core/provider_spec.h"
#include "core/refreshed_path.h"
#include "core/task_runtime.h"
#include "platform/paths.h"
#include "setup/agent_builds.h"
#include "setup/agent_cli.h"
#include "setup/agent_builds_internal.h"
#include "setup/agent_install.h"
#include "setup/agent_install_internal.h"
#include "setup/npx_package.h"
#include "setup/npx_package_internal.h"

namespace savrun::setup {

namespace {

namespace fs = std::filesystem;
using core::AgentKind;

constexpr std::chrono::milliseconds kStillWorkingEvery{5000};

// The answer of a started installation, and of one already running.
const nlohmann::ordered_json kStarted = nullptr;

// What the installer thread owns.
struct CliInstallJob {
    std::shared_ptr<RunningInstalls> running;
    std::shared_ptr<core::InstallEventSink> events;
    core::Identity identity;
    // None when npm or the home folder is missing: the run fails as a start
    // of a missing program does.
    std::optional<core::Command> command;
    AgentKind agent;
    std::uint64_t deadline_seconds;
};

Result<core::CliOutput> run_installer(CliInstallJob& job) {
    if (!job.command) return std::unexpected(program_missing_error());
    // Without a network npm would retry for about 71 s before saying so.
    if (auto package = cli_npm_package(job.agent)) TRY(npm_registry_reachable(*package, job.identity));
    return core::run_cli_with_deadline(job.identity, std::move(*job.command), job.deadline_seconds, false);
}

}  // namespace

std::string npm_failure_report(std::string_view text) {
    auto words = core::npm_failure_words(text);
    if (!words) return std::string(text);
    // npm's own error lines (a stack trace among them) give way to their
    // meaning; whatever else was printed stays.
    std::string kept;
    for (auto line : base::trimmed_nonblank_lines(text)) {
        if (core::is_npm_error_line(line) || line.starts_with("npm notice")) continue;
        kept.append(line).append("\n");
    }
    return kept + *words;
}

namespace {

// npm prints nothing until it ends, and without a network it retries for
// about 71 s: while it works, a line every few seconds says so. The ticker
// thread is owned by this object and ends when it is destroyed.
class StillWorking {
public:
    StillWorking(std::shared_ptr<core::InstallEventSink> events, core::Identity identity, AgentKind agent,
                 std::chrono::milliseconds every)
        : events_(std::move(events)), identity_(std::move(identity)), agent_(agent), every_(every) {
        if (!events_) return;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // Without the ticker the installer still reports its end.
        }
    }
    ~StillWorking() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    StillWorking(const StillWorking&) = delete;
    StillWorking& operator=(const StillWorking&) = delete;

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (std::uint64_t ticks = 1;; ++ticks) {
            if (wake_.wait_for(lock, every_, [this] { return done_; })) return;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(every_ * ticks).count();
            auto hold = core::AccountHold::acquire(identity_);
            if (!hold) return;
            ignore_failure(core::emit_install_event(*events_, core::kInstallOutputEvent,
                                                    {identity_, agent_, fmt::format("npm sigue trabajando ({} s)…", seconds)}),
                           "a line the page misses is said again a moment later");
        }
    }

    std::shared_ptr<core::InstallEventSink> events_;
    core::Identity identity_;
    AgentKind agent_;
    std::chrono::milliseconds every_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;  // guarded by mutex_
    std::thread thread_;
};

void run_cli_installer(CliInstallJob job) {
    auto run = [&] {
        StillWorking ticker(job.events, job.identity, job.agent, kStillWorkingEvery);
        return run_installer(job);
    }();
    job.running->end_cli(job.agent);
    std::string text;
    bool ok = false;
    if (!run) {
        text = run.error().into_string();
    } else {
        text = base::utf8_lossy(run->out) + "\n" + base::utf8_lossy(run->err);
        ok = run->status == 0;
        if (!ok) text = npm_failure_report(text);
    }
    if (ok) {
        // Later lookups of the agent's program and later children see the
        // folders the installer filled.
        if (auto path = core::build_refreshed_path()) core::store_refreshed_path(std::move(*path));
        if (!find_agent_cli(job.agent)) {
            ok = false;
            text += "\nEl instalador terminó sin dejar un CLI detectable";
        }
    }
    // Held for the whole report: an account change waits until it is out,
    // and nothing of this installation reaches the next account.
    auto hold = core::AccountHold::acquire(job.identity);
    if (!hold || !job.events) return;
    ignore_failure(report_installer_result(*job.events, job.identity, job.agent, text, ok),
                   "a page that cannot be reached ends the report");
}

void start_installer_thread(CliInstallJob job) {
    try {
        std::thread(run_cli_installer, std::move(job)).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "savrun: no se pudo iniciar el hilo del instalador: %s\n", error.what());
        std::abort();
    }
}

base::AppError unsupported_here(AgentKind agent) {
    const std::string name(core::agent_display_name(agent));
    return base::AppError("SETUP_PLATFORM_UNSUPPORTED", name + " no se instala desde Savrun en este sistema")
        .param("agente", name);
}

}  // namespace

std::optional<base::AppError> install_refused_here(AgentKind agent) {
    switch (agent) {
        case AgentKind::Antigravity:
        case AgentKind::Ollama: return unsupported_here(agent);
        case AgentKind::Vibe:
        case AgentKind::Opencode: {
            const auto* spec = core::provider_spec(agent);
            if (spec && platform_build(*spec)) return std::nullopt;
            return core::build_unavailable(core::agent_display_name(agent));
        }
        case AgentKind::Muse:
            if (muse_platform_build()) return std::nullopt;
            return core::build_unavailable(core::agent_display_name(agent));
        default: return std::nullopt;
    }
}

namespace {

void start_build_install(Installs& installs, AgentKind agent, const core::Identity& identity,
                         std::function<void()> finished) {
    BuildInstallJob job{agent, identity, installs.events, std::move(finished)};
    core::TaskRuntime::shared().spawn([task = installs.build_task, job = std::move(job)]() mutable {
        task(std::move(job));
    });
}

}  // namespace

bool RunningInstalls::begin_cli(AgentKind agent) {
    return cli_.with_lock([agent](auto& set) { return set.insert(agent).second; });
}
void RunningInstalls::end_cli(AgentKind agent) {
    cli_.with_lock([agent](auto& set) { set.erase(agent); });
}
bool RunningInstalls::begin_build(AgentKind agent) {
    return builds_.with_lock([agent](auto& set) { return set.insert(agent).second; });
}
void RunningInstalls::end_build(AgentKind agent) {
    builds_.with_lock([agent](auto& set) { set.erase(agent); });
}
bool RunningInstalls::begin_muse() {
    return muse_.with_lock([](bool& set) { return !std::exchange(set, true); });
}
void RunningInstalls::end_muse() {
    muse_.with_lock([](bool& set) { set = false; });
}
bool RunningInstalls::muse_installing() const {
    return muse_.with_lock([](const bool& set) { return set; });
}

namespace {

// The installer's progress and outcome as the window's events, sent only
// while the account that asked is still the current one: after a switch the
// install goes on and completes silently.
class JobEvents final : public InstallSink {
public:
    explicit JobEvents(const BuildInstallJob& job) : job_(job) {}
    void line(std::string_view text) override { send(core::kInstallOutputEvent, std::string(text)); }
    void done(bool ok) override {
        send(core::kInstallDoneEvent, std::string(ok ? core::kInstallOk : core::kInstallError));
    }

private:
    void send(std::string_view name, std::string text) {
        if (!job_.events) return;
        auto hold = core::AccountHold::acquire(job_.identity);
        if (!hold) return;
        ignore_failure(core::emit_install_event(*job_.events, name, {job_.identity, job_.agent, std::move(text)}),
                       "a page that cannot be reached misses the line");
    }
    const BuildInstallJob& job_;
};

}  // namespace

void downloaded_build_install(BuildInstallJob job) {
    JobEvents events(job);
    const bool muse = job.agent == AgentKind::Muse;
    InstallLines lines(std::string(core::agent_display_name(job.agent)),
                       muse ? InstallLines::Texts::muse : InstallLines::Texts::acp_agent, events);
    const core::DownloadProgress progress = [&lines](int phase, std::uint64_t done, std::uint64_t total) {
        lines(phase, done, total);
    };
    Result<fs::path> outcome = [&]() -> Result<fs::path> {
        if (muse) return install_muse(muse_platform_build(), progress);
        const auto* spec = core::provider_spec(job.agent);
        if (!spec) return std::unexpected(core::build_unavailable(core::agent_display_name(job.agent)));
        return install_acp_agent(*spec, progress);
    }();
    // The registry entry goes before the outcome is told, so the window may
    // ask again as soon as it hears the end.
    if (job.finished) job.finished();
    report_install_outcome(outcome, events);
}

namespace {

std::optional<core::Command> npm_global_install(AgentKind agent, const fs::path& npm, const fs::path& home,
                                                std::string_view suffix) {
    const auto package = cli_npm_package(agent);
    if (!package) return std::nullopt;
    auto command = core::temp_dir_command(npm);
    command.arg("install").arg("-g").arg("--prefix").arg((home / ".local").string()).arg(std::string(*package) +
                                                                                          std::string(suffix));
    command.stdin_mode(platform::StdioMode::Null);
    core::pass_npm_settings(command);
    return command;
}

}  // namespace

std::optional<std::string_view> cli_npm_package(AgentKind agent) {
    switch (agent) {
        case AgentKind::Claude: return "@anthropic-ai/claude-code";
        case AgentKind::Codex: return "@openai/codex";
        default: return std::nullopt;
    }
}

base::AppError program_missing_error() {
    return base::AppError::plain(base::io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
}

std::optional<core::Command> cli_installer_command(AgentKind agent, const fs::path& npm, const fs::path& home) {
    return npm_global_install(agent, npm, home, "");
}

std::optional<core::Command> cli_updater_command(AgentKind agent, const fs::path& npm, const fs::path& home) {
    return npm_global_install(agent, npm, home, "@latest");
}

Result<void> report_installer_result(core::InstallEventSink& events, const core::Identity& identity, AgentKind agent,
                                     std::string_view text, bool ok) {
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        // npm 11 warns on every install of a package with install scripts
        // ("npm warn install-scripts …", four lines) and tells the user to
        // run a command Savrun's install does not need.
        if (!base::trim_unicode_whitespace(line).empty() && !line.starts_with("npm warn install-scripts"))
            TRY(core::emit_install_event(events, core::kInstallOutputEvent, {identity, agent, std::string(line)}));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return core::emit_install_event(events, core::kInstallDoneEvent,
                                    {identity, agent, std::string(ok ? core::kInstallOk : core::kInstallError)});
}

Result<nlohmann::ordered_json> install_cli(Installs& installs, AgentKind agent,
                                           const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    TRY(core::provider_pending_gate(agent));
    if (const auto* spec = core::provider_spec(agent); spec && spec->npm_package()) {
        const std::string name(spec->display_name);
        return std::unexpected(
            base::AppError("SETUP_ACP_NO_INSTALL", name + " se ejecuta con npx: solo necesita Node.js instalado")
                .param("agente", name));
    }
    switch (agent) {
        case AgentKind::Vibe:
        case AgentKind::Opencode: {
            if (!installs.running->begin_build(agent)) return kStarted;
            start_build_install(installs, agent, account, [running = installs.running, agent] {
                running->end_build(agent);
            });
            return kStarted;
        }
        case AgentKind::Muse: {
            if (!installs.running->begin_muse()) return kStarted;
            start_build_install(installs, agent, account, [running = installs.running] { running->end_muse(); });
            return kStarted;
        }
        case AgentKind::Antigravity:
        case AgentKind::Ollama: return std::unexpected(unsupported_here(agent));
        default: break;
    }
    std::optional<core::Command> command;
    const auto npm = core::find_in_path("npm");
    const auto home = platform::home_dir();
    if (npm && home) command = cli_installer_command(agent, *npm, *home);
    if (!installs.running->begin_cli(agent)) return kStarted;
    start_installer_thread(CliInstallJob{installs.running, installs.events, account, std::move(command), agent,
                                         installs.cli_deadline_seconds});
    return kStarted;
}

}  // namespace savrun::setup
