// Reading the few members the usage subsystem looks at in outside answers,
// where a missing member or one of another type simply counts as absent.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace savrun::usage {

// value[key], or null when value is no object or has no such member.
inline const nlohmann::json& member(const nlohmann::json& value, const char* key) {
    static const nlohmann::json kNull;
    if (!value.is_object()) return kNull;
    auto it = value.find(key);
    return it == value.end() ? kNull : *it;
}

// The text of a JSON string; none for any other value.
inline std::optional<std::string> text_of(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

}  // namespace savrun::usage
