#include "auth/auth_probes.h"
#include "auth/auth_probes_internal.h"

#include <array>

#include "auth/auth_caches.h"
#include "auth/auth_caches_internal.h"
#include "auth/auth_status_internal.h"
#include "auth/cli_auth_status_internal.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/agent_secrets.h"
#include "core/candidate_gate.h"
#include "core/child_env.h"
#include "core/profiles.h"

namespace savrun::auth {

namespace {

namespace fs = std::filesystem;
using core::AgentKind;

constexpr std::size_t kCodexDetailChars = 200;
// A Muse Code sign-in file this small holds no credential.
constexpr std::uintmax_t kMuseAuthMinBytes = 17;

AuthStatus signed_in(AgentKind agent, std::string method, bool subscription = true) {
    AuthStatus status{.agent = agent};
    status.logged_in = true;
    status.subscription = subscription;
    status.method = std::move(method);
    return status;
}

AuthStatus signed_out(AgentKind agent, std::optional<std::string> detail = std::nullopt) {
    AuthStatus status{.agent = agent};
    status.logged_in = false;
    status.detail = std::move(detail);
    return status;
}

AuthStatus unknown(AgentKind agent, std::string detail) {
    AuthStatus status{.agent = agent};
    status.detail = std::move(detail);
    return status;
}

std::string exit_text(std::uint32_t status) { return base::exit_code_text(base::ExitStatus{status}); }

AuthStatus probe_claude(const AuthProbeTools& tools, const core::Identity& identity) {
    auto output = query_cli_auth_status(tools, AgentKind::Claude, {"auth", "status", "--json"}, identity);
    if (!output) return unknown(AgentKind::Claude, output.error().into_string());
    auto text = parse_cli_login_status(*output, true);
    if (!text) return unknown(AgentKind::Claude, text.error().into_string());
    const auto state = parse_cli_auth_json(*text);
    switch (state.kind) {
        case CliAuthKind::ClaudeSubscription: return signed_in(AgentKind::Claude, "Suscripción de Claude");
        case CliAuthKind::OtherMethod: return signed_in(AgentKind::Claude, state.method + " (cobra por API)", false);
        case CliAuthKind::LoggedOut: return signed_out(AgentKind::Claude);
        case CliAuthKind::Unrecognized: break;
    }
    // Older versions answer a signed-out state in plain words, without the
    // JSON object.
    if (base::unicode_lower(*text).find("not logged in") != std::string::npos) return signed_out(AgentKind::Claude);
    return unknown(AgentKind::Claude, "Claude no devolvió un estado de sesión reconocible; vuelve a comprobarlo.");
}

AuthStatus probe_codex(const AuthProbeTools& tools, const core::Identity& identity) {
    auto output = query_cli_auth_status(tools, AgentKind::Codex, {"login", "status"}, identity);
    if (!output) return unknown(AgentKind::Codex, output.error().into_string());
    auto text = parse_cli_login_status(*output, true);
    if (!text) return unknown(AgentKind::Codex, text.error().into_string());
    const auto lower = base::unicode_lower(*text);
    if (lower.find("not logged in") != std::string::npos) return signed_out(AgentKind::Codex);
    if (lower.find("chatgpt") != std::string::npos) return signed_in(AgentKind::Codex, "Cuenta de ChatGPT");
    if (lower.find("api key") != std::string::npos)
        return signed_in(AgentKind::Codex, "API key (cobra por API)", false);
    const auto trimmed = base::trim_unicode_whitespace(*text);
    const auto pieces = base::split_utf8_by_chars(trimmed, kCodexDetailChars);
    return unknown(AgentKind::Codex, std::string(pieces.empty() ? std::string_view() : pieces.front()));
}

bool starts_with_model_prefix(std::string_view word) {
    return word.starts_with("gemini-") || word.starts_with("claude-") || word.starts_with("gpt-");
}

// A line of `agy models` naming a model: its first word has a model prefix
// and something other than white space follows it.
bool is_model_line(std::string_view line) {
    line = base::trim_unicode_whitespace(line);
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto start = pos;
        auto c = base::utf8_next(line, pos);
        if (!c) return false;
        if (base::is_unicode_whitespace(*c)) {
            const auto word = line.substr(0, start);
            return starts_with_model_prefix(word) && !base::trim_unicode_whitespace(line.substr(pos)).empty();
        }
    }
    return false;
}

AuthStatus probe_antigravity(const AuthProbeTools& tools, const core::Identity& identity) {
    constexpr auto agy = AgentKind::Antigravity;
    if (auto access = core::require_identity_and_agy_owner(identity); !access.allowed())
        return refused_status(agy, std::move(access));
    if (tools.agy_acp_enabled()) {
        if (tools.agy_acp_token_present(identity.user_id))
            return signed_in(agy, "Cuenta de Google de esta cuenta de Savrun");
        return signed_out(agy);
    }
    auto output = query_cli_auth_status(tools, agy, {"models"}, identity);
    if (!output) return unknown(agy, output.error().into_string());
    const auto failed = [&] {
        const auto status = exit_text(output->status);
        return unknown(agy, base::AppError("AGY_STATUS_QUERY_FAILED",
                                           "No se pudo consultar la sesión (código " + status + ").")
                                .param("estado", status)
                                .into_string());
    };
    if (output->status > 1) return failed();
    const auto lower = base::unicode_lower(combine_cli_output(*output));
    if (lower.find("please sign in to view available models") != std::string::npos ||
        base::trim_unicode_whitespace(lower) == "not logged in")
        return signed_out(agy, "Sin sesión");
    if (output->status != 0) return failed();
    const auto out = base::utf8_lossy(output->out);
    std::string_view rest = out;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (is_model_line(line)) return signed_in(agy, "Cuenta de Google");
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return unknown(agy, base::AppError("AGY_STATUS_UNRECOGNIZED",
                                       "Antigravity no devolvió un estado de sesión reconocible; vuelve a comprobarlo.")
                            .into_string());
}

AuthStatus probe_api_key_agent(AgentKind agent, const core::Identity& identity) {
    auto key = core::read_agent_api_key(identity, agent);
    if (!key) return unknown(agent, key.error().into_string());
    if (!*key) return signed_out(agent);
    return signed_in(agent, "API propia (cobra por consumo)");
}

}  // namespace

