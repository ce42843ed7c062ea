#include "account/active_session.h"

#include "account/accounts.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "platform/small_file.h"

namespace savrun::account {

namespace {

using base::AppError;

// The largest session file worth reading: a session in 1024 parts of 1000
// UTF-16 units takes at most this many bytes of UTF-8.
constexpr std::size_t kMaxSessionFileBytes = 4 * 1024 * 1000;

AppError no_storage() { return core::storage_error("PROFILE_STORAGE_UNAVAILABLE", "No hay almacenamiento de sesión"); }

std::optional<std::filesystem::path> session_file_path() {
    auto dir = core::scoped_data_dir();
    if (!dir) return std::nullopt;
    return *dir / kSessionFileName;
}

// Moves a filed session into the slot "current"; the file goes only once
// the slot holds it.
void adopt_filed_session(Accounts& accounts, const Session& filed) {
    if (accounts.slots.write(kCurrentSlot, filed))
        ignore_failure(delete_session_file(), "the slot holds the session; a file left is read again and dropped");
}

}  // namespace

std::optional<base::AppError> ActiveSessionLock::failed_refresh_since(std::uint64_t seen,
                                                                      std::string_view refresh_token) const {
    const auto& failed = cell_->failed_refresh_;
    if (!failed || failed->number <= seen || failed->refresh_token != refresh_token) return std::nullopt;
    return failed->error;
}

void ActiveSessionLock::refresh_ended(std::optional<FailedRefresh> failure) {
    const std::uint64_t number = cell_->refreshes_ended_.load() + 1;
    if (failure) failure->number = number;
    cell_->failed_refresh_ = std::move(failure);
    cell_->refreshes_ended_.store(number);
}

ActiveSessionLock lock_active_session(Accounts& accounts) {
    auto& cell = accounts.active_session;
    std::unique_lock lock(cell.mutex_);
    if (!cell.loaded_) {
        cell.session_ = load_active_session(accounts);
        cell.loaded_ = true;
    }
    return ActiveSessionLock(std::move(lock), &cell);
}

std::optional<Session> read_session_file(const std::filesystem::path& path) {
    auto bytes = platform::read_small_file(path, kMaxSessionFileBytes);
    if (!bytes) return std::nullopt;
    // On this platform the file holds the session's JSON text as it is; its
    // protection is the folder's and the file's permissions.
    return session_from_json(*bytes);
}

std::optional<Session> load_active_session(Accounts& accounts) {
    auto path = session_file_path();
    std::optional<Session> stored;
    if (auto slot = accounts.slots.read(kCurrentSlot)) stored = std::move(*slot);
    std::optional<Session> filed = path ? read_session_file(*path) : std::nullopt;
    if (!stored && !filed) return std::nullopt;
    if (!stored) {
        adopt_filed_session(accounts, *filed);
        return filed;
    }
    if (filed && filed->user_id == stored->user_id && filed->expires_at > stored->expires_at) {
        adopt_filed_session(accounts, *filed);
        return filed;
    }
    ignore_failure(delete_session_file(), "the slot's session is the one in force; a file left is dropped next time");
    return stored;
}

Result<void> persist_active_session(Accounts& accounts, const std::optional<Session>& session) {
    if (session) {
        if (accounts.slots.write(kCurrentSlot, *session)) {
            ignore_failure(delete_session_file(), "the slot holds the session; an older file loses at the next load");
            return {};
        }
        auto path = session_file_path();
        if (!path) return std::unexpected(no_storage());
        auto json = session_to_json(*session);
        if (!json)
            return std::unexpected(AppError("ACCOUNT_SESSION_SERIALIZE_FAILED", "No se pudo serializar la sesión"));
        // The file is the session's only protection here: a private folder.
        ignore_failure(core::ensure_private_dir(path->parent_path()), "the write below reports a missing folder");
        TRY(core::write_atomic(*path, *json));
        return {};
    }
    const bool slot_cleared = accounts.slots.remove(kCurrentSlot).has_value();
    auto file_deleted = delete_session_file();
    if (slot_cleared) return file_deleted;
    if (file_deleted)
        return std::unexpected(AppError("ACCOUNT_KEYRING_DELETE_UNCONFIRMED",
                                        "No se pudo comprobar el borrado de la sesión del llavero"));
    return std::unexpected(AppError("ACCOUNT_SESSION_DELETE_UNCONFIRMED",
                                    "No se pudo comprobar el borrado de la sesión del llavero ni del archivo"));
}

Result<void> delete_session_file() {
    auto path = session_file_path();
    if (!path) return std::unexpected(no_storage());
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(*path, ec)) ||
        (!std::filesystem::remove(*path, ec) && ec && ec != std::errc::no_such_file_or_directory))
        return std::unexpected(core::storage_error("PROFILE_WRITE_FAILED", "No se pudo eliminar la sesión guardada"));
    const auto status = std::filesystem::symlink_status(*path, ec);
    if (std::filesystem::exists(status) || (ec && ec != std::errc::no_such_file_or_directory))
        return std::unexpected(core::storage_error("PROFILE_WRITE_FAILED", "No se pudo comprobar el borrado de la sesión"));
    return {};
}

}  // namespace savrun::account
