#include "auth/agent_auth.h"

#include <variant>

#include "auth/auth_caches_internal.h"
#include "auth/auth_status_internal.h"
#include "core/agy_owner.h"

namespace savrun::auth {

namespace {

using core::AgentKind;

std::size_t session_group(AgentKind agent) {
    switch (agent) {
        case AgentKind::Claude: return 0;
        case AgentKind::Codex: return 1;
        case AgentKind::Antigravity: return 2;
        case AgentKind::Ollama: return 3;
        case AgentKind::Muse: return 4;
        case AgentKind::Kimi: return 5;
        case AgentKind::Grok: return 6;
        case AgentKind::Qwen:
        case AgentKind::Deepagents:
        case AgentKind::Vibe:
        case AgentKind::Opencode: return 7;
    }
    return 7;
}

Result<AuthStatus> agent_auth_job(AgentAuth& auth, AgentKind agent, const core::Identity& identity, bool force,
                                  Instant requested) {
    std::lock_guard session(auth.session_lock(agent));
    TRY(core::require_identity(identity));
    const bool antigravity = agent == AgentKind::Antigravity;
    if (antigravity) {
        // Refused before the probe: said, not cached.
        if (auto access = core::require_identity_and_agy_owner(identity); !access.allowed())
            return refused_status(agent, std::move(access));
    }
    auto found = auth_status_cache().lookup(identity, agent, force, auth.now(), requested);
    if (auto* cached = std::get_if<AuthStatus>(&found)) return std::move(*cached);
    const auto stamp = std::get<AuthStatusCache::Stamp>(found);

    auto status = auth.probe(auth.tools, agent, identity);
    if (antigravity) {
        // Refused only now: cached like any other answer.
        if (auto access = core::require_identity_and_agy_owner(identity); !access.allowed())
            status = refused_status(agent, std::move(access));
    }
    return commit_auth_status(identity, stamp, std::move(status), auth.now());
}

}  // namespace

std::mutex& AgentAuth::session_lock(AgentKind agent) { return session_locks_[session_group(agent)]; }

Result<nlohmann::ordered_json> agent_auth(AgentAuth& auth, AgentKind agent, std::optional<bool> force,
                                          const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    std::optional<std::uint64_t> owner_generation;
    if (agent == AgentKind::Antigravity) {
        // Reading the owner afresh forgets Antigravity's answers when it changed.
        ignore_failure(core::load_agy_owner(), "only refreshes the owner state");
        owner_generation = core::agy_owner_generation();
    }
    const auto requested = auth.now();
    // A job that throws instead of answering is reported, never passed on.
    auto job = [&]() -> Result<AuthStatus> {
        try {
            return agent_auth_job(auth, agent, account, force.value_or(false), requested);
        } catch (...) {
            return std::unexpected(
                base::AppError("AUTH_STATUS_INTERNAL", "No se pudo comprobar la sesión por un error interno"));
        }
    };
    auto status = TRY(job());
    TRY(core::require_identity(account));
    if (owner_generation) TRY(core::ensure_agy_owner_unchanged(*owner_generation));
    return status.to_json();
}

}  // namespace savrun::auth
