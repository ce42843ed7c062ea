#include "account/active_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "account/session_slots.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"

namespace savrun::account {

namespace {

// The largest session file worth reading: a session in 1024 parts of 1000
// UTF-16 units takes at most this many bytes of UTF-8.
constexpr std::uintmax_t kMaxSessionFileBytes = 4 * 1024 * 1000;

struct ActiveSessionCell {
    std::mutex mutex;
    std::optional<Session> session;  // guarded by mutex
    bool loaded = false;             // guarded by mutex
};

ActiveSessionCell& cell() {
    static ActiveSessionCell instance;
    return instance;
}

std::string storage_error(std::string_view code, std::string_view message) {
    return base::StorageError{std::string(code), std::string(message), {}}.into_app_error().into_string();
}

std::optional<std::filesystem::path> session_file_path() {
    auto dir = core::scoped_data_dir();
    if (!dir) return std::nullopt;
    return *dir / kSessionFileName;
}

// Moves a filed session into the slot "current"; the file goes only once
// the slot holds it.
void adopt_filed_session(const Session& filed) {
    if (write_session_slot(kCurrentSlot, filed)) (void)delete_session_file();
}

}  // namespace

ActiveSessionLock lock_active_session() {
    auto& c = cell();
    std::unique_lock lock(c.mutex);
    if (!c.loaded) {
        c.session = load_active_session();
        c.loaded = true;
    }
    return ActiveSessionLock(std::move(lock), &c.session);
}

std::optional<Session> read_session_file(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxSessionFileBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    // On this platform the file holds the session's JSON text as it is; its
    // protection is the folder's and the file's permissions.
    return session_from_json(bytes);
}

std::optional<Session> load_active_session() {
    auto path = session_file_path();
    std::optional<Session> stored;
    if (auto slot = read_session_slot(kCurrentSlot)) stored = std::move(*slot);
    std::optional<Session> filed = path ? read_session_file(*path) : std::nullopt;
    if (!stored && !filed) return std::nullopt;
    if (!stored) {
        adopt_filed_session(*filed);
        return filed;
    }
    if (filed && filed->user_id == stored->user_id && filed->expires_at > stored->expires_at) {
        adopt_filed_session(*filed);
        return filed;
    }
    (void)delete_session_file();
    return stored;
}

TextResult<void> persist_active_session(const std::optional<Session>& session) {
    if (session) {
        if (write_session_slot(kCurrentSlot, *session)) {
            (void)delete_session_file();
            return {};
        }
        auto path = session_file_path();
        if (!path)
            return std::unexpected(storage_error("PROFILE_STORAGE_UNAVAILABLE", "No hay almacenamiento de sesión"));
        auto json = session_to_json(*session);
        if (!json)
            return std::unexpected(
                base::AppError::from_text("ACCOUNT_SESSION_SERIALIZE_FAILED", "No se pudo serializar la sesión"));
        // The file is the session's only protection here: a private folder.
        (void)core::ensure_private_dir(path->parent_path());
        auto written = core::write_atomic(*path, *json);
        if (!written) return std::unexpected(written.error().into_string());
        return {};
    }
    bool slot_cleared = delete_session_slot(kCurrentSlot).has_value();
    auto file_deleted = delete_session_file();
    if (slot_cleared) return file_deleted;
    if (file_deleted)
        return std::unexpected(base::AppError::from_text("ACCOUNT_KEYRING_DELETE_UNCONFIRMED",
                                                         "No se pudo comprobar el borrado de la sesión del llavero"));
    return std::unexpected(
        base::AppError::from_text("ACCOUNT_SESSION_DELETE_UNCONFIRMED",
                                  "No se pudo comprobar el borrado de la sesión del llavero ni del archivo"));
}

TextResult<void> delete_session_file() {
    auto path = session_file_path();
    if (!path) return std::unexpected(storage_error("PROFILE_STORAGE_UNAVAILABLE", "No hay almacenamiento de sesión"));
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
        return std::unexpected(storage_error("PROFILE_WRITE_FAILED", "No se pudo eliminar la sesión guardada"));
    struct stat info {};
    if (::lstat(path->c_str(), &info) == 0 || errno != ENOENT)
        return std::unexpected(storage_error("PROFILE_WRITE_FAILED", "No se pudo comprobar el borrado de la sesión"));
    return {};
}

}  // namespace savrun::account
