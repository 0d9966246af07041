// The control bar and the countdown on a real X server, read back from the root window: what
// lies under the bar's shadow margins with and without a compositing manager, the countdown's
// dim over the screen, and both staying above a focused full-screen window under openbox.
#include "platform/x11/CompositingManager.h"
#include "support/OverlayShown.h"
#include "support/RootPicture.h"
#include "support/ScreenProbe.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/overlays/CountdownOverlay.h"
#include "ui/overlays/RecordingControlOverlay.h"

#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace orvanta;

namespace {

using test::grabRoot;
using test::rootPixel;
using test::near;
using test::startFlatTerminal;
using test::windowOf;

const QColor kRoot(0x33, 0x66, 0xAA);
const QColor kBrown(0xAA, 0x66, 0x33);
const QColor kGreen(0x33, 0xAA, 0x66);

QColor scaled(const QColor& c, double k)
{
    return QColor(qRound(c.red() * k), qRound(c.green() * k), qRound(c.blue() * k));
}

// `pixel` is `base` darkened by a shadow of at most 50 % (k between 0.45 and 1).
bool shadedFrom(const QColor& pixel, const QColor& base)
{
    const double k = double(pixel.red() + pixel.green() + pixel.blue()) / (base.red() + base.green() + base.blue());
    return k >= 0.45 && k <= 1.01 && near(pixel, scaled(base, k), 4);
}

// The dim of the countdown: black at 180 of 255 over `base`.
QColor dimmed(const QColor& base)
{
    return scaled(base, 75.0 / 255.0);
}

// The rectangle of the screen the bar covers.
QRect onScreen(const QWidget& bar)
{
    return bar.geometry() & QGuiApplication::primaryScreen()->geometry();
}

QPointer<CountdownOverlay> heldCountdown()
{
    QPointer<CountdownOverlay> overlay = new CountdownOverlay;
    overlay->start(3);
    // Held at 3 so that the checks cannot race the count, which starts when the overlay shows.
    if (!test::waitShownAndExposed(overlay))
        return overlay;
    overlay->findChild<QTimer*>(QStringLiteral("countdownOverlayTimer"))->stop();
    return overlay;
}

// White pixels of the digit in the middle of the screen.
int digitPixels()
{
    const QImage middle = grabRoot(QRect(760, 340, 400, 400));
    int white = 0;
    for (int y = 0; y < middle.height(); ++y)
        for (int x = 0; x < middle.width(); ++x)
            white += qGray(middle.pixel(x, y)) > 245;
    return white;
}

} // namespace

class TestOverlaysX11 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void marginsWithoutCompositor();
    void marginsWithCompositor();
    void countdownDimsTheScreen_data();
    void countdownDimsTheScreen();
    void aboveAFocusedFullScreenWindow();

private:
    void startCompositor();
    void stopCompositor();

    std::unique_ptr<test::RootPicture> m_rootPicture;
    QProcess m_brown;
    QProcess m_compositor;
    QProcess m_openbox;
    QProcess m_full;
};

void TestOverlaysX11::initTestCase()
{
    QVERIFY(!platform::compositingManagerRunning());
    test::runProgram(QStringLiteral("xsetroot"), { QStringLiteral("-solid"), kRoot.name() });
    m_rootPicture = std::make_unique<test::RootPicture>(kRoot);
    QVERIFY(m_rootPicture->isValid());
    // The brown terminal lies under the right half of a bar centred at the top of the screen.
    startFlatTerminal(m_brown, QStringLiteral("Brown"), kBrown, { QStringLiteral("-geometry"), QStringLiteral("80x20+960+40") });
    QVERIFY(m_brown.waitForStarted(10000));
    const QString id = windowOf(QStringLiteral("Brown"));
    QVERIFY(!id.isEmpty());
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("windowsize"), id, QStringLiteral("900"), QStringLiteral("400") });
    QTRY_VERIFY_WITH_TIMEOUT(near(rootPixel(QPoint(1800, 420)), kBrown, 0), 10000);
    QVERIFY(near(rootPixel(QPoint(100, 1000)), kRoot, 0));
}

