// The front end's generic table access and the schema probe: reading a
// table request from its JSON form (read_db_request, commands.h), and
// telling whether the backend holds the tables and columns this build
// expects.
#pragma once

#include <nlohmann/json.hpp>

#include "account/backend_config.h"
#include "account/rest_executor.h"
#include "base/error.h"

namespace savrun::account {

class Accounts;

// The schema probe for a resolved (or failed) backend configuration:
// {"configured", "host", "error"}. The probes themselves go through the
// REST executor as the current account; their first failure is reported as
// missing tables, an outdated schema, or as it is.
nlohmann::ordered_json probe_backend_schema(Accounts& accounts, const Result<BackendConfig>& config);

// What a probe the backend refused with this status means for the user:
// missing tables, an outdated schema, or the refusal as it is.
std::string classify_probe_refusal(const RestReply& reply);

}  // namespace savrun::account
