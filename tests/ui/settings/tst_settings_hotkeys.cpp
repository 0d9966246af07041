// The Hotkeys page: the rules a new start/stop combination must pass, the refusals without
// hooks, and a real X11 global hotkey behind the hook: a combination another X client holds is
// refused with the old one kept, a free one is stored and then answers xdotool's key presses.

#include "ui/settings/SettingsView.h"

#include "SettingsTestKit.h"
#include "platform/x11/GlobalHotkey.h"
#include "platform/x11/InputFactories.h"
#include "support/DbusSession.h"
#include "support/KeyGrabber.h"
#include "support/TestEnv.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/UiStyle.h"
#include "ui/overlays/HudKeys.h"

#include <QApplication>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace orvanta;
using namespace orvanta::test;

namespace {

// Presses `key` with `modifiers` into the start/stop capture, which ends with that one
// combination: in the next turn of the event loop, not when Qt's edit gives up waiting for more a
// second later.
void capture(SettingsView* view, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    auto* change = child<QPushButton>(view, "startStopHotkeyChangeButton");
    auto* edit = child<QKeySequenceEdit>(view, "startStopHotkeyEdit");
    QTest::mouseClick(change, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(edit->isVisible(), 5000);
    QTest::keyClick(edit, key, modifiers);
    QCoreApplication::processEvents();
    QVERIFY(!edit->isVisible());
}

// The page's hotkeys group with `hooks`, shown; with `active`, also holding the input focus, as a
// window on a desktop does.
bool showHotkeys(SettingsView* view, const GeneralSettingsHooks& hooks, bool active = false)
{
    view->setGeneralHooks(hooks);
    view->setCurrentGroup(SettingsView::Group::Hotkeys);
    view->show();
    if (!QTest::qWaitForWindowExposed(view))
        return false;
    if (!active)
        return true;
    view->activateWindow();
    return QTest::qWaitForWindowActive(view);
}

QString status(SettingsView* view) { return child<QLabel>(view, "startStopHotkeyStatus")->text(); }

bool statusIn(SettingsView* view, const QString& colour)
{
    return child<QLabel>(view, "startStopHotkeyStatus")->styleSheet().contains(colour);
}

// xdotool's `action` ("key", "keydown", "keyup") with `keys`, on this test's X server.
bool xdotool(const QString& keys, const QString& action = QStringLiteral("key"))
{
    QProcess run;
    run.start(QStringLiteral("xdotool"), { action, keys });
    return run.waitForFinished(20000) && run.exitCode() == 0;
}

} // namespace

class TestSettingsHotkeys : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void combinationsThatNeverReachTheHook_data();
    void combinationsThatNeverReachTheHook();
    void adviceIsAcceptedWhenTyped_data();
    void adviceIsAcceptedWhenTyped();
    void oneCaptureAsksTheHookOnce();
    void keyboardCombinationEndsTheCaptureWhileHeld();
    void withoutTheHookNothingChanges();
    void realHotkeyRefusedThenMoved();

private:
    DbusSession m_bus;
    QString m_configPath;
};

void TestSettingsHotkeys::initTestCase()
{
    m_configPath = QDir::homePath() + QStringLiteral("/config.ini");
    config().load(m_configPath);
    if (!DbusSession::missingPrograms(true).isEmpty())
        QSKIP("dbus-daemon or gnome-keyring-daemon missing");
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
}

void TestSettingsHotkeys::init()
{
    qunsetenv("ORVANTA_DEV");
    config().remove(QStringLiteral("hotkeys/startStop"));
}

void TestSettingsHotkeys::cleanup() { qunsetenv("ORVANTA_DEV"); }

