#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace savrun::platform {

std::expected<UniqueFd, std::error_code> open_lock_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return UniqueFd(fd);
}

std::expected<LockAttempt, std::error_code> try_lock_exclusive(const UniqueFd& file) {
    for (;;) {
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return LockAttempt::Acquired;
        if (errno == EWOULDBLOCK) return LockAttempt::HeldElsewhere;
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
    }
}

}  // namespace savrun::platform
