// The account subsystem's commands: one function per command, with the
// command's arguments as typed parameters. Each answers its JSON value or
// its failure text; the shell's command table reads the arguments and
// calls these.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account/backend_selection.h"
#include "account/rest_executor.h"
#include "base/error.h"

namespace savrun::account {

using Json = nlohmann::ordered_json;

// Table access.
TextResult<Json> db_request(const DbRequest& request);
TextResult<Json> db_status();

// The account.
TextResult<Json> account_status();
TextResult<Json> account_sign_in(const std::string& email, const std::string& password);
TextResult<Json> account_sign_up(const std::string& email, const std::string& password, const std::string& name);
TextResult<Json> account_send_code(const std::string& email);
TextResult<Json> account_verify_code(const std::string& email, const std::string& code,
                                     const std::optional<std::string>& registration);
TextResult<Json> account_set_password(const std::string& password);
TextResult<Json> account_sign_out();
TextResult<Json> account_list();
TextResult<Json> account_switch(const std::string& user_id);
TextResult<Json> account_forget(const std::string& user_id);
TextResult<Json> account_oauth(const std::string& provider);
TextResult<Json> account_cancel_oauth();

// The backend choice.
TextResult<Json> backend_status();
TextResult<Json> backend_select(BackendMode mode, const std::optional<std::string>& url,
                                const std::optional<std::string>& publishable_key);
TextResult<Json> backend_test(const std::string& url, const std::string& publishable_key);

// Reader of backend_select's "mode": "cloud" or "local".
TextResult<BackendMode> read_backend_mode(const Json& value);

}  // namespace savrun::account
