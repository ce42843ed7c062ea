// Removing an agent for the signed-in account: what Savrun keeps for it
// always goes; on request its program is uninstalled by the steps of its
// removal plan. Single steps that fail become warnings, never a failure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/agent_kind.h"
#include "core/identity.h"
#include "setup/removal_plan.h"

namespace savrun::setup {

// {"kind", "detail"}.
struct RemovalWarning {
    std::string kind;
    std::string detail;

    friend bool operator==(const RemovalWarning&, const RemovalWarning&) = default;
};

struct RemovalOutcome {
    bool uninstalled = false;
    // An uninstall was asked for and nothing of the program was found:
    // "notInstalled" true, "uninstalled" false.
    bool not_installed = false;
    std::vector<RemovalWarning> warnings;

    nlohmann::ordered_json to_json() const;
};

// Removes the account's Antigravity ACP profile (the usage subsystem owns
// it; the shell hands its remover over).
using AgySessionRemover = std::function<Result<void>(std::string_view user_id)>;

// The folders an uninstall may delete: at least three components, none of
// them "." or "..", and either directly inside a folder named "acp-agentes"
// or named exactly "agy", "claude", "servidor" or "Ollama.app".
bool folder_deletion_allowed(const fs::path& folder);

// Runs the plan's uninstall steps in order for the account; "uninstalled"
// only when every step went and nothing is left to remove by hand; a plan
// with nothing to remove is "not installed", never "uninstalled".
RemovalOutcome carry_out_uninstall(const RemovalPlan& plan, const core::Identity& identity);

// The command: the account's keys (under its lock), profile folder, local
// acceptance data and Antigravity session go, the agent's cached sign-in
// state is forgotten, then the uninstall when asked for.
Result<nlohmann::ordered_json> agent_remove(core::AgentKind agent, bool uninstall,
                                            const std::optional<core::Identity>& identity,
                                            const AgySessionRemover& remove_agy_session);

}  // namespace savrun::setup
