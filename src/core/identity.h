// The current account and the identity guard.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/agy_owner.h"
#include "base/error.h"
#include "base/json_repeats.h"

namespace savrun::core {

// The account as the front end last saw it.
struct Identity {
    std::string user_id;
    std::uint64_t generation = 0;

    // {"userId": …, "generation": …} in this order.
    nlohmann::ordered_json serialize() const;
    // The object (keys in any order, unknown keys ignored) or [userId, generation].
    static std::optional<Identity> deserialize(const nlohmann::json& value);
    static std::optional<Identity> deserialize(const nlohmann::ordered_json& value);
    // The value at `at` in a parsed text, refused as well when that object
    // repeats "userId" or "generation" (which a parsed json value no longer
    // shows).
    static std::optional<Identity> deserialize(const base::NotedJson& doc,
                                               const nlohmann::json::json_pointer& at = nlohmann::json::json_pointer());

    friend bool operator==(const Identity&, const Identity&) = default;
};

// 36 bytes, '-' at 8, 13, 18 and 23, ASCII hex digits (either case) elsewhere.
bool is_uuid_text(std::string_view text);
// The same with lower-case hex digits only: an id as the backend writes it.
bool is_lower_uuid_text(std::string_view text);
// Same length and bytes, ASCII letters compared without regard to case: for
// the few rules that ignore the letter case of an account id.
bool ids_equal_ignoring_case(std::string_view a, std::string_view b);

// The errors of the guard, and their wire texts.
base::AppError account_required_error();
base::AppError identity_changed_error();
std::string account_required_text();
std::string identity_changed_text();

// The current account, or ACCOUNT_REQUIRED.
Result<Identity> current_account();
// The identity guard: ACCOUNT_REQUIRED with nobody signed in, IDENTITY_CHANGED
// when `expected` differs from the current account in user id or generation.
Result<Identity> require_identity(const std::optional<Identity>& expected);

// The lock behind the current account. Readers hold it shared while they
// act for the account; the change of account and the start of a profile
// process hold it exclusively. Lock order: this lock before every other.
std::shared_mutex& current_account_lock();
// Reads under a lock the caller already holds.
std::optional<Identity> current_account_locked();
bool identity_matches_locked(const Identity& expected);

// The guard of Antigravity's owner rule: holds the read lock for the whole
// check. Nobody signed in, or another identity: restricted IDENTITY_CHANGED;
// otherwise `check_agy_owner` for the current account.
AgyAccess require_identity_and_agy_owner(const Identity& expected);

// Writes "identity" as the first key of an event payload being built.
void json_write_identity_field(nlohmann::ordered_json& payload, const Identity& identity);

}  // namespace savrun::core

namespace savrun::core {

// What a call of set_current_account hands to the hooks below: the account
// now current (none when signed out or when the id was refused) and whether
// it differs from the one before.
struct AccountChange {
    std::optional<std::string> user_id;
    bool changed = false;
};
using AccountChangeHook = std::function<void(const AccountChange&)>;

// Registers a hook that every call of set_current_account runs, changed or
// not, with the current-account lock held exclusively: after the processes
// of the old account were told to stop and before the Antigravity owner is
// read again. The floors above register theirs at start-up (the agents'
// sign-in caches, the carry-over of an old Antigravity owner); core calls
// nothing above it itself.
void on_account_change(AccountChangeHook hook);

// The only writer of the current account. A change (another id, letter case
// counting, or none) raises the generation and kills the process tree of
// every registered account process before it returns. An id that is not
// UUID text clears the account as a change and fails with
// PROFILE_INVALID_ID. Every call runs the account-change hooks and takes a
// fresh snapshot of the Antigravity owner.
Result<void> set_current_account(const std::optional<std::string>& user_id);

}  // namespace savrun::core
