// Where the application keeps its own state: the data folder and, inside it,
// the account scope of the backend in use; the checks that keep links out of
// it; and the clean-up of what interrupted writes left there.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/error.h"

namespace savrun::core {

namespace fs = std::filesystem;

// APPDATA/Savrun/.env, else <home>/.config/Savrun/.env (see
// platform/paths.h); read at every call.
std::optional<fs::path> env_file_path();
// The parent of the .env anchor.
std::optional<fs::path> data_dir();
// The data folder, or its "local" sub-folder while the local backend is in use.
std::optional<fs::path> scoped_data_dir();
std::optional<fs::path> tools_bin_dir();
// "No hay almacenamiento local disponible" without a data folder.
Result<fs::path> ui_state_path();

// Whether the local backend is in use: the check its owner hands over at
// start-up. Without one the hosted backend's scope (the data folder) is used.
// The check it replaces is answered, for whoever puts it back.
using LocalBackendCheck = bool (*)();
LocalBackendCheck set_local_backend_check(LocalBackendCheck check);

// Creates a folder and its missing parents with mode 0700; an existing
// folder is left as it is. A symbolic link in the last place is refused
// (ELOOP), never followed.
std::error_code create_private_dir(const fs::path& dir);
// The same, and an existing folder open to others is narrowed to 0700.
std::error_code ensure_private_dir(const fs::path& dir);

// The start-up check of the data folder: creates it (0700) when missing,
// narrows it to 0700, and refuses a data folder, or one of its known
// sub-folders, that is a symbolic link or not a folder at all, with a text
// that says what is wrong and where.
Result<void> prepare_data_dir(const fs::path& dir);

// Removes the temporary files of this program's atomic writes
// (".perfiles-<32 hex>.tmp", see core/atomic_write.h) that were last changed
// more than a minute before `started`, from the folders of the data folder
// where those writes happen: left there when the program was killed during
// a write. The minute spares a write another instance has under way. Nothing
// else is touched; failures are let go. The number removed.
std::size_t remove_stale_temporaries(const fs::path& dir, std::chrono::system_clock::time_point started);

}  // namespace savrun::core
