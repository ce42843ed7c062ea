// The application's configuration, fixed at build time and assembled once at
// start-up before the shell exists: its identity, the main window, the page's
// content security policy and permissions, and the updater's settings.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/app_version.h"
#include "platform/window.h"
#include "shell/invocation.h"

namespace savrun::shell {

struct AppIdentity {
    std::string_view identifier = "ai.pelmora.savrun";
    std::string_view product_name = "Savrun";
    std::string_view version = core::kAppVersion;
    std::string_view authors = "Savrun contributors";
};

struct MainWindowConfig {
    platform::WindowSpec spec;
    bool visible_at_creation = false;  // the set-up hook shows it
    // The embedded page the window opens.
    std::string content = "/index.html";
    // The page's timers keep full speed while the window is hidden.
    bool background_throttling = false;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    AppIdentity identity;
    MainWindowConfig main_window;
    std::string content_security_policy;
    Json updater;
};

// Builds the configuration; runs on the start-up thread with the large stack.
Result<AppConfig> build_context();

struct CspDirective {
    std::string_view name;
    std::vector<std::string_view> sources;
};

// True in builds made for working against the front end's development server.
bool development_build();
// The development server the development build's page may reach.
inline constexpr std::string_view kDevServerOrigin = "http://localhost:1420";

// The policy's directives in their fixed order.
std::vector<CspDirective> csp_directives(bool development);
// "name sources; name sources…", as the HTML answers carry it, with further
// script sources added to script-src: the hashes of an HTML file's own
// inline scripts.
std::string csp_text(bool development, std::span<const std::string> script_sources = {});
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

}  // namespace savrun::shell
