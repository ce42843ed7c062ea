// The session bus as the platform layer reaches it (Linux only).
#pragma once

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace savrun::platform::linux_bus {

// Whether a session bus already runs where it is looked for: an address in
// DBUS_SESSION_BUS_ADDRESS or the user bus socket in XDG_RUNTIME_DIR.
bool session_bus_known();

// The process's shared session-bus connection (a new reference), or none.
// GLib ends the whole process when the bus behind a shared connection goes
// away; this one is set never to: the calls on it fail instead. Every user
// of the shared connection (libsecret's included) reaches it through here
// first. Without a bus, `failure` (when given) receives the reason: GLib's,
// or "no hay bus de sesión" at once when no bus is known and no dbus-launch
// is on PATH for GLib to find or start one through X11: GLib's own look
// would fork the process only to fail.
GDBusConnection* session_bus(std::string* failure = nullptr);

}  // namespace savrun::platform::linux_bus
