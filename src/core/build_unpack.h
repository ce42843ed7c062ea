// Unpacking a verified build download into the empty staging folder that
// becomes its install folder. Archives come from outside: every name is
// checked before anything is written, nothing is written through a link,
// links that could lead out are refused, and counts and sizes are capped.
// Failures are plain errors; the caller removes the staging folder whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/provider_spec.h"

namespace savrun::core {

inline constexpr std::size_t kArchiveMaxEntries = 2'000;
inline constexpr std::uint64_t kArchiveMaxFileBytes = 209'715'200;
inline constexpr std::uint64_t kArchiveMaxTotalBytes = 419'430'400;

// The components of an archive entry name: leading "./" and trailing "/"
// dropped; none for an empty or absolute name, one holding NUL, ":" or "\",
// or with an empty, "." or ".." component.
std::optional<std::vector<std::string>> sanitize_entry_path(std::string_view name);

// Unpacks `download` into `staging` (created here) by its form; `exe` is the
// program's "/"-separated path inside the build, made 0755. A build without
// it as a file is refused with ACP_INSTALL_NO_EXE.
Result<void> unpack_build(const std::filesystem::path& download, const std::filesystem::path& staging,
                          std::string_view exe, ArchiveKind archive);

// Puts the unpacked folder `staging` where the build lives, `folder`
// (whatever was there is removed first: only an incomplete earlier install
// can be). A failure is `code` with "No se pudo terminar la instalación: "
// and the system's reason.
Result<void> place_unpacked(const std::filesystem::path& staging, const std::filesystem::path& folder,
                            std::string_view code);

}  // namespace savrun::core
