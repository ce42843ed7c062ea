// The one way to the backend's tables and functions ("/rest/v1/") from the
// native side: checked for the signed-in account and for the application's
// own tables, sent with the publishable key and the account's token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::account {

struct DbRequest {
    std::optional<core::Identity> identity;  // none: the current account
    std::string method;                      // "GET", "POST", "PATCH" or "DELETE"
    std::string table;                       // "savrun_…" or "rpc/savrun_…"
    std::optional<std::string> query;        // without "?", already encoded
    std::optional<nlohmann::json> body;      // none or null: no body
};

struct RestAnswer {
    std::uint16_t status = 0;  // 200-299
    nlohmann::json value;      // null for an empty body
    // The answer's one "content-range" header (the row count when asked).
    std::optional<std::string> content_range;
};

// Sends the request and answers the decoded body. `count` asks the backend
// to count the matching rows (see content_range). Fails with the identity
// guard's or the token's error text, or a plain Spanish sentence. Blocks for
// the exchange. The answer is dropped when the account changed meanwhile.
TextResult<RestAnswer> backend_rest_call(const DbRequest& request, bool count);

// True for "savrun_" followed by lower-case letters and "_", optionally after
// "rpc/".
bool is_allowed_table(std::string_view table);

}  // namespace savrun::account
