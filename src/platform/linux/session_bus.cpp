#include "platform/linux/session_bus.h"

#include <gio/gio.h>

namespace savrun::platform::linux_bus {

GDBusConnection* session_bus(std::string* failure) {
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
