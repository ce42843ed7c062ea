// The Antigravity owner record "agy-dueno.json" in the data folder and the
// owner check. Antigravity's program, run directly, is reserved on this
// machine for one Savrun account; while Antigravity runs through its ACP
// server every account is allowed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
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
    // missing code or reason: the text a refused start fails with.
    std::string refusal_text() const;
    // {"state": "allowed" | "restricted" | "storageError", "code", "reason"}.
    nlohmann::ordered_json to_json() const;
};

// The owner out of an owner record's text: an object holding "owner" once
// with a string value (other keys ignored) or the array [owner]; white space
// around the value only. The form is not checked here.
std::optional<std::string> parse_owner_record(std::string_view text);

// folder/"agy-dueno.json": none when the file does not exist.
std::expected<std::optional<AgyOwner>, base::StorageError> read_agy_owner_file(const std::filesystem::path& folder);

// Reads the data folder's owner file afresh and, when what it says differs
// from the previous read, raises the owner generation and forgets
// Antigravity's cached sign-in state.
std::expected<std::optional<AgyOwner>, base::StorageError> load_agy_owner();

AgyAccess check_agy_owner(std::string_view user_id);

// Grows whenever the owner file says something new (never on the first
// read) and when the ACP route is switched; long operations capture it.
std::uint64_t agy_owner_generation();
void raise_agy_owner_generation();
// AGY_OWNER_CHANGED when the owner generation moved since `captured`.
TextResult<void> ensure_agy_owner_unchanged(std::uint64_t captured);

}  // namespace savrun::core
