// Reading records from JSON members strictly, with the wording of the
// other JSON readers ("missing field `runId`", "invalid type: null,
// expected a sequence"), so that the shell's invalid-argument answers read
// alike whatever record failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace savrun::base {

std::string missing_field_reason(std::string_view field);
std::string duplicate_field_reason(std::string_view field);
// "invalid length 1, expected <expected>"
std::string invalid_length_reason(std::size_t length, std::string_view expected);

// One member's value, by type; a failure is the reader's message.
Result<std::string> read_json_text(const nlohmann::ordered_json& value);
Result<bool> read_json_bool(const nlohmann::ordered_json& value);
// A JSON integer from 0 to 2^64-1.
Result<std::uint64_t> read_json_u64(const nlohmann::ordered_json& value);
// An array of texts.
Result<std::vector<std::string>> read_json_texts(const nlohmann::ordered_json& value);

}  // namespace savrun::base
