// Agent sign-in commands of the front end.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/agent_auth.h"
#include "auth/agy_ownership.h"
#include "auth/agy_take_over.h"
#include "auth/login_commands.h"
#include "auth/logins.h"
#include "auth/logout.h"
#include "core/command_row.h"

namespace savrun::auth {

// The sign-in of `agent` for the signed-in account, in a terminal window of
// its own where the user answers it. Whatever sign-in of the agent the
// account still runs is stopped first.
std::expected<void, LoginRefusal> open_login(const std::shared_ptr<Logins>& logins, core::AgentKind agent,
                                             const std::optional<core::Identity>& identity,
                                             const std::string& login_id);

// The sign-in with its output relayed as events and typed text taken by
// `login_input`: piped streams, Antigravity's pseudo-terminal, or, while
// its ACP route is on, Antigravity's ACP server on a thread of its own
// (no program is looked for then).
std::expected<void, LoginRefusal> start_login(const std::shared_ptr<Logins>& logins, core::AgentKind agent,
                                              const std::optional<core::Identity>& identity,
                                              const std::string& login_id);

// null; the text, trimmed, to the running sign-in `login_id` of the account.
Result<nlohmann::ordered_json> login_input(Logins& logins, core::AgentKind agent, const std::string& text,
                                           const std::optional<core::Identity>& identity,
                                           const std::string& login_id);

// null; stops the account's running sign-in of that agent, if any.
Result<nlohmann::ordered_json> cancel_login(Logins& logins, core::AgentKind agent,
                                            const std::optional<core::Identity>& identity,
                                            const std::optional<std::string>& login_id);

// The rows of this subsystem's commands, for the shell's table.
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states);

}  // namespace savrun::auth
