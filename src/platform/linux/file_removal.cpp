#include "platform/file_removal.h"

#include <cerrno>
#include <unistd.h>

namespace savrun::platform {

std::error_code remove_file(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) != 0) return {errno, std::system_category()};
    return {};
}

}  // namespace savrun::platform
