// Start at log-in: the user's XDG autostart entry "Savrun.desktop", which
// launches the running executable with "--autostart". The entry's presence
// is the switch; "Hidden=true" or "X-GNOME-Autostart-enabled=false" in it is
// the desktop's own way of switching it off, which counts as off.
//
// Failures are plain texts without a code: the system's message, a blank and
// the error number as "(0x" + eight upper-case hex digits + ")".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace savrun::shell {

struct AutostartEntry {
    std::filesystem::path file;  // <config>/autostart/Savrun.desktop
    std::string executable;      // the running program's path
};

// The entry of the running program, computed afresh: its executable path and
// the user's configuration folder (XDG_CONFIG_HOME, else HOME/.config).
Result<AutostartEntry> current_autostart_entry();

// The desktop-entry text for `executable`: Exec quoted so that a path with a
// blank, a quote, "$", "`", "\" or "%" still starts.
std::string autostart_entry_text(std::string_view executable);

// "Invalid argument (0x00000016)" for EINVAL.
base::AppError autostart_error(int errno_value);

// {enabled, editable}: enabled when the entry is there, is a desktop entry
// and is not switched off; editable always.
Result<nlohmann::ordered_json> autostart_status_of(const AutostartEntry& entry);
// true writes the entry afresh (atomically, without the switched-off keys);
// false removes it, a missing entry or folder being success. Answers null.
Result<nlohmann::ordered_json> autostart_set_of(const AutostartEntry& entry, bool enabled);

// The commands autostart_status and autostart_set.
Result<nlohmann::ordered_json> autostart_status();
Result<nlohmann::ordered_json> autostart_set(bool enabled);

}  // namespace savrun::shell