void TestSettingsHotkeys::combinationsThatNeverReachTheHook_data()
{
    QTest::addColumn<bool>("dev");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("message");
    QTest::newRow("bare F9") << false << int(Qt::Key_F9) << int(Qt::NoModifier)
                             << QStringLiteral("「F9」没有修饰键，全局热键至少要带 Ctrl / Alt / Shift 之一");
    QTest::newRow("pause") << false << int(Qt::Key_P) << int(Qt::ControlModifier | Qt::ShiftModifier)
                           << QStringLiteral("与「暂停 / 继续」冲突（Ctrl + Shift + P），换一个组合");
    QTest::newRow("caption") << false << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::AltModifier)
                             << QStringLiteral("与「显示 / 隐藏实时字幕」冲突（Ctrl + Alt + C），换一个组合");
    const auto swallows = [](const char* key) {
        return QStringLiteral("「%1」会吞掉其他程序里的这个字符，字母、数字和符号键要带 Ctrl / Alt 之一").arg(QLatin1String(key));
    };
    QTest::newRow("Shift+A") << false << int(Qt::Key_A) << int(Qt::ShiftModifier) << swallows("Shift+A");
    QTest::newRow("Shift+7") << false << int(Qt::Key_7) << int(Qt::ShiftModifier) << swallows("Shift+7");
    QTest::newRow("Shift+;") << false << int(Qt::Key_Semicolon) << int(Qt::ShiftModifier) << swallows("Shift+;");
    QTest::newRow("Shift+Space") << false << int(Qt::Key_Space) << int(Qt::ShiftModifier) << swallows("Shift+Space");
    // Keys that chat programs and editors need with Shift: a new line, a paste, a cut, a selection.
    const auto editing = [](const char* key) {
        return QStringLiteral("「%1」是其他程序常用的编辑键（换行、粘贴、删除、移动光标），只带 Shift 不行，要带 Ctrl / Alt 之一")
            .arg(QLatin1String(key));
    };
    QTest::newRow("Shift+Return") << false << int(Qt::Key_Return) << int(Qt::ShiftModifier) << editing("Shift+Return");
    QTest::newRow("Shift+Enter") << false << int(Qt::Key_Enter) << int(Qt::ShiftModifier | Qt::KeypadModifier)
                                 << editing("Shift+Num+Enter");
    QTest::newRow("Shift+Insert") << false << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << editing("Shift+Ins");
    QTest::newRow("Shift+Delete") << false << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << editing("Shift+Del");
    QTest::newRow("Shift+Left") << false << int(Qt::Key_Left) << int(Qt::ShiftModifier) << editing("Shift+Left");
    QTest::newRow("Shift+PgDown") << false << int(Qt::Key_PageDown) << int(Qt::ShiftModifier) << editing("Shift+PgDown");
    // A bare letter is told of a combination that works, not of Shift.
    QTest::newRow("bare R") << false << int(Qt::Key_R) << int(Qt::NoModifier)
                            << QStringLiteral("「R」没有修饰键，这个键要带 Ctrl / Alt 之一，例如 Ctrl+Alt+R");
    // Keys the X server or the desktop keep for themselves.
    QTest::newRow("Ctrl+Alt+Backspace")
        << false << int(Qt::Key_Backspace) << int(Qt::ControlModifier | Qt::AltModifier)
        << QStringLiteral("「Ctrl+Alt+Backspace」是 X 服务器的强制退出键（立即结束整个图形会话），不能用作热键");
    QTest::newRow("Ctrl+Alt+Delete") << false << int(Qt::Key_Delete) << int(Qt::ControlModifier | Qt::AltModifier)
                                     << QStringLiteral("「Ctrl+Alt+Del」是桌面的注销 / 关机键，不能用作热键");
    const auto desktopSwitch = [](const char* key) {
        return QStringLiteral("「%1」是桌面切换工作区（或把窗口移到另一个工作区）的组合键，不能用作热键").arg(QLatin1String(key));
    };
    QTest::newRow("Ctrl+Alt+Left") << false << int(Qt::Key_Left) << int(Qt::ControlModifier | Qt::AltModifier)
                                   << desktopSwitch("Ctrl+Alt+Left");
    QTest::newRow("Ctrl+Alt+Down") << false << int(Qt::Key_Down) << int(Qt::ControlModifier | Qt::AltModifier)
                                   << desktopSwitch("Ctrl+Alt+Down");
    QTest::newRow("Ctrl+Alt+Shift+Right")
        << false << int(Qt::Key_Right) << int(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)
        << desktopSwitch("Ctrl+Alt+Shift+Right");
    QTest::newRow("Ctrl+Alt+F2") << false << int(Qt::Key_F2) << int(Qt::ControlModifier | Qt::AltModifier)
                                 << QStringLiteral("「Ctrl+Alt+F2」会切换到文本控制台，不能用作热键");
    QTest::newRow("Ctrl+Alt+Shift+Delete")
        << false << int(Qt::Key_Delete) << int(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)
        << QStringLiteral("「Ctrl+Alt+Shift+Del」是桌面的注销 / 关机键，不能用作热键");
    QTest::newRow("Ctrl+Alt+Shift+Backspace")
        << false << int(Qt::Key_Backspace) << int(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)
        << QStringLiteral("「Ctrl+Alt+Shift+Backspace」是 X 服务器的强制退出键（立即结束整个图形会话），不能用作热键");
    QTest::newRow("Ctrl+Alt+PgUp") << false << int(Qt::Key_PageUp) << int(Qt::ControlModifier | Qt::AltModifier)
                                   << desktopSwitch("Ctrl+Alt+PgUp");
    QTest::newRow("Ctrl+Alt+Shift+PgDown")
        << false << int(Qt::Key_PageDown) << int(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)
        << desktopSwitch("Ctrl+Alt+Shift+PgDown");
    QTest::newRow("Ctrl+Alt+L") << false << int(Qt::Key_L) << int(Qt::ControlModifier | Qt::AltModifier)
                                << QStringLiteral("「Ctrl+Alt+L」是常见桌面的锁屏键，不能用作热键");
    QTest::newRow("Ctrl+Alt+T") << false << int(Qt::Key_T) << int(Qt::ControlModifier | Qt::AltModifier)
                                << QStringLiteral("「Ctrl+Alt+T」是常见桌面打开终端的键，不能用作热键");
    QTest::newRow("Ctrl+Alt+D") << false << int(Qt::Key_D) << int(Qt::ControlModifier | Qt::AltModifier)
                                << QStringLiteral("「Ctrl+Alt+D」是常见桌面的显示桌面键，不能用作热键");
    const auto meta = [](const char* key) {
        return QStringLiteral("「%1」带 Meta（Super / 徽标键）：常见桌面把这类组合留给自己（启动器、窗口、工作区），不能用作热键")
            .arg(QLatin1String(key));
    };
    QTest::newRow("Meta+L") << false << int(Qt::Key_L) << int(Qt::MetaModifier) << meta("Meta+L");
    QTest::newRow("Meta+F7") << false << int(Qt::Key_F7) << int(Qt::MetaModifier) << meta("Meta+F7");
    QTest::newRow("Ctrl+Shift+Meta+S")
        << false << int(Qt::Key_S) << int(Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier) << meta("Meta+Ctrl+Shift+S");
    QTest::newRow("Shift+Print") << false << int(Qt::Key_Print) << int(Qt::ShiftModifier)
                                 << QStringLiteral("「Shift+Print」是桌面的区域截图键，只带 Shift 不行，要带 Ctrl / Alt 之一");
    QTest::newRow("Shift+Esc") << false << int(Qt::Key_Escape) << int(Qt::ShiftModifier)
                               << QStringLiteral("「Shift+Esc」会让其他程序收不到按着 Shift 时的 Esc（取消、退出），只带 Shift 不行，要带 Ctrl / Alt 之一");
    QTest::newRow("pause, development") << true << int(Qt::Key_P)
                                        << int(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)
                                        << QStringLiteral("与「暂停 / 继续」冲突（Ctrl + Alt + Shift + P），换一个组合");
}

