// The JSON value of an agent kind: its lower-case name as a string.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/agent_kind.h"
#include "base/error.h"

namespace savrun::core {

// Sets `key` of the object being built to the kind's name.
void json_write_agent_field(nlohmann::ordered_json& object, std::string_view key, AgentKind kind);

// Accepts the name as a string ("claude") or an object whose one member is
// the name with the value null ({"claude": null}); names match exactly.
// Anything else fails with the reader's message, which callers report as an
// invalid argument.
Result<AgentKind> read_agent_kind(const nlohmann::json& value);
Result<AgentKind> read_agent_kind(const nlohmann::ordered_json& value);

}  // namespace savrun::core
