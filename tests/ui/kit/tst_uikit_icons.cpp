// Icon kinds, the vector engine, the brand mark and the development badge.
#include "ui/kit/IconFactory.h"
#include "ui/kit/SvgIconRenderers.h"
#include "ui/kit/UiStyle.h"

#include <QImage>
#include <QPainter>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace orvanta;

namespace
{

using Kind = IconFactory::Kind;

QImage renderIcon(Kind kind, const QColor& color, int size = 32)
{
    return IconFactory::renderPixmap(kind, color, size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

int maxAlpha(const QImage& image)
{
    int best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, qAlpha(image.pixel(x, y)));
    return best;
}

// Opaque pixels of exactly `color`, and whether any opaque pixel has another colour (rounding
// where two antialiased strokes meet is allowed).
int opaquePixelsOf(const QImage& image, const QColor& color, bool* foreign)
{
    int count = 0;
    *foreign = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255 && c.rgb() == color.rgb())
                ++count;
            else if (c.alpha() == 255)
                *foreign = *foreign || std::abs(c.red() - color.red()) > 2 || std::abs(c.green() - color.green()) > 2
                    || std::abs(c.blue() - color.blue()) > 2;
        }
    }
    return count;
}

bool anyVisibleInColumns(const QImage& image, int from, int to)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = from; x <= to; ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

} // namespace

class TestIcons : public QObject
{
    Q_OBJECT
private slots:
    void everyKindDrawsInItsColour_data();
    void everyKindDrawsInItsColour();
    void sharedFilesGiveIdenticalImages();
    void outOfRangeKindsDrawNothing();
    void pixmapSizeAndRatio();
    void colourAlphaBecomesOpacity();
    void svgFillsRectGlyphStaysSquare();
    void iconRendersAtRequestedSize();
    void brandMark();
    void appLogoIconSizes();
    void devBadge();
    void parsedIconsAreKeptPerFileAndColour();
    void keptPictureMatchesDirectRender();
};

void TestIcons::everyKindDrawsInItsColour_data()
{
    QTest::addColumn<int>("kind");
    for (int kind = 1; kind <= 70; ++kind)
        QTest::addRow("kind %d", kind) << kind;
}

void TestIcons::everyKindDrawsInItsColour()
{
    QFETCH(int, kind);
    const QColor color(0x2F, 0x5D, 0x8C);
    bool foreign = false;
    // A missing SVG resource would leave the image transparent.
    QVERIFY(opaquePixelsOf(renderIcon(Kind(kind), color), color, &foreign) > 0);
    QVERIFY(!foreign);
}

void TestIcons::sharedFilesGiveIdenticalImages()
{
    const QColor color(0xC9, 0x31, 0x2A);
    const std::pair<Kind, Kind> pairs[]
        = { { IconFactory::Minus, IconFactory::ZoomOut }, { IconFactory::Plus, IconFactory::ZoomIn },
              { IconFactory::Scissors, IconFactory::Cut }, { IconFactory::Star, IconFactory::Highlight },
              { IconFactory::X, IconFactory::Dismiss }, { IconFactory::Captions, IconFactory::LiveCaptions } };
    for (const auto& [a, b] : pairs)
        QCOMPARE(renderIcon(a, color), renderIcon(b, color));
    QVERIFY(renderIcon(IconFactory::Minus, color) != renderIcon(IconFactory::Plus, color));
}

void TestIcons::outOfRangeKindsDrawNothing()
{
    for (const int kind : { -1, 71, 1000 })
        QCOMPARE(maxAlpha(renderIcon(Kind(kind), Qt::black)), 0);
}

void TestIcons::pixmapSizeAndRatio()
{
    const struct {
        double ratio;
        int pixels;
        double marked;
    } cases[] = { { 1.5, 24, 1.5 }, { 0, 16, 1.0 }, { -2, 16, 1.0 }, { 2, 32, 2.0 }, { 1.25, 20, 1.25 } };
    for (const auto& c : cases) {
        const QPixmap pixmap = IconFactory::renderPixmap(IconFactory::Plus, Qt::black, 16, c.ratio);
        QCOMPARE(pixmap.size(), QSize(c.pixels, c.pixels));
        QCOMPARE(pixmap.devicePixelRatio(), c.marked);
    }
}

