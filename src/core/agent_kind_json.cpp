#include "core/agent_kind_json.h"

#include "base/json_reason.h"

namespace savrun::core {

namespace {

template <class Json>
Result<AgentKind> read_kind(const Json& value) {
    const auto index = TRY(base::read_unit_variant(value, kAgentNames));
    return kAllAgents[index];
}

}  // namespace

void json_write_agent_field(nlohmann::ordered_json& object, std::string_view key, AgentKind kind) {
    if (object.is_null()) object = nlohmann::ordered_json::object();
    object[std::string(key)] = std::string(agent_name(kind));
}

Result<AgentKind> read_agent_kind(const nlohmann::json& value) { return read_kind(value); }
Result<AgentKind> read_agent_kind(const nlohmann::ordered_json& value) { return read_kind(value); }

}  // namespace savrun::core
