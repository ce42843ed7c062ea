// The agents' sign-ins that are running, kept by the shell for the whole
// process: at most one per agent, whatever the account.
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

#include "base/error.h"
#include "core/agent_kind.h"
#include "core/identity.h"
#include "platform/unique_fd.h"

namespace savrun::auth {

// Where a sign-in's typed text goes: the program's standard input, a
// terminal's input, or nowhere. Shared by the registry entry and, for a
// terminal, by its reader (which answers cursor queries through it); the
// descriptor closes when the last holder lets go, which ends a piped
// program's input.
class LoginInput {
public:
    // Accepts everything and keeps nothing: the input of a sign-in that
    // takes no typed text.
    static std::shared_ptr<LoginInput> discard();
    static std::shared_ptr<LoginInput> to(platform::UniqueFd fd);

    // Writes all of `bytes` within kLoginInputWriteLimit or fails (a late
    // or partial write is ETIMEDOUT's text): a program that stops reading
    // never holds its writer, and the locks above it, for longer. One
    // writer at a time, so a cursor answer and typed text never mix.
    Result<void> write_all(std::string_view bytes);

private:
    std::mutex mutex_;
    platform::UniqueFd fd_;
};

struct LoginEntry {
    std::string login_id;  // given by the front end
    core::Identity owner;
    // The sign-in program; 0 when there is none or once it has ended.
    std::uint32_t pid = 0;
    std::shared_ptr<LoginInput> input = LoginInput::discard();
    // Written after typed text: "\n" piped, "\r" on a terminal, empty when
    // the sign-in takes no typed text.
    std::string line_ending;
};

// Where the login events go: every page of the application.
class LoginEventSink {
public:
    virtual ~LoginEventSink() = default;
    virtual Result<void> emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
};

// Antigravity's sign-ins through its ACP server that are running, by
// account id: each one's cancel flag, which its waiting requests look at.
// At most one per account; a newer sign-in's flag replaces the older one.
// Its lock is a leaf, held only to insert, remove or raise a flag.
class AgyAcpLogins {
public:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    // A fresh flag (down) registered for the account.
    Flag insert(const std::string& user_id);
    // Takes the account's entry out only while it is still `flag`, so an
    // overlapping newer sign-in stays cancellable.
    void remove_own(const std::string& user_id, const Flag& flag);
    // Raises the account's flag, if it has one; the entry stays.
    void cancel(const std::string& user_id);

private:
    std::mutex lock_;
    std::map<std::string, Flag> flags_;
};

struct LoginContext;

// What the sign-in commands reach above this floor, handed over at start-up.
struct LoginTools {
    std::function<std::optional<std::filesystem::path>(core::AgentKind)> find_agent_cli =
        [](core::AgentKind) { return std::optional<std::filesystem::path>(); };
    // Antigravity signs in through its ACP server while this holds.
    std::function<bool()> agy_acp_enabled = [] { return false; };
    // The whole ACP sign-in, run on a thread of its own; it ends with
    // finish_login.
    std::function<void(const LoginContext&)> agy_acp_login;
};

// Lock order: after the current account's lock, never before; an entry's
// input is written, and the ACP sign-ins' lock taken, only after this lock.
class Logins {
public:
    // Held by a start from its gate to its answer, so two starts never
    // overlap; taken before the current account's lock.
    std::mutex start_lock;
    std::mutex lock;
    std::map<core::AgentKind, LoginEntry> table;
    AgyAcpLogins agy_acp;
    // Set once at start-up, before any sign-in runs.
    std::shared_ptr<LoginEventSink> events;
    LoginTools tools;
};

}  // namespace savrun::auth
