/*
 * Holds the signed-in account and guards operations against its changing under them. An Identity
 * pairs the user's id with a generation that grows on each change; callers keep one and hand it
 * back, and it is compared with the current pair. Readers take the account lock shared, while
 * set_current_account takes it exclusively to swap the account, start the kills of its processes
 * and run the hooks. Functions ending in _locked take no lock and need the caller to hold it.
 */
#include "core/identity.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <mutex>

#include "core/process_kill.h"
#include "core/profile_processes.h"
#include "core/stderr_line.h"

namespace savrun::core {

namespace {

// CURRENT_ACCOUNT, with the hooks that follow its changes. Guarded by
// current_account_lock(); the hooks are registered at start-up and run under
// that lock held exclusively.
struct CurrentAccount {
    std::optional<std::string> user_id;
    std::uint64_t generation = 0;
    std::vector<AccountChangeHook> hooks;
};

CurrentAccount& state() {
    static CurrentAccount account;
    return account;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::optional<std::uint64_t> read_generation(const nlohmann::json& v) {
    // Tested first because is_number_integer is also true for unsigned values, and one above the
    // signed 64-bit maximum would not survive the signed read below.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0) return std::nullopt;
        return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;  // fractions, floats, text and the rest
}

}  // namespace

nlohmann::ordered_json Identity::serialize() const {
    nlohmann::ordered_json out;
    out["userId"] = user_id;
    out["generation"] = generation;
    return out;
}

std::optional<Identity> Identity::deserialize(const nlohmann::ordered_json& value) {
    return deserialize(nlohmann::json::parse(value.dump()));
}

std::optional<Identity> Identity::deserialize(const base::NotedJson& doc, const nlohmann::json::json_pointer& at) {
    if (!doc.value.contains(at)) return std::nullopt;
    // A repeated key leaves it unclear which value was meant, so the identity is refused rather
    // than one of them picked.
    if (doc.repeats(at, "userId") || doc.repeats(at, "generation")) return std::nullopt;
    return deserialize(doc.value.at(at));
}

// Accepts two shapes: an array of exactly two items, such as ["id", 4], or an object with userId
// and generation, whose other keys are ignored. The id's form is not checked here.
std::optional<Identity> Identity::deserialize(const nlohmann::json& value) {
    if (value.is_array()) {
        if (value.size() != 2 || !value[0].is_string()) return std::nullopt;
        auto gen = read_generation(value[1]);
        if (!gen) return std::nullopt;
        return Identity{value[0].get<std::string>(), *gen};
    }
    if (!value.is_object()) return std::nullopt;
    auto uid = value.find("userId");
    auto gen = value.find("generation");
    if (uid == value.end() || gen == value.end() || !uid->is_string()) return std::nullopt;
    auto g = read_generation(*gen);
    if (!g) return std::nullopt;
    return Identity{uid->get<std::string>(), *g};
}

bool is_uuid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The hyphens of the 8-4-4-4-12 layout; the version and variant digits are not examined.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
        } else if (!is_hex(text[i])) {
            return false;
        }
    }
    return true;
}

bool is_lower_uuid_text(std::string_view text) {
    return is_uuid_text(text) && text.find_first_of("ABCDEF") == std::string_view::npos;
}

// Folds ASCII letters only, so other bytes must match exactly and the locale plays no part.
bool ids_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

base::AppError account_required_error() {
    return base::AppError("ACCOUNT_REQUIRED", "Inicia sesión para usar Savrun");
}

base::AppError identity_changed_error() {
    return base::AppError("IDENTITY_CHANGED", "La cuenta cambió; operación invalidada");
}

std::string account_required_text() { return account_required_error().into_string(); }

std::string identity_changed_text() { return identity_changed_error().into_string(); }

std::shared_mutex& current_account_lock() {
    static std::shared_mutex lock;
    return lock;
}

std::optional<Identity> current_account_locked() {
    const auto& s = state();
    if (!s.user_id) return std::nullopt;
    return Identity{*s.user_id, s.generation};
}

