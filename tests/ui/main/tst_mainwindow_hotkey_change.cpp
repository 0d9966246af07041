// Changing the start/stop hotkey through the whole main window: the combination captured on the
// settings window's Hotkeys page goes through the window's own hook to its X11 hotkey, is stored,
// shows on the page, its navigation line and the home page, and then xdotool's press of it starts
// and stops a recording while the previous combination does nothing.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "platform/x11/InputFactories.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "support/ChildProcess.h"
#include "support/KeyGrabber.h"
#include "support/LogCapture.h"
#include "support/RecordingDesktopMain.h"
#include "support/WidgetLookup.h"
#include "ui/main/HotkeysAndTray.h"
#include "ui/main/MainWindow.h"
#include "ui/main/StatusStrip.h"
#include "ui/settings/SettingsTestKit.h"

#include <QDialog>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

using namespace orvanta;
using services::RecordingState;

namespace {

const int kHotkeyChangeWait = 30000; // generous: the machine is busy

// Sends the press through the X server, as a real keyboard would. A QTest key click goes straight
// to a widget and would not reach a global hotkey.
void pressKeys(const QString& keys) { test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("key"), keys }); }

// Counts visible windows only, so an overlay that exists but is hidden counts as 0.
int countTopLevels(const char* objectName)
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->objectName() == QLatin1String(objectName) && w->isVisible() ? 1 : 0;
    return n;
}

} // namespace

class TestMainWindowHotkeyChange : public QObject {
    Q_OBJECT
public:
    explicit TestMainWindowHotkeyChange(bool haveX) : m_haveX(haveX) {}

private slots:
    void initTestCase();
    void capturedCombinationDrivesTheWindowsStartStop();
    void storedCharacterKeyIsNotRegistered();
    void storedDesktopKeyIsNotRegistered();
    void storedKeyHeldByAnotherProgramIsToldOnScreen();

private:
    // False when the tools are missing; initTestCase then skips the whole class.
    bool m_haveX;
    // Declared before m_log, so the log capture is destroyed before the folder that holds its file
    // is removed.
    QTemporaryDir m_dir;
    QString m_configPath;
    std::unique_ptr<test::LogCapture> m_log;
};

// A skip here skips all the tests. The order matters: the settings are pointed at a file in the
// temporary folder before any value is set, and the environment is cleared before the first window
// reads it.
void TestMainWindowHotkeyChange::initTestCase()
{
    if (!m_haveX)
        QSKIP("Xvfb, xdotool, openbox, trayer, ffmpeg or pulseaudio is not installed");
    QVERIFY(m_dir.isValid());
    m_configPath = m_dir.filePath(QStringLiteral("config.ini"));
    Singleton<ConfigManager>::instance().load(m_configPath);
    m_log = std::make_unique<test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("library.db")));
    // Outside development mode: the keys the user has by default.
    qunsetenv("ORVANTA_DEV");
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(QStringLiteral("storage/outputDir"), m_dir.filePath(QStringLiteral("recordings")));
    // Three seconds of countdown leave time to see the overlay before the recording begins.
    config.setValue(services::prefkeys::kCountdownSeconds, 3);
    config.setValue(services::prefkeys::kSource, QStringLiteral("fullscreen"));
}

