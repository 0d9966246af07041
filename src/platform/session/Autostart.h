#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvanta::platform {

// Start at log-on through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<application
// name>.desktop ("Orvanta.desktop", "Orvanta-Dev.desktop" in development mode) whose Exec runs
// the running executable, quoted and escaped by the Desktop Entry rules so that no install
// path can turn into a different command. GUI thread only.

// Always true.
bool autoStartSupported();

// True when the entry exists, is not hidden or switched off, and its Exec names exactly the
// running executable with no arguments.
bool autoStartEnabled();

// Writes the entry whole (enabled) or removes it (disabled); then true when autoStartEnabled()
// equals `enabled`. Removing an entry that does not exist succeeds.
bool setAutoStartEnabled(bool enabled, QString* error = nullptr);

// The entry's file path for the current application name.
QString autoStartEntryPath();

// An Exec value as written in the file: each argument double-quoted with '"', '`', '$' and
// '\' escaped, '%' doubled, then the string escapes of the file format applied.
QString desktopExecValue(const QStringList& arguments);

// The arguments of an Exec value read from a file; empty when it is malformed or holds a
// field code other than "%%".
std::optional<QStringList> parseDesktopExecValue(const QString& value);

} // namespace orvanta::platform
