#include "auth/commands.h"

#include "auth/auth_caches.h"
#include "auth/login_commands_internal.h"
#include "auth/login_launch.h"
#include "auth/login_launch_internal.h"
#include "auth/logins_internal.h"
#include "core/account_hold.h"
#include "core/command_call.h"
#include "core/detached_thread.h"

namespace savrun::auth {

namespace {

using core::AgentKind;
using Started = std::expected<void, LoginRefusal>;

// Every failure past the gate reaches the window classified.
Started classified(Result<void> steps) {
    if (!steps) return std::unexpected(classify_login_failure(steps.error()));
    return {};
}

// The start's gate and loginId check; the account it acts for.
LoginGate admit_start(AgentKind agent, const std::optional<core::Identity>& identity, const std::string& login_id) {
    const auto account = login_provider_gate(identity, agent);
    if (!account) return account;
    TRY(check_login_id(login_id), classify_login_failure);
    return account;
}

Result<std::filesystem::path> installed_program(const Logins& logins, AgentKind agent) {
    if (auto program = logins.tools.find_agent_cli(agent)) return *program;
    return std::unexpected(base::AppError("LOGIN_CLI_NOT_INSTALLED", "El CLI no está instalado"));
}

// Registers the ACP sign-in (no process, no typed text) while the account
// is still current and may use Antigravity.
Result<void> register_acp_login(Logins& logins, const LoginContext& context) {
    const auto hold = TRY(core::AccountHold::acquire(context.identity));
    if (const auto access = core::check_agy_owner(context.identity.user_id); !access.allowed())
        return std::unexpected(access.refusal_error());
    std::lock_guard guard(logins.lock);
    logins.table.insert_or_assign(context.agent,
                                  LoginEntry{context.login_id, context.identity, 0, LoginInput::discard(), ""});
    return {};
}

Result<void> start_acp_login(const std::shared_ptr<Logins>& logins, const LoginContext& context) {
    TRY(cancel_agent_logins(*logins, context.agent, context.identity, std::nullopt));
    TRY(register_acp_login(*logins, context));
    auto run = logins->tools.agy_acp_login;
    auto started = core::start_detached([run, context] {
        if (run) run(context);
        else finish_login(context, 0, false);
    });
    if (!started) {
        finish_login(context, 0, false);
        return std::unexpected(std::move(started.error()));
    }
    return {};
}

Result<void> open_login_steps(const std::shared_ptr<Logins>& logins, AgentKind agent, const core::Identity& account,
                              const std::string& login_id) {
    std::lock_guard start(logins->start_lock);
    TRY(cancel_agent_logins(*logins, agent, account, std::nullopt));
    const auto program = TRY(installed_program(*logins, agent));
    const LoginContext context{logins, account, login_id, agent};
    TRY(open_visible_login(context, program));
    forget_agent_auth(agent);
    return {};
}

Result<void> start_login_steps(const std::shared_ptr<Logins>& logins, AgentKind agent, const core::Identity& account,
                               const std::string& login_id) {
    std::lock_guard start(logins->start_lock);
    forget_agent_auth(agent);
    const LoginContext context{logins, account, login_id, agent};
    if (agent == AgentKind::Antigravity && logins->tools.agy_acp_enabled()) return start_acp_login(logins, context);

    // The arguments first: Ollama and the agents with an API key are
    // refused whether their program is installed or not.
    TRY(login_args(agent));
    const auto program = TRY(installed_program(*logins, agent));
    TRY(cancel_agent_logins(*logins, agent, account, std::nullopt));
    if (agent == AgentKind::Antigravity) return start_login_console(context, program);
    return start_piped_login(context, program);
}

}  // namespace

Started open_login(const std::shared_ptr<Logins>& logins, AgentKind agent, const std::optional<core::Identity>& identity,
                   const std::string& login_id) {
    const auto account = TRY(admit_start(agent, identity, login_id));
    return classified(open_login_steps(logins, agent, account, login_id));
}

Started start_login(const std::shared_ptr<Logins>& logins, AgentKind agent, const std::optional<core::Identity>& identity,
                    const std::string& login_id) {
    const auto account = TRY(admit_start(agent, identity, login_id));
    return classified(start_login_steps(logins, agent, account, login_id));
}

Result<nlohmann::ordered_json> login_input(Logins& logins, AgentKind agent, const std::string& text,
                                           const std::optional<core::Identity>& identity,
                                           const std::string& login_id) {
    const auto account = TRY(core::require_identity(identity));
    // Held until the text is written: an account change waits for it, and
    // the write is bounded (kLoginInputWriteLimit).
    const auto hold = TRY(core::AccountHold::acquire(account));
    if (agent == AgentKind::Antigravity) {
        if (const auto access = core::check_agy_owner(account.user_id); !access.allowed())
            return std::unexpected(access.refusal_error());
    }
    TRY(send_login_input(logins, agent, account, login_id, text));
    return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> cancel_login(Logins& logins, core::AgentKind agent,
                                            const std::optional<core::Identity>& identity,
                                            const std::optional<std::string>& login_id) {
    TRY(cancel_agent_logins(logins, agent, identity, login_id));
    return nlohmann::ordered_json(nullptr);
}

namespace {

// The two sign-in starts answer a failure as their error object
// {"code", "reason", "access"}, not as a text.
using LoginStart = std::expected<void, LoginRefusal> (*)(const std::shared_ptr<Logins>&, core::AgentKind,
                                                        const std::optional<core::Identity>&, const std::string&);
core::rows::Handler login_start(const core::rows::StateRegistry& states, LoginStart start) {
    auto logins = states.shared<Logins>();
    if (!logins) return nullptr;
    return [logins, start](core::rows::Args args, core::rows::Answer answer) {
        auto started = start(logins, args.agent(), args.identity(), args.text("loginId"));
        if (started) answer.resolve(nullptr);
        else answer.reject(std::move(started.error().payload));
    };
}

}  // namespace

core::rows::CommandRows command_rows(const core::rows::StateRegistry& states) {
    using namespace core::rows;
    return {
        {"cancel_login", kInDispatcher, {agent(), identity_opt(), text_opt("loginId")}, call_on<Logins>(cancel_login)},
        {"open_login", kSync, {agent(), identity_opt(), text("loginId")}, login_start(states, open_login)},
        {"start_login", kSync, {agent(), identity_opt(), text("loginId")}, login_start(states, start_login)},
        {"login_input", kSync, {agent(), text("text"), identity_opt(), text("loginId")}, call_on<Logins>(login_input)},
        {"agent_auth", kAsync, {agent(), boolean_opt("force"), identity_opt()}, call_on<AgentAuth>(agent_auth),
         kBlocking},
        {"logout_agent", kAsync, {agent(), identity_opt()}, call_on<AgentAuth>(logout_agent), kBlocking},
        {"agy_take_over", kAsync, {identity_opt()},
         call([auth = states.shared<AgentAuth>(), logins = states.shared<Logins>()](
                  const std::optional<core::Identity>& identity) -> Result<nlohmann::ordered_json> {
             if (!auth || !logins) return std::unexpected(base::AppError::plain("Estado de sesiones no registrado"));
             return agy_take_over(*auth, *logins, identity);
         }),
         kBlocking},
        {"agy_adopt", kAsync, {identity_opt()}, call_on<AgentAuth>(agy_adopt), kBlocking},
    };
}

}  // namespace savrun::auth
