// Small files read and written in one go: the one bounded reader of files
// that the user or another program can replace, and the writer of small
// private files.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace savrun::platform {

// Why a file that opened could not be read, besides the system's errors.
enum class SmallFileError {
    not_regular = 1,  // a FIFO, socket or device: never read
    too_large,        // more than the caller's limit
};
const std::error_category& small_file_category();
std::error_code make_error_code(SmallFileError error);

struct SmallFileOptions {
    // A symbolic link in the last place is followed. Only for files the
    // system or the user keeps as links on purpose (environment files).
    bool follow_link = false;
};

// The whole content of a regular file of at most `max_bytes`. Opening never
// waits (a FIFO is refused, not read), a link in the last place fails with
// ELOOP unless followed, a folder with EISDIR, a missing file with ENOENT,
// anything else that is not a regular file with not_regular, and a file
// longer than the limit (also one that grows while read) with too_large.
std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& file,
                                                            std::size_t max_bytes,
                                                            SmallFileOptions options = {});

// Where an atomic replacement failed, and the system's error.
struct ReplaceFailure {
    enum class Step { create_temporary, write_temporary, rename } step;
    std::error_code error;
};

// Writes `bytes` into the new file `temporary` (mode 0600; the name must not
// exist), flushes it to disk and renames it over `target` in the same
// folder, then flushes the folder's entry (a failure there is not reported:
// the replacement already happened). A temporary file that was created is
// removed on every failure.
std::expected<void, ReplaceFailure> replace_file_atomically(const std::filesystem::path& temporary,
                                                            const std::filesystem::path& target,
                                                            std::string_view bytes);

// Creates `file` (0600) or empties an existing one, then writes `bytes`. A
// symbolic link in the last place is refused rather than followed.
std::error_code replace_file_contents(const std::filesystem::path& file, std::string_view bytes);

}  // namespace savrun::platform

template <>
struct std::is_error_code_enum<savrun::platform::SmallFileError> : std::true_type {};
