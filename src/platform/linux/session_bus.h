// The session bus as the platform layer reaches it (Linux only).
#pragma once

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace savrun::platform::linux_bus {

// The process's shared session-bus connection (a new reference), or none.
// GLib ends the whole process when the bus behind a shared connection goes
// away; this one is set never to: the calls on it fail instead. Every user
// of the shared connection (libsecret's included) reaches it through here
// first. Without a bus, `failure` (when given) receives GLib's reason.
GDBusConnection* session_bus(std::string* failure = nullptr);

}  // namespace savrun::platform::linux_bus
