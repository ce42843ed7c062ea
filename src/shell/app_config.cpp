#include "shell/app_config.h"

#include <algorithm>
#include <array>

namespace savrun::shell {

// Build settings; see the root CMakeLists.txt.
#ifndef SAVRUN_UPDATER_HOST
#define SAVRUN_UPDATER_HOST ""
#endif
#ifndef SAVRUN_UPDATER_PUBKEY
#define SAVRUN_UPDATER_PUBKEY ""
#endif

bool development_build() {
#ifdef SAVRUN_DEVELOPMENT
    return true;
#else
    return false;
#endif
}

std::vector<CspDirective> csp_directives(bool development) {
    std::vector<CspDirective> out{
        {"default-src", {"'self'"}},
        {"script-src", {"'self'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"img-src", {"'self'", "data:", "blob:"}},
        {"font-src", {"'self'", "data:"}},
        {"connect-src", {"'self'", "ipc:", "http://ipc.localhost"}},
        {"object-src", {"'none'"}},
        {"base-uri", {"'none'"}},
        {"form-action", {"'none'"}},
    };
    if (development) {
        out[1].sources.push_back("'unsafe-inline'");
        out[5].sources.push_back("ws://localhost:1420");
        out[5].sources.push_back("http://localhost:1420");
    }
    return out;
}

std::string csp_text(bool development, std::span<const std::string> script_sources) {
    auto directives = csp_directives(development);
    for (auto& directive : directives)
        if (directive.name == "script-src") directive.sources.insert(directive.sources.end(), script_sources.begin(), script_sources.end());
    std::string text;
    for (const auto& directive : directives) {
        if (!text.empty()) text += "; ";
        text += directive.name;
        for (auto source : directive.sources) {
            text += ' ';
            text += source;
        }
    }
    return text;
}

const std::string& content_security_policy() {
    static const std::string policy = csp_text(development_build());
    return policy;
}

namespace {

struct Grant {
    std::string_view facility;
    std::vector<std::string_view> operations;
};

// The page's grants, for the main window and its own content only.
const std::vector<Grant>& grants() {
    static const std::vector<Grant> table{
        {"app",
         {"version", "name", "shell_version", "identifier", "bundle_type", "supports_multiple_windows",
          "register_listener", "remove_listener"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"window",
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position",
          "theme", "title", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
          "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
          "is_always_on_top", "internal_toggle_maximize", "close", "minimize", "start_dragging",
          "toggle_maximize"}},
        {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "basename", "extname", "is_absolute"}},
        {"menu",
         {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
          "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_icon",
          "set_accelerator", "set_as_app_menu", "set_as_window_menu", "set_as_help_menu_for_nsapp",
          "set_as_windows_menu_for_nsapp"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"resources", {"close"}},
        {"dialog", {"message", "ask", "confirm", "open", "save"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        // Restarting is granted; ending the process ("exit") is not.
        {"process", {"restart"}},
        {"updater", {"check", "download", "install", "download_and_install"}},
        // Every tray operation is refused: the tray exists only natively.
        {"tray", {}},
    };
    return table;
}

}  // namespace

bool page_may_call(std::string_view facility, std::string_view operation) {
    for (const auto& grant : grants())
        if (grant.facility == facility)
            return std::find(grant.operations.begin(), grant.operations.end(), operation) != grant.operations.end();
    return false;
}

bool opener_may_open(std::string_view url) {
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return false;
    constexpr std::array<std::string_view, 4> allowed{"mailto:", "tel:", "http://", "https://"};
    return std::any_of(allowed.begin(), allowed.end(), [&](auto prefix) { return url.starts_with(prefix); });
}

Json updater_settings() {
    Json endpoints = Json::array();
    if (std::string_view host = SAVRUN_UPDATER_HOST; !host.empty())
        endpoints.push_back("https://" + std::string(host) +
                            "/storage/v1/object/public/savrun-releases/latest.json");
    Json settings = Json::object();
    settings["endpoints"] = std::move(endpoints);
    settings["pubkey"] = SAVRUN_UPDATER_PUBKEY;
    settings["requireSignedVersion"] = true;
    settings["windows"] = Json{{"installMode", "passive"}};
    return settings;
}

Result<AppConfig> build_context() {
    AppConfig config;
    config.product_name = std::string(config.identity.product_name);
    config.version = std::string(config.identity.version);
    config.main_window.spec = platform::WindowSpec{
        .label = "main",
        .title = std::string(config.identity.product_name),
        .width = 1280,
        .height = 820,
        .min_width = 1000,
        .min_height = 620,
        // The front end draws its own title bar.
        .decorations = false,
    };
    config.main_window.visible_at_creation = false;
    config.content_security_policy = content_security_policy();
    config.updater = updater_settings();
    return config;
}

}  // namespace savrun::shell
