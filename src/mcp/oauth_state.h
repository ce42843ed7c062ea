// The stored OAuth connection of an MCP server (a connector), per account
// and server, and the generations that keep a stale token exchange from
// writing it back.
//
// The connection lives in the credential store, in the account's namespace
// named after the server: "OAUTH_STATE" holds the record as compact JSON and
// "Authorization" holds "Bearer <access token>". The network exchanges of a
// connection run without any lock; a disconnect or a newer connect raises
// the slot's generation, so an exchange begun before it cannot commit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/guarded.h"
#include "core/identity.h"

namespace savrun::mcp {

struct OAuthSlot {
    std::uint64_t generation = 0;
    bool invalidated = false;
    // One refresh at a time: a refresh under way, how many have ended, and
    // how the last one failed (none when it succeeded).
    bool refreshing = false;
    std::uint64_t refreshes_ended = 0;
    std::optional<base::AppError> last_refresh_failure;
};

// The slots of every (account id, server name), created on first use and
// kept for the whole process.
class OAuthSlotTable {
public:
    OAuthSlot& slot(std::string_view account, std::string_view server);
    // None for a slot never used.
    const OAuthSlot* find(std::string_view account, std::string_view server) const;

private:
    std::map<std::pair<std::string, std::string>, OAuthSlot, std::less<>> slots_;
};

// One object, registered by the shell. Lock order: the current account's
// lock first, then this one; never held across a network exchange.
class OAuthSlots {
public:
    template <class Fn>
    decltype(auto) with_lock(Fn&& fn) {
        return table_.with_lock(std::forward<Fn>(fn));
    }
    // Waits, holding no lock, until pred(table) holds or the deadline
    // passes; woken by `notify_changed`.
    template <class Pred>
    bool wait_until(std::chrono::steady_clock::time_point deadline, Pred&& pred) {
        return table_.wait_until(changed_, deadline, std::forward<Pred>(pred));
    }
    void notify_changed() { changed_.notify_all(); }

    // Seconds since 1970 (0 for a clock set before); tests replace it.
    std::function<std::uint64_t()> now = system_seconds;
    static std::uint64_t system_seconds();

private:
    base::Guarded<OAuthSlotTable> table_;
    std::condition_variable changed_;
};

}  // namespace savrun::mcp