void TestSettingsHotkeys::combinationsThatNeverReachTheHook()
{
    QFETCH(bool, dev);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, message);
    if (dev)
        qputenv("ORVANTA_DEV", "1");
    SettingsView view;
    int calls = 0;
    GeneralSettingsHooks hooks;
    hooks.applyStartStopHotkey = [&calls](const QKeySequence&, QString*) {
        ++calls;
        return true;
    };
    QVERIFY(showHotkeys(&view, hooks));
    const QByteArray before = fileBytes(m_configPath);
    capture(&view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Advice is added once X has let the program grab it.
    QTRY_COMPARE(status(&view), message);
    QVERIFY(statusIn(&view, UiStyle::palette().warning));
    QCOMPARE(calls, 0);
    QCOMPARE(fileBytes(m_configPath), before);
}

// The advice for a bare key names a combination the page itself accepts when it is typed, and
// none the program uses already (X, H and C are the cut, highlight and caption keys), the desktop
// keeps (lock screen, terminal, show desktop, log out, the X server's zap key, workspaces, every
// Meta combination) or another X client holds (a window manager's Alt+Shift+Left).
void TestSettingsHotkeys::adviceIsAcceptedWhenTyped_data()
{
    QTest::addColumn<bool>("dev");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("held"); // what another X client grabbed first, or empty
    for (const bool dev : { false, true }) {
        const char* mode = dev ? ", development" : "";
        QTest::newRow(qPrintable(QStringLiteral("X%1").arg(QLatin1String(mode)))) << dev << int(Qt::Key_X) << QString();
        QTest::newRow(qPrintable(QStringLiteral("H%1").arg(QLatin1String(mode)))) << dev << int(Qt::Key_H) << QString();
        QTest::newRow(qPrintable(QStringLiteral("C%1").arg(QLatin1String(mode)))) << dev << int(Qt::Key_C) << QString();
    }
    QTest::newRow("L") << false << int(Qt::Key_L) << QString();
    QTest::newRow("T") << false << int(Qt::Key_T) << QString();
    QTest::newRow("D") << false << int(Qt::Key_D) << QString();
    QTest::newRow("Delete") << false << int(Qt::Key_Delete) << QString();
    QTest::newRow("Backspace") << false << int(Qt::Key_Backspace) << QString();
    QTest::newRow("Left") << false << int(Qt::Key_Left) << QString();
    QTest::newRow("Left, Alt+Shift+Left held") << false << int(Qt::Key_Left) << QStringLiteral("Alt+Shift+Left");
    // Keys whose Shift combination the page refuses: the message asks for Ctrl or Alt, never for
    // the Shift that would then be refused.
    QTest::newRow("Esc") << false << int(Qt::Key_Escape) << QString();
    QTest::newRow("Print") << false << int(Qt::Key_Print) << QString();
}

