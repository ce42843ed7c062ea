#include "core/agent_kind.h"

#include <fmt/format.h>

#include "core/json_reason.h"

namespace savrun::core {

namespace {

std::string unknown_variant(std::string_view name) {
    std::string expected;
    for (auto known : kAgentNames) {
        if (!expected.empty()) expected += ", ";
        expected += fmt::format("`{}`", known);
    }
    return fmt::format("unknown variant `{}`, expected one of {}", name, expected);
}

template <class J>
TextResult<AgentKind> read(const J& value) {
    if (value.is_string()) {
        const auto& name = value.template get_ref<const std::string&>();
        if (auto kind = agent_from_name(name)) return *kind;
        return std::unexpected(unknown_variant(name));
    }
    if (value.is_object()) {
        if (value.size() != 1)
            return std::unexpected(fmt::format("invalid length {}, expected map with a single key", value.size()));
        auto member = value.begin();
        auto kind = agent_from_name(member.key());
        if (!kind) return std::unexpected(unknown_variant(member.key()));
        if (!member.value().is_null()) return std::unexpected(invalid_type_reason(member.value(), "unit variant"));
        return *kind;
    }
    return std::unexpected(invalid_type_reason(value, "string or map"));
}

}  // namespace

TextResult<AgentKind> read_agent_kind(const nlohmann::ordered_json& value) { return read(value); }
TextResult<AgentKind> read_agent_kind(const nlohmann::json& value) { return read(value); }

}  // namespace savrun::core
