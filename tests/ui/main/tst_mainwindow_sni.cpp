// The main window's tray as a StatusNotifierItem: our watcher with a registered host and our
// notification server on a private session bus before the window is made, the window's item read
// over D-Bus as a desktop reads it, closing to the tray with its balloon as one Notify, and
// Activate bringing the hidden window back.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "support/LogCapture.h"
#include "support/SniDesktopMain.h"
#include "support/SniHost.h"
#include "support/SniItemReader.h"
#include "ui/main/MainWindow.h"
#include "ui/overlays/OrvantaTray.h"

#include <QSystemTrayIcon>
#include <QtTest>

#include <memory>

using namespace orvanta;
using namespace orvanta::test::sni;

namespace {
const int kSniWait = 30000; // generous: the machine is busy
}

class TestMainWindowSni : public QObject {
    Q_OBJECT
public:
    explicit TestMainWindowSni(test::SniHost* host) : m_host(host) {}

private slots:
    void initTestCase();
    void theWindowsItemRegistersWithTheWatcher();
    void toolTipAndMenuOverDbus();
    void closeToTheTrayNotifiesOnceAndActivateBringsTheWindowBack();
    void cleanupTestCase();

private:
    test::SniHost* m_host;
    QTemporaryDir m_dir;
    std::unique_ptr<test::LogCapture> m_log;
    std::unique_ptr<MainWindow> m_window;
    QString m_service;
};

void TestMainWindowSni::initTestCase()
{
    if (!m_host)
        QSKIP("Xvfb or dbus-daemon is not installed");
    QVERIFY(m_dir.isValid());
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    m_log = std::make_unique<test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("library.db")));
    qputenv("ORVANTA_DEV", "1");
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");
    m_log->mark();
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), kSniWait));
}

void TestMainWindowSni::cleanupTestCase() { m_window.reset(); }

void TestMainWindowSni::theWindowsItemRegistersWithTheWatcher()
{
    QTRY_COMPARE_WITH_TIMEOUT(m_host->registeredItems().size(), 1, kSniWait);
    m_service = m_host->registeredItems().first();
    QVERIFY(!m_service.isEmpty() && !m_service.startsWith(QLatin1Char('/')));
    QCOMPARE(itemProperty(m_service, QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    auto* tray = m_window->findChild<OrvantaTray*>();
    QVERIFY(tray && tray->isAvailable());
    // A tray is there from the start: the window does not warn that closing quits.
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("MainWindow: 系统托盘不可用")), 0);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 全局热键 Ctrl+Alt+Shift+R 已就绪")), 1);
}

void TestMainWindowSni::toolTipAndMenuOverDbus()
{
    QVERIFY(!m_service.isEmpty());
    QCOMPARE(toolTipTitle(m_service), QStringLiteral("[Dev] Orvanta · 就绪（Ctrl+Alt+Shift+R 开始）"));
    const QString path = test::sni::menuPath(m_service);
    QVERIFY(!path.isEmpty());
    const QStringList labels = visibleMenuLabels(m_service, path);
    QVERIFY2(labels.size() >= 2 && labels.first() == QStringLiteral("显示主窗口（_S）")
                 && labels.last() == QStringLiteral("退出（_Q）"),
             qPrintable(labels.join(QLatin1Char('|'))));
}

void TestMainWindowSni::closeToTheTrayNotifiesOnceAndActivateBringsTheWindowBack()
{
    QVERIFY(!m_service.isEmpty());
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->close());
    QVERIFY(!m_window->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(m_host->notifications().size(), 1, kSniWait);
    const test::SniHost::Notification note = m_host->notifications().first();
    QCOMPARE(note.summary, QStringLiteral("Orvanta 已最小化到托盘"));
    QCOMPARE(note.body, QStringLiteral("点击托盘图标随时召回。\n按 Ctrl+Alt+Shift+R 可直接开始录制。"));

    // A left click on the item, as a tray host passes it on.
    const QDBusMessage reply = call(m_service, kItemPath, kItemInterface, QStringLiteral("Activate"), { 0, 0 });
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), kSniWait);

    // Closing again hides it without a second balloon.
    QVERIFY(!m_window->close());
    QVERIFY(!m_window->isVisible());
    QTest::qWait(500);
    QCOMPARE(m_host->notifications().size(), 1);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    return test::runWithSniHost(argc, argv, [](test::SniHost* host) { return std::make_unique<TestMainWindowSni>(host); });
}

#include "tst_mainwindow_sni.moc"
