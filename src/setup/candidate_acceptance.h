// The local acceptance of a candidate agent program. The harness only exists
// in development builds for macOS: here the status says so, and starting or
// cancelling a run refuses with the same text.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/agent_kind.h"
#include "core/identity.h"

namespace savrun::setup {

inline constexpr std::string_view kAcceptanceUnavailable =
    "La aceptación local solo está disponible en compilaciones de desarrollo para macOS";

enum class AcceptanceAction { Login, Query };

// "login" or "query", as a string or as {"<name>": null}; anything else is
// refused naming the two.
Result<AcceptanceAction> read_acceptance_action(const nlohmann::ordered_json& value);

// {"identity", "agent", "available": false, "reason", "operational": false}
// for the signed-in account; the identity guard's error otherwise.
Result<nlohmann::ordered_json> candidate_acceptance_status(core::AgentKind agent, const core::Identity& identity);

// Always fails, signed in or not: there is no harness to run.
Result<nlohmann::ordered_json> candidate_acceptance_start(core::AgentKind agent, const core::Identity& identity,
                                                          const std::string& acceptance_id, AcceptanceAction action);

// Always fails: no acceptance can be running.
Result<nlohmann::ordered_json> candidate_acceptance_cancel(const core::Identity& identity,
                                                           const std::string& acceptance_id);

}  // namespace savrun::setup
