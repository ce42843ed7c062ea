#include "platform/keyring_parts.h"

#include <charconv>

namespace savrun::platform {

namespace {

constexpr std::string_view kPartInfix = "__P";

std::optional<std::uint64_t> decimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

PartsMarker read_parts_marker(std::string_view text) {
    if (!text.starts_with(kPartsMarkerPrefix)) return {};
    auto rest = text.substr(kPartsMarkerPrefix.size());
    if (rest.starts_with('+')) rest.remove_prefix(1);
    auto count = decimal(rest);
    if (!count) return {PartsMarker::Kind::unreadable, 0};
    return {PartsMarker::Kind::parts, *count};
}

std::string parts_marker(std::uint64_t count) { return std::string(kPartsMarkerPrefix) + std::to_string(count); }

std::string part_name(std::string_view name, std::uint64_t index) {
    return std::string(name) + std::string(kPartInfix) + std::to_string(index);
}

std::optional<std::uint64_t> part_index(std::string_view name, std::string_view candidate) {
    if (!candidate.starts_with(name) || !candidate.substr(name.size()).starts_with(kPartInfix)) return std::nullopt;
    auto digits = candidate.substr(name.size() + kPartInfix.size());
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    return decimal(digits);
}

}  // namespace savrun::platform
