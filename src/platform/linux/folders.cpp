#include "platform/folders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace savrun::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return EntryKind::missing;
        return std::unexpected(last_error());
    }
    if (S_ISLNK(st.st_mode)) return EntryKind::link;
    if (S_ISDIR(st.st_mode)) return EntryKind::folder;
    if (S_ISREG(st.st_mode)) return EntryKind::regular_file;
    return EntryKind::other;
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::error_code make_private_folder(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0) return last_error();
    return {};
}

std::error_code narrow_folder_to_private(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return last_error();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return last_error();
    return {};
}

bool is_executable_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace savrun::platform
