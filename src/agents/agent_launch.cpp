#include "agents/agent_launch.h"

#include <fmt/format.h>

#include "agents/agent_probes.h"
#include "auth/auth.h"
#include "base/text.h"
#include "base/utf8.h"

namespace savrun::agents {

namespace {

constexpr std::size_t kReasonChars = 160;

RunNotLaunched unconfirmed(std::string_view reason) {
    // The reason sits in brackets before the sentence's own full stop.
    if (reason.ends_with('.')) reason.remove_suffix(1);
    return {RunFailure::Unconfirmed,
            fmt::format("Claude no se lanzó: no se pudo confirmar que use tu suscripción en esta carpeta ({}). "
                        "Revisa su sesión en Agentes y vuelve a intentarlo.",
                        reason)};
}

RunNotLaunched unrecognized() { return unconfirmed("respuesta no reconocida"); }

RunNotLaunched other_method(std::string_view method) {
    return {RunFailure::Api,
            fmt::format("Claude no se lanzó: en esta carpeta su CLI usa «{}»: cobraría por API. Revisa el env, "
                        "apiKeyHelper o el proveedor en .claude/settings.json o .claude/settings.local.json del "
                        "proyecto o de tu perfil, o reconéctalo con tu suscripción en Agentes.",
                        method)};
}

RunNotLaunched cleaned_method(const std::string& text) {
    auto cleaned = auth::clean_auth_method(text);
    return cleaned ? other_method(*cleaned) : unrecognized();
}

}  // namespace

std::string error_reason(const base::AppError& error) {
    std::string text = error.into_string();
    if (text.starts_with("[")) {
        if (auto cut = text.find("] "); cut != std::string::npos) text.erase(0, cut + 2);
    }
    if (auto params = text.find("\n\x1Fparams="); params != std::string::npos) text.erase(params);
    std::size_t pos = 0;
    for (std::size_t n = 0; n < kReasonChars && pos < text.size(); ++n) base::utf8_next(text, pos);
    text.resize(pos);
    return text;
}

SubscriptionCheck read_initialize_account(const nlohmann::json& response) {
    const auto account = response.is_object() ? response.find("account") : response.end();
    if (!response.is_object() || account == response.end() || !account->is_object())
        return RunNotLaunched{RunFailure::Unconfirmed,
                              "Claude no se lanzó: no se pudo confirmar que use tu suscripción en esta carpeta (el "
                              "CLI de Claude no reportó su cuenta). Actualízalo con su instalador oficial y vuelve a "
                              "intentarlo."};
    if (account->empty()) return unrecognized();
    if (auto source = account->find("apiKeySource"); source != account->end()) {
        if (source->is_string()) return cleaned_method(source->get<std::string>());
        if (!source->is_null()) return unrecognized();
    }
    auto provider = account->find("apiProvider");
    if (provider == account->end() || !provider->is_string()) return unrecognized();
    if (provider->get_ref<const std::string&>() != "firstParty") return cleaned_method(provider->get<std::string>());
    if (auto token = account->find("tokenSource");
        token != account->end() && token->is_string() && token->get_ref<const std::string&>() == "ANTHROPIC_AUTH_TOKEN")
        return other_method("ANTHROPIC_AUTH_TOKEN");
    return std::nullopt;
}

SubscriptionCheck check_claude_subscription(const std::filesystem::path& program, const std::filesystem::path& folder,
                                            const core::Identity& identity, const ProbeLimits& limits) {
    auto output = auth::run_cli_probe(program, {"auth", "status", "--json"}, identity, folder, false, limits.status_seconds);
    if (!output) return unconfirmed(error_reason(output.error()));
    // Claude Code signed out answers loggedIn false and exits 1: that is an
    // answer, read like any other, as the sign-in probe reads it.
    auto text = auth::parse_cli_login_status(*output, true);
    if (!text) return unconfirmed(error_reason(text.error()));
    const auto state = auth::parse_cli_auth_json(*text);
    switch (state.kind) {
    case auth::CliAuthKind::LoggedOut:
        return RunNotLaunched{RunFailure::Auth,
                              "Claude no se lanzó: su CLI no tiene sesión en esta carpeta. Conéctalo con tu "
                              "suscripción en Agentes."};
    case auth::CliAuthKind::Unrecognized:
        return unrecognized();
    case auth::CliAuthKind::OtherMethod:
        return other_method(state.method);
    case auth::CliAuthKind::ClaudeSubscription:
        break;
    }
    auto response = probe_claude_initialize(program, folder, identity, limits.initialize);
    if (!response) return unconfirmed(error_reason(response.error()));
    return read_initialize_account(*response);
}

Result<std::variant<core::ProfileChild, RunNotLaunched>> launch_agent(core::Command& command, Runs& runs,
                                                                     const LaunchRequest& request,
                                                                     const core::Identity& identity) {
    auto cancelled = [&]() -> std::optional<RunNotLaunched> {
        if (auto refused = runs.check_run_cancelled(request.run_id))
            return RunNotLaunched{refused->outcome, std::string(refused->message)};
        return std::nullopt;
    };
    if (auto refused = cancelled()) return *refused;
    if (request.agent == core::AgentKind::Claude && !request.api_key_added) {
        if (auto refused = check_claude_subscription(request.program, request.project, identity, request.limits))
            return *refused;
        if (auto refused = cancelled()) return *refused;
    }
    command.creation_flags(core::CreationFlags{.no_console = true});
    auto child = TRY(core::spawn_guarded(identity, command, request.agent == core::AgentKind::Antigravity));
    return std::variant<core::ProfileChild, RunNotLaunched>(std::move(child));
}

}  // namespace savrun::agents
