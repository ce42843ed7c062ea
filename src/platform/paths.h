// Where the user's folders are: the one place that reads HOME, APPDATA and
// XDG_CONFIG_HOME. Read afresh at every call (tests change them).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace savrun::platform {

// HOME when it is an absolute path. When HOME is set but empty or relative,
// the user database's home folder instead (absolute only), so that nothing
// lands under the working folder. None when HOME is not set at all.
std::optional<std::filesystem::path> home_dir();

// XDG_CONFIG_HOME when it is an absolute path, else HOME/.config.
std::optional<std::filesystem::path> user_config_dir();

// XDG_CONFIG_HOME as the application has it (set and not empty); for the
// one child (gh) whose configuration lives there.
std::optional<std::string> xdg_config_home_value();

// The application's own data folder: APPDATA/<app> when APPDATA is set (the
// documented override, used by the tests), otherwise home/.config/<app>.
// XDG_CONFIG_HOME does not move it.
std::optional<std::filesystem::path> app_data_dir(std::string_view app_name);

}  // namespace savrun::platform
