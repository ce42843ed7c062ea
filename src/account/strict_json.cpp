#include "account/strict_json.h"

#include <set>
#include <string>
#include <vector>

namespace savrun::account {

std::optional<nlohmann::json> parse_json_unique_keys(std::string_view text) {
    // One set of member names per object being read.
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        switch (event) {
            case nlohmann::json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case nlohmann::json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case nlohmann::json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
                    repeated = true;
                break;
            default:
                break;
        }
        return true;
    };
    auto value = nlohmann::json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated) return std::nullopt;
    return value;
}

}  // namespace savrun::account
