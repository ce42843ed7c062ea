// Where the application keeps its own state: the data folder and, inside it,
// the account scope of the backend in use. These only compute paths.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace savrun::core {

namespace fs = std::filesystem;

// APPDATA/Savrun/.env, else HOME/.config/Savrun/.env; read at every call.
std::optional<fs::path> env_file_path();
// The parent of the .env anchor.
std::optional<fs::path> data_dir();
// The data folder, or its "local" sub-folder while the local backend is in use.
std::optional<fs::path> scoped_data_dir();
std::optional<fs::path> tools_bin_dir();
// "No hay almacenamiento local disponible" without a data folder.
TextResult<fs::path> ui_state_path();

// Creates a folder and its missing parents with mode 0700; an existing
// folder is left as it is.
std::error_code create_private_dir(const fs::path& dir);
// The same, and an existing folder open to others is narrowed to 0700.
std::error_code ensure_private_dir(const fs::path& dir);

}  // namespace savrun::core