void TestIcons::colourAlphaBecomesOpacity()
{
    QColor half(0x16, 0x18, 0x1D);
    half.setAlpha(128);
    // Neither draws two strokes over one pixel, which would add up their opacity.
    for (const Kind kind : { IconFactory::Minus, IconFactory::Info }) {
        const int alpha = maxAlpha(renderIcon(kind, half));
        QVERIFY2(alpha >= 126 && alpha <= 130, qPrintable(QString::number(alpha)));
    }
}

void TestIcons::svgFillsRectGlyphStaysSquare()
{
    // 32 x 16: the SVG is stretched over the whole rectangle, the drawn glyph keeps a centred
    // 16 x 16 square (x 8 to 24).
    const QImage svg = IconFactory::renderIconPixmap(IconFactory::Minus, Qt::black, QSizeF(32, 16), 1).toImage();
    const QImage glyph = IconFactory::renderIconPixmap(IconFactory::ArrowLeft, Qt::black, QSizeF(32, 16), 1).toImage();
    QVERIFY(anyVisibleInColumns(svg, 0, 7));
    QVERIFY(anyVisibleInColumns(svg, 25, 31));
    QVERIFY(!anyVisibleInColumns(glyph, 0, 7));
    QVERIFY(!anyVisibleInColumns(glyph, 25, 31));
    QVERIFY(anyVisibleInColumns(glyph, 8, 24));
}

void TestIcons::iconRendersAtRequestedSize()
{
    const QColor color(0x1E, 0x7A, 0x4C);
    const QIcon icon = IconFactory::make(IconFactory::Bot, color, 16);
    // The size argument is not a fixed size: every request renders anew at its own size.
    for (const int side : { 12, 40, 96 }) {
        const QPixmap pixmap = icon.pixmap(QSize(side, side));
        QCOMPARE(pixmap.size(), QSize(side, side));
        QCOMPARE(icon.actualSize(QSize(side, side)), QSize(side, side));
    }
    // paint() draws vectors into the painter, whatever the mode.
    QImage canvas(48, 48, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        icon.paint(&painter, QRect(0, 0, 48, 48), Qt::AlignCenter, QIcon::Disabled);
    }
    bool foreign = false;
    QVERIFY(opaquePixelsOf(canvas.convertToFormat(QImage::Format_ARGB32), color, &foreign) > 0);
    QVERIFY(!foreign);
    // A copied icon keeps kind and colour.
    const QIcon copy = icon;
    QCOMPARE(copy.pixmap(QSize(24, 24)).toImage(), icon.pixmap(QSize(24, 24)).toImage());
}

void TestIcons::brandMark()
{
    const QImage mark = IconFactory::brandMark(
        120, IconFactory::brandPlate(), IconFactory::brandForeground(), IconFactory::brandPlateAlt())
                            .toImage()
                            .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(mark.size(), QSize(120, 120));
    QCOMPARE(mark.pixelColor(60, 24), QColor(Qt::white)); // on the ring
    QCOMPARE(mark.pixelColor(2, 2).alpha(), 0); // outside the rounded plate
    // In the ring's gap to the right: the plate's gradient between gold and its end colour.
    const QColor gap = mark.pixelColor(96, 60);
    QCOMPARE(gap.alpha(), 255);
    QVERIFY(gap.red() >= 0xE8 && gap.red() <= 0xFB);
    QVERIFY(gap.green() >= 0x89 && gap.green() <= 0xBF);
    QVERIFY(gap.blue() >= 0x0C && gap.blue() <= 0x24);
    // The middle of the play triangle is the mark colour.
    QCOMPARE(mark.pixelColor(56, 60), QColor(Qt::white));

    // Without an end colour the plate is flat.
    const QImage flat = IconFactory::brandMark(120, IconFactory::brandPlate(), Qt::white).toImage();
    QCOMPARE(flat.pixelColor(12, 60).rgb(), IconFactory::brandPlate().rgb());
    QVERIFY(mark.pixelColor(12, 60).rgb() != IconFactory::brandPlate().rgb());

    QCOMPARE(IconFactory::brandMark(4, Qt::red, Qt::white).size(), QSize(8, 8));
    QCOMPARE(IconFactory::brandMark(20, Qt::red, Qt::white).size(), QSize(20, 20));
    QCOMPARE(IconFactory::brandPlateRecording(), QColor(11, 17, 32));
    QCOMPARE(IconFactory::brandMarkRecording(), QColor(225, 29, 72));
}

