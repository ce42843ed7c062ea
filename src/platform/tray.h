// The application's icon in the desktop's tray (a StatusNotifierItem with
// its menu). Main thread only, inside the window loop's toolkit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace savrun::platform {

struct TrayMenuItem {
    std::string id;  // empty: a separator
    std::string label;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    // Square picture, RGBA bytes row by row (not premultiplied); empty for
    // none. A picture that cannot be used leaves the icon without one.
    std::span<const std::uint8_t> rgba;
    int size = 0;
    // Where the picture is kept as a PNG file (mode 0600) for the tray host
    // to read; the folder must exist and be private.
    std::filesystem::path picture_file;
    std::vector<TrayMenuItem> menu;
    // The id of the item that the icon's own activation (the middle click:
    // the desktop keeps the left click for the menu) also chooses.
    std::string activation_item;
};

// Whether a tray host is on the session bus now: a StatusNotifierWatcher has
// its name. Asked once, without waiting for one to appear.
bool tray_host_available();

// Puts the icon in place for the rest of the process. `on_item` gets the id
// of each chosen menu item, on the main thread. The failure is its reason as
// a plain text.
Result<void> create_tray_icon(const TraySpec& spec, std::function<void(std::string_view id)> on_item);

}  // namespace savrun::platform
