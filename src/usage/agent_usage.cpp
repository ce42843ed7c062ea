#include "usage/commands.h"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "acp/acp.h"
#include "auth/auth.h"
#include "base/text.h"
#include "core/agy_owner.h"
#include "usage/agent_usage_internal.h"

namespace savrun::usage {

namespace {

using core::AgentKind;

UsageReport fixed(AgentKind agent, std::optional<std::string> plan, bool quota_unavailable = false) {
    UsageReport report;
    report.agent = agent;
    report.plan = std::move(plan);
    report.quota_unavailable = quota_unavailable;
    return report;
}

UsageReport from_probe(AgentKind agent, ProbeResult probe) {
    UsageReport report = fixed(agent, std::move(probe.plan));
    report.windows = std::move(probe.windows);
    report.error = std::move(probe.error);
    report.outdated = probe.outdated;
    return report;
}

UsageReport antigravity_report(AgentUsage& usage, const core::Identity& account) {
    UsageReport report = fixed(AgentKind::Antigravity, std::nullopt);
    {
        std::shared_lock hold(core::current_account_lock());
        if (!core::identity_matches_locked(account)) {
            report.error = core::identity_changed_text();
            return report;
        }
        if (auto access = core::check_agy_owner(account.user_id); !access.allowed()) {
            report.error = access.refusal_text();
            return report;
        }
    }
    if (!acp::agy_acp_enabled()) {
        report.error = kAgyQuotaUnsafeNotice;
        report.quota_unavailable = true;
        return report;
    }
    auto windows = read_agy_quota(*usage.agy_quota_cache, usage.agy_endpoints, account.user_id);
    if (windows) report.windows = std::move(*windows);
    else report.error = windows.error().into_string();
    return report;
}

UsageReport report_for(AgentUsage& usage, AgentKind agent, const core::Identity& account) {
    switch (agent) {
    case AgentKind::Claude: return from_probe(agent, read_claude_usage(usage.probe_tools, account));
    case AgentKind::Codex: return from_probe(agent, read_codex_usage(usage.probe_tools, account));
    case AgentKind::Antigravity: return antigravity_report(usage, account);
    case AgentKind::Ollama: return fixed(agent, "local");
    case AgentKind::Muse: return fixed(agent, "Cuenta de Meta", true);
    default: return fixed(agent, "API propia");
    }
}

}  // namespace

bool shows_expired_login(std::string_view error_text) {
    static constexpr std::array<std::string_view, 6> kSigns = {"401 unauthorized",      "sign in again",
                                                               "signing in again",      "could not be refreshed",
                                                               "token has expired",     "authentication_error"};
    const std::string lower = base::unicode_lower(error_text);
    for (auto sign : kSigns)
        if (lower.find(sign) != std::string::npos) return true;
    return false;
}

Result<nlohmann::ordered_json> agent_usage(AgentUsage& usage, AgentKind agent,
                                           const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    if (static_cast<int>(agent) >= static_cast<int>(AgentKind::Kimi))
        return std::unexpected(
            base::AppError("USAGE_UNSUPPORTED", "Este proveedor no tiene una consulta de cuota verificada en Savrun"));
    std::optional<std::uint64_t> owner_generation;
    if (agent == AgentKind::Antigravity) {
        if (auto access = core::require_identity_and_agy_owner(account); !access.allowed())
            return std::unexpected(access.refusal_error());
        owner_generation = core::agy_owner_generation();
    }

    UsageReport report = report_for(usage, agent, account);

    TRY(core::require_identity(account));
    if (owner_generation) TRY(core::ensure_agy_owner_unchanged(*owner_generation));
    if (report.error && shows_expired_login(*report.error)) {
        auth::mark_login_expired(agent, account);
        report.session_expired = true;
    }
    return report_json(report);
}

Result<nlohmann::ordered_json> agent_models(AgentUsage& usage, AgentKind agent,
                                            const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    if (agent == AgentKind::Kimi || agent == AgentKind::Grok)
        return std::unexpected(base::AppError(
            "USAGE_MODELS_UNSUPPORTED", "Este proveedor no tiene una consulta de modelos de la cuenta verificada en Savrun"));
    std::optional<std::uint64_t> owner_generation;
    if (agent == AgentKind::Antigravity) {
        if (auto access = core::require_identity_and_agy_owner(account); !access.allowed())
            return std::unexpected(access.refusal_error());
        owner_generation = core::agy_owner_generation();
    }

    auto models = list_agent_models(usage.probe_tools, usage.model_tools, account, agent);

    TRY(core::require_identity(account));
    if (owner_generation) TRY(core::ensure_agy_owner_unchanged(*owner_generation));
    if (!models) return std::unexpected(std::move(models).error());
    return models_json(*models);
}

}  // namespace savrun::usage
