#include "core/data_dir.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include "account/active_backend.h"

namespace savrun::core {

std::optional<fs::path> env_file_path() {
    if (const char* appdata = std::getenv("APPDATA")) return fs::path(appdata) / "Savrun" / ".env";
    if (const char* home = std::getenv("HOME")) return fs::path(home) / ".config" / "Savrun" / ".env";
    return std::nullopt;
}

std::optional<fs::path> data_dir() {
    auto anchor = env_file_path();
    if (!anchor) return std::nullopt;
    return anchor->parent_path();
}

std::optional<fs::path> scoped_data_dir() {
    auto dir = data_dir();
    if (!dir) return std::nullopt;
    if (account::active_backend_is_local()) return *dir / "local";
    return dir;
}

std::optional<fs::path> tools_bin_dir() {
    auto dir = data_dir();
    if (!dir) return std::nullopt;
    return *dir / "tools" / "bin";
}

TextResult<fs::path> ui_state_path() {
    auto dir = data_dir();
    if (!dir) return std::unexpected(std::string("No hay almacenamiento local disponible"));
    return *dir / "ui-state.json";
}

std::error_code create_private_dir(const fs::path& dir) {
    if (dir.empty()) return {};
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    int err = errno;
    if (err == ENOENT) {
        // Missing ancestors first, then this folder again.
        if (auto parent = dir.parent_path(); parent != dir && !parent.empty()) {
            if (auto pec = create_private_dir(parent)) return pec;
        }
        if (::mkdir(dir.c_str(), 0700) == 0) return {};
        err = errno;
    }
    // An existing folder (or one made meanwhile by someone else) is fine; a
    // file of that name is not.
    std::error_code ec;
    if (err == EEXIST && fs::is_directory(dir, ec)) return {};
    return {err, std::system_category()};
}

std::error_code ensure_private_dir(const fs::path& dir) {
    if (auto ec = create_private_dir(dir)) return ec;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return {errno, std::system_category()};
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return {errno, std::system_category()};
    return {};
}

}  // namespace savrun::core
