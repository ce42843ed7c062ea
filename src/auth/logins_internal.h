// The parts of auth/logins.h that only the auth code and its tests use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/logins.h"

namespace savrun::auth {

// How long one write to a sign-in's input may take.
inline constexpr std::chrono::milliseconds kLoginInputWriteLimit{2000};

// Takes the agent's entry out of the table (held locked by the caller).
std::optional<LoginEntry> take_login(std::map<core::AgentKind, LoginEntry>& table, core::AgentKind agent);

// Registers a piped start for the account that is still `identity`: the
// entry replaces any other of the agent (whose program is left alone).
Result<void> register_login(Logins& logins, const core::Identity& identity, core::AgentKind agent,
                            const std::string& login_id, std::uint32_t pid, std::shared_ptr<LoginInput> input);

// Stops the running sign-in of `agent` that the account started (and, when
// `login_id` is given, only that one), removes it, and waits for its
// process tree to end; Antigravity's ACP sign-in of the account is told to
// stop through its flag. Nothing running that matches is success.
Result<void> cancel_agent_logins(Logins& logins, core::AgentKind agent,
                                 const std::optional<core::Identity>& identity,
                                 const std::optional<std::string>& login_id);

}  // namespace savrun::auth
