#include "core/identity.h"

#include <cctype>
#include <limits>
#include <mutex>

namespace savrun::core {

namespace {

struct CurrentAccount {
    std::optional<std::string> user_id;
    std::uint64_t generation = 0;
};

// Guarded by current_account_lock().
CurrentAccount& state() {
    static CurrentAccount account;
    return account;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::optional<std::uint64_t> read_generation(const nlohmann::json& v) {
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
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
        } else if (!is_hex(text[i])) {
            return false;
        }
    }
    return true;
}

std::string account_required_text() {
    return AppError::from_text("ACCOUNT_REQUIRED", "Inicia sesión para usar Savrun");
}

std::string identity_changed_text() {
    return AppError::from_text("IDENTITY_CHANGED", "La cuenta cambió; operación invalidada");
}

std::shared_mutex& current_account_lock() {
    static std::shared_mutex lock;
    return lock;
}

std::optional<Identity> current_account_locked() {
    const auto& s = state();
    if (!s.user_id) return std::nullopt;
    return Identity{*s.user_id, s.generation};
}

bool identity_matches_locked(const Identity& expected) {
    const auto& s = state();
    return s.user_id && *s.user_id == expected.user_id && s.generation == expected.generation;
}

TextResult<Identity> current_account() {
    std::shared_lock lock(current_account_lock());
    auto current = current_account_locked();
    if (!current) return std::unexpected(account_required_text());
    return *current;
}

TextResult<Identity> require_identity(const std::optional<Identity>& expected) {
    auto current = current_account();
    if (!current) return current;
    if (!expected) return current;
    if (expected->user_id == current->user_id && expected->generation == current->generation) return current;
    return std::unexpected(identity_changed_text());
}

void json_write_identity_field(nlohmann::ordered_json& payload, const Identity& identity) {
    auto id = identity.serialize();
    if (payload.is_null()) payload = nlohmann::ordered_json::object();
    nlohmann::ordered_json rebuilt = nlohmann::ordered_json::object();
    rebuilt["identity"] = std::move(id);
    for (auto& [k, v] : payload.items()) {
        if (k != "identity") rebuilt[k] = v;
    }
    payload = std::move(rebuilt);
}

TextResult<void> set_current_account(const std::optional<std::string>& user_id) {
    std::unique_lock lock(current_account_lock());
    auto& s = state();
    const bool valid = !user_id || is_uuid_text(*user_id);
    std::optional<std::string> target = valid ? user_id : std::nullopt;
    const bool unchanged = valid && s.user_id == target;
    if (!unchanged) {
        s.generation += 1;  // wraps as unsigned
        s.user_id = std::move(target);
    }
    lock.unlock();
    if (!valid) {
        return std::unexpected(
            StorageError{"PROFILE_INVALID_ID", "La identidad de Savrun no es un UUID válido", {}}
                .into_app_error()
                .into_string());
    }
    return {};
}

}  // namespace savrun::core
