// Where a window goes to stay clear of a captured rectangle, as a table of screens and captures.
#include "ui/overlays/OverlayPlacement.h"

#include <QtTest>

using namespace orvanta;

using MaybePoint = std::optional<QPoint>;
Q_DECLARE_METATYPE(MaybePoint)

class TestOverlayPlacement : public QObject
{
    Q_OBJECT
private slots:
    void placeOutside_data();
    void placeOutside();
};

void TestOverlayPlacement::placeOutside_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("capture");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<MaybePoint>("expected");
    const QRect fullHd(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1920, 1080);

    // Above the capture: centred on it, 8 px clear of it.
    QTest::newRow("above") << QSize(500, 100) << QRect(300, 400, 800, 300) << QList<QRect> { fullHd }
                           << MaybePoint(QPoint(449, 292));
    // The top of the screen leaves no room above, so the point below comes first.
    QTest::newRow("touching the top") << QSize(500, 100) << QRect(100, 0, 800, 600) << QList<QRect> { fullHd }
                                      << MaybePoint(QPoint(249, 608));
    QTest::newRow("the only screen filled") << QSize(500, 100) << fullHd << QList<QRect> { fullHd } << MaybePoint();
    // Too wide for the margins: above the capture at the left margin.
    QTest::newRow("too wide") << QSize(790, 40) << QRect(100, 200, 600, 100) << QList<QRect> { QRect(0, 0, 800, 600) }
                              << MaybePoint(QPoint(8, 152));
    // The full width taken: above or below, never beside.
    QTest::newRow("full width") << QSize(500, 100) << QRect(0, 300, 1920, 400) << QList<QRect> { fullHd }
                                << MaybePoint(QPoint(709, 192));
    QTest::newRow("full width, no room above") << QSize(500, 100) << QRect(0, 60, 1920, 400) << QList<QRect> { fullHd }
                                               << MaybePoint(QPoint(709, 468));
    // Neither above nor below: to the right, centred on the capture's height.
    QTest::newRow("beside") << QSize(200, 100) << QRect(600, 30, 700, 1020) << QList<QRect> { fullHd }
                            << MaybePoint(QPoint(1308, 489));
    // The only room on the capture's screen is to the left.
    QTest::newRow("left") << QSize(200, 100) << QRect(600, 30, 1320, 1020) << QList<QRect> { fullHd }
                          << MaybePoint(QPoint(392, 489));
    // The centre lies below both screens; the first screen that meets the capture is home.
    QTest::newRow("centre on no screen") << QSize(200, 50) << QRect(1800, 1000, 100, 200) << QList<QRect> { fullHd, right }
                                         << MaybePoint(QPoint(1712, 942));
    QTest::newRow("on no screen") << QSize(200, 50) << QRect(5000, 5000, 100, 100) << QList<QRect> { fullHd, right }
                                  << MaybePoint(QPoint(859, 8));
    // The whole first screen captured: the top centre of the second one.
    QTest::newRow("other screen") << QSize(200, 50) << fullHd << QList<QRect> { fullHd, right }
                                  << MaybePoint(QPoint(2779, 8));
    QTest::newRow("invalid capture") << QSize(200, 50) << QRect() << QList<QRect> { fullHd } << MaybePoint();
    QTest::newRow("empty size") << QSize(0, 50) << QRect(300, 400, 800, 300) << QList<QRect> { fullHd } << MaybePoint();
    QTest::newRow("no screen") << QSize(200, 50) << QRect(300, 400, 800, 300) << QList<QRect> {} << MaybePoint();
}

void TestOverlayPlacement::placeOutside()
{
    QFETCH(QSize, size);
    QFETCH(QRect, capture);
    QFETCH(QList<QRect>, screens);
    QFETCH(MaybePoint, expected);
    const MaybePoint got = overlayplacement::placeOutside(size, capture, screens);
    QCOMPARE(got.has_value(), expected.has_value());
    if (!got)
        return;
    QCOMPARE(*got, *expected);
    // Whatever is given lies on a screen and clear of the capture with its 4 px guard.
    const QRect window(*got, size);
    QVERIFY(!window.intersects(capture.adjusted(-4, -4, 4, 4)));
    QVERIFY(std::any_of(screens.begin(), screens.end(), [&](const QRect& s) { return s.contains(window); }));
}

QTEST_APPLESS_MAIN(TestOverlayPlacement)
#include "tst_overlay_placement.moc"
