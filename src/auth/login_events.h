// A running sign-in's talk to the window: its five events, the context
// every thread of the sign-in carries, and the end of the sign-in. A
// sign-in reports only while it is still the registered one of its agent
// (same account, generation and login id) and its account is the current
// one (for Antigravity, while that account also owns Antigravity here);
// otherwise it ends silently.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/logins.h"

namespace savrun::auth {

// One per sign-in; its fields never change.
struct LoginContext {
    std::shared_ptr<Logins> logins;
    core::Identity identity;
    std::string login_id;
    core::AgentKind agent;
};

// {"identity", "loginId", "agent", "text"}, in this order.
nlohmann::ordered_json login_event_payload(const LoginContext& context, std::string_view text);

// Sends one event with the context's payload; a delivery failure is dropped.
// Checks nothing: callers hold the account and the registry as needed.
void emit_login_event(const LoginContext& context, std::string_view name, std::string_view text);

// For a sign-in without its own output stream (through a server): each
// sends only while the context's account is the current one, under its
// lock. The stage of a progress is 0 to 3: download, verify, extract, done.
void emit_login_output(const LoginContext& context, std::string_view text);
void emit_login_url(const LoginContext& context, std::string_view text);
void emit_login_progress(const LoginContext& context, unsigned stage, std::uint64_t done, std::uint64_t total);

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

// Ends the sign-in once: takes its entry when it is still the registered
// one (its process `pid` or 0), then, while its account is current (and
// owns Antigravity), forgets the agent's cached sign-in state and sends
// "login-done" "ok" or "error".
void finish_login(const LoginContext& context, std::uint32_t pid, bool ok);

// The entry of a sign-in in a visible terminal window: no typed text.
// IDENTITY_CHANGED, or the owner refusal for Antigravity.
Result<void> register_visible_login(const LoginContext& context, std::uint32_t pid);
// The entry of Antigravity's sign-in on a pseudo-terminal: typed text goes
// to `input`, ended by "\r". Same checks.
Result<void> register_console_login(const LoginContext& context, std::uint32_t pid,
                                    std::shared_ptr<LoginInput> input);

}  // namespace savrun::auth
