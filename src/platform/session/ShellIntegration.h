#pragma once

#include <QString>

namespace orvanta::platform {

// Shell helpers for the rest of the program. Call them on the GUI thread; none of them throws.

// Shows `path` selected in the user's file manager through the session bus
// (org.freedesktop.FileManager1.ShowItems). When the path does not exist, when there is no
// session bus, or when the call fails (no file manager offers the service), the containing
// folder is opened with QDesktopServices instead; the failed call is logged. Never starts
// anything through a shell. Returns at once: the D-Bus reply is awaited asynchronously, so
// the fallback may run a moment later on the calling thread's event loop.
void revealInFileManager(const QString& path);

} // namespace orvanta::platform
