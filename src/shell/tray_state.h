// Whether the tray icon exists: the set-up hook sets it once the icon is
// built, and closing the main window reads it to hide instead of quitting.
#pragma once

#include <atomic>

namespace savrun::shell {

struct TrayState {
    std::atomic<bool> icon_exists{false};
};

}  // namespace savrun::shell
