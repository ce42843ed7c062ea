// The core's commands of the front end: secrets and interface preferences.
// Each answers its JSON value or the error.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/agent_kind.h"
#include "core/command_row.h"
#include "core/identity.h"

namespace savrun::core {

using CommandResult = Result<nlohmann::ordered_json>;

// The preferences text as a JSON string.
CommandResult ui_state_read();
// null.
CommandResult ui_state_write(const std::string& json);

// null. The value is stored as given under the server's namespace.
CommandResult mcp_secret_set(const std::string& server, const std::string& key, const std::string& value,
                             const std::optional<Identity>& identity);
// null.
CommandResult agent_api_key_set(AgentKind agent, const std::string& value, const std::optional<Identity>& identity);
// null.
CommandResult agent_api_key_clear(AgentKind agent, const std::optional<Identity>& identity);
// true or false; a key is never sent back. A store that cannot be read
// answers its error.
CommandResult agent_api_key_present(AgentKind agent, const std::optional<Identity>& identity);
// null.
CommandResult agent_config_set(AgentKind agent, const std::string& name, const std::string& value,
                               const std::optional<Identity>& identity);
// The setting's text, or null; a store that cannot be read answers its error.
CommandResult agent_config_get(AgentKind agent, const std::string& name, const std::optional<Identity>& identity);

// The rows of this subsystem's commands, for the shell's table.
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states);

}  // namespace savrun::core
