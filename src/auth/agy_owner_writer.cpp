#include "auth/agy_owner_writer.h"
#include "auth/agy_owner_writer_internal.h"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/agy_owner.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/identity.h"
#include "core/stderr_line.h"
#include "platform/file_lock.h"
#include "platform/file_removal.h"
#include "platform/small_file.h"

namespace savrun::auth {

namespace {

constexpr auto kLockRetry = std::chrono::milliseconds(25);
constexpr auto kLockPatience = std::chrono::milliseconds(1500);
// The old profile store held little more than its profiles' names.
constexpr std::size_t kLegacyStoreMaxBytes = 4 * 1024 * 1024;

base::AppError unavailable(std::string_view prefix, const std::error_code& err) {
    auto text = base::io_error_text(err);
    return core::storage_error("PROFILE_STORAGE_UNAVAILABLE", std::string(prefix) + text, {{"detalle", text}});
}

}  // namespace

Result<platform::UniqueFd> lock_profiles(const std::filesystem::path& data_dir) {
    if (auto err = core::create_private_dir(data_dir))
        return std::unexpected(unavailable("Almacenamiento de perfiles no disponible: ", err));
    auto file = TRY(platform::open_lock_file(data_dir / "perfiles.lock"), [&](auto&& e) { return unavailable("No se pudo abrir el bloqueo de perfiles: ", e); });
    const auto give_up = std::chrono::steady_clock::now() + kLockPatience;
    for (;;) {
        auto attempt = TRY(platform::try_lock_exclusive(file), [&](auto&& e) { return unavailable("No se pudo bloquear el almacenamiento: ", e); });
        if (attempt == platform::LockAttempt::Acquired) return std::move(file);
        if (std::chrono::steady_clock::now() >= give_up)
            return std::unexpected(
                core::storage_error("PROFILE_BUSY", "Otra instancia está usando los perfiles; vuelve a intentar"));
        std::this_thread::sleep_for(kLockRetry);
    }
}

namespace {

base::AppError no_storage() {
    return core::storage_error("PROFILE_STORAGE_UNAVAILABLE", "No hay almacenamiento de perfiles disponible");
}

}  // namespace

Result<void> save_agy_owner(const std::filesystem::path& data_dir, std::string_view account_id) {
    if (!core::is_uuid_text(account_id))
        return std::unexpected(
            core::storage_error("PROFILE_INVALID_ID", "La identidad de Savrun no es un UUID válido"));
    auto lock = TRY(lock_profiles(data_dir));
    nlohmann::ordered_json record;
    record["owner"] = std::string(account_id);
    return core::write_atomic(data_dir / "agy-dueno.json", record.dump(2));
}

Result<void> clear_agy_owner() {
    auto data = core::data_dir();
    if (!data) return std::unexpected(no_storage());
    auto lock = TRY(lock_profiles(*data));
    if (auto err = platform::remove_file(*data / "agy-dueno.json"); err && err != std::errc::no_such_file_or_directory) {
        auto text = base::io_error_text(err);
        return std::unexpected(
            core::storage_error("PROFILE_WRITE_FAILED", "No se pudo quitar agy-dueno.json: " + text, {{"detalle", text}}));
    }
    return {};
}

std::optional<std::string> peek_agy_owner() {
    auto data = core::data_dir();
    if (!data) return std::nullopt;
    auto owner = core::read_agy_owner_file(*data);
    if (!owner || !*owner) return std::nullopt;
    return (*owner)->owner;
}

Result<void> claim_agy_owner(std::string_view user_id) {
    auto data = core::data_dir();
    if (!data) return std::unexpected(no_storage());
    return save_agy_owner(*data, user_id);
}

void carry_over_legacy_agy_owner(const std::string& user_id) {
    auto data = core::data_dir();
    if (!data) return;
    if (auto current = core::read_agy_owner_file(*data); !current || *current) return;
    auto scope = core::scoped_data_dir();
    if (!scope) return;
    auto bytes = platform::read_small_file(*scope / "perfiles.json", kLegacyStoreMaxBytes);
    if (!bytes) return;
    auto owner = core::parse_owner_record(*bytes);
    if (!owner || !core::is_uuid_text(*owner) || !core::ids_equal_ignoring_case(*owner, user_id)) return;
    if (auto saved = save_agy_owner(*data, user_id); !saved)
        // One line: the code and the message, without the details.
        core::write_stderr_line(base::AppError(saved.error().code(), saved.error().message()).into_string());
}

}  // namespace savrun::auth
