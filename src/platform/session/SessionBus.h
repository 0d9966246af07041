#pragma once

#include <QString>

namespace orvanta::platform {

// Whether this process has a D-Bus session bus to talk to, decided without touching D-Bus:
// DBUS_SESSION_BUS_ADDRESS is set (non-empty), or $XDG_RUNTIME_DIR/bus exists. Without either,
// libdbus and GDBus would "autolaunch" a session bus (dbus-launch, a dbus-daemon and, through
// libsecret, a gnome-keyring-daemon) that outlives the program; callers report the service
// unavailable instead. `error` receives the reason when false. Thread-safe.
bool sessionBusConfigured(QString* error = nullptr);

// For a process without a session bus (see above): points DBUS_SESSION_BUS_ADDRESS at an
// address that libdbus and GDBus refuse at once, so that no D-Bus user in this process (Qt's
// accessibility bridge, platform theme and tray included) autolaunches one. Call first thing in
// main(), before the application object exists. Returns true when it did; sessionBusConfigured()
// stays false afterwards.
bool preventSessionBusAutolaunch();

} // namespace orvanta::platform
