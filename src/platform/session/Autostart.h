#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QObject;

namespace orvanta::platform {

// Start at log-on through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<application
// name>.desktop ("Orvanta.desktop", "Orvanta-Dev.desktop" in development mode) whose Exec runs
// the running executable, quoted and escaped by the Desktop Entry rules so that no install
// path can turn into a different command. GUI thread only. The entry is read through the shared
// reader: only a regular file, without waiting on a FIFO, at most 64 KiB.

// Always true.
bool autoStartSupported();

// What the entry says.
struct AutoStartState {
    // The entry exists, is not hidden or switched off, and its Exec names exactly the running
    // executable with no arguments.
    bool enabled = false;
    // Why something at the entry's path could not be read ("不是普通文件", "这是一个文件夹",
    // "文件太大", the system's reason); empty when it was read or nothing is there.
    QString problem;
};

// The entry's state, read here. For the program's own checks after it wrote the entry; a
// window asks readAutoStartLater.
bool autoStartEnabled();

// The entry read on the thread pool; `done` gets its state on the GUI thread, never before this
// returns, and not at all once `context` has gone.
void readAutoStartLater(QObject* context, std::function<void(AutoStartState)> done);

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
