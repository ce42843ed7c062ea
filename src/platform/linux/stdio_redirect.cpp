#include "platform/stdio_redirect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace savrun::platform {

std::expected<UniqueFd, std::error_code> take_standard_output() {
    std::fflush(stdout);
    UniqueFd kept(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!kept) return std::unexpected(std::error_code(errno, std::generic_category()));
    while (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    return kept;
}

}  // namespace savrun::platform
