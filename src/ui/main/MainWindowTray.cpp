// The global start/stop hotkey, the hotkeys that act during a recording, the tray icon and
// closing the window to the tray.
#include "ui/main/MainWindow.h"
#include "ui/main/QuitController.h"
#include "ui/main/StatusStrip.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/RecordingsFolder.h"
#include "core/Singleton.h"
#include "platform/widgets/WindowMemory.h"
#include "platform/x11/InputFactories.h"
#include "recorder/RecordingFacade.h"
#include "ui/main/home/HomeView.h"
#include "ui/overlays/HudKeys.h"
#include "ui/overlays/OrvantaTray.h"
#include "ui/overlays/RecordingControlOverlay.h"
#include "ui/overlays/RecordingHotkeys.h"
#include "ui/settings/StartStopKeyRules.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QTimer>
#include <QUrl>

namespace orvanta {

// Registers the global start/stop key and keeps the window reachable through the tray icon. The
// configured key goes to the platform hotkey, and the key that really holds is then read back and
// handed to the tray, the control bar and the home page, so these show the working key, not the
// saved one. Failures are kept as text members that the settings hook and the tray message read
// later, so registration has to run before setupHotkeyAndTray for them to appear there. A second
// set of hotkeys is armed or disarmed by recording state, and a close event becomes a hide only
// while the tray can bring the window back.
QKeySequence MainWindow::startStopHotkey() const
{
    const QString fallback = hudkeys::active(hudkeys::kStop);
    // The default given to value() covers a missing setting only. A setting stored as an empty
    // string parses to an empty sequence, which the return replaces with the same fallback.
    const QString text = Singleton<ConfigManager>::instance().value(QStringLiteral("hotkeys/startStop"), fallback).toString();
    const QKeySequence sequence(text, QKeySequence::PortableText);
    return sequence.isEmpty() ? QKeySequence(fallback, QKeySequence::PortableText) : sequence;
}

void MainWindow::registerStartStopHotkey()
{
    // Null means the platform offers no global hotkey; the other methods here check for that
    // before they use it. After release() no smart pointer deletes the object.
    globalHotkey = platform::createGlobalHotkey(this).release();
    if (!globalHotkey)
        return;
    globalHotkey->setObjectName(QStringLiteral("startStopHotkey"));
    const QKeySequence configured = startStopHotkey();
    const QKeySequence fallback(hudkeys::active(hudkeys::kStop), QKeySequence::PortableText);
    QString error;
    // A stored key the settings page would refuse now (one that takes a character or an editing
    // key from every program, or a key the desktop or the X server keeps, stored by an older
    // version) is not registered.
    const QString refused = startstopkey::refusal(configured);
    error = refused;
    // A refusal is already in error, so the short circuit skips registerHotkey and the refused key
    // is not grabbed even for a moment.
    bool ok = error.isEmpty() && globalHotkey->registerHotkey(configured, &error);
    QString configuredError;
    // When the configured key is the fallback itself, a second try would ask for the same key, so
    // the failure goes straight to the warning at the end.
    if (!ok && configured != fallback) {
        logWarning(QStringLiteral("MainWindow: 自定义热键 %1 注册失败（%2），退回 %3")
                       .arg(configured.toString(QKeySequence::PortableText), error,
                            fallback.toString(QKeySequence::PortableText)));
        // The first failure is kept apart because error is cleared for the second attempt, while
        // the texts below still have to explain why the saved key was not used.
        configuredError = error;
        error.clear();
        ok = globalHotkey->registerHotkey(fallback, &error);
        if (ok) {
            // The saved key is not the one that works: said on screen, with the key used instead
            // and what to do (the log alone is read by nobody).
            const QString saved = configured.toString(QKeySequence::NativeText);
            const QString used = fallback.toString(QKeySequence::NativeText);
            // The short reason is for the settings page, the longer notice below for the strip. A
            // refused key is worded as unusable, one that failed to register as taken by another
            // program. The three arguments are filled in by one arg() call, so a percent sign
            // inside an error text is not taken for a placeholder.
            hotkeyFallbackReason = refused.isEmpty()
                ? tr("保存的 %1 被其他程序占用%2，现在用的是 %3")
                      .arg(saved, configuredError.isEmpty() ? QString() : tr("（%1）").arg(configuredError), used)
                : tr("保存的 %1 不能用（%2），现在用的是 %3").arg(saved, refused, used);
            hotkeyFallbackNotice = refused.isEmpty()
                ? tr("开始 / 停止录制的快捷键 %1 被其他程序占用%2，这次改用 %3。可以换一个组合，或关掉占用它的程序后重启 Orvanta。")
                      .arg(saved, configuredError.isEmpty() ? QString() : tr("（%1）").arg(configuredError), used)
                : tr("保存的开始 / 停止录制快捷键 %1 不能用：%2。这次改用 %3，可以换一个组合。").arg(saved, refused, used);
        }
    }
    if (ok) {
        connectStartStopHotkey();
        logInfo(QStringLiteral("MainWindow: 全局热键 %1 已就绪")
                    .arg(globalHotkey->currentShortcut().toString(QKeySequence::PortableText)));
        // Empty when the saved key itself registered; it holds text only after the fallback took
        // over.
        strip->showHotkeyNotice(hotkeyFallbackNotice);
        return;
    }
    logWarning(QStringLiteral("MainWindow: 全局热键注册失败（可能与其他应用冲突）: ") + error);
    // A non-empty hotkeyNotice stands for no working key at all. The settings hook prefers it to
    // the fallback reason, and setupTray shows it as a warning.
    hotkeyNotice = tr("%1 被其他程序占用%2，全局开始 / 停止热键未生效")
                       .arg(configured.toString(QKeySequence::NativeText),
                            error.isEmpty() ? QString() : tr("（%1）").arg(error));
    strip->showHotkeyNotice(hotkeyNotice + tr("。可以换一个组合，或关掉占用它的程序后重启 Orvanta。"));
}

// Called after the first registration and after every successful change of key. The flag keeps it
// to one connection; a second one would run onHotkeyTriggered twice for one press, starting and
// stopping at once.
void MainWindow::connectStartStopHotkey()
{
    if (hotkeyConnected || !globalHotkey)
        return;
    connect(globalHotkey, &platform::IGlobalHotkey::triggered, this, &MainWindow::onHotkeyTriggered);
    hotkeyConnected = true;
}

// Gives the key that works at this moment, or an empty sequence when none is registered or its
// signal is not connected. Callers use the empty result to leave the key out of their texts.
QKeySequence MainWindow::heldStartStopKey() const
{
    return hotkeyConnected && globalHotkey && globalHotkey->isRegistered() ? globalHotkey->currentShortcut()
                                                                           : QKeySequence();
}

void MainWindow::pushHomeHotkeys()
{
    if (!homeView)
        return;
    homeView->setHotkeys(heldStartStopKey().toString(QKeySequence::PortableText), hudkeys::active(hudkeys::kMark),
        hudkeys::active(hudkeys::kPause));
}

// Has to run after any change of the held key and after the tray is made, since a part that does
// not exist yet is skipped and not told later by itself.
void MainWindow::announceStartStopKey()
{
    const QKeySequence key = heldStartStopKey();
    if (tray)
        tray->setStartStopKey(key);
    if (controlBar)
        controlBar->setStartStopKey(key);
    pushHomeHotkeys();
}

// Swaps the registered key without writing the setting. The old key is noted before it is
// released; if the new one fails, the old one is requested again, the reason goes to error when
// the caller passed one, and the notices stay as they were.
bool MainWindow::applyStartStopHotkey(const QKeySequence& sequence, QString* error)
{
    if (!globalHotkey) {
        if (error)
            *error = tr("当前平台不支持全局热键");
        return false;
    }
    const QKeySequence previous = globalHotkey->isRegistered() ? globalHotkey->currentShortcut() : QKeySequence();
    globalHotkey->unregisterHotkey();
    QString message;
    if (!globalHotkey->registerHotkey(sequence, &message)) {
        if (!previous.isEmpty())
            globalHotkey->registerHotkey(previous);
        if (error)
            *error = message;
        return false;
    }
    connectStartStopHotkey();
    // The settings hook reads these members each time it is called, so a reason left here would
    // still be reported beside a key that works.
    hotkeyNotice.clear();
    hotkeyFallbackNotice.clear();
    hotkeyFallbackReason.clear();
    strip->showHotkeyNotice(QString());
    announceStartStopKey();
    logInfo(QStringLiteral("MainWindow: 开始 / 停止热键改为 %1").arg(sequence.toString(QKeySequence::PortableText)));
    return true;
}

void MainWindow::setupHotkeyAndTray()
{
    if (!recordingService)
        return;
    if (settingsView) {
        // The hooks are taken, extended and set again, so that those filled in elsewhere are kept.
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

    // The tray comes first because announceStartStopKey skips a tray that is still null.
    setupTray();
    announceStartStopKey();

    recordingHotkeys = new RecordingHotkeys(this);
    connect(recordingHotkeys, &RecordingHotkeys::pauseRequested, this, &MainWindow::onPauseHotkeyTriggered);
    connect(recordingHotkeys, &RecordingHotkeys::markRequested, this, &MainWindow::onMarkHotkeyTriggered);
    connect(recordingHotkeys, &RecordingHotkeys::annotateRequested, this, &MainWindow::onAnnotateHotkeyTriggered);
    // These three act on the control bar directly, without a slot of the window between, so
    // without a bar they stay unconnected.
    if (controlBar) {
        connect(recordingHotkeys, &RecordingHotkeys::cutRequested, controlBar, &RecordingControlOverlay::triggerCut);
        connect(recordingHotkeys, &RecordingHotkeys::highlightRequested, controlBar,
                &RecordingControlOverlay::triggerHighlight);
        connect(recordingHotkeys, &RecordingHotkeys::captionToggleRequested, controlBar,
                &RecordingControlOverlay::toggleCaption);
    }
}

void MainWindow::setupTray()
{
    // Made even when no tray host is there yet: an XEmbed icon docks into a panel that starts
    // later, and closing the window asks whether a tray is there at that moment.
    tray = new OrvantaTray(this);
    connect(tray, &OrvantaTray::showMainWindowRequested, this, &MainWindow::showFromTray);
    connect(tray, &OrvantaTray::newRecordingRequested, this, &MainWindow::onNewRecording);
    connect(tray, &OrvantaTray::resumeAiRecordingRequested, this, &MainWindow::resumeAiRecordingRequested);
    connect(tray, &OrvantaTray::openOutputDirRequested, this, [] {
        const QString folder = recordingsFolder();
        // The folder may not exist before the first recording; mkpath creates it with its parents
        // and leaves an existing one alone.
        QDir().mkpath(folder);
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    connect(tray, &OrvantaTray::quitRequested, this, [this] { requestQuit(QuitSource::Tray); });
    tray->show();
    // Decides only about the log line and the message below. The icon object stays, and
    // closesToTray asks again at each close.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        logWarning(QStringLiteral("MainWindow: 系统托盘不可用 — 关闭窗口将真正退出应用"));
        return;
    }
    if (!hotkeyNotice.isEmpty())
        tray->showMessage(tr("全局热键未生效"), hotkeyNotice + tr("\n可在「设置 · 录制 · 快捷键」换一个组合。"),
                          QSystemTrayIcon::Warning, 5000);
}

void MainWindow::showFromTray()
{
    bringToFront();
    // While the window is minimized for the AI, the status note is kept.
    if (tray && !minimizedForAi)
        tray->setStatusNote(QString());
}

// Follows the recording state: outside the states that need them the keys are released for other
// programs. Keys that could not be registered are gathered into one note, so failures of F8 and F9
// would read as "F8、F9".
void MainWindow::armRecordingHotkeys(services::RecordingState state)
{
    if (!recordingHotkeys)
        return;
    if (!RecordingHotkeys::shouldBeArmed(state)) {
        recordingHotkeys->disarm();
        return;
    }
    QStringList taken;
    for (const RecordingHotkeys::Failure& failure : recordingHotkeys->arm()) {
        taken << failure.sequence;
        logWarning(QStringLiteral("MainWindow: 录制期热键 %1 注册失败: %2").arg(failure.sequence, failure.error));
    }
    if (taken.isEmpty())
        return;
    const QString note = tr("%1 被其他程序占用，请用悬浮条按钮").arg(taken.join(QStringLiteral("、")));
    // Set from the next turn of the event loop, so a note written later in the current turn does
    // not replace it. The tray is checked when the timer fires, and the timer is dropped if the
    // window goes first.
    QTimer::singleShot(0, this, [this, note] {
        if (tray)
            tray->setStatusNote(note);
    });
}

// With no stored setting the answer is yes. QuitController sets ending() before it calls
// endProgram, so a close made while the program ends is not turned into a hide.
bool MainWindow::closesToTray() const
{
    const bool toTray = Singleton<ConfigManager>::instance().value(QStringLiteral("ui/closeToTray"), true).toBool();
    // Only while a tray host shows the icon can the hidden window be found again.
    return toTray && tray && tray->isAvailable() && !quit->ending();
}

// Returns true when the close was turned into a hide; the event is then ignored, which keeps Qt
// from closing the window. On false the event is untouched and the caller goes on with the close.
// The message appears at the first hide only.
bool MainWindow::hideToTrayOnClose(QCloseEvent* event)
{
    if (!closesToTray())
        return false;
    hide();
    event->ignore();
    if (trayNoticeShown)
        return true;
    const QKeySequence key = heldStartStopKey();
    const QString text = key.isEmpty()
        ? tr("点击托盘图标随时召回。")
        : tr("点击托盘图标随时召回。\n按 %1 可直接开始录制。").arg(key.toString(QKeySequence::NativeText));
    tray->showMessage(tr("Orvanta 已最小化到托盘"), text, QSystemTrayIcon::Information, 5000);
    trayNoticeShown = true;
    return true;
}

} // namespace orvanta
