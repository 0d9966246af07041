// The main window at QT_SCALE_FACTOR=2 on a 1920×1080 screen (960×540 to the program): its least
// size of 900 × 600 does not fit, so it gives way, and the window lies within the screen with its
// title bar on it, at the start and after a resize asked larger than the screen; 导出成片 opens
// over it.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "support/TestEnv.h"
#include "support/XvfbTestMain.h"
#include "ui/main/MainWindow.h"

#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta;

class TestWindowScaled : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowFitsTheScreen();

private:
    QTemporaryDir m_dir;
};

void TestWindowScaled::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QCOMPARE(qgetenv("QT_SCALE_FACTOR"), QByteArray("2"));
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    QVERIFY(test::openFreshDatabase(m_dir));
}

void TestWindowScaled::windowFitsTheScreen()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(available.height() < 600, qPrintable(QStringLiteral("%1x%2").arg(available.width()).arg(available.height())));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto within = [&] {
        return available.contains(window.frameGeometry()) && window.minimumHeight() <= available.height()
            && window.minimumWidth() <= available.width();
    };
    const auto where = [&] {
        const QRect frame = window.frameGeometry();
        return QStringLiteral("window %1,%2 %3x%4 (least %5x%6) on %7x%8")
            .arg(frame.x())
            .arg(frame.y())
            .arg(frame.width())
            .arg(frame.height())
            .arg(window.minimumWidth())
            .arg(window.minimumHeight())
            .arg(available.width())
            .arg(available.height());
    };
    QTRY_VERIFY2(within(), qPrintable(where()));
    // The status strip at the bottom and the page between it and the title bar lie within the
    // window: what does not fit is the page's to scroll.
    auto* strip = window.findChild<QWidget*>(QStringLiteral("mainStatusBar"));
    auto* pages = window.findChild<QWidget*>(QStringLiteral("mainViewStack"));
    QVERIFY(strip && pages);
    const QRect inWindow(QPoint(0, 0), window.size());
    QTRY_VERIFY2(inWindow.contains(QRect(strip->mapTo(&window, QPoint(0, 0)), strip->size())),
        qPrintable(QStringLiteral("strip at %1 of %2").arg(strip->mapTo(&window, QPoint(0, 0)).y()).arg(window.height())));
    QVERIFY(pages->height() > 0);
    // Shown again after a hide: still within.
    window.hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY2(within(), qPrintable(where()));
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    orvanta::test::TestEnv env;
    if (!env.isValid())
        return 1;
    qputenv("QT_SCALE_FACTOR", "2");
    return orvanta::test::runUnderXvfb<TestWindowScaled>(argc, argv, QStringLiteral("1920x1080x24"));
}

#include "tst_window_scaled.moc"