void TestIcons::appLogoIconSizes()
{
    const QList<QSize> sizes = IconFactory::appLogoIcon().availableSizes();
    QList<QSize> expected;
    for (const int s : { 16, 20, 24, 32, 48, 64, 128, 256 })
        expected << QSize(s, s);
    QCOMPARE(sizes, expected);
    QCOMPARE(IconFactory::appLogo(48).size(), QSize(48, 48));
}

void TestIcons::devBadge()
{
    QPixmap empty(32, 32);
    empty.fill(Qt::transparent);
    const QImage badged = IconFactory::withDevBadge(empty).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(badged.pixelColor(25, 25), QColor(0xFB, 0xBF, 0x24));
    // The white outline's outer edge meets the right and bottom edges: 12.8 px across.
    QCOMPARE(badged.pixelColor(31, 25).rgb(), QColor(Qt::white).rgb());
    QVERIFY(badged.pixelColor(31, 25).alpha() > 100);
    QCOMPARE(badged.pixelColor(18, 25).alpha(), 0);
    QCOMPARE(badged.pixelColor(31, 31).alpha(), 0); // the corner lies outside the circle
    QCOMPARE(qAlpha(empty.toImage().pixel(25, 25)), 0); // the original is untouched
    QVERIFY(IconFactory::withDevBadge(QPixmap()).isNull());
}

void TestIcons::parsedIconsAreKeptPerFileAndColour()
{
    emit ThemeEvents::instance()->changed();
    QCOMPARE(icons::keptSvgRenderers(), 0);
    QImage image(18, 18, QImage::Format_ARGB32_Premultiplied);
    const auto paint = [&image](IconFactory::Kind kind, const QColor& color) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        IconFactory::renderIconInto(painter, kind, color, QRectF(0, 0, 18, 18));
    };
    paint(IconFactory::Plus, Qt::red);
    const QImage first = image;
    paint(IconFactory::Plus, Qt::red);
    QCOMPARE(image, first); // the kept renderer draws the same picture
    QCOMPARE(icons::keptSvgRenderers(), 1);
    paint(IconFactory::ZoomIn, Qt::red); // the same file
    QCOMPARE(icons::keptSvgRenderers(), 1);
    paint(IconFactory::Plus, QColor(255, 0, 0, 128)); // alpha is opacity, not another icon
    QCOMPARE(icons::keptSvgRenderers(), 1);
    paint(IconFactory::Plus, Qt::blue);
    QCOMPARE(icons::keptSvgRenderers(), 2);
    paint(IconFactory::Search, Qt::blue); // drawn in code: nothing to keep
    QCOMPARE(icons::keptSvgRenderers(), 2);
    // A theme change brings other colours: the kept icons go.
    emit ThemeEvents::instance()->changed();
    QCOMPARE(icons::keptSvgRenderers(), 0);
    // Bounded: a stream of colours keeps at most 256.
    for (int i = 0; i < 300; ++i)
        paint(IconFactory::Plus, QColor::fromRgb(i % 256, i / 256, 7));
    QCOMPARE(icons::keptSvgRenderers(), 256);
}

// The GUI thread paints a whole-pixel icon from a kept picture; another thread renders it
// directly. Both land on the same pixels, at an offset and under a translated painter.
void TestIcons::keptPictureMatchesDirectRender()
{
    const auto paint = [](const QPointF& at) {
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.translate(3, 2);
        IconFactory::renderIconInto(painter, IconFactory::Settings, QColor(0x16, 0x18, 0x1D), QRectF(at, QSizeF(18, 18)));
        return image;
    };
    const QPointF at(7, 11);
    const QImage kept = paint(at);
    QCOMPARE(paint(at), kept); // the second paint comes from the kept picture
    QImage direct;
    std::unique_ptr<QThread> thread(QThread::create([&] { direct = paint(at); }));
    thread->start();
    QVERIFY(thread->wait(30000));
    QCOMPARE(kept, direct);
    QVERIFY(maxAlpha(kept.copy(10, 13, 18, 18)) == 255);
    QCOMPARE(maxAlpha(kept.copy(0, 0, 40, 12)), 0);
}

QTEST_MAIN(TestIcons)
#include "tst_uikit_icons.moc"
