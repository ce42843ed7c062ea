#include "core/agy_owner.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "base/json_repeats.h"
#include "core/data_dir.h"
#include "core/identity.h"
#include "platform/small_file.h"

namespace savrun::core {

namespace {

constexpr std::string_view kCorruptMessage =
    "agy-dueno.json está dañado; Antigravity queda bloqueado hasta desconectarlo y conectarlo de nuevo";
constexpr std::string_view kInvalidOwnerMessage =
    "agy-dueno.json no contiene una cuenta válida; Antigravity queda bloqueado hasta desconectarlo y conectarlo de nuevo";

std::atomic<std::uint64_t> g_owner_generation{0};
// Handed over once at start-up; read by every owner check.
std::atomic<bool (*)()> g_acp_route_check{nullptr};

// The fingerprint of the last owner read and the hooks that follow its
// changes; lock order: after the current-account lock, before the sign-in
// caches (which the hooks take).
struct OwnerSnapshot {
    std::mutex mutex;
    std::optional<std::string> fingerprint;
    std::vector<std::function<void()>> hooks;
};

OwnerSnapshot& snapshot() {
    static OwnerSnapshot s;
    return s;
}

std::string fingerprint(const Result<std::optional<AgyOwner>>& read) {
    if (!read) return "error:" + read.error().code() + ":" + read.error().message();
    return "owner:" + (*read ? (*read)->owner : std::string());
}

AgyAccess restricted(std::string code, std::string reason) {
    return AgyAccess{AgyAccess::State::Restricted, std::move(code), std::move(reason)};
}

// The error's wire text after its "[CODE] " head: the reason a storage
// failure of the owner check shows.
std::string reason_of(const base::AppError& err) { return err.into_string().substr(err.code().size() + 3); }

}  // namespace

base::AppError AgyAccess::refusal_error() const {
    // A storage failure's reason already holds its params' text.
    return base::AppError(code.value_or("ACCESS_DENIED"), reason.value_or("Acceso denegado"));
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

Result<std::optional<AgyOwner>> read_agy_owner_file(const std::filesystem::path& folder) {
    auto bytes = platform::read_small_file(folder / "agy-dueno.json", kAgyOwnerFileMaxBytes);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        auto text = base::io_error_text(bytes.error());
        return std::unexpected(
            base::AppError("AGY_OWNER_READ_FAILED", "No se pudo leer agy-dueno.json: " + text).param("detalle", text));
    }
    auto owner = parse_owner_record(*bytes);
    if (!owner) return std::unexpected(base::AppError("AGY_OWNER_CORRUPT", std::string(kCorruptMessage)));
    if (!is_uuid_text(*owner))
        return std::unexpected(base::AppError("AGY_OWNER_CORRUPT", std::string(kInvalidOwnerMessage)));
    return AgyOwner{std::move(*owner)};
}

Result<std::optional<AgyOwner>> load_agy_owner() {
    auto& snap = snapshot();
    std::lock_guard lock(snap.mutex);
    Result<std::optional<AgyOwner>> result = std::unexpected(
        base::AppError("PROFILE_STORAGE_UNAVAILABLE", "No hay almacenamiento de perfiles disponible"));
    if (auto dir = data_dir()) result = read_agy_owner_file(*dir);
    auto print = fingerprint(result);
    if (snap.fingerprint && *snap.fingerprint != print) {
        g_owner_generation.fetch_add(1);
        for (const auto& hook : snap.hooks) hook();
    }
    snap.fingerprint = std::move(print);
    return result;
}

void on_agy_owner_change(std::function<void()> hook) {
    auto& snap = snapshot();
    std::lock_guard lock(snap.mutex);
    snap.hooks.push_back(std::move(hook));
}

void set_agy_acp_route_check(bool (*check)()) { g_acp_route_check.store(check); }

AgyAccess check_agy_owner(std::string_view user_id) {
    if (auto route = g_acp_route_check.load(); route && route()) return AgyAccess{};
    auto owner = load_agy_owner();
    if (!owner) {
        auto err = std::move(owner).error();
        err.param("motivo", err.message());
        return AgyAccess{AgyAccess::State::StorageError, err.code(), reason_of(err)};
    }
    if (!*owner)
        return restricted("AGY_OWNER_UNCLAIMED", "Antigravity no está conectado a ninguna cuenta de Savrun en este equipo");
    if (ids_equal_ignoring_case((*owner)->owner, user_id)) return AgyAccess{};
    return restricted("AGY_OWNER_REQUIRED", "Antigravity está conectado con otra cuenta de Savrun en este equipo");
}

std::uint64_t agy_owner_generation() { return g_owner_generation.load(); }

void raise_agy_owner_generation() { g_owner_generation.fetch_add(1); }

Result<void> ensure_agy_owner_unchanged(std::uint64_t captured) {
    // Without its details, as one line of text.
    TRY(load_agy_owner(), [&](auto&& e) { return base::AppError(e.code(), e.message()); });
    if (agy_owner_generation() != captured)
        return std::unexpected(
            base::AppError("AGY_OWNER_CHANGED", "Resultado anterior al cambio de cuenta de Antigravity"));
    return {};
}

}  // namespace savrun::core
