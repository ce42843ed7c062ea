// The account subsystem's commands: one function per command, with the
// subsystem's state and the command's arguments as typed parameters. Each
// answers its JSON value or its failure; the shell's command table reads
// the arguments and calls these.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account/backend_selection.h"
#include "account/rest_executor.h"
#include "base/error.h"
#include "core/command_row.h"

namespace savrun::account {

class Accounts;

using Json = nlohmann::ordered_json;

// Table access.
Result<Json> db_request(Accounts& accounts, const DbRequest& request);
Result<Json> db_status(Accounts& accounts);

// The account.
Result<Json> account_status(Accounts& accounts);
Result<Json> account_sign_in(Accounts& accounts, const std::string& email, const std::string& password);
Result<Json> account_sign_up(Accounts& accounts, const std::string& email, const std::string& password,
                             const std::string& name);
Result<Json> account_send_code(Accounts& accounts, const std::string& email);
Result<Json> account_verify_code(Accounts& accounts, const std::string& email, const std::string& code,
                                 const std::optional<std::string>& registration);
Result<Json> account_set_password(Accounts& accounts, const std::string& password);
Result<Json> account_sign_out(Accounts& accounts);
Result<Json> account_list(Accounts& accounts);
Result<Json> account_switch(Accounts& accounts, const std::string& user_id);
Result<Json> account_forget(Accounts& accounts, const std::string& user_id);
Result<Json> account_oauth(Accounts& accounts, const std::string& provider);
Result<Json> account_cancel_oauth(Accounts& accounts);

// The backend choice.
Result<Json> backend_status();
Result<Json> backend_select(BackendMode mode, const std::optional<std::string>& url,
                            const std::optional<std::string>& publishable_key);
Result<Json> backend_test(const std::string& url, const std::string& publishable_key);

// Argument readers, for the shell's invalid-argument answers: their
// failures are the reasons, as texts.
// db_request's "req": an object {"identity", "method", "table", "query",
// "body"} (other keys ignored; identity, query and body may be null or
// absent) or the array [identity, method, table, query, body?].
Result<DbRequest> read_db_request(const Json& value);
// backend_select's "mode": "cloud" or "local".
Result<BackendMode> read_backend_mode(const Json& value);

// The rows of this subsystem's commands, for the shell's table.
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states);

}  // namespace savrun::account
