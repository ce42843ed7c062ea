// Numbers as the vendor's files and Docker's answers write them.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace savrun::local_supabase {

// An unsigned 32-bit decimal number: at most one leading "+", then digits
// only, at least one, no overflow.
inline std::optional<std::uint32_t> read_unsigned_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace savrun::local_supabase
