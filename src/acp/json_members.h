// Reading members of the agent's JSON where a member of another type counts
// as absent. Own header of the ACP subsystem.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace savrun::acp {

// The member, or null when the value is no object or lacks it.
const nlohmann::json& json_member(const nlohmann::json& object, std::string_view name);
// The member when it is a text.
std::optional<std::string> json_text_member(const nlohmann::json& object, std::string_view name);

}  // namespace savrun::acp
