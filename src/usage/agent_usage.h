// The state behind `agent_usage`; the expired sign-in test of its reports is
// in agent_usage_internal.h.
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

}  // namespace savrun::usage
