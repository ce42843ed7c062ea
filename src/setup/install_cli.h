// Installing an agent's program from the window. The command answers at
// once; the installation reports later, only through "install-output" and
// one "install-done", and only while the account that started it is still
// the current one.
//
// On this system Claude Code and Codex install with npm into the user's
// prefix (<HOME>/.local, whose "bin" folder the refreshed PATH knows), each
// installer on a thread of its own; the agents installed from a downloaded
// build run as a task of the task runtime; Antigravity and Ollama have no
// installer Savrun may run here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/guarded.h"
#include "core/agent_kind.h"
#include "core/command.h"
#include "core/identity.h"
#include "core/install_events.h"

namespace savrun::setup {

inline constexpr std::uint64_t kCliInstallSeconds = 600;

// The installations running now, each kind behind its own mutex, never two
// of them held together: at most one CLI installer and one build
// installation per agent, and one of Muse Code.
class RunningInstalls {
public:
    // False when the agent's installation of that kind already runs.
    bool begin_cli(core::AgentKind agent);
    void end_cli(core::AgentKind agent);
    bool begin_build(core::AgentKind agent);
    void end_build(core::AgentKind agent);
    // Muse Code's installation flag: set by `install_cli`, cleared by its
    // task when it ends, whatever the outcome.
    bool begin_muse();
    void end_muse();
    bool muse_installing() const;

private:
    base::Guarded<std::set<core::AgentKind>> cli_;
    base::Guarded<std::set<core::AgentKind>> builds_;
    base::Guarded<bool> muse_;
};

// What a build installation's task is given. It reports only through
// `emit_install_event` (checking before each event that the account is
// still current), sends exactly one "install-done" unless the account
// changed, and calls `finished` when it ends, whatever the outcome.
struct BuildInstallJob {
    core::AgentKind agent;
    core::Identity identity;
    std::shared_ptr<core::InstallEventSink> events;
    std::function<void()> finished;
};
using BuildInstallTask = std::function<void(BuildInstallJob)>;

// The task: the agent's build for this system downloaded, checked and
// unpacked (Mistral Vibe and OpenCode from their provider rows, Muse Code
// from its own), its progress and outcome sent as install events.
void downloaded_build_install(BuildInstallJob job);

// The installation subsystem's long-lived state, registered by the shell.
struct Installs {
    std::shared_ptr<RunningInstalls> running = std::make_shared<RunningInstalls>();
    std::shared_ptr<core::InstallEventSink> events;
    // Mistral Vibe, OpenCode and Muse Code.
    BuildInstallTask build_task = downloaded_build_install;
    std::uint64_t cli_deadline_seconds = kCliInstallSeconds;
};

// Why `install_cli` cannot install `agent` on this system, checked without
// starting anything: Antigravity and Ollama have no installer Savrun may run
// here (SETUP_PLATFORM_UNSUPPORTED); Mistral Vibe, OpenCode and Muse Code
// without a build for this system (ACP_PLATFORM_UNSUPPORTED). None otherwise.
std::optional<base::AppError> install_refused_here(core::AgentKind agent);

}  // namespace savrun::setup
