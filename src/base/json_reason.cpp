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

}  // namespace

std::string unexpected_json(const nlohmann::ordered_json& value) { return describe(value); }
std::string unexpected_json(const nlohmann::json& value) { return describe(value); }

std::string invalid_type_reason(const nlohmann::ordered_json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}
std::string invalid_type_reason(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

}  // namespace savrun::base