Result<core::CliOutput> query_cli_auth_status(const AuthProbeTools& tools, AgentKind agent,
                                              const std::vector<std::string>& args, const core::Identity& identity) {
    const bool antigravity = agent == AgentKind::Antigravity;
    if (antigravity) {
        if (auto access = core::require_identity_and_agy_owner(identity); !access.allowed())
            return std::unexpected(access.refusal_error());
    }
    std::optional<fs::path> program;
    if (tools.find_agent_cli) program = tools.find_agent_cli(agent);
    if (!program) return std::unexpected(base::AppError("AUTH_CLI_NOT_INSTALLED", "CLI no instalado"));
    return run_cli_probe(*program, args, identity, core::system_temp_dir(), antigravity, tools.cli_seconds);
}

bool muse_signed_in(const core::Identity& identity) {
    auto dir = core::profile_dir(identity, "muse");
    if (!dir) return false;
    std::error_code ec;
    const auto file = *dir / ".config" / "muse" / "auth.json";
    if (fs::symlink_status(file, ec).type() != fs::file_type::regular || ec) return false;
    const auto size = fs::file_size(file, ec);
    return !ec && size >= kMuseAuthMinBytes;
}

AuthStatus probe_agent_auth(const AuthProbeTools& tools, AgentKind agent, const core::Identity& identity) {
    AuthStatus status{.agent = agent};
    switch (agent) {
        case AgentKind::Claude: status = probe_claude(tools, identity); break;
        case AgentKind::Codex: status = probe_codex(tools, identity); break;
        case AgentKind::Antigravity: {
            status = probe_antigravity(tools, identity);
            // A model listing shows a live session: no saved one to expire.
            if (status.method == "Cuenta de Google") return status;
            break;
        }
        case AgentKind::Ollama:
            if (tools.find_agent_cli && tools.find_agent_cli(agent)) status = signed_in(agent, "Local, sin cuenta");
            break;
        case AgentKind::Qwen:
        case AgentKind::Deepagents:
        case AgentKind::Vibe:
        case AgentKind::Opencode: status = probe_api_key_agent(agent, identity); break;
        case AgentKind::Muse:
            status = muse_signed_in(identity) ? signed_in(agent, "Cuenta de Meta") : signed_out(agent);
            break;
        case AgentKind::Kimi:
        case AgentKind::Grok: {
            const auto refusal = core::provider_pending_gate(agent).error().into_string();
            status.access = core::AgyAccess{core::AgyAccess::State::Restricted, "AGENTS_PROVIDER_PENDING", refusal};
            status.detail = refusal;
            return status;
        }
    }
    return apply_expired_login(std::move(status), identity);
}

}  // namespace savrun::auth