void TestOverlaysX11::cleanupTestCase()
{
    test::stopChild(m_full);
    test::stopChild(m_openbox);
    test::stopChild(m_compositor);
    test::stopChild(m_brown);
}
void TestOverlaysX11::startCompositor()
{
    m_compositor.setProcessChannelMode(QProcess::ForwardedChannels);
    m_compositor.start(QStringLiteral("xcompmgr"), {});
    QVERIFY2(m_compositor.waitForStarted(), qPrintable(m_compositor.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(platform::compositingManagerRunning(), 10000);
}

void TestOverlaysX11::stopCompositor()
{
    test::stopChild(m_compositor);
    QTRY_VERIFY_WITH_TIMEOUT(!platform::compositingManagerRunning(), 10000);
}


void TestOverlaysX11::marginsWithoutCompositor()
{
    RecordingControlOverlay bar;
    bar.begin(QRect(0, 0, 1920, 1080));
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QCOMPARE(bar.windowTitle(), QStringLiteral("Orvanta 录制控制条"));
    QVERIFY(!bar.mask().isEmpty());
    const QRect pill = bar.dockRect();
    QCOMPARE(pill.top(), 18); // the window's top at -10, its 28 px margin above the pill
    QTRY_VERIFY_WITH_TIMEOUT(qGray(rootPixel(pill.center()).rgb()) < 60, 10000);

    // Every pixel of the margins is the root's blue or the terminal's brown: the screen shows
    // through, nowhere black.
    const QRect area = onScreen(bar);
    const QImage shot = grabRoot(area);
    const QRect inner = pill.adjusted(-1, -1, 1, 1);
    const test::ShowThrough seen = test::showThrough(shot, area.topLeft(), inner, kRoot, kBrown);
    QVERIFY2(seen.wrong.isEmpty(), qPrintable(seen.wrong.join(QStringLiteral(", "))));
    QVERIFY(seen.first > 2000);
    QVERIFY(seen.second > 2000);
    bar.end();
}

void TestOverlaysX11::marginsWithCompositor()
{
    startCompositor();
    RecordingControlOverlay bar;
    bar.begin(QRect(0, 0, 1920, 1080));
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QVERIFY(bar.mask().isEmpty());
    const QRect pill = bar.dockRect();
    // Below the pill, over the brown terminal and over the blue root: the shadow darkens
    // them without changing their hue.
    const QPoint overBrown(pill.right() - 30, pill.bottom() + 12);
    const QPoint overBlue(pill.left() + 30, pill.bottom() + 12);
    QTRY_VERIFY_WITH_TIMEOUT(rootPixel(overBrown).red() < kBrown.red() - 25, 30000);
    QVERIFY2(shadedFrom(rootPixel(overBrown), kBrown), qPrintable(rootPixel(overBrown).name()));
    QVERIFY2(shadedFrom(rootPixel(overBlue), kRoot), qPrintable(rootPixel(overBlue).name()));
    QVERIFY(rootPixel(overBlue).blue() < kRoot.blue() - 25);
    // The shadow fades out towards the window's edges.
    const QRect area = onScreen(bar);
    QVERIFY(near(rootPixel(area.bottomLeft()), kRoot, 2));
    QVERIFY(near(rootPixel(area.bottomRight()), kBrown, 2));
    // Every margin pixel is one of the two colours under at most half a shadow.
    const QImage shot = grabRoot(area);
    QStringList wrong;
    for (int y = 0; y < shot.height(); y += 3) {
        for (int x = 0; x < shot.width(); x += 3) {
            const QPoint p = area.topLeft() + QPoint(x, y);
            if (pill.adjusted(-1, -1, 1, 1).contains(p))
                continue;
            const QColor c = shot.pixelColor(x, y);
            if (!shadedFrom(c, kRoot) && !shadedFrom(c, kBrown) && wrong.size() < 10)
                wrong << QStringLiteral("(%1,%2) %3").arg(p.x()).arg(p.y()).arg(c.name());
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));

    // Without the compositing manager again, the bar is cut to its pill once more.
    stopCompositor();
    QTRY_VERIFY(!bar.mask().isEmpty());
    bar.end();
}

void TestOverlaysX11::countdownDimsTheScreen_data()
{
    QTest::addColumn<bool>("compositor");
    QTest::newRow("without a compositing manager") << false;
    QTest::newRow("with xcompmgr") << true;
}

void TestOverlaysX11::countdownDimsTheScreen()
{
    QFETCH(bool, compositor);
    if (compositor)
        startCompositor();
    QPointer<CountdownOverlay> overlay = heldCountdown();
    QSignalSpy cancelled(overlay.data(), &CountdownOverlay::cancelled);
    QVERIFY(QTest::qWaitForWindowExposed(overlay.data()));
    // The dim lies over what the screen shows, never over black.
    QTRY_VERIFY_WITH_TIMEOUT(near(rootPixel(QPoint(100, 1000)), dimmed(kRoot)), 30000);
    QVERIFY2(near(rootPixel(QPoint(1800, 420)), dimmed(kBrown)), qPrintable(rootPixel(QPoint(1800, 420)).name()));
    QVERIFY(digitPixels() > 1000);
    QTest::keyClick(overlay.data(), Qt::Key_Escape);
    QCOMPARE(cancelled.size(), 1);
    QTRY_VERIFY(overlay.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(near(rootPixel(QPoint(100, 1000)), kRoot, 0), 30000);
    if (compositor)
        stopCompositor();
}

void TestOverlaysX11::aboveAFocusedFullScreenWindow()
{
    QVERIFY(test::startOpenbox(m_openbox, 20000));
    startFlatTerminal(m_full, QStringLiteral("Full"), kGreen, { QStringLiteral("-fullscreen") });
    QVERIFY(m_full.waitForStarted(10000));
    const QString full = windowOf(QStringLiteral("Full"));
    QVERIFY(!full.isEmpty());
    const auto activateFull = [&] {
        test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("windowactivate"), QStringLiteral("--sync"), full });
    };
    activateFull();
    QTRY_VERIFY_WITH_TIMEOUT(near(rootPixel(QPoint(100, 1000)), kGreen, 0), 30000);

    // The countdown on screen, then the full-screen window activated: the countdown stays on top.
    QPointer<CountdownOverlay> overlay = heldCountdown();
    QSignalSpy cancelled(overlay.data(), &CountdownOverlay::cancelled);
    QVERIFY(QTest::qWaitForWindowExposed(overlay.data()));
    QTRY_VERIFY_WITH_TIMEOUT(near(rootPixel(QPoint(100, 1000)), dimmed(kGreen)), 30000);
    QVERIFY(test::runProgram(QStringLiteral("xwininfo"), { QStringLiteral("-id"), QString::number(overlay->winId()) })
                .contains(QLatin1String("Override Redirect State: yes")));
    activateFull();
    QTest::qWait(300);
    QVERIFY(near(rootPixel(QPoint(100, 1000)), dimmed(kGreen)));
    QVERIFY(digitPixels() > 1000);
    QTest::keyClick(overlay.data(), Qt::Key_Escape);
    QTRY_VERIFY(overlay.isNull());

    // Shown over the focused full-screen window, the countdown takes the focus: Esc typed on
    // the keyboard cancels it.
    activateFull();
    overlay = heldCountdown();
    QSignalSpy cancelledByKey(overlay.data(), &CountdownOverlay::cancelled);
    const QString own = QString::number(overlay->winId());
    QTRY_COMPARE_WITH_TIMEOUT(test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("getwindowfocus") }), own, 30000);
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Escape") });
    QTRY_COMPARE_WITH_TIMEOUT(cancelledByKey.size(), 1, 30000);
    QTRY_VERIFY(overlay.isNull());

    // The bar, too, stays above the full-screen window when that is activated again.
    activateFull();
    RecordingControlOverlay bar;
    bar.begin(QRect(0, 0, 1920, 1080));
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QVERIFY(test::runProgram(QStringLiteral("xwininfo"), { QStringLiteral("-id"), QString::number(bar.winId()) })
                .contains(QLatin1String("Override Redirect State: yes")));
    const QPoint inPill = bar.dockRect().center();
    QTRY_VERIFY_WITH_TIMEOUT(qGray(rootPixel(inPill).rgb()) < 60, 30000);
    activateFull();
    QTest::qWait(300);
    QVERIFY(qGray(rootPixel(inPill).rgb()) < 60);
    QVERIFY(near(rootPixel(QPoint(bar.dockRect().left() - 20, 30)), kGreen, 0));
    bar.end();
    QTRY_VERIFY_WITH_TIMEOUT(near(rootPixel(inPill), kGreen, 0), 30000);
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestOverlaysX11)

#include "tst_overlays_x11.moc"
