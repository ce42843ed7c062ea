#include "platform/linux/session_bus.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/folders.h"

namespace savrun::platform::linux_bus {

namespace {

bool on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty() && is_executable_file(std::filesystem::path(folder) / program)) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace

bool session_bus_known() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::error_code err;
    return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", err);
}

GDBusConnection* session_bus(std::string* failure) {
    if (!session_bus_known() && !on_path("dbus-launch")) {
        if (failure) *failure = "no hay bus de sesión";
        return nullptr;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (failure) *failure = error && error->message ? error->message : "";
        g_clear_error(&error);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

}  // namespace savrun::platform::linux_bus
