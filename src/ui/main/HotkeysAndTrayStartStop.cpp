// The global start/stop hotkey: the saved key registered at start (the default in its place, and
// why), a key changed on the settings page, and the key named to the others.
#include "ui/main/HotkeysAndTray.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/Singleton.h"
#include "platform/x11/InputFactories.h"
#include "ui/overlays/HudKeys.h"
#include "ui/overlays/OrvantaTray.h"
#include "ui/settings/StartStopKeyRules.h"

namespace orvanta {

QKeySequence HotkeysAndTray::startStopHotkey() const
{
    const QString fallback = hudkeys::active(hudkeys::kStop);
    const QString text = Singleton<ConfigManager>::instance().value(QStringLiteral("hotkeys/startStop"), fallback).toString();
    const QKeySequence sequence(text, QKeySequence::PortableText);
    return sequence.isEmpty() ? QKeySequence(fallback, QKeySequence::PortableText) : sequence;
}

void HotkeysAndTray::registerStartStopHotkey()
{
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
    bool ok = error.isEmpty() && globalHotkey->registerHotkey(configured, &error);
    QString configuredError;
    if (!ok && configured != fallback) {
        logWarning(QStringLiteral("MainWindow: 自定义热键 %1 注册失败（%2），退回 %3")
                       .arg(configured.toString(QKeySequence::PortableText), error,
                            fallback.toString(QKeySequence::PortableText)));
        configuredError = error;
        error.clear();
        ok = globalHotkey->registerHotkey(fallback, &error);
        if (ok) {
            // The saved key is not the one that works: said on screen, with the key used instead
            // and what to do (the log alone is read by nobody).
            const QString saved = configured.toString(QKeySequence::NativeText);
            const QString used = fallback.toString(QKeySequence::NativeText);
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
        emit stripNoticeChanged(hotkeyFallbackNotice);
        return;
    }
    logWarning(QStringLiteral("MainWindow: 全局热键注册失败（可能与其他应用冲突）: ") + error);
    hotkeyNotice = tr("%1 被其他程序占用%2，全局开始 / 停止热键未生效")
                       .arg(configured.toString(QKeySequence::NativeText),
                            error.isEmpty() ? QString() : tr("（%1）").arg(error));
    emit stripNoticeChanged(hotkeyNotice + tr("。可以换一个组合，或关掉占用它的程序后重启 Orvanta。"));
}

void HotkeysAndTray::connectStartStopHotkey()
{
    if (hotkeyConnected || !globalHotkey)
        return;
    connect(globalHotkey, &platform::IGlobalHotkey::triggered, this, &HotkeysAndTray::startStopKeyPressed);
    hotkeyConnected = true;
}

QKeySequence HotkeysAndTray::heldStartStopKey() const
{
    return hotkeyConnected && globalHotkey && globalHotkey->isRegistered() ? globalHotkey->currentShortcut()
                                                                           : QKeySequence();
}

void HotkeysAndTray::announceStartStopKey()
{
    const QKeySequence key = heldStartStopKey();
    if (trayIcon)
        trayIcon->setStartStopKey(key);
    emit startStopKeyChanged(key);
}

bool HotkeysAndTray::applyStartStopHotkey(const QKeySequence& sequence, QString* error)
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
    hotkeyNotice.clear();
    hotkeyFallbackNotice.clear();
    hotkeyFallbackReason.clear();
    emit stripNoticeChanged(QString());
    announceStartStopKey();
    logInfo(QStringLiteral("MainWindow: 开始 / 停止热键改为 %1").arg(sequence.toString(QKeySequence::PortableText)));
    return true;
}

} // namespace orvanta
