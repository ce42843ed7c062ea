// The application's configuration, fixed at build time: its identity, the
// main window, the page's content security policy and permissions, and the
// updater's settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/invocation.h"

namespace savrun::shell {

struct AppIdentity {
    std::string_view identifier = "ai.pelmora.savrun";
    std::string_view product_name = "Savrun";
    std::string_view version = "0.49.0";
    std::string_view authors = "Savrun contributors";
};

// The one window the configuration creates. Settings not listed keep the
// toolkit's defaults.
struct WindowConfig {
    std::string_view label = "main";
    std::string_view title = "Savrun";
    std::string_view content = "/index.html";
    int width = 1280;
    int height = 820;
    int min_width = 1000;
    int min_height = 620;
    bool visible = false;      // the set-up hook shows it
    bool decorations = false;  // the page draws its own title bar
    bool shadow = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool maximized = false;
    bool fullscreen = false;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool file_drop = true;
    // The page's timers keep full speed while the window is hidden.
    bool background_throttling = false;
};

struct CspDirective {
    std::string_view name;
    std::vector<std::string_view> sources;
};

// True in builds made for working against the front end's development server.
bool development_build();
// The development server the development build's page may reach.
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420/";

// The policy's directives in their fixed order.
std::vector<CspDirective> csp_directives(bool development);
// "name sources; name sources…", as the HTML answers carry it.
std::string csp_text(bool development);
// The policy of this build.
const std::string& content_security_policy();

// What the page may ask of the shell's own facilities, as "facility" and
// "operation" (the page calls them as "plugin:<facility>|<operation>").
bool page_may_call(std::string_view facility, std::string_view operation);
// The opener opens only mailto:, tel:, http:// and https:// addresses.
bool opener_may_open(std::string_view url);

// {"endpoints": […], "pubkey": …, "requireSignedVersion": true,
//  "windows": {"installMode": "passive"}}
Json updater_settings();

struct AppConfig {
    AppIdentity identity;
    WindowConfig main_window;
    std::string content_security_policy;
    Json updater;
};

// Assembled once at start-up, before the window exists.
AppConfig build_context();

}  // namespace savrun::shell
