// The Antigravity owner record "agy-dueno.json" in the data folder and the
// owner check. Antigravity's program, run directly, is reserved on this
// machine for one Savrun account; while Antigravity runs through its ACP
// server every account is allowed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace savrun::core {

struct AgyOwner {
    std::string owner;  // UUID text, as stored
    friend bool operator==(const AgyOwner&, const AgyOwner&) = default;
};

// The outcome of an owner check.
struct AgyAccess {
    enum class State { Allowed, Restricted, StorageError };
    State state = State::Allowed;
    std::optional<std::string> code;
    // Restricted: the message; storage error: the error text after "] ".
    std::optional<std::string> reason;

    bool allowed() const { return state == State::Allowed; }
    // "[code] reason", with "ACCESS_DENIED" and "Acceso denegado" for a
    // missing code or reason: the error a refused start fails with.
    base::AppError refusal_error() const;
    std::string refusal_text() const { return refusal_error().into_string(); }
    // {"state": "allowed" | "restricted" | "storageError", "code", "reason"}.
    nlohmann::ordered_json to_json() const;
};

// The owner out of an owner record's text: an object holding "owner" once
// with a string value (other keys ignored) or the array [owner]; white space
// around the value only. The form is not checked here.
std::optional<std::string> parse_owner_record(std::string_view text);

// The largest owner file read; a real one holds a few dozen bytes.
inline constexpr std::size_t kAgyOwnerFileMaxBytes = 64 * 1024;

// folder/"agy-dueno.json": none when the file does not exist. A file that
// cannot be read (a folder, a FIFO, a link, too large) is
// AGY_OWNER_READ_FAILED with the system's text as "detalle"; one that reads
// but holds no owner is AGY_OWNER_CORRUPT.
Result<std::optional<AgyOwner>> read_agy_owner_file(const std::filesystem::path& folder);

// Reads the data folder's owner file afresh and, when what it says differs
// from the previous read, raises the owner generation and runs the
// owner-change hooks.
Result<std::optional<AgyOwner>> load_agy_owner();

// Registers a hook run, under the owner snapshot's lock, whenever the owner
// file says something new; the sign-in code registers the forgetting of
// Antigravity's cached sign-in state there at start-up.
void on_agy_owner_change(std::function<void()> hook);

// Whether Antigravity runs through its ACP server now: the check its owner
// hands over at start-up. Without one the route counts as off.
void set_agy_acp_route_check(bool (*check)());

// Allowed while the ACP route is on; otherwise the owner file decides.
AgyAccess check_agy_owner(std::string_view user_id);

// Grows whenever the owner file says something new (never on the first
// read) and when the ACP route is switched; long operations capture it.
std::uint64_t agy_owner_generation();
void raise_agy_owner_generation();
// AGY_OWNER_CHANGED when the owner generation moved since `captured`.
Result<void> ensure_agy_owner_unchanged(std::uint64_t captured);

}  // namespace savrun::core
