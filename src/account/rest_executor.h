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

class Accounts;

struct DbRequest {
    std::optional<core::Identity> identity;  // none: the current account
    std::string method;                      // "GET", "POST", "PATCH" or "DELETE"
    std::string table;                       // "savrun_…" or "rpc/savrun_…"
    std::optional<std::string> query;        // without "?", already encoded
    std::optional<nlohmann::json> body;      // none or null: no body
};

// What the backend answered, whatever the status.
struct RestReply {
    std::uint16_t status = 0;
    std::string body;
    // The answer's one "content-range" header (the row count when asked).
    std::optional<std::string> content_range;
};

struct RestAnswer {
    std::uint16_t status = 0;  // 200-299
    nlohmann::json value;      // null for an empty body
    std::optional<std::string> content_range;
};

// Sends the request. `count` asks the backend to count the matching rows
// (see content_range). Fails with the identity guard's or the token's
// error, or a plain Spanish sentence when nothing was answered. Blocks for
// the exchange. The answer is dropped when the account changed meanwhile.
Result<RestReply> rest_exchange(Accounts& accounts, const DbRequest& request, bool count);

// A 2xx reply's decoded body; any other status is the plain failure
// "Supabase respondió <status>: <detail>".
Result<RestAnswer> rest_answer(const RestReply& reply);

// rest_exchange, then rest_answer.
Result<RestAnswer> backend_rest_call(Accounts& accounts, const DbRequest& request, bool count);

}  // namespace savrun::account
