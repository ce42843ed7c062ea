/*
 * Derives the paths of the application's own state from one anchor, the .env path, and prepares
 * and cleans the folders behind them. The path functions only compute and create nothing; a
 * missing anchor travels up through them as an empty answer, which ui_state_path turns into an
 * error. The one piece of shared state is the atomic pointer to the backend check, which
 * scoped_data_dir consults on each call. prepare_data_dir builds on ensure_private_dir, and that
 * on create_private_dir.
 */
#include "core/data_dir.h"

#include <array>
#include <atomic>
#include <string_view>

#include "core/atomic_write.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace savrun::core {

namespace {

using platform::EntryKind;

// Handed over once at start-up by the owner of the backend choice.
std::atomic<bool (*)()> g_local_backend_check{nullptr};

// The sub-folders of the data folder that hold records; each must be a real
// folder when present.
constexpr std::array<std::string_view, 7> kKnownSubFolders = {
    "local", "perfiles", "local/perfiles", "instancias", "agy-acp", "chats", "tools",
};

// A regular file named like write_atomic's temporaries.
bool is_own_temporary(std::string_view name) {
    if (!name.starts_with(kAtomicTempPrefix) || !name.ends_with(kAtomicTempSuffix)) return false;
    auto hex = name.substr(kAtomicTempPrefix.size(), name.size() - kAtomicTempPrefix.size() - kAtomicTempSuffix.size());
    // Only lower-case digits pass the loop below, so a name with "A" to "F" in it is left alone.
    if (hex.size() != 32) return false;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::size_t remove_stale_in(const fs::path& folder, fs::file_time_type older_than) {
    std::size_t removed = 0;
    std::error_code ec;
    // A link in place of a folder is never entered.
    if (auto kind = platform::entry_kind(folder); !kind || *kind != EntryKind::folder) return 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_own_temporary(it->path().filename().string())) continue;
        std::error_code entry_ec;
        // is_regular_file follows links, so a link to a regular file would pass without the second
        // test.
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
        const auto changed = fs::last_write_time(it->path(), entry_ec);
        // The error must be tested too: a failed last_write_time answers the smallest time there
        // is, which would look older than the limit.
        if (entry_ec || changed >= older_than) continue;
        if (fs::remove(it->path(), entry_ec)) ++removed;
    }
    return removed;
}

}  // namespace

std::optional<fs::path> env_file_path() {
    auto dir = platform::app_data_dir("Savrun");
    if (!dir) return std::nullopt;
    return *dir / ".env";
}

std::optional<fs::path> data_dir() {
    auto anchor = env_file_path();
    if (!anchor) return std::nullopt;
    return anchor->parent_path();
}

LocalBackendCheck set_local_backend_check(LocalBackendCheck check) { return g_local_backend_check.exchange(check); }

std::optional<fs::path> scoped_data_dir() {
    auto dir = data_dir();
    if (!dir) return std::nullopt;
    // The pointer is loaded once, so the null test and the call see the same check even if another
    // thread replaces it in between.
    if (auto local = g_local_backend_check.load(); local && local()) return *dir / "local";
    return dir;
}

std::optional<fs::path> tools_bin_dir() {
    auto dir = data_dir();
    if (!dir) return std::nullopt;
    return *dir / "tools" / "bin";
}

// Built on data_dir, not scoped_data_dir, so the preferences are the same file whichever backend
// is in use.
Result<fs::path> ui_state_path() {
    auto dir = data_dir();
    if (!dir) return std::unexpected(base::AppError::plain("No hay almacenamiento local disponible"));
    return *dir / "ui-state.json";
}

// Tries the deepest folder first and climbs only when a parent is missing. For /x/a/b with only /x
// present, the first try fails, the recursion makes /x/a, and the second try makes b. An empty
// path counts as success.
std::error_code create_private_dir(const fs::path& dir) {
    if (dir.empty()) return {};
    auto err = platform::make_private_folder(dir);
    if (!err) return {};
    if (err == std::errc::no_such_file_or_directory) {
        // Missing ancestors first, then this folder again.
        if (auto parent = dir.parent_path(); parent != dir && !parent.empty()) {
            if (auto pec = create_private_dir(parent)) return pec;
        }
        err = platform::make_private_folder(dir);
        if (!err) return {};
    }
    // An existing folder (or one made meanwhile by someone else) is fine; a
    // file of that name is not, and a link is never followed.
    if (err == std::errc::file_exists) {
        auto kind = platform::entry_kind(dir);
        if (kind && *kind == EntryKind::folder) return {};
        if (kind && *kind == EntryKind::link) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    return err;
}

std::error_code ensure_private_dir(const fs::path& dir) {
    // Creation comes first because it refuses a link or a file in the last place, so the narrowing
    // is not reached for those.
    if (auto ec = create_private_dir(dir)) return ec;
    return platform::narrow_folder_to_private(dir);
}

Result<void> prepare_data_dir(const fs::path& dir) {
    auto refuse = [](const fs::path& path, EntryKind kind) {
        if (kind == EntryKind::link)
            return base::AppError::plain(path.string() +
                                         " es un enlace simbólico; Savrun no sigue enlaces en su carpeta de datos");
        return base::AppError::plain(path.string() + " no es una carpeta; Savrun necesita ahí una carpeta para sus datos");
    };
    if (auto kind = platform::entry_kind(dir); kind && *kind != EntryKind::missing && *kind != EntryKind::folder)
        return std::unexpected(refuse(dir, *kind));
    if (auto ec = ensure_private_dir(dir)) return std::unexpected(base::AppError::plain(base::io_error_text(ec)));
    // A missing sub-folder is accepted and not created here.
    for (auto name : kKnownSubFolders) {
        const auto sub = dir / fs::path(name);
        auto kind = platform::entry_kind(sub);
        if (kind && *kind != EntryKind::missing && *kind != EntryKind::folder)
            return std::unexpected(refuse(sub, *kind));
    }
    return {};
}

std::size_t remove_stale_temporaries(const fs::path& dir, std::chrono::system_clock::time_point started) {
    // With a start at 12:00:00 the limit is 11:59:00: a file changed at 11:58:59 goes, one changed
    // at exactly 11:59:00 stays. The conversion is needed because file times run on their own
    // clock.
    const auto older_than = fs::file_time_type::clock::from_sys(started - std::chrono::minutes(1));
    std::size_t removed = 0;
    for (const fs::path scope : {dir, dir / "local"}) {
        removed += remove_stale_in(scope, older_than);
        std::error_code ec;
        const auto profiles = scope / "perfiles";
        if (auto kind = platform::entry_kind(profiles); !kind || *kind != EntryKind::folder) continue;
        // Entries that are not real folders add zero, since remove_stale_in checks the kind of
        // each one.
        for (fs::directory_iterator it(profiles, ec), end; !ec && it != end; it.increment(ec))
            removed += remove_stale_in(it->path(), older_than);
    }
    removed += remove_stale_in(dir / "agy-acp", older_than);
    return removed;
}

}  // namespace savrun::core
