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

// For a sign-in without its own output stream (through a server): each
// sends only while the context's account is the current one, under its
// lock. The stage of a progress is 0 to 3: download, verify, extract, done.
void emit_login_output(const LoginContext& context, std::string_view text);
void emit_login_url(const LoginContext& context, std::string_view text);
void emit_login_progress(const LoginContext& context, unsigned stage, std::uint64_t done, std::uint64_t total);

// Ends the sign-in once: takes its entry when it is still the registered
// one (its process `pid` or 0), then, while its account is current (and
// owns Antigravity), forgets the agent's cached sign-in state and sends
// "login-done" "ok" or "error".
void finish_login(const LoginContext& context, std::uint32_t pid, bool ok);

}  // namespace savrun::auth
