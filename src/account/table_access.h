// The front end's generic table access and the schema probe: reading a
// table request from its JSON form, and telling whether the backend holds
// the tables and columns this build expects.
#pragma once

#include <nlohmann/json.hpp>

#include "account/backend_config.h"
#include "account/rest_executor.h"
#include "base/error.h"

namespace savrun::account {

// The request from an object {"identity", "method", "table", "query",
// "body"} (other keys ignored; identity, query and body may be null or
// absent) or from the array [identity, method, table, query, body?]. A
// failure is the reader's reason, for the shell's invalid-argument text.
TextResult<DbRequest> read_db_request(const nlohmann::ordered_json& value);

// The schema probe for a resolved (or failed) backend configuration:
// {"configured", "host", "error"}. The probes themselves go through the
// REST executor as the current account; their first failure is reported as
// missing tables, an outdated schema, or as it is.
nlohmann::ordered_json probe_backend_schema(const TextResult<BackendConfig>& config);

// What a failed probe means for the user.
std::string classify_probe_failure(const std::string& failure);

}  // namespace savrun::account
