#include "platform/small_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace savrun::platform {

std::error_code replace_file_contents(const std::filesystem::path& file, std::string_view bytes) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return {errno, std::system_category()};
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return {errno, std::system_category()};
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd.release()) != 0) return {errno, std::system_category()};
    return {};
}

}  // namespace savrun::platform
