#pragma once

#include "recorder/RecordingTypes.h"

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>

class QCloseEvent;
class QWidget;

namespace orvanta::platform {
class IGlobalHotkey;
}

namespace orvanta {

class OrvantaTray;
class RecordingHotkeys;
class SettingsView;

// The program's keys and tray: the global start/stop hotkey (the saved key, else the default in
// its place, and why), the hotkeys that act while a recording runs, the tray icon and closing the
// window to the tray. It reports what the user asked through signals and keeps the tray, the
// settings page's hotkey row and the strip's notice about the key informed. GUI thread only; a
// child of its window.
class HotkeysAndTray : public QObject {
    Q_OBJECT
public:
    // What the keys and the tray need of their window.
    struct Deps {
        QWidget* window = nullptr; // hidden to the tray on close
        std::function<SettingsView*()> settings; // the page whose hotkey row this feeds
        // The program is ending: a close no longer hides to the tray.
        std::function<bool()> ending;
        // The window was minimised for an AI client's recording: the tray's note about it stays
        // when the window is shown from the tray.
        std::function<bool()> minimisedForAi;
    };
    HotkeysAndTray(Deps deps, QObject* parent);

    // A system that cannot record: the tray alone, naming no start/stop key.
    void setupWithoutRecording();
    // Registers the saved start/stop key, else the default in its place (said in the strip), for
    // a system that can record; called before setupForRecording.
    void registerStartStopHotkey();
    // The settings page's hotkey row, the tray and the recording hotkeys.
    void setupForRecording();

    // The configured start/stop combination ("hotkeys/startStop", else the default).
    QKeySequence startStopHotkey() const;
    // Registers `sequence` in place of the current start/stop hotkey; on failure the previous one
    // stays registered and `error` (may be null) gets the reason.
    bool applyStartStopHotkey(const QKeySequence& sequence, QString* error);
    // Why the start/stop hotkey does not work; empty while it does.
    QString startStopHotkeyNotice() const { return hotkeyNotice; }
    // The start/stop key held (empty when none is registered), named by the tray, the control bar
    // and the home page.
    QKeySequence heldStartStopKey() const;
    // Names the held key to the tray and, through startStopKeyChanged, to the others.
    void announceStartStopKey();

    // Null until a setup made it.
    OrvantaTray* tray() const { return trayIcon; }
    // Whether the notification area shows the program's icon at this moment.
    bool trayInSight() const;

    // Arms the recording hotkeys while `state` records or pauses, else disarms them; keys another
    // program holds are named in the tray's note.
    void armRecordingHotkeys(services::RecordingState state);
    // What the recording hotkey of `pressed` does, for a window that holds the keyboard; false
    // when none is armed with that key.
    bool triggerRecordingHotkey(const QKeySequence& pressed);
    void disarm();

    // Hides the window to the tray instead of closing it, when the settings and a tray allow
    // (the first time with a balloon saying how to call it back); false when the close goes on.
    bool hideToTrayOnClose(QCloseEvent* event);

signals:
    // The start/stop key was pressed.
    void startStopKeyPressed();
    // A recording hotkey was pressed.
    void pauseRequested();
    void markRequested();
    void annotateRequested();
    void cutRequested();
    void highlightRequested();
    void captionToggleRequested();
    // The tray's entries.
    void newRecordingRequested();
    void showWindowRequested();
    void quitRequested();
    void resumeAiRecordingRequested();
    // The strip's notice about the start/stop key; empty hides it.
    void stripNoticeChanged(const QString& text);
    // The held start/stop key was announced (empty when none is held).
    void startStopKeyChanged(const QKeySequence& key);

private:
    void connectStartStopHotkey();
    void setupTray();
    void showFromTray();
    bool closesToTray() const;

    Deps deps;
    RecordingHotkeys* recordingHotkeys = nullptr;
    OrvantaTray* trayIcon = nullptr;
    platform::IGlobalHotkey* globalHotkey = nullptr;
    bool hotkeyConnected = false;
    QString hotkeyNotice;
    // The saved start/stop key could not be registered at start, the default works in its place:
    // what the strip and the settings page say; cleared by a change that works.
    QString hotkeyFallbackNotice;
    QString hotkeyFallbackReason; // the same for the settings page's status line
    bool trayNoticeShown = false;
};

} // namespace orvanta
