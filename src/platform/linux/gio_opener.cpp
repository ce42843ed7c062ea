#include <gio/gio.h>

#include <filesystem>

#include "platform/linux/session_bus.h"
#include "platform/opener.h"

namespace savrun::platform {

namespace {

constexpr int kFileManagerCallMs = 5000;

std::string take_message(GError* error, const char* otherwise) {
    std::string text = error ? error->message : otherwise;
    if (error) g_error_free(error);
    return text;
}

Result<void> launch(const char* uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
    return std::unexpected(base::AppError::plain(take_message(error, "no handler")));
}

// The desktop's file manager, asked over the session bus: a folder is opened,
// a file is shown selected in its folder. False when no file manager owns the
// name or the call fails.
bool ask_file_manager(const char* uri, bool folder) {
    GError* error = nullptr;
    GDBusConnection* bus = linux_bus::session_bus();
    if (!bus) return false;
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        folder ? "ShowFolders" : "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kFileManagerCallMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// xdg-open from PATH, started without waiting for it: some desktops keep it
// running as long as the program it opened.
Result<void> xdg_open(const std::filesystem::path& folder) {
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(folder.c_str()), nullptr};
    GError* error = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL);
    if (g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error)) return {};
    return std::unexpected(base::AppError::plain(take_message(error, "xdg-open")));
}

}  // namespace

Result<void> open_with_desktop(const std::string& url) { return launch(url.c_str()); }

Result<void> reveal_in_file_manager(const std::string& path) {
    std::filesystem::path target(path);
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(target, ec);
    char* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (!uri) return std::unexpected(base::AppError::plain("Ruta inválida: " + path));
    const bool shown = ask_file_manager(uri, folder);
    g_free(uri);
    if (shown) return {};
    return xdg_open(folder ? target : target.parent_path());
}

}  // namespace savrun::platform
