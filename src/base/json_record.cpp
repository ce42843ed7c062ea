#include "base/json_record.h"

#include <fmt/format.h>

#include "base/json_reason.h"

namespace savrun::base {

std::string missing_field_reason(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string duplicate_field_reason(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

std::string invalid_length_reason(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

Result<std::string> read_json_text(const nlohmann::ordered_json& value) {
    if (!value.is_string()) return std::unexpected(AppError::plain(invalid_type_reason(value, "a string")));
    return value.get<std::string>();
}

Result<bool> read_json_bool(const nlohmann::ordered_json& value) {
    if (!value.is_boolean()) return std::unexpected(AppError::plain(invalid_type_reason(value, "a boolean")));
    return value.get<bool>();
}

Result<std::uint64_t> read_json_u64(const nlohmann::ordered_json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer())
        return std::unexpected(AppError::plain(fmt::format("invalid value: {}, expected u64", unexpected_json(value))));
    return std::unexpected(AppError::plain(invalid_type_reason(value, "u64")));
}

Result<std::vector<std::string>> read_json_texts(const nlohmann::ordered_json& value) {
    if (!value.is_array()) return std::unexpected(AppError::plain(invalid_type_reason(value, "a sequence")));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& item : value) out.push_back(TRY(read_json_text(item)));
    return out;
}

}  // namespace savrun::base
