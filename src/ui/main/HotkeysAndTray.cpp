// The tray icon and closing the window to it, and the hotkeys that act during a recording.
#include "ui/main/HotkeysAndTray.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/RecordingsFolder.h"
#include "core/Singleton.h"
#include "ui/overlays/OrvantaTray.h"
#include "ui/overlays/RecordingHotkeys.h"
#include "ui/settings/SettingsView.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace orvanta {

HotkeysAndTray::HotkeysAndTray(Deps deps, QObject* parent) : QObject(parent), deps(std::move(deps)) { }

// The tray has to exist before the announcement, which passes the key to it. With no hotkey
// registered on this path, the key announced is empty.
void HotkeysAndTray::setupWithoutRecording()
{
    setupTray();
    announceStartStopKey();
}

void HotkeysAndTray::setupForRecording()
{
    if (SettingsView* settingsView = deps.settings ? deps.settings() : nullptr) {
        // The page's current hooks are read, three of them replaced and the set written back, so
        // hooks installed elsewhere survive.
        GeneralSettingsHooks hooks = settingsView->generalHooks();
        hooks.applyStartStopHotkey = [this](const QKeySequence& sequence, QString* error) {
            return applyStartStopHotkey(sequence, error);
        };
        // Why the key is not the one saved, or why none works: the page says it in its status line.
        hooks.startStopHotkeyText = [this] { return hotkeyNotice.isEmpty() ? hotkeyFallbackReason : hotkeyNotice; };
        hooks.startStopHotkey = [this] {
            return globalHotkey && globalHotkey->isRegistered() ? globalHotkey->currentShortcut() : QKeySequence();
        };
        settingsView->setGeneralHooks(std::move(hooks));
    }

    // registerStartStopHotkey must have run by now: setupTray decides on its balloon from
    // hotkeyNotice, and the announcement names whichever key is registered.
    setupTray();
    announceStartStopKey();

    // Created on this path alone. After setupWithoutRecording the pointer stays null, which is why
    // arming, triggering and disarming each test it first.
    recordingHotkeys = new RecordingHotkeys(this);
    connect(recordingHotkeys, &RecordingHotkeys::pauseRequested, this, &HotkeysAndTray::pauseRequested);
    connect(recordingHotkeys, &RecordingHotkeys::markRequested, this, &HotkeysAndTray::markRequested);
    connect(recordingHotkeys, &RecordingHotkeys::annotateRequested, this, &HotkeysAndTray::annotateRequested);
    connect(recordingHotkeys, &RecordingHotkeys::cutRequested, this, &HotkeysAndTray::cutRequested);
    connect(recordingHotkeys, &RecordingHotkeys::highlightRequested, this, &HotkeysAndTray::highlightRequested);
    connect(recordingHotkeys, &RecordingHotkeys::captionToggleRequested, this, &HotkeysAndTray::captionToggleRequested);
}

