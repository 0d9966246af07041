#pragma once

#include <functional>

class QObject;

namespace orvanta {

class MainWindow;

// From a signal to the program's end, within this much time (ms) whatever holds it.
constexpr int kQuitOnSignalDeadlineMs = 10000;

// What the program does when SIGTERM, SIGINT or SIGHUP arrives (a shutdown or log-out, `kill`,
// Ctrl+C, a closed terminal), in this order, on the GUI thread.
struct QuitOnSignalHooks {
    // Stops a running recording: its file finished and stored in the library before it returns.
    std::function<void()> stopRecording;
    // Ends the program the way 退出 does, without asking (no one is there to answer).
    std::function<void()> quit;
};

// SIGTERM, SIGINT and SIGHUP end the program the way 退出 does. The handler only writes the
// signal's number into a pipe (async-signal-safe); the GUI thread reads it from its event loop
// (also from a dialog's) and runs the hooks once. The deadline starts with the first signal: when
// the program has not ended `deadlineMs` later (the GUI thread held, a teardown that hangs), a
// thread of its own ends it at once. Later signals change nothing. Installs once per process;
// a later call only replaces the hooks. False when the pipe or the handlers cannot be set up
// (logged; the signals then keep their default action).
bool installQuitOnSignals(QObject* context, QuitOnSignalHooks hooks, int deadlineMs = kQuitOnSignalDeadlineMs);

// The program's hooks on its main window: the window's recording facade stops the recording
// (the history service stores it on `stopped`, before the stop returns), then the window quits.
bool installQuitOnSignals(MainWindow* window, int deadlineMs = kQuitOnSignalDeadlineMs);

}  // namespace orvanta
