#pragma once

#include <QString>

namespace orvanta::platform {

// Whether this process has a D-Bus session bus to talk to, decided without touching D-Bus:
// DBUS_SESSION_BUS_ADDRESS is set (non-empty), or $XDG_RUNTIME_DIR/bus exists. Without either,
// libdbus and GDBus would "autolaunch" a session bus (dbus-launch, a dbus-daemon and, through
// libsecret, a gnome-keyring-daemon) that outlives the program; callers report the service
// unavailable instead. `error` receives the reason when false. Thread-safe.
bool sessionBusConfigured(QString* error = nullptr);

} // namespace orvanta::platform
