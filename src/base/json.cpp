#include "base/json.h"

#include "base/json_repeats.h"

namespace savrun::base {

std::optional<nlohmann::json> parse_json_unique_keys(std::string_view text) {
    auto noted = parse_json_noting_repeats(text);
    if (!noted) return std::nullopt;
    for (const auto& member : noted->repeated)
        if (member.parent_pointer().empty()) return std::nullopt;
    return std::move(noted->value);
}

}  // namespace savrun::base