void TestSettingsHotkeys::adviceIsAcceptedWhenTyped()
{
    QFETCH(bool, dev);
    QFETCH(int, key);
    QFETCH(QString, held);
    if (dev)
        qputenv("ORVANTA_DEV", "1");
    // Another client holds a combination, as a window manager holds its own.
    KeyGrabber other;
    if (!held.isEmpty()) {
        QVERIFY(other.isConnected());
        QCOMPARE(held, QStringLiteral("Alt+Shift+Left"));
        QVERIFY(other.grab(0xff51 /* Left */, 0x1 /* Shift */ | 0x8 /* Mod1: Alt */));
    }
    SettingsView view;
    QList<QKeySequence> asked;
    GeneralSettingsHooks hooks;
    hooks.applyStartStopHotkey = [&asked](const QKeySequence& sequence, QString*) {
        asked << sequence;
        return true;
    };
    QVERIFY(showHotkeys(&view, hooks));

    capture(&view, Qt::Key(key), Qt::NoModifier);
    const QRegularExpression advised(QStringLiteral("^「[^」]+」没有修饰键，这个键要带 Ctrl / Alt 之一，例如 (\\S+)$"));
    QTRY_VERIFY2(advised.match(status(&view)).hasMatch(), qPrintable(status(&view)));
    const QRegularExpressionMatch advice = advised.match(status(&view));
    QVERIFY(asked.isEmpty());
    const QKeySequence suggested(advice.captured(1), QKeySequence::PortableText);
    QCOMPARE(suggested.count(), 1);
    // None the desktop keeps, nor the one another client holds.
    QVERIFY2(!(suggested[0].keyboardModifiers() & Qt::MetaModifier), qPrintable(advice.captured(1)));
    for (const char* desktop : { "Ctrl+Alt+L", "Ctrl+Alt+T", "Ctrl+Alt+D", "Ctrl+Alt+Del", "Ctrl+Alt+Shift+Del",
             "Ctrl+Alt+Backspace", "Ctrl+Alt+Shift+Backspace", "Ctrl+Alt+Left", "Ctrl+Alt+Shift+Left" })
        QVERIFY2(suggested != QKeySequence(QString::fromLatin1(desktop)), qPrintable(advice.captured(1)));
    if (!held.isEmpty())
        QVERIFY2(suggested != QKeySequence(held), qPrintable(advice.captured(1)));
    // Not one of the program's own keys, in either form.
    for (const char* own : { hudkeys::kStop, hudkeys::kPause, hudkeys::kMark, hudkeys::kCut, hudkeys::kHighlight,
             hudkeys::kAnnotate, hudkeys::kCaption }) {
        QVERIFY2(suggested != QKeySequence(QString::fromLatin1(own)), qPrintable(advice.captured(1)));
        QVERIFY2(suggested != QKeySequence(hudkeys::active(own)), qPrintable(advice.captured(1)));
    }

    // Typed as advised, it passes the page's rules and reaches the hook.
    capture(&view, suggested[0].key(), suggested[0].keyboardModifiers());
    QCOMPARE(asked, QList<QKeySequence> { suggested });
    QCOMPARE(status(&view), QStringLiteral("已改为 %1，任意窗口按下均生效").arg(advice.captured(1).replace(QLatin1Char('+'), QStringLiteral(" + "))));
}

