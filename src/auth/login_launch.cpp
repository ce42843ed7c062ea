#include "auth/login_launch.h"
#include "auth/login_launch_internal.h"

#include <fmt/format.h>

#include "auth/login_events_internal.h"
#include "auth/login_readers.h"
#include "auth/logins_internal.h"
#include "core/agent_program.h"
#include "core/candidate_gate.h"
#include "core/child_env.h"
#include "core/detached_thread.h"
#include "core/profile_child.h"
#include "core/profile_processes.h"
#include "core/profiles.h"
#include "core/refreshed_path.h"

namespace savrun::auth {

namespace {

using core::AgentKind;

// The launcher's failure under a code of its own, its text as "motivo".
base::AppError console_error(std::string_view code, const base::AppError& launcher) {
    const auto text = launcher.message();
    return base::AppError(std::string(code), text).param("motivo", text);
}

// Runs the waiter on a thread of its own. When no thread can be had, the
// child is let go (its tree killed) and the sign-in ends as failed.
Result<void> start_waiter(const LoginContext& context, std::uint32_t pid, std::function<void()> waiter) {
    auto started = core::start_detached(std::move(waiter));
    if (started) return {};
    finish_login(context, pid, false);
    return std::unexpected(std::move(started).error());
}

// The first observed exit clears the entry's process id while the pid
// cannot name another process yet.
void clear_pid_on_exit(core::ProfileChild& child, const LoginContext& context) {
    child.on_exit_observed(
        [logins = context.logins, agent = context.agent, pid = child.pid()] { mark_login_process_ended(*logins, agent, pid); });
}

bool exited_ok(core::ProfileChild& child) {
    auto status = child.wait();
    return status && *status == 0;
}

}  // namespace

Result<std::vector<std::string>> login_args(AgentKind agent) {
    TRY(core::provider_pending_gate(agent));
    switch (agent) {
        case AgentKind::Claude:
            return std::vector<std::string>{"auth", "login", "--claudeai"};
        case AgentKind::Codex:
            return std::vector<std::string>{"login", "--device-auth"};
        case AgentKind::Antigravity:
            return std::vector<std::string>{"-p", "/usage", "--output-format", "json", "--print-timeout", "180s"};
        case AgentKind::Muse:
            return std::vector<std::string>{"login"};
        case AgentKind::Ollama:
            return std::unexpected(base::AppError("LOGIN_NOT_REQUIRED", "Ollama no necesita sesión"));
        default:
            return std::unexpected(base::AppError("LOGIN_ACP_USES_KEY", "Este agente no tiene sesión: usa tu API key"));
    }
}

Result<core::Command> login_command(AgentKind agent, const std::filesystem::path& program,
                                    const core::Identity& identity) {
    if (agent == AgentKind::Muse) return core::muse_profile_env(program, identity);
    auto command = core::agent_cli_command(program);
    for (const auto& [name, dir] : TRY(core::profile_agent_env(identity))) command.env(name, dir.string());
    return command;
}

Result<void> open_visible_login(const LoginContext& context, const std::filesystem::path& program) {
    auto args = TRY(login_args(context.agent));
    const auto prepared = TRY(login_command(context.agent, program, context.identity));
    std::optional<std::filesystem::path> terminal;
    for (auto name : kTerminalEmulators) {
        if ((terminal = core::find_in_path(name))) break;
    }
    if (!terminal)
        return std::unexpected(
            base::AppError::plain("No se encontró una terminal para abrir el inicio de sesión (xterm o x-terminal-emulator)"));

    // The terminal runs the prepared program: it gets the program's
    // environment, and its working folder is left as it is.
    core::Command command(*terminal);
    command.env_clear();
    for (const auto& entry : prepared.child_envp()) {
        const auto eq = entry.find('=');
        command.env(std::string_view(entry).substr(0, eq), std::string_view(entry).substr(eq + 1));
    }
    command.creation_flags(core::CreationFlags{.no_console = true});
    command.arg("-e").arg(prepared.program().string());
    for (auto& arg : args) command.arg(std::move(arg));

    auto child = TRY(core::spawn_guarded(context.identity, command, context.agent == AgentKind::Antigravity));
    const auto pid = child.pid();
    TRY(register_visible_login(context, pid));
    clear_pid_on_exit(child, context);
    auto owned = std::make_shared<core::ProfileChild>(std::move(child));
    return start_waiter(context, pid, [context, owned, pid] {
        const bool ok = exited_ok(*owned);
        finish_login(context, pid, ok);
        owned->release();
    });
}

Result<void> start_piped_login(const LoginContext& context, const std::filesystem::path& program) {
    auto args = TRY(login_args(context.agent));
    auto command = TRY(login_command(context.agent, program, context.identity));
    for (auto& arg : args) command.arg(std::move(arg));
    if (!command.cwd()) command.current_dir(core::system_temp_dir());
    command.stdin_mode(platform::StdioMode::Pipe)
        .stdout_mode(platform::StdioMode::Pipe)
        .stderr_mode(platform::StdioMode::Pipe);
    auto readers = TRY(LoginReaders::create());

    auto child = TRY(core::spawn_guarded(context.identity, command, false));
    const auto pid = child.pid();
    TRY(register_login(*context.logins, context.identity, context.agent, context.login_id, pid,
                       LoginInput::to(std::move(child.stdin_pipe()))));
    clear_pid_on_exit(child, context);
    auto started = readers.start(context, std::move(child.stdout_pipe()));
    if (started) started = readers.start(context, std::move(child.stderr_pipe()));
    auto owned = std::make_shared<core::ProfileChild>(std::move(child));
    if (!started) {
        // What started is woken by the end of its stream once the tree dies.
        owned->release();
        finish_login(context, pid, false);
        return started;
    }
    auto shared_readers = std::make_shared<LoginReaders>(std::move(readers));
    return start_waiter(context, pid, [context, owned, shared_readers, pid] {
        const bool ok = exited_ok(*owned);
        owned->release();
        shared_readers->drain();
        finish_login(context, pid, ok);
    });
}

Result<void> start_login_console(const LoginContext& context, const std::filesystem::path& program) {
    auto args = TRY(login_args(context.agent));
    auto command = core::temp_dir_command(program);
    for (auto& arg : args) command.arg(std::move(arg));
    command.terminal(kLoginTerminalSize);
    auto readers = TRY(LoginReaders::create());

    auto spawned = core::spawn_guarded(context.identity, command, true);
    if (!spawned) {
        if (spawned.error().code() == core::kTerminalOpenFailed) {
            const auto reason = spawned.error().message();
            return std::unexpected(base::AppError("LOGIN_CONSOLE_OPEN_FAILED", fmt::format("No se pudo abrir la consola: {}", reason))
                                       .param("motivo", reason));
        }
        // The closing refusal and the account's refusals pass unchanged.
        if (!spawned.error().is_plain() || core::profile_pids().closing()) return std::unexpected(spawned.error());
        return std::unexpected(console_error("LOGIN_CONSOLE_SPAWN_FAILED", spawned.error()));
    }
    auto child = std::move(*spawned);
    const auto pid = child.pid();
    if (pid == 0)
        return std::unexpected(
            base::AppError("LOGIN_PROCESS_ID_MISSING", "Login sin identificador de proceso; no acreditar limpieza"));
    auto input = LoginInput::to(std::move(child.stdin_pipe()));
    TRY(register_console_login(context, pid, input));
    clear_pid_on_exit(child, context);
    const auto tracked = child.tracked();
    auto owned = std::make_shared<core::ProfileChild>(std::move(child));
    if (auto started = readers.start(context, std::move(owned->stdout_pipe()), input); !started) {
        owned->release();
        finish_login(context, pid, false);
        return started;
    }
    auto shared_readers = std::make_shared<LoginReaders>(std::move(readers));
    return start_waiter(context, pid, [context, owned, shared_readers, tracked, pid] {
        const bool ok = exited_ok(*owned);
        // Kills what the program left on the terminal and reports the
        // record as not verified clean.
        owned->release();
        if (!shared_readers->drain() && tracked) tracked->finish(std::string("Falló el lector PTY de agy"));
        finish_login(context, pid, ok);
    });
}

}  // namespace savrun::auth
