// The state behind `agent_usage` and the expired sign-in test of its reports.
#pragma once

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/agent_kind.h"
#include "core/identity.h"
#include "usage/agent_models.h"
#include "usage/agy_quota.h"
#include "usage/cli_probes.h"
#include "usage/usage_report.h"

namespace savrun::usage {

// The usage subsystem's long-lived state, registered by the shell: the
// Antigravity quota cache (shared with whoever removes an account's
// Antigravity profile), where the quota is asked, and the tools of the
// probes and of the model listings.
struct AgentUsage {
    std::shared_ptr<AgyQuotaCache> agy_quota_cache = std::make_shared<AgyQuotaCache>();
    AgyQuotaEndpoints agy_endpoints;
    ProbeTools probe_tools;
    ModelTools model_tools;
};

// The notice for Antigravity outside its ACP server.
inline constexpr const char* kAgyQuotaUnsafeNotice =
    "La cuota automática de Antigravity no está disponible de forma segura: la consulta podría iniciar "
    "autenticación. Savrun no la ejecuta. El saldo y el reinicio son desconocidos; esto no indica cuota agotada ni "
    "sesión vencida.";

// Whether an error text shows that the agent's saved sign-in has expired.
bool shows_expired_login(std::string_view error_text);

}  // namespace savrun::usage