void TestSettingsHotkeys::oneCaptureAsksTheHookOnce()
{
    SettingsView view;
    QKeySequence asked;
    int calls = 0;
    GeneralSettingsHooks hooks;
    hooks.applyStartStopHotkey = [&asked, &calls](const QKeySequence& sequence, QString*) {
        asked = sequence;
        ++calls;
        return true;
    };
    // The window has the input focus, as it does on a desktop: hiding the edit then moves it.
    QVERIFY(showHotkeys(&view, hooks, true));
    capture(&view, Qt::Key_F7, Qt::AltModifier | Qt::ShiftModifier);
    QCOMPARE(asked.toString(QKeySequence::PortableText), QStringLiteral("Alt+Shift+F7"));
    // One capture asks the hook once, though hiding the edit finishes its editing again.
    QCOMPARE(calls, 1);
    QCOMPARE(config().value(QStringLiteral("hotkeys/startStop")).toString(), QStringLiteral("Alt+Shift+F7"));
    QCOMPARE(child<QLabel>(&view, "shortcutKeyStop")->text(), QStringLiteral("Alt + Shift + F7"));
}

// Pressed on the keyboard (through the X server and the focused edit), the combination ends the
// capture while it is still held down: Qt's edit alone would wait for its release and a second
// more.
void TestSettingsHotkeys::keyboardCombinationEndsTheCaptureWhileHeld()
{
    SettingsView view;
    QKeySequence asked;
    GeneralSettingsHooks hooks;
    hooks.applyStartStopHotkey = [&asked](const QKeySequence& sequence, QString*) {
        asked = sequence;
        return true;
    };
    QVERIFY(showHotkeys(&view, hooks, true));
    auto* edit = child<QKeySequenceEdit>(&view, "startStopHotkeyEdit");
    QTest::mouseClick(child<QPushButton>(&view, "startStopHotkeyChangeButton"), Qt::LeftButton);
    QTRY_VERIFY(edit->isVisible() && QApplication::focusWidget()
        && (QApplication::focusWidget() == edit || edit->isAncestorOf(QApplication::focusWidget())));
    const auto release = qScopeGuard([] { xdotool(QStringLiteral("ctrl+shift+F6"), QStringLiteral("keyup")); });
    QVERIFY(xdotool(QStringLiteral("ctrl+shift+F6"), QStringLiteral("keydown")));
    QTRY_VERIFY_WITH_TIMEOUT(!edit->isVisible(), 10000);
    QCOMPARE(asked.toString(QKeySequence::PortableText), QStringLiteral("Ctrl+Shift+F6"));
}

void TestSettingsHotkeys::withoutTheHookNothingChanges()
{
    SettingsView view;
    GeneralSettingsHooks hooks;
    hooks.startStopHotkeyText = [] { return QStringLiteral("Ctrl+Shift+R 被其他程序占用"); };
    view.setGeneralHooks(hooks);
    auto* change = child<QPushButton>(&view, "startStopHotkeyChangeButton");
    QVERIFY(!change->isEnabled());
    QCOMPARE(change->toolTip(), QStringLiteral("当前构建没有接入改键"));
    QCOMPARE(status(&view), QStringLiteral("Ctrl+Shift+R 被其他程序占用"));
    QVERIFY(statusIn(&view, UiStyle::palette().danger));
    QCOMPARE(child<QLabel>(&view, "shortcutKeyStop")->text(), QStringLiteral("Ctrl + Shift + R"));
    QCOMPARE(child<QLabel>(&view, "shortcutKeyPause")->text(), QStringLiteral("Ctrl + Shift + P"));
    QCOMPARE(child<QLabel>(&view, "shortcutKeyMark")->text(), QStringLiteral("M"));
}

