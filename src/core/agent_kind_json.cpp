#include "core/agent_kind_json.h"

#include <fmt/format.h>

#include "base/json_reason.h"

namespace savrun::core {

namespace {

std::string expected_names() {
    std::string out;
    for (auto name : kAgentNames) {
        if (!out.empty()) out += ", ";
        out += fmt::format("`{}`", name);
    }
    return out;
}

std::unexpected<base::AppError> unknown_variant(std::string_view name) {
    return std::unexpected(
        base::AppError::plain(fmt::format("unknown variant `{}`, expected one of {}", name, expected_names())));
}

std::unexpected<base::AppError> invalid(std::string text) { return std::unexpected(base::AppError::plain(std::move(text))); }

template <class Json>
Result<AgentKind> read_kind(const Json& value) {
    if (value.is_string()) {
        const auto& name = value.template get_ref<const std::string&>();
        if (auto kind = agent_from_name(name)) return *kind;
        return unknown_variant(name);
    }
    if (value.is_object()) {
        if (value.size() != 1) return invalid("invalid value: map, expected map with a single key");
        auto member = value.begin();
        auto kind = agent_from_name(member.key());
        if (!kind) return unknown_variant(member.key());
        if (!member.value().is_null())
            return invalid(fmt::format("invalid type: {}, expected unit", base::unexpected_json(member.value())));
        return *kind;
    }
    return invalid(fmt::format("invalid type: {}, expected string or map", base::unexpected_json(value)));
}

}  // namespace

void json_write_agent_field(nlohmann::ordered_json& object, std::string_view key, AgentKind kind) {
    if (object.is_null()) object = nlohmann::ordered_json::object();
    object[std::string(key)] = std::string(agent_name(kind));
}

Result<AgentKind> read_agent_kind(const nlohmann::json& value) { return read_kind(value); }
Result<AgentKind> read_agent_kind(const nlohmann::ordered_json& value) { return read_kind(value); }

}  // namespace savrun::core
