#include "core/agy_owner.h"

#include <atomic>
#include <mutex>

#include "acp/agy_acp.h"
#include "auth/auth_caches.h"
#include "core/data_dir.h"
#include "core/identity.h"
#include "base/json_repeats.h"
#include "core/atomic_write.h"

namespace savrun::core {

namespace {

constexpr std::string_view kCorruptMessage =
    "agy-dueno.json está dañado; Antigravity queda bloqueado hasta desconectarlo y conectarlo de nuevo";
constexpr std::string_view kInvalidOwnerMessage =
    "agy-dueno.json no contiene una cuenta válida; Antigravity queda bloqueado hasta desconectarlo y conectarlo de nuevo";

std::atomic<std::uint64_t> g_owner_generation{0};

// The fingerprint of the last owner read; lock order: after the
// current-account lock, before the sign-in caches.
struct OwnerSnapshot {
    std::mutex mutex;
    std::optional<std::string> fingerprint;
};

OwnerSnapshot& snapshot() {
    static OwnerSnapshot s;
    return s;
}

std::string fingerprint(const std::expected<std::optional<AgyOwner>, base::StorageError>& read) {
    if (!read) return "error:" + read.error().code + ":" + read.error().message;
    return "owner:" + (*read ? (*read)->owner : std::string());
}

AgyAccess restricted(std::string code, std::string reason) {
    return AgyAccess{AgyAccess::State::Restricted, std::move(code), std::move(reason)};
}

}  // namespace

std::string AgyAccess::refusal_text() const {
    return "[" + code.value_or("ACCESS_DENIED") + "] " + reason.value_or("Acceso denegado");
}

nlohmann::ordered_json AgyAccess::to_json() const {
    nlohmann::ordered_json out;
    switch (state) {
        case State::Allowed: out["state"] = "allowed"; break;
        case State::Restricted: out["state"] = "restricted"; break;
        case State::StorageError: out["state"] = "storageError"; break;
    }
    out["code"] = code ? nlohmann::ordered_json(*code) : nlohmann::ordered_json();
    out["reason"] = reason ? nlohmann::ordered_json(*reason) : nlohmann::ordered_json();
    return out;
}

std::optional<std::string> parse_owner_record(std::string_view text) {
    auto doc = base::parse_json_noting_repeats(text);
    if (!doc) return std::nullopt;
    const auto& v = doc->value;
    if (v.is_array()) {
        if (v.size() != 1 || !v[0].is_string()) return std::nullopt;
        return v[0].get<std::string>();
    }
    if (!v.is_object() || doc->repeats(nlohmann::json::json_pointer(), "owner")) return std::nullopt;
    auto it = v.find("owner");
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::expected<std::optional<AgyOwner>, base::StorageError> read_agy_owner_file(const std::filesystem::path& folder) {
    auto bytes = read_file_bytes(folder / "agy-dueno.json");
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        auto text = base::io_error_text(bytes.error());
        return std::unexpected(
            base::StorageError{"AGY_OWNER_READ_FAILED", "No se pudo leer agy-dueno.json: " + text, {{"detalle", text}}});
    }
    auto owner = parse_owner_record(*bytes);
    if (!owner) return std::unexpected(base::StorageError{"AGY_OWNER_CORRUPT", std::string(kCorruptMessage), {}});
    if (!is_uuid_text(*owner))
        return std::unexpected(base::StorageError{"AGY_OWNER_CORRUPT", std::string(kInvalidOwnerMessage), {}});
    return AgyOwner{std::move(*owner)};
}

std::expected<std::optional<AgyOwner>, base::StorageError> load_agy_owner() {
    auto& snap = snapshot();
    std::lock_guard lock(snap.mutex);
    std::expected<std::optional<AgyOwner>, base::StorageError> result =
        std::unexpected(base::StorageError{"PROFILE_STORAGE_UNAVAILABLE", "No hay almacenamiento de perfiles disponible", {}});
    if (auto dir = data_dir()) result = read_agy_owner_file(*dir);
    auto print = fingerprint(result);
    if (snap.fingerprint && *snap.fingerprint != print) {
        g_owner_generation.fetch_add(1);
        auth::forget_agent_auth(AgentKind::Antigravity);
    }
    snap.fingerprint = std::move(print);
    return result;
}

AgyAccess check_agy_owner(std::string_view user_id) {
    if (acp::agy_acp_enabled()) return AgyAccess{};
    auto owner = load_agy_owner();
    if (!owner) {
        auto text = owner.error().into_app_error().into_string();
        auto start = text.find("] ");
        return AgyAccess{AgyAccess::State::StorageError, owner.error().code,
                         start == std::string::npos ? text : text.substr(start + 2)};
    }
    if (!*owner)
        return restricted("AGY_OWNER_UNCLAIMED", "Antigravity no está conectado a ninguna cuenta de Savrun en este equipo");
    if (ids_equal_ignoring_case((*owner)->owner, user_id)) return AgyAccess{};
    return restricted("AGY_OWNER_REQUIRED", "Antigravity está conectado con otra cuenta de Savrun en este equipo");
}

std::uint64_t agy_owner_generation() { return g_owner_generation.load(); }

void raise_agy_owner_generation() { g_owner_generation.fetch_add(1); }

TextResult<void> ensure_agy_owner_unchanged(std::uint64_t captured) {
    if (auto owner = load_agy_owner(); !owner) return std::unexpected(owner.error().text());
    if (agy_owner_generation() != captured)
        return std::unexpected(
            base::AppError::from_text("AGY_OWNER_CHANGED", "Resultado anterior al cambio de cuenta de Antigravity"));
    return {};
}

}  // namespace savrun::core
