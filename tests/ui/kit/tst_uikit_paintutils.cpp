// The paint helpers: rounded paths, device-pixel snapping and stroke alignment at ratios 1, 1.5
// and 2, HiDPI pixmaps, rounded pictures with their cache, the rounded mask, and painter state.
// Runs with QT_SCALE_FACTOR=1.5 so widgets paint at ratio 1.5 as on a scaled monitor.
#include "ui/kit/PaintUtils.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::PaintUtils;

namespace
{

// Width and height are device pixels, so a 100 × 100 canvas at ratio 2 spans only 50 × 50 logical
// units. Pixel reads in the tests therefore use device coordinates, while the helpers are given
// logical ones.
QImage canvas(int w, int h, double dpr)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A new QImage holds uninitialised memory. Without this fill, the checks for alpha 0 and the
    // comparisons of whole images would read random data.
    image.fill(Qt::transparent);
    return image;
}

// The rectangle's edges in device pixels of a painter at `dpr`.
QRectF deviceEdges(const QRectF& logical, double dpr)
{
    // Scaling the two corners rather than position and size lets a test compare edges directly: at
    // 1.5, logical 10..30 becomes device 15..45.
    return QRectF(logical.topLeft() * dpr, logical.bottomRight() * dpr);
}

// A 1000 × 500 picture: green outer quarters, a red middle half.
QPixmap widePicture()
{
    // The colours show which part of the source reached the target: red covers columns 250 to 749,
    // green the 250 columns on either side.
    QPixmap pm(1000, 500);
    pm.fill(Qt::green);
    QPainter p(&pm);
    p.fillRect(QRect(250, 0, 500, 500), Qt::red);
    return pm;
}

// Records what the helpers compute while the widget paints on a 1.5 screen.
class ProbeWidget : public QWidget
{
public:
    // The results are stored rather than checked inside paintEvent(), so the test reads them after
    // grab() returns. A dpr still at 0 would mean that no paint event came.
    QRectF snapped;
    QRectF aligned;
    double dpr = 0;
    // Built once per widget, so repeated paints hand the cache the same pixmap.
    QPixmap picture = widePicture();

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        dpr = painterDpr(p);
        snapped = snapToDevicePixels(p, QRectF(10.2, 10.2, 20, 20));
        aligned = strokeAlignedRect(p, QRectF(10.2, 10.2, 20, 20), 0);
        drawRoundedPixmap(p, QRectF(4, 4, 20, 20), picture, CornerRadii::uniform(4), Qt::KeepAspectRatio, Qt::white);
    }
};

} // namespace