void TestMainWindowHotkeyChange::capturedCombinationDrivesTheWindowsStartStop()
{
    // Each window logs its ready line and each test expects exactly one, so the counting has to
    // start afresh before the window is built.
    m_log->mark();
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kHotkeyChangeWait));
    // Nothing is stored under hotkeys yet, so the window comes up with the default.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 全局热键 Ctrl+Shift+R 已就绪")), 1);
    services::RecordingFacade* facade = window.recordingFacade();
    QVERIFY(facade && facade->isAvailable());

    window.showSettingsPage(SettingsView::Group::Hotkeys);
    SettingsView* view = window.settings();
    QVERIFY(view);
    auto* change = test::child<QPushButton>(view, "startStopHotkeyChangeButton");
    auto* edit = test::child<QKeySequenceEdit>(view, "startStopHotkeyEdit");
    QTRY_VERIFY_WITH_TIMEOUT(change && change->isVisible() && change->isEnabled(), kHotkeyChangeWait);
    QTest::mouseClick(change, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(edit->isVisible(), kHotkeyChangeWait);
    // Given directly to the edit, since this is the capture and not a global press. A key sequence
    // edit may wait a moment for further keys, so its disappearance is taken as the sign that the
    // change went through.
    QTest::keyClick(edit, Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!edit->isVisible(), kHotkeyChangeWait);

    QCOMPARE(test::child<QLabel>(view, "startStopHotkeyStatus")->text(),
             QStringLiteral("已改为 Ctrl + Shift + F9，任意窗口按下均生效"));
    // Read from the file and not from the settings object, to show that the new key would survive
    // a restart.
    QCOMPARE(test::iniSection(m_configPath, QStringLiteral("hotkeys")).value(QStringLiteral("startStop")),
             QStringLiteral("Ctrl+Shift+F9"));
    QCOMPARE(test::child<QListWidget>(view, "settingsNavList")->item(2)->data(Qt::UserRole + 1).toString(),
             QStringLiteral("开始/停止 Ctrl+Shift+F9"));
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 开始 / 停止热键改为 Ctrl+Shift+F9")), 1);
    QCOMPARE(window.hotkeys()->startStopHotkey(), QKeySequence(QStringLiteral("Ctrl+Shift+F9")));
    QCOMPARE(test::widgetText(window, "homeStartButton"), QStringLiteral("开始录制   Ctrl+Shift+F9"));
    // The tray and the control bar name the key that is registered now.
    auto* icon = window.findChild<QSystemTrayIcon*>(QStringLiteral("orVantaSystemTrayIcon"));
    QVERIFY(icon);
    QCOMPARE(icon->toolTip(), QStringLiteral("Orvanta · 就绪（Ctrl+Shift+F9 开始）"));
    QAction* newRecording = icon->contextMenu()->findChild<QAction*>(QStringLiteral("orVantaTrayNewRecordingAction"));
    QCOMPARE(newRecording->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+F9")));
    QWidget* bar = nullptr;
    // The control bar is looked up by name whether visible or not, because nothing is being
    // recorded yet.
    for (QWidget* w : QApplication::topLevelWidgets())
        bar = w->objectName() == QLatin1String("recordingControlOverlay") ? w : bar;
    QVERIFY(bar);
    QCOMPARE(test::named<QAbstractButton>(*bar, "recordingOverlayStopButton")->toolTip(),
             QStringLiteral("停止录制 (Ctrl+Shift+F9)"));

    // The previous combination no longer reaches the window. A sentinel hotkey on the same X
    // connection marks the end of that press: its events arrive in order.
    std::unique_ptr<platform::IGlobalHotkey> sentinel = platform::createGlobalHotkey();
    QString error;
    // Ctrl+Shift+F10 is neither the old nor the new combination, so it can fire without touching
    // the window's own hotkey.
    QVERIFY2(sentinel->registerHotkey(QKeySequence(QStringLiteral("Ctrl+Shift+F10")), &error), qPrintable(error));
    QSignalSpy sentinelSpy(sentinel.get(), &platform::IGlobalHotkey::triggered);
    pressKeys(QStringLiteral("ctrl+shift+r"));
    pressKeys(QStringLiteral("ctrl+shift+F10"));
    // Once the sentinel has fired, the earlier Ctrl+Shift+R has been dealt with too. The short
    // wait after it gives a countdown started by mistake time to appear; without both, the zero
    // counts could pass simply by being early.
    QTRY_COMPARE_WITH_TIMEOUT(sentinelSpy.count(), 1, kHotkeyChangeWait);
    QTest::qWait(300);
    QCOMPARE(countTopLevels("countdownOverlay"), 0);
    // The text stops before the source, so a recording start from any source would be counted.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 开录 · ")), 0);
    QCOMPARE(facade->state(), RecordingState::Idle);

    // The new one starts the count and the recording, and stops it again.
    pressKeys(QStringLiteral("ctrl+shift+F9"));
    // The same key is pressed twice: from idle it runs the countdown into Recording, and during
    // the recording it stops it. The second press must wait for Recording, or it would fall into
    // the countdown.
    QTRY_COMPARE_WITH_TIMEOUT(countTopLevels("countdownOverlay"), 1, kHotkeyChangeWait);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 开录 · source=fullscreen")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kHotkeyChangeWait);
    // Taken while the recording runs, so the check after the stop looks at this recording's file.
    const QString path = facade->status().outputPath;
    pressKeys(QStringLiteral("ctrl+shift+F9"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kHotkeyChangeWait);
    // A new QFileInfo on each try matters, as one object may keep the size it read first.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 0, kHotkeyChangeWait);
}

void TestMainWindowHotkeyChange::storedCharacterKeyIsNotRegistered()
{
    // A key stored before the rule existed, or by hand: registered, it would eat every "A".
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(QStringLiteral("hotkeys/startStop"), QStringLiteral("Shift+A"));
    // Removes the key even when a failed check returns early, so that the next window does not
    // start with it.
    const auto restore = qScopeGuard([&config] { config.remove(QStringLiteral("hotkeys/startStop")); });
    m_log->mark();
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kHotkeyChangeWait));
    // The two lines belong together: the stored key is turned down with a warning, and the default
    // is registered in its place.
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("MainWindow: 自定义热键 Shift+A 注册失败")), 1);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 全局热键 Ctrl+Shift+R 已就绪")), 1);

    QLineEdit typing;
    typing.show();
    QVERIFY(QTest::qWaitForWindowExposed(&typing, kHotkeyChangeWait));
    // xdotool types into whichever window has the focus, so this field must be active before the
    // text is sent.
    typing.activateWindow();
    typing.setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&typing, kHotkeyChangeWait));
    // The capital A is typed as Shift+A, the stored combination. Were it registered, the key would
    // be taken away from the field and the text would come out as "Hello BC".
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("type"), QStringLiteral("Hello ABC") });
    QTRY_COMPARE_WITH_TIMEOUT(typing.text(), QStringLiteral("Hello ABC"), kHotkeyChangeWait);
    QCOMPARE(window.recordingFacade()->state(), RecordingState::Idle);
    QCOMPARE(countTopLevels("countdownOverlay"), 0);
}

