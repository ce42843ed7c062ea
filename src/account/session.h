// One account's backend session and its stored JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace savrun::account {

struct Session {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_at = 0;  // seconds since the Unix epoch (UTC)
    std::string user_id;
    std::string email;
    std::string name;

    friend bool operator==(const Session&, const Session&) = default;
};

// Compact JSON, keys in the order "access_token", "refresh_token",
// "expires_at", "user_id", "email", "name". None when a field is not UTF-8.
std::optional<std::string> session_to_json(const Session& session);

// Keys in any order; the first five required, "name" optional, other keys
// ignored. None for anything else.
std::optional<Session> session_from_json(std::string_view text);

// Whole seconds since the Unix epoch; 0 when the clock is before 1970.
std::int64_t unix_now();

}  // namespace savrun::account
