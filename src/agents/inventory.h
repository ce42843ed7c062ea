// The agent inventory: for each agent, whether its program is on this
// machine and where, its version, whether it may be used at all here, and
// which operations the application offers for it. Every call looks at the
// machine afresh.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/agent_kind.h"
#include "core/candidate_gate.h"
#include "core/identity.h"

namespace savrun::agents {

struct AgentCapabilities {
    bool install = false;
    bool update = false;
    bool login = false;
    bool logout = false;
    bool session_status = false;
    bool usage = false;
    bool model_list = false;
    bool run_mcp = false;
};

struct AgentInfo {
    core::AgentKind id = core::AgentKind::Claude;
    bool installed = false;
    std::optional<std::string> path{};
    std::optional<std::string> version{};
    bool enabled = true;
    std::optional<std::string> unavailable_reason{};
    AgentCapabilities capabilities{};
};

// The operations offered for an agent; none at all for the candidates.
AgentCapabilities agent_capabilities(core::AgentKind kind);

using core::provider_pending_gate;

// "--version" of the program, as a background query of the account: the
// first non-empty line of its standard output, trimmed; none when the
// program cannot be started for a query, fails to run or prints nothing
// there. Its exit status does not matter.
std::optional<std::string> probe_agent_version(const std::filesystem::path& program, const core::Identity& account);

// The eleven agents in kind order. Without an account no program is started.
std::vector<AgentInfo> detect_agent_inventory(const std::optional<core::Identity>& account);

// {"id", "installed", "path", "version", "enabled", "unavailableReason",
// "capabilities": {"install", "update", "login", "logout", "sessionStatus",
// "usage", "modelList", "runMcp"}}.
nlohmann::ordered_json agent_info_json(const AgentInfo& info);

// The command: the inventory for the current account (or none).
Result<nlohmann::ordered_json> detect_agents();

}  // namespace savrun::agents