void HotkeysAndTray::setupTray()
{
    // Made even when no tray host is there yet: an XEmbed icon docks into a panel that starts
    // later, and closing the window asks whether a tray is there at that moment.
    trayIcon = new OrvantaTray(this);
    connect(trayIcon, &OrvantaTray::showMainWindowRequested, this, &HotkeysAndTray::showFromTray);
    connect(trayIcon, &OrvantaTray::newRecordingRequested, this, &HotkeysAndTray::newRecordingRequested);
    connect(trayIcon, &OrvantaTray::resumeAiRecordingRequested, this, &HotkeysAndTray::resumeAiRecordingRequested);
    // The folder may not exist yet, so it is created before the file manager is asked to open it.
    connect(trayIcon, &OrvantaTray::openOutputDirRequested, this, [] {
        const QString folder = recordingsFolder();
        QDir().mkpath(folder);
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    connect(trayIcon, &OrvantaTray::quitRequested, this, &HotkeysAndTray::quitRequested);
    trayIcon->show();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        logWarning(QStringLiteral("MainWindow: 系统托盘不可用 — 关闭窗口将真正退出应用"));
        return;
    }
    // hotkeyNotice is set at start only when no key could be registered. When the default replaced
    // the saved key it stays empty, and no balloon appears.
    if (!hotkeyNotice.isEmpty())
        trayIcon->showMessage(tr("全局热键未生效"), hotkeyNotice + tr("\n可在「设置 · 录制 · 快捷键」换一个组合。"),
                              QSystemTrayIcon::Warning, 5000);
}

// Showing the window normally clears the tray's note. A missing minimisedForAi hook counts as
// "no", so the note is cleared then too.
void HotkeysAndTray::showFromTray()
{
    emit showWindowRequested();
    if (trayIcon && !(deps.minimisedForAi && deps.minimisedForAi()))
        trayIcon->setStatusNote(QString());
}

bool HotkeysAndTray::trayInSight() const
{
    return trayIcon && trayIcon->isAvailable();
}

void HotkeysAndTray::armRecordingHotkeys(services::RecordingState state)
{
    if (!recordingHotkeys)
        return;
    if (!RecordingHotkeys::shouldBeArmed(state)) {
        recordingHotkeys->disarm();
        return;
    }
    // A key that fails does not stop the rest: each failure is logged, and their names are joined
    // into one note, so two taken keys read as "A、B".
    QStringList taken;
    for (const RecordingHotkeys::Failure& failure : recordingHotkeys->arm()) {
        taken << failure.sequence;
        logWarning(QStringLiteral("MainWindow: 录制期热键 %1 注册失败: %2").arg(failure.sequence, failure.error));
    }
    if (taken.isEmpty())
        return;
    const QString note = tr("%1 被其他程序占用，请用悬浮条按钮").arg(taken.join(QStringLiteral("、")));
    // Runs once control is back in the event loop, so the note replaces one set later in the
    // current call chain. With `this` as context, the timer's call is dropped if the object is
    // destroyed first.
    QTimer::singleShot(0, this, [this, note] {
        if (trayIcon)
            trayIcon->setStatusNote(note);
    });
}

bool HotkeysAndTray::triggerRecordingHotkey(const QKeySequence& pressed)
{
    return recordingHotkeys && recordingHotkeys->trigger(pressed);
}

void HotkeysAndTray::disarm()
{
    if (recordingHotkeys)
        recordingHotkeys->disarm();
}

// Asked afresh at each close. An unset preference counts as true, and a missing `ending` hook
// means the program is not ending.
bool HotkeysAndTray::closesToTray() const
{
    const bool toTray = Singleton<ConfigManager>::instance().value(QStringLiteral("ui/closeToTray"), true).toBool();
    // Only while a tray host shows the icon can the hidden window be found again.
    return toTray && trayInSight() && !(deps.ending && deps.ending());
}

// Ignoring the event is what keeps Qt from carrying out the close; the hiding is done here by
// hand. trayIcon needs no null test further down, since closesToTray has already required a
// visible icon.
bool HotkeysAndTray::hideToTrayOnClose(QCloseEvent* event)
{
    if (!closesToTray())
        return false;
    deps.window->hide();
    event->ignore();
    if (trayNoticeShown)
        return true;
    // The key actually registered, which may be the default instead of the saved one; with none
    // held, the balloon leaves out the line about starting a recording.
    const QKeySequence key = heldStartStopKey();
    const QString text = key.isEmpty()
        ? tr("点击托盘图标随时召回。")
        : tr("点击托盘图标随时召回。\n按 %1 可直接开始录制。").arg(key.toString(QKeySequence::NativeText));
    trayIcon->showMessage(tr("Orvanta 已最小化到托盘"), text, QSystemTrayIcon::Information, 5000);
    // Held in memory only, so the balloon appears again after a restart.
    trayNoticeShown = true;
    return true;
}

} // namespace orvanta
