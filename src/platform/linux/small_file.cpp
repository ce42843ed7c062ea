#include "platform/small_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace savrun::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

class SmallFileCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "small-file"; }
    std::string message(int value) const override {
        switch (static_cast<SmallFileError>(value)) {
            case SmallFileError::not_regular: return "No es un archivo regular";
            case SmallFileError::too_large: return "El archivo excede el tamaño permitido";
        }
        return "Error de lectura";
    }
};

}  // namespace

const std::error_category& small_file_category() {
    static const SmallFileCategory category;
    return category;
}

std::error_code make_error_code(SmallFileError error) { return {static_cast<int>(error), small_file_category()}; }

std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& file, std::size_t max_bytes,
                                                            SmallFileOptions options) {
    // O_NONBLOCK: opening a FIFO never waits for a writer; it has no effect
    // on the reads of a regular file.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!options.follow_link) flags |= O_NOFOLLOW;
    UniqueFd fd(::open(file.c_str(), flags));
    if (!fd) return std::unexpected(last_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
    if (!S_ISREG(st.st_mode)) return std::unexpected(make_error_code(SmallFileError::not_regular));
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected(make_error_code(SmallFileError::too_large));
    // Files of /proc report no size: the limit is also kept while reading.
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return content;
        if (content.size() + static_cast<std::size_t>(n) > max_bytes)
            return std::unexpected(make_error_code(SmallFileError::too_large));
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

namespace {

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<void, ReplaceFailure> replace_file_atomically(const std::filesystem::path& temporary,
                                                            const std::filesystem::path& target,
                                                            std::string_view bytes) {
    using Step = ReplaceFailure::Step;
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(ReplaceFailure{Step::create_temporary, last_error()});
    // From here on the temporary file is ours; a failure removes it.
    auto failed = [&](Step step, std::error_code err) -> std::expected<void, ReplaceFailure> {
        fd.reset();
        ::unlink(temporary.c_str());
        return std::unexpected(ReplaceFailure{step, err});
    };
    if (auto err = write_all(fd.get(), bytes)) return failed(Step::write_temporary, err);
    if (::fsync(fd.get()) != 0) return failed(Step::write_temporary, last_error());
    if (::close(fd.release()) != 0) return failed(Step::write_temporary, last_error());
    if (::rename(temporary.c_str(), target.c_str()) != 0) return failed(Step::rename, last_error());
    // The rename is durable once the folder's entry is on disk.
    auto folder = target.parent_path();
    if (folder.empty()) folder = ".";
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return {};
}

std::error_code replace_file_contents(const std::filesystem::path& file, std::string_view bytes) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return last_error();
    if (auto err = write_all(fd.get(), bytes)) return err;
    if (::close(fd.release()) != 0) return last_error();
    return {};
}

}  // namespace savrun::platform