void TestMainWindowHotkeyChange::storedDesktopKeyIsNotRegistered()
{
    // Stored by a version that took the X server's zap key: the page's rules hold at start-up too.
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(QStringLiteral("hotkeys/startStop"), QStringLiteral("Ctrl+Alt+Backspace"));
    const auto restore = qScopeGuard([&config] { config.remove(QStringLiteral("hotkeys/startStop")); });
    m_log->mark();
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kHotkeyChangeWait));
    // The expected text runs on into the bracketed reason, so a refusal for some other cause, such
    // as a key held elsewhere, does not count.
    QCOMPARE(m_log->count(QStringLiteral("WRN"),
                 QStringLiteral("MainWindow: 自定义热键 Ctrl+Alt+Backspace 注册失败（「Ctrl+Alt+Backspace」是 X 服务器的强制退出键")),
        1);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 全局热键 Ctrl+Shift+R 已就绪")), 1);
    // Said on screen too, with why and the key used instead.
    const QString notice = window.statusStrip()->hotkeyNotice();
    QVERIFY2(notice.startsWith(QStringLiteral("保存的开始 / 停止录制快捷键 Ctrl+Alt+Backspace 不能用：「Ctrl+Alt+Backspace」是 X 服务器的强制退出键")),
        qPrintable(notice));
    QVERIFY2(notice.contains(QStringLiteral("这次改用 Ctrl+Shift+R")), qPrintable(notice));
}

