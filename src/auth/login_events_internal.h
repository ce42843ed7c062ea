// The parts of auth/login_events.h that only the auth code and its tests use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/login_events.h"

namespace savrun::auth {

// {"identity", "loginId", "agent", "text"}, in this order.
nlohmann::ordered_json login_event_payload(const LoginContext& context, std::string_view text);

// Sends one event with the context's payload; a delivery failure is dropped.
// Checks nothing: callers hold the account and the registry as needed.
void emit_login_event(const LoginContext& context, std::string_view name, std::string_view text);

// A chunk of the sign-in program's output: scanned and sent as events only
// while the sign-in may report (see above), under the account's lock and
// the registry's, so the events of one chunk stay together.
void process_login_output(const LoginContext& context, std::string_view bytes);

// Answers a terminal's cursor query with row 1, column 1 while the sign-in's
// account may still talk to it (as above); a failed write is dropped.
void answer_cursor_query(const LoginContext& context, LoginInput& input);

// The program `pid` of the agent's sign-in has ended: its entry keeps
// no process to kill. Takes only the registry's lock.
void mark_login_process_ended(Logins& logins, core::AgentKind agent, std::uint32_t pid);

// The entry of a sign-in in a visible terminal window: no typed text.
// IDENTITY_CHANGED, or the owner refusal for Antigravity.
Result<void> register_visible_login(const LoginContext& context, std::uint32_t pid);
// The entry of Antigravity's sign-in on a pseudo-terminal: typed text goes
// to `input`, ended by "\r". Same checks.
Result<void> register_console_login(const LoginContext& context, std::uint32_t pid,
                                    std::shared_ptr<LoginInput> input);

}  // namespace savrun::auth