void TestSettingsHotkeys::realHotkeyRefusedThenMoved()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    std::unique_ptr<platform::IGlobalHotkey> hotkey = platform::createGlobalHotkey();
    QVERIFY(hotkey);
    QString error;
    QVERIFY2(hotkey->registerHotkey(QKeySequence(QStringLiteral("Ctrl+Shift+R")), &error), qPrintable(error));
    QSignalSpy triggered(hotkey.get(), &platform::IGlobalHotkey::triggered);
    KeyGrabber other;
    QVERIFY(other.isConnected());
    QVERIFY2(other.grab(QKeySequence(QStringLiteral("Ctrl+Shift+F8")), &error), qPrintable(error));

    // The hook as the main window gives it: on failure the previous registration comes back.
    GeneralSettingsHooks hooks;
    platform::IGlobalHotkey* h = hotkey.get();
    hooks.applyStartStopHotkey = [h](const QKeySequence& sequence, QString* why) {
        const QKeySequence previous = h->currentShortcut();
        h->unregisterHotkey();
        if (h->registerHotkey(sequence, why))
            return true;
        h->registerHotkey(previous);
        return false;
    };
    hooks.startStopHotkey = [h] { return h->currentShortcut(); };
    hooks.startStopHotkeyText = [] { return QString(); };
    SettingsView view;
    QVERIFY(showHotkeys(&view, hooks));
    QCOMPARE(status(&view), QStringLiteral("已注册全局热键，任意窗口按下均生效"));
    const QByteArray before = fileBytes(m_configPath);

    capture(&view, Qt::Key_F8, Qt::ControlModifier | Qt::ShiftModifier);
    // X11's reason in Chinese, naming neither a Windows function nor an X error code.
    QCOMPARE(status(&view), QStringLiteral("「Ctrl + Shift + F8」注册失败：X11 报告这个组合已被另一个程序抓取，已保持原热键"));
    QVERIFY(!status(&view).contains(QRegularExpression(QStringLiteral("RegisterHotKey|SetWindowsHook|X error|Windows"))));
    QVERIFY(statusIn(&view, UiStyle::palette().warning));
    QCOMPARE(fileBytes(m_configPath), before);
    QCOMPARE(hotkey->currentShortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+R")));

    capture(&view, Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(status(&view), QStringLiteral("已改为 Ctrl + Shift + F9，任意窗口按下均生效"));
    QVERIFY(statusIn(&view, UiStyle::palette().faint));
    QCOMPARE(iniSection(m_configPath, QStringLiteral("hotkeys")).value(QStringLiteral("startStop")), QStringLiteral("Ctrl+Shift+F9"));
    QCOMPARE(child<QLabel>(&view, "shortcutKeyStop")->text(), QStringLiteral("Ctrl + Shift + F9"));
    QCOMPARE(child<QListWidget>(&view, "settingsNavList")->item(2)->data(Qt::UserRole + 1).toString(),
        QStringLiteral("开始/停止 Ctrl+Shift+F9"));

    // The old combination no longer reaches the hotkey, the new one does. A sentinel hotkey on
    // the same X connection marks the end of the old press: its events arrive in order.
    std::unique_ptr<platform::IGlobalHotkey> sentinel = platform::createGlobalHotkey();
    QVERIFY2(sentinel->registerHotkey(QKeySequence(QStringLiteral("Ctrl+Shift+F10")), &error), qPrintable(error));
    QSignalSpy sentinelSpy(sentinel.get(), &platform::IGlobalHotkey::triggered);
    QVERIFY(xdotool(QStringLiteral("ctrl+shift+r")));
    QVERIFY(xdotool(QStringLiteral("ctrl+shift+F10")));
    QTRY_COMPARE_WITH_TIMEOUT(sentinelSpy.count(), 1, 10000);
    QCOMPARE(triggered.count(), 0);
    QVERIFY(xdotool(QStringLiteral("ctrl+shift+F9")));
    QTRY_COMPARE_WITH_TIMEOUT(triggered.count(), 1, 10000);
}

ORVANTA_XVFB_TEST_MAIN(TestSettingsHotkeys)
#include "tst_settings_hotkeys.moc"