// The saved key, held by another program when the window starts: the default takes its place,
// and the window says so in its status strip (no box), naming both keys and what to do; the
// settings page's status line says it too, and 更改快捷键 leads there.
void TestMainWindowHotkeyChange::storedKeyHeldByAnotherProgramIsToldOnScreen()
{
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(QStringLiteral("hotkeys/startStop"), QStringLiteral("Ctrl+Alt+K"));
    const auto restore = qScopeGuard([&config] { config.remove(QStringLiteral("hotkeys/startStop")); });
    // Must hold the key before the window is built: X refuses a second client's grab of the same
    // combination, and that refusal is what the window has to report. Declared before the window,
    // it keeps the key until the window is gone.
    test::KeyGrabber other;
    QVERIFY(other.isConnected());
    QString error;
    QVERIFY2(other.grab(QKeySequence(QStringLiteral("Ctrl+Alt+K")), &error), qPrintable(error));
    m_log->mark();
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kHotkeyChangeWait));
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 全局热键 Ctrl+Shift+R 已就绪")), 1);
    // The hotkeys object and the status strip each have a notice. Here the first stays empty, as
    // the default could be registered, and only the strip tells of the saved key.
    QCOMPARE(window.hotkeys()->startStopHotkeyNotice(), QString());
    const QString notice = window.statusStrip()->hotkeyNotice();
    QVERIFY2(notice.startsWith(QStringLiteral("开始 / 停止录制的快捷键 Ctrl+Alt+K 被其他程序占用")), qPrintable(notice));
    QVERIFY2(notice.contains(QStringLiteral("这次改用 Ctrl+Shift+R。可以换一个组合，或关掉占用它的程序后重启 Orvanta。")),
        qPrintable(notice));
    auto* strip = window.findChild<QWidget*>(QStringLiteral("hotkeyNotice"));
    QVERIFY(strip && strip->isVisible());
    // No box of any kind.
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY2(!(qobject_cast<QDialog*>(w) && w->isVisible()), qPrintable(w->objectName()));
    QCOMPARE(test::widgetText(window, "homeStartButton"), QStringLiteral("开始录制   Ctrl+Shift+R"));

    auto* change = window.findChild<QPushButton*>(QStringLiteral("hotkeyNoticeAction"));
    QVERIFY(change && change->isVisible());
    QTest::mouseClick(change, Qt::LeftButton);
    // Fetched after the click, which is what leads to the settings page.
    SettingsView* view = window.settings();
    QVERIFY(view);
    auto* status = test::child<QLabel>(view, "startStopHotkeyStatus");
    QTRY_VERIFY_WITH_TIMEOUT(status && status->isVisible(), kHotkeyChangeWait);
    // The page has to name both keys as well: the saved one that is held and the default now in
    // use.
    QVERIFY2(status->text().startsWith(QStringLiteral("保存的 Ctrl+Alt+K 被其他程序占用")), qPrintable(status->text()));
    QVERIFY2(status->text().contains(QStringLiteral("现在用的是 Ctrl+Shift+R，点「更改」换一个组合")), qPrintable(status->text()));

    // A key that works, chosen there: the notice goes.
    auto* edit = test::child<QKeySequenceEdit>(view, "startStopHotkeyEdit");
    auto* button = test::child<QPushButton>(view, "startStopHotkeyChangeButton");
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(edit->isVisible(), kHotkeyChangeWait);
    // Ctrl+Shift+F8 differs from both the held key and the default, so accepting it is a real
    // change and can succeed while the other program keeps Ctrl+Alt+K.
    QTest::keyClick(edit, Qt::Key_F8, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!edit->isVisible(), kHotkeyChangeWait);
    QCOMPARE(status->text(), QStringLiteral("已改为 Ctrl + Shift + F8，任意窗口按下均生效"));
    // The text and the widget are checked separately: an emptied notice could still leave a blank
    // strip showing.
    QCOMPARE(window.statusStrip()->hotkeyNotice(), QString());
    QVERIFY(!strip->isVisible());
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    // The test object is built even when haveX is false, so that a machine without the tools
    // reports a skip and not a failure.
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "xdotool", "ffmpeg", "pulseaudio" },
        [](test::TrayDesktop*, bool haveX) {
            QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
            return std::make_unique<TestMainWindowHotkeyChange>(haveX);
        });
}

#include "tst_mainwindow_hotkey_change.moc"
