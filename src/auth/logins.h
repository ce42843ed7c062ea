// The agents' sign-ins that are running, kept by the shell for the whole
// process: at most one per agent.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/agent_kind.h"
#include "base/error.h"
#include "core/identity.h"

namespace savrun::auth {

struct LoginEntry {
    std::string login_id;  // given by the front end
    core::Identity owner;
    std::uint32_t console_pid = 0;  // 0: none
    std::optional<std::uint32_t> second_pid;
    // Whatever the sign-in keeps alive while it runs.
    std::shared_ptr<void> resources;
};

// Lock order: after the current account's lock, never before.
class Logins {
public:
    std::mutex lock;
    std::map<core::AgentKind, LoginEntry> table;
};

// Stops the running sign-in of `agent` that the account started (and, when
// `login_id` is given, only that one), removes it, and waits for its
// process trees to end. Nothing running that matches is success.
Result<void> cancel_agent_logins(Logins& logins, core::AgentKind agent,
                                 const std::optional<core::Identity>& identity,
                                 const std::optional<std::string>& login_id);

}  // namespace savrun::auth