// Tests that paint on canvas() set the ratio per image and do not depend on the screen's scale;
// only widgetsPaintOnDevicePixels takes its ratio from the screen. A function ending in _data
// supplies the rows for the test of the same name.
class TestPaintUtils : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and every data row. The cache and its miss
    // counter outlive a single test, so the exact counts checked below hold only when each test
    // starts from zero.
    void init() { clearRoundedPixmapCache(); }

    void roundedPathClampsRadii()
    {
        const QRectF rect(0, 0, 100, 40);
        // Each radius is limited to half the shorter side, here 40 / 2 = 20: 30 and 50 both become
        // 20, while 0 and 10 stay. The order is top-left, top-right, bottom-right, bottom-left.
        QCOMPARE(roundedRectPath(rect, { 30, 0, 10, 50 }), roundedRectPath(rect, { 20, 0, 10, 20 }));
        // A negative radius counts as 0 and leaves the other three corners as they are.
        QCOMPARE(roundedRectPath(rect, { -5, 8, 8, 8 }), roundedRectPath(rect, { 0, 8, 8, 8 }));
        // Each corner where it belongs: round top-left and bottom-left (20), square top-right,
        // a small bottom-right (10).
        const QPainterPath path = roundedRectPath(rect, { 30, 0, 10, 50 });
        // The arc's centre is (20, 20), so this point is about 26.9 away, beyond the radius of 20.
        QVERIFY(!path.contains(QPointF(1, 1)));
        QVERIFY(path.contains(QPointF(99, 1)));
        // The bottom-right arc is centred on (90, 30) with radius 10. This point is about 12 away
        // and falls outside; (94, 34) is about 5.7 away and falls inside.
        QVERIFY(!path.contains(QPointF(98.5, 38.5)));
        QVERIFY(path.contains(QPointF(94, 34)));
        QVERIFY(!path.contains(QPointF(2, 38)));
        QVERIFY(path.contains(QPointF(50, 20)));
        const QPainterPath square = roundedRectPath(rect, { -5, 8, 8, 8 });
        QVERIFY(square.contains(QPointF(0.5, 0.5)));
        // With radius 8 the arc's centre is (92, 8) and the point lies about 10.6 from it.
        QVERIFY(!square.contains(QPointF(99.5, 0.5)));
    }

    void equalRadiiAndEmptyRects()
    {
        QPainterPath standard;
        standard.addRoundedRect(QRectF(5, 5, 60, 30), 6, 6, Qt::AbsoluteSize);
        // Path equality compares the elements in order, not the covered area, so equal radii must
        // give the same sequence of lines and curves that Qt's own addRoundedRect() builds.
        QCOMPARE(roundedRectPath(QRectF(5, 5, 60, 30), CornerRadii::uniform(6)), standard);
        // A zero width or a negative height gives an empty path, not a degenerate or mirrored
        // shape.
        QVERIFY(roundedRectPath(QRectF(0, 0, 0, 30), CornerRadii::uniform(6)).isEmpty());
        QVERIFY(roundedRectPath(QRectF(0, 0, 30, -1), CornerRadii::uniform(6)).isEmpty());
    }

    void snapsToDevicePixels_data()
    {
        QTest::addColumn<double>("dpr");
        QTest::addColumn<QRectF>("device");
        // Each edge is rounded on its own: 10.2 × 1.5 = 15.3 → 15 and 30.2 × 1.5 = 45.3 → 45.
        QTest::newRow("1.5") << 1.5 << QRectF(QPointF(15, 15), QPointF(45, 45));
        QTest::newRow("1") << 1.0 << QRectF(QPointF(10, 10), QPointF(30, 30));
        QTest::newRow("2") << 2.0 << QRectF(QPointF(20, 20), QPointF(60, 60));
        // Here the edges round up: 12.75 → 13 and 37.75 → 38.
        QTest::newRow("1.25") << 1.25 << QRectF(QPointF(13, 13), QPointF(38, 38));
    }

    void snapsToDevicePixels()
    {
        QFETCH(double, dpr);
        QFETCH(QRectF, device);
        QImage image = canvas(100, 100, dpr);
        QPainter p(&image);
        QCOMPARE(painterDpr(p), dpr);
        QCOMPARE(deviceEdges(snapToDevicePixels(p, QRectF(10.2, 10.2, 20, 20)), dpr), device);
    }

    void snapFollowsTheWorldTransform()
    {
        QImage image = canvas(100, 100, 1.5);
        QPainter p(&image);
        p.translate(0.3, 0);
        // Device left = (10.2 + 0.3) × 1.5 = 15.75 → 16, back to logical 16 / 1.5 − 0.3.
        const QRectF snapped = snapToDevicePixels(p, QRectF(10.2, 10.2, 20, 20));
        QCOMPARE(snapped.left(), 16 / 1.5 - 0.3);
        // Drops the 0.3 shift, so that the rotation alone is in effect for the next two checks.
        p.resetTransform();
        p.rotate(30);
        // Under a rotation the edges no longer run along pixel rows and columns, so the rectangle
        // comes back unchanged.
        QCOMPARE(snapToDevicePixels(p, QRectF(10.2, 10.2, 20, 20)), QRectF(10.2, 10.2, 20, 20));
        // Without snapping only the inset remains: half of the 2 px pen, so 10 becomes 11 and the
        // width 20 − 2 = 18.
        QCOMPARE(strokeAlignedRect(p, QRectF(10, 10, 20, 20), 2), QRectF(11, 11, 18, 18));
    }

    void strokeAlignment_data()
    {
        QTest::addColumn<double>("dpr");
        QTest::addColumn<double>("pen");
        QTest::addColumn<QRectF>("expected");
        // A cosmetic pen at ratio 2: half a device pixel (a quarter logical pixel) inside.
        QTest::newRow("cosmetic at 2") << 2.0 << 0.0 << QRectF(10.25, 10.25, 19.5, 19.5);
        // The edges snap to 10 and 30 first, then move in by half the pen: 10.5 to 29.5, a width
        // of 19.
        QTest::newRow("1 px at 1") << 1.0 << 1.0 << QRectF(10.5, 10.5, 19, 19);
        // Two logical pixels at 1.5 are three device pixels: 1.5 device pixels = 1 logical inside.
        QTest::newRow("2 px at 1.5") << 1.5 << 2.0 << QRectF(11, 11, 18, 18);
    }

    void strokeAlignment()
    {
        QFETCH(double, dpr);
        QFETCH(double, pen);
        QFETCH(QRectF, expected);
        QImage image = canvas(100, 100, dpr);
        QPainter p(&image);
        const QRectF r = strokeAlignedRect(p, QRectF(10.2, 10.2, 20, 20), pen);
        // The tolerance absorbs the noise of dividing device positions by the ratio, such as 16.5
        // / 1.5. The message prints the whole rectangle.
        QVERIFY2(qAbs(r.x() - expected.x()) < 1e-9 && qAbs(r.width() - expected.width()) < 1e-9,
            qPrintable(QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
    }

    void smallRadiusStrokesAPlainRectangle()
    {
        // A radius below half the pen width leaves a square corner; a larger one rounds it off.
        for (const auto& [radius, square] : { std::pair { 0.4, true }, std::pair { 4.0, false } }) {
            QImage image = canvas(20, 20, 1);
            {
                // The inner scope ends the painter before the pixels are read.
                QPainter p(&image);
                strokeRoundedRect(p, QRectF(0, 0, 20, 20), QPen(Qt::black, 1), radius);
            }
            // A square corner covers pixel (0, 0) completely, while a radius of 4 leaves it
            // outside the arc except for faint antialiasing; 150 separates the two.
            QCOMPARE(qAlpha(image.pixel(0, 0)) > 150, square);
            // Checked for the square corner only, because the arc of the 4 px radius passes
            // through this pixel.
            if (square)
                QCOMPARE(qAlpha(image.pixel(1, 1)), 0);
            QCOMPARE(qAlpha(image.pixel(10, 0)), 255); // the edge: one whole device pixel
            QCOMPARE(qAlpha(image.pixel(10, 1)), 0);
        }
    }

    void fillAndStrokeFillsTheSnappedShape()
    {
        QImage image = canvas(40, 40, 1.5);
        {
            QPainter p(&image);
            fillAndStrokeRoundedRect(p, QRectF(2.2, 2.2, 20, 20), Qt::red, Qt::NoPen, 0);
        }
        // Snapped to device 3..33 (logical 2..22): whole device pixels, no blurred edge.
        QCOMPARE(image.pixelColor(3, 10).rgba(), QColor(Qt::red).rgba());
        // Device edge 33 is exclusive: column 32 is the last one filled and column 33 must stay
        // empty.
        QCOMPARE(image.pixelColor(32, 10).rgba(), QColor(Qt::red).rgba());
        QCOMPARE(qAlpha(image.pixel(2, 10)), 0);
        QCOMPARE(qAlpha(image.pixel(33, 10)), 0);
    }

    void hiDpiPixmapSizes_data()
    {
        QTest::addColumn<QSizeF>("logical");
        QTest::addColumn<double>("dpr");
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<double>("ratio");
        // Pixel size is logical size times ratio, with fractions rounded up.
        QTest::newRow("1.5") << QSizeF(20, 10) << 1.5 << QSize(30, 15) << 1.5;
        // A ratio of zero or below is treated as 1, both for the size and for the ratio marked on
        // the pixmap.
        QTest::newRow("ratio 0") << QSizeF(20, 10) << 0.0 << QSize(20, 10) << 1.0;
        QTest::newRow("negative ratio") << QSizeF(20, 10) << -2.0 << QSize(20, 10) << 1.0;
        // 0.2 px still gives one whole pixel, so the result is never a null pixmap for a small
        // positive size.
        QTest::newRow("tiny") << QSizeF(0.2, 0.2) << 1.0 << QSize(1, 1) << 1.0;
        // An excess this small is taken as floating-point noise; plain rounding up would give 11.
        QTest::newRow("rounding noise") << QSizeF(10.0000001, 3) << 1.0 << QSize(10, 3) << 1.0;
        // 10.4 × 1.25 = 13 exactly, while 3 × 1.25 = 3.75 goes up to 4.
        QTest::newRow("fraction up") << QSizeF(10.4, 3) << 1.25 << QSize(13, 4) << 1.25;
    }

    void hiDpiPixmapSizes()
    {
        QFETCH(QSizeF, logical);
        QFETCH(double, dpr);
        QFETCH(QSize, pixels);
        QFETCH(double, ratio);
        const QPixmap pm = createHiDpiPixmap(logical, dpr);
        QCOMPARE(pm.size(), pixels);
        QCOMPARE(pm.devicePixelRatio(), ratio);
        // The new pixmap must start out transparent, since callers paint shapes on it that do not
        // cover every pixel.
        QCOMPARE(qAlpha(pm.toImage().pixel(0, 0)), 0);
    }

    void roundedPictureByAspectMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QColor>("top");
        QTest::addColumn<QColor>("leftEdge");
        QTest::addColumn<QColor>("centre");
        // Keep inside: 200 × 100 in the middle, background bands above and below.
        QTest::newRow("keep inside") << int(Qt::KeepAspectRatio) << QColor(Qt::blue) << QColor(Qt::green)
                                     << QColor(Qt::red);
        // Keep by expanding: 400 × 200, both green quarters cropped away.
        QTest::newRow("expanding") << int(Qt::KeepAspectRatioByExpanding) << QColor(Qt::red) << QColor(Qt::red)
                                   << QColor(Qt::red);
        // Both axes scale separately, 0.2 across and 0.4 down. Each green quarter becomes 50
        // columns over the full height, so both left-hand samples are green.
        QTest::newRow("ignore") << int(Qt::IgnoreAspectRatio) << QColor(Qt::green) << QColor(Qt::green)
                                << QColor(Qt::red);
    }

    void roundedPictureByAspectMode()
    {
        QFETCH(int, mode);
        QFETCH(QColor, top);
        QFETCH(QColor, leftEdge);
        QFETCH(QColor, centre);
        const QPixmap out
            = renderRoundedPixmap(widePicture(), QSize(200, 200), 1.0, {}, Qt::AspectRatioMode(mode), Qt::blue);
        QCOMPARE(out.size(), QSize(200, 200));
        const QImage image = out.toImage();
        // When the picture is kept inside, it covers rows 50 to 149, so row 20 lies in the upper
        // band and row 190, read below, in the lower one.
        QCOMPARE(image.pixelColor(5, 20).rgb(), top.rgb());
        QCOMPARE(image.pixelColor(3, 100).rgb(), leftEdge.rgb());
        QCOMPARE(image.pixelColor(100, 100).rgb(), centre.rgb());
        QCOMPARE(image.pixelColor(100, 190).rgb(), (mode == Qt::KeepAspectRatio ? QColor(Qt::blue) : centre).rgb());
    }

    void roundedPictureCornersAndRatio()
    {
        // Radii are logical: 10 at ratio 2 rounds 20 device pixels.
        const QPixmap out = renderRoundedPixmap(
            widePicture(), QSize(80, 80), 2.0, CornerRadii::uniform(10), Qt::KeepAspectRatioByExpanding, QColor());
        QCOMPARE(out.devicePixelRatio(), 2.0);
        const QImage image = out.toImage();
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        // This pixel proves that the radius was scaled: with 20 device pixels it lies about 21.9
        // from the arc's centre and is cut away, whereas an unscaled radius of 10 would leave it
        // opaque.
        QCOMPARE(qAlpha(image.pixel(4, 4)), 0);
        QCOMPARE(qAlpha(image.pixel(40, 40)), 255);
        QCOMPARE(qAlpha(image.pixel(40, 0)), 255);
        // No source: the background shape alone.
        const QImage plain
            = renderRoundedPixmap(QPixmap(), QSize(20, 20), 1.0, {}, Qt::KeepAspectRatio, Qt::blue).toImage();
        QCOMPARE(plain.pixelColor(10, 10).rgb(), QColor(Qt::blue).rgb());
    }

    void cacheCountsMissesAndEntries()
    {
        const QPixmap source = widePicture();
        QImage first = canvas(60, 60, 1);
        QImage second = canvas(60, 60, 1);
        {
            QPainter p(&first);
            drawRoundedPixmap(p, QRectF(5, 5, 40, 30), source, CornerRadii::uniform(6), Qt::KeepAspectRatio, Qt::white);
        }
        {
            QPainter p(&second);
            drawRoundedPixmap(p, QRectF(5, 5, 40, 30), source, CornerRadii::uniform(6), Qt::KeepAspectRatio, Qt::white);
        }
        // Two identical draws count one miss, so the second one came from the cache.
        QCOMPARE(roundedPixmapCacheMisses(), 1);
        QCOMPARE(roundedPixmapCacheSize(), 1);
        QCOMPARE(second, first); // the hit draws the same picture in the same place
        QCOMPARE(first.pixelColor(25, 20).rgb(), QColor(Qt::red).rgb());

        QImage image = canvas(60, 60, 1);
        QPainter p(&image);
        // Any change of the key renders anew: background, radii, ratio-dependent size.
        drawRoundedPixmap(p, QRectF(5, 5, 40, 30), source, CornerRadii::uniform(6), Qt::KeepAspectRatio, Qt::black);
        // One corner differing by 1 px is enough for an entry of its own.
        drawRoundedPixmap(p, QRectF(5, 5, 40, 30), source, { 6, 6, 6, 7 }, Qt::KeepAspectRatio, Qt::black);
        QCOMPARE(roundedPixmapCacheMisses(), 3);
        QCOMPARE(roundedPixmapCacheSize(), 3);
        // The next three calls must leave the cache alone: one opts out, one has an empty target
        // and one has no source. Both counters therefore stay at 3.
        drawRoundedPixmap(p, QRectF(5, 5, 40, 30), source, CornerRadii::uniform(6), Qt::KeepAspectRatio, Qt::white,
            PixmapCachePolicy::Uncached);
        drawRoundedPixmap(p, QRectF(5, 5, 0, 30), source, CornerRadii::uniform(6), Qt::KeepAspectRatio, Qt::white);
        drawRoundedPixmap(p, QRectF(5, 5, 40, 30), QPixmap(), CornerRadii::uniform(6), Qt::KeepAspectRatio, Qt::white);
        QCOMPARE(roundedPixmapCacheMisses(), 3);
        QCOMPARE(roundedPixmapCacheSize(), 3);
        p.end();
        clearRoundedPixmapCache();
        // Clearing resets the miss counter as well as the entries, which init() relies on.
        QCOMPARE(roundedPixmapCacheMisses(), 0);
        QCOMPARE(roundedPixmapCacheSize(), 0);
    }

    void zeroWidthTargetDrawsNothing()
    {
        QImage image = canvas(40, 40, 1);
        {
            QPainter p(&image);
            // The target is not empty in logical units, but at ratio 1 its edges 5 and 5.2 both
            // round to device pixel 5. Not even the blue background may appear, and no miss is
            // counted.
            drawRoundedPixmap(p, QRectF(5, 5, 0.2, 30), widePicture(), {}, Qt::KeepAspectRatio, Qt::blue);
        }
        QCOMPARE(image, canvas(40, 40, 1));
        QCOMPARE(roundedPixmapCacheMisses(), 0);
    }

    void roundedMaskCutsPaintedContent()
    {
        QPixmap pm = createHiDpiPixmap(QSizeF(40, 40), 1.5);
        {
            QPainter p(&pm);
            // The content comes first, because the mask only erases what is already painted
            // outside the shape.
            p.fillRect(QRectF(0, 0, 40, 40), Qt::red);
            p.translate(10, 0);
            // In the painter's coordinates: logical 10..40 across, the left quarter cut away.
            applyRoundedMask(p, QRectF(0, 0, 30, 40), { 10, 0, 0, 0 });
        }
        const QImage image = pm.toImage();
        QCOMPARE(image.size(), QSize(60, 60));
        QCOMPARE(qAlpha(image.pixel(5, 30)), 0); // left of the rounded shape
        // The shape starts at device column 15 and its radius is 10 × 1.5 = 15, so the arc's
        // centre is (30, 15). This pixel is about 19 away from it.
        QCOMPARE(qAlpha(image.pixel(16, 1)), 0); // its rounded top-left corner
        QCOMPARE(image.pixelColor(30, 30).rgba(), QColor(Qt::red).rgba());
        QCOMPARE(image.pixelColor(59, 0).rgba(), QColor(Qt::red).rgba()); // the square corner

        QPainter idle;
        applyRoundedMask(idle, QRectF(0, 0, 10, 10), CornerRadii::uniform(2)); // no device: nothing
    }

    void painterStateIsRestored()
    {
        QPixmap pm = createHiDpiPixmap(QSizeF(80, 80), 1.5);
        QPainter p(&pm);
        // Each setting differs from the painter's default, so a helper that resets state instead
        // of restoring it is caught too.
        p.translate(3, 4);
        p.setPen(QPen(Qt::red, 3));
        p.setBrush(Qt::blue);
        p.setOpacity(0.6);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setCompositionMode(QPainter::CompositionMode_Multiply);
        p.setClipRect(QRect(0, 0, 70, 70));
        // A failing QVERIFY2 returns from the lambda, not from the test, so the remaining helpers
        // still run. They share one painter, which means a leaked state can fail later checks as
        // well; the first message names the helper that caused it.
        const auto check = [&p](const char* what) {
            QVERIFY2(p.pen() == QPen(Qt::red, 3), what);
            QVERIFY2(p.brush() == QBrush(Qt::blue), what);
            QVERIFY2(qFuzzyCompare(p.opacity(), 0.6), what);
            QVERIFY2(!p.testRenderHint(QPainter::Antialiasing), what);
            QVERIFY2(p.compositionMode() == QPainter::CompositionMode_Multiply, what);
            QVERIFY2(p.worldTransform() == QTransform::fromTranslate(3, 4), what);
            QVERIFY2(p.hasClipping(), what);
        };
        strokeRoundedRect(p, QRectF(2, 2, 30, 30), QPen(Qt::green, 1), 5);
        check("strokeRoundedRect");
        fillAndStrokeRoundedRect(p, QRectF(2, 2, 30, 30), Qt::yellow, QPen(Qt::green, 2), 5);
        check("fillAndStrokeRoundedRect");
        drawRoundedPixmap(
            p, QRectF(2, 2, 30, 30), widePicture(), CornerRadii::uniform(5), Qt::KeepAspectRatio, Qt::white);
        check("drawRoundedPixmap");
        applyRoundedMask(p, QRectF(0, 0, 60, 60), CornerRadii::uniform(8));
        check("applyRoundedMask");
    }

    void widgetsPaintOnDevicePixels()
    {
        // Guards the numbers below, which hold only if the scale factor took effect.
        QCOMPARE(qApp->devicePixelRatio(), 1.5);
        ProbeWidget widget;
        widget.resize(40, 40);
        // grab() runs paintEvent() synchronously without showing the widget, so the recorded
        // fields are filled when it returns.
        widget.grab();
        QCOMPARE(widget.dpr, 1.5);
        QCOMPARE(deviceEdges(widget.snapped, 1.5), QRectF(QPointF(15, 15), QPointF(45, 45)));
        // A cosmetic pen: half a device pixel inside the snapped edges.
        QCOMPARE(deviceEdges(widget.aligned, 1.5), QRectF(QPointF(15.5, 15.5), QPointF(44.5, 44.5)));
        // The 20 px target is rendered once at 30 × 30 device pixels.
        QCOMPARE(roundedPixmapCacheMisses(), 1);
        // Painting again with the same picture, size and radii must be served from the cache.
        widget.grab();
        QCOMPARE(roundedPixmapCacheMisses(), 1);
        QCOMPARE(roundedPixmapCacheSize(), 1);
    }
};

ORVANTA_TEST_ENTRY(argc, argv)
{
    // Must come before the QApplication is constructed, because Qt reads the variable while it
    // sets up the screens.
    qputenv("QT_SCALE_FACTOR", "1.5");
    // The tests create pixmaps and widgets, which need a living application object, so it is built
    // before they run and destroyed after them.
    QApplication app(argc, argv);
    TestPaintUtils test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_uikit_paintutils.moc"
