#include "base/json_reason.h"

#include <fmt/format.h>

namespace savrun::base {

namespace {

template <class J>
std::string describe(const J& value) {
    switch (value.type()) {
        case J::value_t::string: return "string " + J(value).dump();
        case J::value_t::number_integer:
        case J::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
        case J::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
        case J::value_t::boolean: return fmt::format("boolean `{}`", value.template get<bool>());
        case J::value_t::null: return "unit value";
        case J::value_t::array: return "sequence";
        case J::value_t::object: return "map";
        default: return "bytes";
    }
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
    return out;
}

template <class J>
Result<std::size_t> read_variant(const J& value, std::span<const std::string_view> names) {
    auto index_of = [&](std::string_view name) -> Result<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        return std::unexpected(
            AppError::plain(fmt::format("unknown variant `{}`, expected {}", name, expected_names(names))));
    };
    if (value.is_string()) return index_of(value.template get_ref<const std::string&>());
    if (value.is_object()) {
        if (value.size() != 1) return std::unexpected(AppError::plain("invalid value: map, expected map with a single key"));
        auto member = value.begin();
        auto index = TRY(index_of(member.key()));
        if (!member.value().is_null())
            return std::unexpected(
                AppError::plain(fmt::format("invalid type: {}, expected unit", describe(member.value()))));
        return index;
    }
    return std::unexpected(
        AppError::plain(fmt::format("invalid type: {}, expected string or map", describe(value))));
}

}  // namespace

std::string unexpected_json(const nlohmann::ordered_json& value) { return describe(value); }
std::string unexpected_json(const nlohmann::json& value) { return describe(value); }

std::string invalid_type_reason(const nlohmann::ordered_json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}
std::string invalid_type_reason(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

Result<std::size_t> read_unit_variant(const nlohmann::ordered_json& value, std::span<const std::string_view> names) {
    return read_variant(value, names);
}
Result<std::size_t> read_unit_variant(const nlohmann::json& value, std::span<const std::string_view> names) {
    return read_variant(value, names);
}

std::string_view json_library_message(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return what;
}

}  // namespace savrun::base
