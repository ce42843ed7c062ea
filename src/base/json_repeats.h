// JSON parsing that notes repeated object keys. nlohmann::json keeps only
// the last of equal keys without a word; records that must refuse a
// repeated member parse with this and look at the keys they read.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace savrun::base {

struct NotedJson {
    nlohmann::json value;
    // One pointer per repeated member ("/identity/userId"), in text order.
    std::vector<nlohmann::json::json_pointer> repeated;

    // Whether the object at `object` repeats `key`.
    bool repeats(const nlohmann::json::json_pointer& object, std::string_view key) const;
};

// One JSON value, white space around it allowed, nothing else after it,
// nesting at most kStoredJsonMaxDepth (base/json_depth.h) deep; none for
// anything else.
std::optional<NotedJson> parse_json_noting_repeats(std::string_view text);

}  // namespace savrun::base
