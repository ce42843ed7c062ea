// The application's configuration, fixed at build time and assembled once at
// start-up before the shell exists.
#pragma once

#include <string>

#include "core/error.h"
#include "platform/window.h"

namespace savrun::shell {

struct MainWindowConfig {
    platform::WindowSpec spec;
    bool visible_at_creation = false;  // the set-up hook shows it
};

struct AppConfig {
    std::string product_name;
    std::string version;
    MainWindowConfig main_window;
};

// Builds the configuration; runs on the start-up thread with the large stack.
TextResult<AppConfig> build_context();

}  // namespace savrun::shell
