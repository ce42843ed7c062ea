#include "core/atomic_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/data_dir.h"

namespace savrun::core {

namespace {

StorageError write_failed(std::string message, const std::string& detail) {
    return StorageError{"PROFILE_WRITE_FAILED", std::move(message), {{"detalle", detail}}};
}

// ".perfiles-" and 32 hex digits of fresh random bytes, then ".tmp".
std::expected<std::string, int> temporary_name() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const auto n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        got += static_cast<std::size_t>(n);
    }
    std::string name = ".perfiles-";
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        name += hex;
    }
    return name + ".tmp";
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::expected<void, StorageError> write_atomic(const fs::path& target, std::string_view bytes) {
    const auto parent = target.parent_path();
    if (parent.empty() || target.filename().empty())
        return std::unexpected(StorageError{"PROFILE_STORAGE_UNAVAILABLE", "Ruta de almacenamiento inválida", {}});
    if (auto ec = create_private_dir(parent)) {
        const auto text = io_error_text(ec);
        return std::unexpected(write_failed(text, text));
    }
    auto name = temporary_name();
    if (!name) {
        const auto text = io_error_text(name.error());
        return std::unexpected(write_failed(text, text));
    }
    const auto temporary = parent / *name;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const auto text = io_error_text(errno);
        return std::unexpected(write_failed(text, text));
    }
    auto fail_temporary = [&](int err, std::string_view prefix) {
        const auto text = io_error_text(err);
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(write_failed(std::string(prefix) + text, text));
    };
    if (!write_all(fd, bytes)) return fail_temporary(errno, "No se pudo guardar el temporal: ");
    if (::fsync(fd) != 0) return fail_temporary(errno, "No se pudo guardar el temporal: ");
    ::close(fd);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const auto text = io_error_text(errno);
        ::unlink(temporary.c_str());
        return std::unexpected(write_failed("No se pudo reemplazar el archivo: " + text, text));
    }
    // The rename itself reaches the disk with the folder.
    if (const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace savrun::core
