#include "account/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/data_dir.h"
#include "core/encoding.h"
#include "platform/random.h"

namespace savrun::account {

namespace {

std::string storage_failure(std::string_view code, std::string_view message, int error) {
    return core::StorageError{std::string(code), std::string(message), {{"detalle", core::io_error_text(error)}}}
        .into_app_error()
        .into_string();
}

std::string temporary_name(const std::filesystem::path& path) {
    std::array<std::uint8_t, 8> random{};
    (void)platform::fill_random(random);  // O_EXCL below refuses a name that exists
    return "." + path.filename().string() + "." + core::to_hex(random) + ".tmp";
}

}  // namespace

TextResult<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    auto dir = path.parent_path();
    if (path.filename().empty() || dir.empty())
        return std::unexpected(storage_failure("PROFILE_STORAGE_UNAVAILABLE", "Ruta de archivo inutilizable", EINVAL));
    if (auto ec = core::ensure_private_dir(dir))
        return std::unexpected(storage_failure("PROFILE_WRITE_FAILED", "No se pudo crear la carpeta", ec.value()));
    auto temporary = dir / temporary_name(path);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::unexpected(storage_failure("PROFILE_WRITE_FAILED", "No se pudo escribir el archivo", errno));
    std::string_view rest = bytes;
    int error = 0;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temporary.c_str());
        return std::unexpected(storage_failure("PROFILE_WRITE_FAILED", "No se pudo reemplazar el archivo", error));
    }
    if (int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

}  // namespace savrun::account
