// The answer about one agent's own sign-in for one Savrun account.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/agent_kind.h"
#include "core/agy_owner.h"

namespace savrun::auth {

struct AuthStatus {
    core::AgentKind agent = core::AgentKind::Claude;
    // Whether this account may use the agent on this machine.
    core::AgyAccess access;
    // Signed in; none when it could not be established.
    std::optional<bool> logged_in;
    // How, as a Spanish label fixed per agent.
    std::optional<std::string> method;
    // False for a sign-in billed per API use; none when unknown.
    std::optional<bool> subscription;
    // A sentence for the user, or a whole error text.
    std::optional<std::string> detail;

    // {"agent", "access", "loggedIn", "method", "subscription", "detail"} in
    // this order, absent values as null.
    nlohmann::ordered_json to_json() const;
};

}  // namespace savrun::auth