// The generation matters even for the same user: signed in at 1, out at 2 and in again at 3, an
// identity kept from generation 1 no longer matches.
bool identity_matches_locked(const Identity& expected) {
    const auto& s = state();
    return s.user_id && *s.user_id == expected.user_id && s.generation == expected.generation;
}

// The answer is a copy, and the account may change as soon as the lock is released. Work that must
// not overlap a change has to hold the lock and use the _locked forms.
Result<Identity> current_account() {
    std::shared_lock lock(current_account_lock());
    auto current = current_account_locked();
    if (!current) return std::unexpected(account_required_error());
    return *current;
}

// Without an expected identity, whichever account is signed in will do. With nobody signed in the
// answer is ACCOUNT_REQUIRED, even when an identity was expected.
Result<Identity> require_identity(const std::optional<Identity>& expected) {
    auto current = TRY(current_account());
    if (!expected) return current;
    if (expected->user_id == current.user_id && expected->generation == current.generation) return current;
    return std::unexpected(identity_changed_error());
}

void json_write_identity_field(nlohmann::ordered_json& payload, const Identity& identity) {
    auto id = identity.serialize();
    if (payload.is_null()) payload = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, so the object is rebuilt to put the identity first; an
    // "identity" already in the payload is dropped in favour of the new one.
    nlohmann::ordered_json rebuilt = nlohmann::ordered_json::object();
    rebuilt["identity"] = std::move(id);
    for (auto& [k, v] : payload.items()) {
        if (k != "identity") rebuilt[k] = v;
    }
    payload = std::move(rebuilt);
}

AgyAccess require_identity_and_agy_owner(const Identity& expected) {
    // Held until the owner check has answered, so the account cannot change between the two tests.
    std::shared_lock lock(current_account_lock());
    if (!identity_matches_locked(expected))
        return AgyAccess{AgyAccess::State::Restricted, "IDENTITY_CHANGED", "La cuenta cambió; operación invalidada"};
    return check_agy_owner(expected.user_id);
}

// A hook must not take the account lock, for example through current_account(), since the thread
// running it already holds it.
void on_account_change(AccountChangeHook hook) {
    std::unique_lock lock(current_account_lock());
    state().hooks.push_back(std::move(hook));
}

Result<void> set_current_account(const std::optional<std::string>& user_id) {
    std::vector<PendingKill> kills;
    const bool valid = !user_id || is_uuid_text(*user_id);
    {
        std::unique_lock lock(current_account_lock());
        auto& s = state();
        // An invalid id signs the current account out instead of leaving it in place. With a user
        // at generation 4, a malformed id leaves nobody signed in at generation 5, and the error
        // is answered at the end.
        std::optional<std::string> target = valid ? user_id : std::nullopt;

        const bool unchanged = valid && s.user_id == target;
        if (!unchanged) {
            s.generation += 1;  // wraps as unsigned
            s.user_id = target;
            // The kills start under the registry's lock, so none reaches a
            // pid that an owner has reaped meanwhile; they are waited for
            // once the account lock is free again.
            profile_pids().take(false, [&kills](std::uint32_t pid) {
                auto kill = start_kill_tree(pid);
                if (kill) {
                    kills.push_back(std::move(*kill));
                } else {
                    write_stderr_line(kill.error().into_string());
                }
            });
        }
        const AccountChange change{std::move(target), !unchanged};
        // Hooks run even when the account stayed the same; the flag in the change tells them which
        // case it is.
        for (const auto& hook : s.hooks) hook(change);
        ignore_failure(load_agy_owner(), "the snapshot is what counts here; a damaged file is reported where it is used");
    }
    for (auto& kill : kills) {
        // A failed wait is only logged, so the remaining kills are still waited for and the
        // account change stands.
        if (auto waited = wait_kill_tree(std::move(kill)); !waited) write_stderr_line(waited.error().into_string());
    }
    if (!valid) {
        const std::string message = "La identidad de Savrun no es un UUID válido";
        return std::unexpected(base::AppError("PROFILE_INVALID_ID", message).param("motivo", message));
    }
    return {};
}

}  // namespace savrun::core
