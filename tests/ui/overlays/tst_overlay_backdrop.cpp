// The countdown and the region selector on a 3840x2160 X server without a compositing manager,
// where they paint a picture of the screen under their dim: the picture is taken off the GUI
// thread, so asking for an overlay returns at once and it shows later; shown, it
// paints the root's colour dimmed, never black; ended before its picture arrives, it never shows.
#include "platform/x11/CompositingManager.h"
#include "support/OverlayShown.h"
#include "support/ScreenProbe.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/WidgetLookup.h"
#include "support/XvfbTestMain.h"
#include "ui/overlays/CountdownOverlay.h"
#include "ui/overlays/RegionSelectorOverlay.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThreadPool>
#include <QtTest>

using namespace orvanta;

namespace {

const QColor kDesktop(0x33, 0x66, 0xAA);
const int kBackdropWait = 30000;

enum class BackdropOverlay { Countdown, Selector };

// What the overlay's dim of black at `alpha` makes of the root's colour.
QColor dimmedDesktop(int alpha)
{
    const double k = (255 - alpha) / 255.0;
    return QColor(qRound(kDesktop.red() * k), qRound(kDesktop.green() * k), qRound(kDesktop.blue() * k));
}

QWidget* makeOverlay(BackdropOverlay kind)
{
    if (kind == BackdropOverlay::Countdown)
        return new CountdownOverlay;
    return new RegionSelectorOverlay;
}

// The overlay asked for as the main window asks for it.
void ask(BackdropOverlay kind, QWidget* overlay)
{
    if (kind == BackdropOverlay::Countdown) {
        static_cast<CountdownOverlay*>(overlay)->start(3);
        return;
    }
    overlay->show();
    overlay->raise();
    overlay->activateWindow();
    overlay->setFocus(Qt::OtherFocusReason);
}

const char* overlayObjectName(BackdropOverlay kind)
{
    return kind == BackdropOverlay::Countdown ? "countdownOverlay" : "regionSelectorOverlay";
}

} // namespace

Q_DECLARE_METATYPE(BackdropOverlay)

class TestOverlayBackdrop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void shownLaterOverTheDesktop_data();
    void shownLaterOverTheDesktop();
    void endedBeforeThePictureShowsNothing_data();
    void endedBeforeThePictureShowsNothing();
    void cleanup();
};

void TestOverlayBackdrop::initTestCase()
{
    QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 3840, 2160));
    QVERIFY(!platform::compositingManagerRunning());
    // The first accessibility query looks for the accessibility bus, once per program, long
    // before a countdown in the real one: not part of what is measured here.
    QAccessible::isActive();
    test::runProgram(QStringLiteral("xsetroot"), { QStringLiteral("-solid"), kDesktop.name() });
    QTRY_VERIFY_WITH_TIMEOUT(test::near(test::rootPixel(QPoint(200, 2000)), kDesktop, 0), kBackdropWait);
}

void TestOverlayBackdrop::shownLaterOverTheDesktop_data()
{
    QTest::addColumn<BackdropOverlay>("kind");
    QTest::addColumn<int>("dimAlpha");
    QTest::newRow("countdown") << BackdropOverlay::Countdown << 180;
    QTest::newRow("region selector") << BackdropOverlay::Selector << 140;
}

void TestOverlayBackdrop::shownLaterOverTheDesktop()
{
    QFETCH(BackdropOverlay, kind);
    QFETCH(int, dimAlpha);
    QPointer<QWidget> overlay = makeOverlay(kind);
    QElapsedTimer clock;
    clock.start();
    ask(kind, overlay);
    const qint64 returnedMs = clock.elapsed();
    // The picture comes back through the event loop: not shown yet (a grab of this screen on the
    // GUI thread held it for more than a second).
    QVERIFY2(!overlay->isVisible(), "shown before its picture of the screen was taken");
    QVERIFY(test::waitShownAndExposed(overlay, kBackdropWait));
    if (kind == BackdropOverlay::Countdown)
        QVERIFY(QTest::qWaitForWindowActive(overlay.data(), kBackdropWait)); // Esc reaches it
    // The dim lies over the desktop's colour, never over black.
    QColor seen;
    QTRY_VERIFY2_WITH_TIMEOUT(test::near(seen = test::rootPixel(QPoint(200, 2000)), dimmedDesktop(dimAlpha)),
        qPrintable(seen.name()), kBackdropWait);
    qInfo("start and show: returned after %lld ms", returnedMs);
    // A grab of this screen on the GUI thread returned after a second. How long showing a 4K
    // window then holds the thread is the machine's: a loaded runner took 0.4 s of its CPU.
    ORVANTA_TIME_BOUND(returnedMs < 300, QString::number(returnedMs));

    QTest::keyClick(overlay.data(), Qt::Key_Escape);
    QTRY_VERIFY(overlay.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(test::near(test::rootPixel(QPoint(200, 2000)), kDesktop, 0), kBackdropWait);
}

void TestOverlayBackdrop::endedBeforeThePictureShowsNothing_data()
{
    QTest::addColumn<BackdropOverlay>("kind");
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<int>("cancels");
    // A countdown closed by someone else counts as cancelled, so the reservation goes back.
    QTest::newRow("countdown, Esc") << BackdropOverlay::Countdown << true << 1;
    QTest::newRow("countdown, closed") << BackdropOverlay::Countdown << false << 1;
    QTest::newRow("region selector, Esc") << BackdropOverlay::Selector << true << 1;
    QTest::newRow("region selector, closed") << BackdropOverlay::Selector << false << 0;
}

void TestOverlayBackdrop::endedBeforeThePictureShowsNothing()
{
    QFETCH(BackdropOverlay, kind);
    QFETCH(bool, byKey);
    QFETCH(int, cancels);
    QPointer<QWidget> overlay = makeOverlay(kind);
    ask(kind, overlay);
    QSignalSpy cancelled(overlay.data(), SIGNAL(cancelled()));
    QVERIFY(!overlay->isVisible());
    if (byKey)
        QTest::keyClick(overlay.data(), Qt::Key_Escape);
    else
        overlay->close();
    QCOMPARE(cancelled.size(), cancels);
    // The picture is taken and handed over, and nothing shows.
    QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, kBackdropWait);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(!test::visibleTopLevel(overlayObjectName(kind)));
    QCOMPARE(cancelled.size(), cancels);
    if (kind == BackdropOverlay::Countdown) {
        QTRY_VERIFY(overlay.isNull()); // ended: deleted, never to finish
    } else if (overlay) {
        QVERIFY(!overlay->isVisible());
        delete overlay.data();
    }
    QVERIFY(test::near(test::rootPixel(QPoint(200, 2000)), kDesktop, 0));
}

// A row that failed half way leaves its overlay up, and the next row's picture of the screen
// would show its dim.
void TestOverlayBackdrop::cleanup()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        delete window;
    QTRY_VERIFY_WITH_TIMEOUT(test::near(test::rootPixel(QPoint(200, 2000)), kDesktop, 0), kBackdropWait);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    test::TestEnv env;
    if (!env.isValid()) {
        qCritical("no temporary folder for the test environment");
        return 1;
    }
    return test::runUnderXvfb<TestOverlayBackdrop>(argc, argv, QStringLiteral("3840x2160x24"));
}

#include "tst_overlay_backdrop.moc"
