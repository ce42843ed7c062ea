#include "core/atomic_write.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "core/data_dir.h"
#include "platform/random.h"
#include "platform/unique_fd.h"

namespace savrun::core {

namespace {

using platform::UniqueFd;

std::error_code last_error() { return {errno, std::system_category()}; }

base::StorageError write_failed(std::string message, const std::error_code& err) {
    return base::StorageError{"PROFILE_WRITE_FAILED", std::move(message), {{"detalle", base::io_error_text(err)}}};
}

// ".perfiles-" and 16 random bytes in lower-case hex, then ".tmp".
std::expected<std::string, std::error_code> temp_name() {
    std::array<std::uint8_t, 16> bytes;
    if (auto err = platform::fill_random(bytes)) return std::unexpected(err);
    std::string name = ".perfiles-";
    static constexpr char kHex[] = "0123456789abcdef";
    for (auto b : bytes) {
        name.push_back(kHex[b >> 4]);
        name.push_back(kHex[b & 0xf]);
    }
    return name + ".tmp";
}

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, base::StorageError> write_and_replace(const std::filesystem::path& parent,
                                                    const std::filesystem::path& temp,
                                                    const std::filesystem::path& target,
                                                    std::string_view bytes) {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
        auto err = last_error();
        return std::unexpected(write_failed(base::io_error_text(err), err));
    }
    // From here on the temporary file is ours; a failure removes it.
    auto saved = [&](std::error_code err) -> std::expected<void, base::StorageError> {
        fd.reset();
        ::unlink(temp.c_str());
        return std::unexpected(write_failed("No se pudo guardar el temporal: " + base::io_error_text(err), err));
    };
    if (auto err = write_all(fd.get(), bytes)) return saved(err);
    if (::fsync(fd.get()) != 0) return saved(last_error());
    if (::close(fd.release()) != 0) return saved(last_error());
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        auto err = last_error();
        ::unlink(temp.c_str());
        return std::unexpected(write_failed("No se pudo reemplazar el archivo: " + base::io_error_text(err), err));
    }
    // The rename is durable once the folder's entry is on disk; failing to
    // flush it does not undo the replacement, so it is not reported.
    UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return {};
}

}  // namespace

std::expected<void, base::StorageError> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    if (!target.has_filename() || target == target.root_path())
        return std::unexpected(base::StorageError{"PROFILE_STORAGE_UNAVAILABLE", "Ruta de almacenamiento inválida", {}});
    std::filesystem::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    if (auto err = create_private_dir(parent)) return std::unexpected(write_failed(base::io_error_text(err), err));

    auto name = temp_name();
    if (!name) return std::unexpected(write_failed(base::io_error_text(name.error()), name.error()));
    return write_and_replace(parent, parent / *name, target, bytes);
}

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_error());
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace savrun::core
