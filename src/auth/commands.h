// Agent sign-in commands of the front end.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/agent_auth.h"
#include "auth/agy_ownership.h"
#include "auth/agy_take_over.h"
#include "auth/logins.h"
#include "auth/logout.h"

namespace savrun::auth {

// null; stops the account's running sign-in of that agent, if any.
Result<nlohmann::ordered_json> cancel_login(Logins& logins, core::AgentKind agent,
                                            const std::optional<core::Identity>& identity,
                                            const std::optional<std::string>& login_id);

}  // namespace savrun::auth
