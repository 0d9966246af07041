// The tray as a StatusNotifierItem: our watcher with a registered host and our notification
// server on a private session bus, the item's properties and menu read over D-Bus as a desktop
// reads them, Activate, and a balloon as one Notify.
#include "ui/overlays/OrvantaTray.h"

#include "support/SniDesktopMain.h"
#include "support/SniHost.h"
#include "support/SniItemReader.h"

#include <QDBusMessage>
#include <QtTest>

#include <memory>

using namespace orvanta;
using services::RecordingState;
using namespace orvanta::test::sni;


// Drives one OrvantaTray through the whole run and checks it from the other side of the session
// bus, through what the watcher, the item's D-Bus interface and the notification server report.
// initTestCase() builds the tray, and itemRegistersWithTheWatcher() stores the item's bus name,
// which the tooltip, menu and activation tests need, so the declared order matters. Tests that
// change the tray's state put it back for the next one. Changes travel over the bus, so results
// are polled.
class TestTraySni : public QObject {
    Q_OBJECT
public:
    explicit TestTraySni(test::SniHost* host) : m_host(host) {}

private slots:
    void initTestCase();
    void itemRegistersWithTheWatcher();
    void toolTipOverDbus();
    void menuLayout();
    void activateAsksForTheWindow();
    void balloonIsOneNotify();
    void cleanupTestCase();

private:
    // Not owned, and null when the desktop could not be provided.
    test::SniHost* m_host;
    std::unique_ptr<OrvantaTray> m_tray;
    // Stays empty if the registration test fails; the tests that need it check this first.
    QString m_service;
};

void TestTraySni::initTestCase()
{
    // A skip in initTestCase() skips all the tests, so none of them sees the null host.
    if (!m_host)
        QSKIP("Xvfb or dbus-daemon is not installed");
    // Set before the tray is built, hence the "[Dev]" prefix and the Ctrl+Alt+Shift keys expected
    // below.
    qputenv("ORVANTA_DEV", "1");
    m_tray = std::make_unique<OrvantaTray>();
    m_tray->show();
}

void TestTraySni::cleanupTestCase() { m_tray.reset(); }

void TestTraySni::itemRegistersWithTheWatcher()
{
    QTRY_COMPARE_WITH_TIMEOUT(m_host->registeredItems().size(), 1, 15000);
    m_service = m_host->registeredItems().first();
    // Qt registers the item by its connection's bus name; the item lives at /StatusNotifierItem.
    QVERIFY(!m_service.isEmpty() && !m_service.startsWith(QLatin1Char('/')));
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    QVERIFY(m_tray->isAvailable());
    QCOMPARE(itemProperty(m_service, QStringLiteral("Status")).toString(),
             QStringLiteral("Active"));
}

void TestTraySni::toolTipOverDbus()
{
    QVERIFY(!m_service.isEmpty());
    QCOMPARE(toolTipTitle(m_service), QStringLiteral("[Dev] Orvanta · 就绪（Ctrl+Alt+Shift+R 开始）"));
    m_tray->setRecordingState(RecordingState::Paused);
    const QString note = QStringLiteral("<b>Ctrl+Alt+Shift+M</b> 被其他程序占用，请用悬浮条按钮");
    m_tray->setStatusNote(note);
    // The note's markup must come back as literal text, on a line of its own.
    QTRY_COMPARE(toolTipTitle(m_service), QStringLiteral("[Dev] Orvanta · ⏸ 已暂停（Ctrl+Alt+Shift+P 继续）\n") + note);
    m_tray->setStatusNote(QString());
    m_tray->setRecordingState(RecordingState::Idle);
}

void TestTraySni::menuLayout()
{
    QVERIFY(!m_service.isEmpty());
    const QString menuPath = test::sni::menuPath(m_service);
    QVERIFY(!menuPath.isEmpty());
    // The access key written "&S" in Qt arrives as "_S" over D-Bus. The resume entry is hidden
    // here and so missing from the list.
    QCOMPARE(visibleMenuLabels(m_service, menuPath), (QStringList{"显示主窗口（_S）", "-", "新建录制（_N）", "打开录制目录（_O）", "-", "退出（_Q）"}));

    // The menu follows the recording state and the resume offer.
    m_tray->setRecordingState(RecordingState::Stopping);
    m_tray->setAiResumeAvailable(true);
    QList<MenuEntry> entries;
    // Six entries and the resume entry make seven. It goes in at index 1 and moves the recording
    // entry from 2 to 3.
    QTRY_VERIFY((entries = visibleMenuEntries(m_service, menuPath)).size() == 7);
    QCOMPARE(entries.at(1).label, QStringLiteral("继续 AI 录制（_C）"));
    QCOMPARE(entries.at(3).label, QStringLiteral("正在保存…"));
    QVERIFY(!entries.at(3).enabled);
    m_tray->setRecordingState(RecordingState::Idle);
    m_tray->setAiResumeAvailable(false);
}

void TestTraySni::activateAsksForTheWindow()
{
    QVERIFY(!m_service.isEmpty());
    QSignalSpy shownSpy(m_tray.get(), &OrvantaTray::showMainWindowRequested);
    // The two zeros are the x and y of the click, which Activate takes as arguments.
    QDBusMessage reply = call(m_service, kItemPath, kItemInterface, QStringLiteral("Activate"), {0, 0});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(shownSpy.count(), 1);
    // A middle click (SecondaryActivate) does not.
    reply = call(m_service, kItemPath, kItemInterface, QStringLiteral("SecondaryActivate"), {0, 0});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // Leaves time for a wrongly sent signal to arrive before the count is read again.
    QTest::qWait(300);
    QCOMPARE(shownSpy.count(), 1);
}

void TestTraySni::balloonIsOneNotify()
{
    QVERIFY(m_tray->isAvailable());
    const QString text = QStringLiteral("Ctrl+Alt+Shift+R 被其他程序占用（X11 报告这个组合已被另一个程序抓取），全局开始 / 停止热键未生效\n"
                                        "可在「设置 · 录制 · 快捷键」换一个组合。");
    QVERIFY(m_tray->showMessage(QStringLiteral("全局热键未生效"), text, QSystemTrayIcon::Warning, 5000));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->notifications().size(), 1, 15000);
    QCOMPARE(m_host->notifications().first().summary, QStringLiteral("全局热键未生效"));
    QCOMPARE(m_host->notifications().first().body, text);
    // A second Notify could come late, so the count is checked once more after a pause.
    QTest::qWait(500);
    QCOMPARE(m_host->notifications().size(), 1);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    // The test object is built by a callback because the host, or null in its place, is known only
    // once the runner has tried to start it.
    return test::runWithSniHost(argc, argv, [](test::SniHost* host) { return std::make_unique<TestTraySni>(host); });
}

#include "tst_tray_sni.moc"
