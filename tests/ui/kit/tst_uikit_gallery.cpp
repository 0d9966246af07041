// The gallery program under a private X server: every page saved in both themes, and the
// colours a person sees on the standard widgets. Runs at QT_SCALE_FACTOR's ratio (registered
// once without it and once at 2): probes are logical, pictures are device pixels.
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta;

namespace
{

// shot() builds file names from these, "rail" giving "rail-light.png" and "rail-dark.json", so
// they must match what the gallery saves. everyPageInBothThemes() and noSampleOverlapsAnother()
// walk this list, and a page left out of it escapes both.
const QStringList kPages { "palette", "widgets", "icons", "brand", "rail", "switches", "cards", "paint" };

// The device pixel ratio the gallery runs at: QT_SCALE_FACTOR, 1 when unset.
int expectedRatio()
{
    // The value is 0 when the variable is unset or no whole number, so "1.5" also ends up as 1;
    // the test is meant for whole ratios.
    const int ratio = qEnvironmentVariableIntValue("QT_SCALE_FACTOR");
    return ratio > 0 ? ratio : 1;
}

// A page's picture in device pixels; probes and offsets are given in logical pixels.
struct Shot {
    QImage image;
    QJsonObject probes;
    // Replaced by shot() with the ratio the gallery wrote beside its probes.
    int ratio = 1;

    QRect logicalProbe(const QString& name) const
    {
        // A probe is stored as x, y, width, height. An unknown name gives an empty array and so a
        // null rectangle, which is why callers check isValid() before they use it.
        const QJsonArray r = probes.value(name).toArray();
        return r.size() == 4 ? QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt()) : QRect();
    }
    // The probe's rectangle in the picture's device pixels.
    QRect probe(const QString& name) const
    {
        // The size is scaled, not the bottom-right corner, because QRect's right() is left + width
        // - 1. A probe at x 10, 36 wide, has its right at 45; at ratio 2 it becomes x 20, 72 wide,
        // right at 91, where doubling the corner would give 90 and lose a column.
        const QRect r = logicalProbe(name);
        return r.isValid() ? QRect(r.topLeft() * ratio, r.size() * ratio) : QRect();
    }
    // The device pixel at a logical offset from a device point.
    QPoint offset(const QPoint& from, const QPoint& logical) const { return from + logical * ratio; }
    QColor at(const QPoint& p) const { return image.pixelColor(p); }
    // Counts exact matches, with alpha left out by rgb(). Smoothed edge pixels are blends and
    // don't count, so callers ask for a minimum well below the full area of what they look for.
    // The loops include bottom() and right(), which are the last row and column inside the
    // rectangle.
    int count(const QRect& area, const QColor& color) const
    {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += image.pixelColor(x, y).rgb() == color.rgb();
        return n;
    }
};

// QColor::name() gives small letters, while the expected colours are written in capitals and
// compared as strings.
QString hex(const QColor& c)
{
    return c.name(QColor::HexRgb).toUpper();
}

} // namespace

// initTestCase() runs the gallery once, which leaves a picture and a JSON file of probe rectangles
// for each page and theme in m_out. The tests then load these through shot(), find a sample by its
// probe name and compare pixels with the expected colours. They only read the files, so their
// order doesn't matter, but none can work without that first run.
class TestGallery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyPageInBothThemes();
    void widgetColours_data();
    void widgetColours();
    void iconsFollowTheTheme();
    void kitWidgetColours_data();
    void kitWidgetColours();
    void paintPageAtTheScreenRatio();
    void sheetRulesOnThePictures();
    void focusRingLiesOutsideTheSwitch();
    void noSampleOverlapsAnother();

private:
    Shot shot(const QString& page, const QString& theme) const;

    test::TestEnv m_env;
    // Room for the tallest page at ratio 2, so that no tool tip is pushed back into the screen.
    test::XvfbServer m_xvfb { QStringLiteral("3840x2400x24") };
    // Holds the pictures for as long as the test object lives; the folder is removed with it.
    QTemporaryDir m_out;
};

// When a check fails here, Qt Test runs none of the test functions, so they need not ask whether
// the gallery has run.
void TestGallery::initTestCase()
{
    QVERIFY(m_env.isValid() && m_out.isValid());
    QString error;
    QVERIFY2(m_xvfb.start(&error), qPrintable(error));
    QProcess gallery;
    // The copy carries QT_SCALE_FACTOR over to the gallery, so that it draws at the ratio
    // expectedRatio() reads in this process.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Overrides a platform chosen for the test run, such as offscreen, so that the gallery draws
    // on the X server.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("ORVANTA_FONT_AA"));
    gallery.setProcessEnvironment(env);
    gallery.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gallery.start(qEnvironmentVariable("ORVANTA_GALLERY"), { QStringLiteral("--shots"), m_out.path() });
    // The wait also fails when the program could not be started, as with ORVANTA_GALLERY unset, so
    // this message covers that case too. The 60 seconds are for all pages together.
    QVERIFY2(gallery.waitForFinished(60000), "the gallery did not finish");
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(gallery.exitStatus(), QProcess::NormalExit);
    QCOMPARE(gallery.exitCode(), 0);
}

Shot TestGallery::shot(const QString& page, const QString& theme) const
{
    Shot s;
    const QString base = m_out.filePath(page + QLatin1Char('-') + theme);
    // One pixel format for all pictures, so that comparing two of them compares their pixels. A
    // missing file gives a null image, which everyPageInBothThemes() reports by page name.
    s.image = QImage(base + QStringLiteral(".png")).convertToFormat(QImage::Format_ARGB32);
    QFile json(base + QStringLiteral(".json"));
    // A file that can't be opened leaves the probes empty: logicalProbe() then gives null
    // rectangles and the ratio below becomes 0.
    if (json.open(QIODevice::ReadOnly))
        s.probes = QJsonDocument::fromJson(json.readAll()).object();
    // The ratio is a plain number in the same object as the probe arrays;
    // noSampleOverlapsAnother() has to step over it.
    s.ratio = qRound(s.probes.value(QStringLiteral("devicePixelRatio")).toDouble());
    return s;
}

void TestGallery::everyPageInBothThemes()
{
    for (const QString& page : kPages) {
        const Shot light = shot(page, QStringLiteral("light"));
        const Shot dark = shot(page, QStringLiteral("dark"));
        QVERIFY2(!light.image.isNull() && !dark.image.isNull(), qPrintable(page));
        QVERIFY(!light.probes.isEmpty());
        // Without this check a gallery that ignored the scale factor could pass the other tests,
        // since they scale by the ratio it reported itself.
        QCOMPARE(light.ratio, expectedRatio());
        QCOMPARE(light.image.size(), dark.image.size());
        // Two equal pictures would mean that the page was not drawn anew for the second theme. The
        // sizes were compared first, so a difference here lies in the pixels.
        QVERIFY2(light.image != dark.image, qPrintable(page));
        // The window background is the canvas token.
        QCOMPARE(hex(light.at(QPoint(2, 2))), QStringLiteral("#F7F8F9"));
        QCOMPARE(hex(dark.at(QPoint(2, 2))), QStringLiteral("#15181C"));
    }
}

void TestGallery::widgetColours_data()
{
    QTest::addColumn<QString>("probe");
    // "fill": just inside the left edge; "edge": the left border line; "indicator": the check
    // box's or radio's indicator
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("light");
    QTest::addColumn<QString>("dark");
    QTest::newRow("primary button") << "probe-button-primary-medium"
                                    << "fill"
                                    << "#FBBF24"
                                    << "#FBBF24";
    QTest::newRow("primary large") << "probe-button-primary-large"
                                   << "fill"
                                   << "#FBBF24"
                                   << "#FBBF24";
    QTest::newRow("record button") << "probe-button-record-medium"
                                   << "fill"
                                   << "#C9312A"
                                   << "#FF5A4A";
    QTest::newRow("secondary button") << "probe-button-secondary-medium"
                                      << "fill"
                                      << "#FFFFFF"
                                      << "#1B1E23";
    QTest::newRow("danger button") << "probe-button-danger-small"
                                   << "fill"
                                   << "#FFFFFF"
                                   << "#1B1E23";
    QTest::newRow("primary dialog variant") << "probe-primary-dialog"
                                            << "fill"
                                            << "#FBBF24"
                                            << "#FBBF24";
    QTest::newRow("checked check box") << "probe-check-checked"
                                       << "indicator"
                                       << "#3A3F47"
                                       << "#AEB4BD";
    QTest::newRow("unchecked check box") << "probe-check-unchecked"
                                         << "indicator"
                                         << "#C4C9D0"
                                         << "#3A4048";
    QTest::newRow("checked radio") << "probe-radio-checked"
                                   << "indicator"
                                   << "#3A3F47"
                                   << "#AEB4BD";
    // Looks for the same colours as the unchecked row, not those of the checked one: disabling the
    // box must take its strong fill away.
    QTest::newRow("disabled checked box") << "probe-check-checked-disabled"
                                          << "indicator"
                                          << "#C4C9D0"
                                          << "#3A4048";
    QTest::newRow("focused line edit") << "probe-lineedit-focused"
                                       << "edge"
                                       << "#D17F00"
                                       << "#F5A524";
    QTest::newRow("line edit") << "probe-lineedit"
                               << "edge"
                               << "#D9DCE1"
                               << "#2E333A";
    // The same probe as the row before, now read inside the border, so the pair tells the border
    // line from the field's own fill.
    QTest::newRow("line edit fill") << "probe-lineedit"
                                    << "fill"
                                    << "#FFFFFF"
                                    << "#1B1E23";
}

void TestGallery::widgetColours()
{
    QFETCH(QString, probe);
    QFETCH(QString, where);
    QFETCH(QString, light);
    QFETCH(QString, dark);
    for (const auto& [theme, expected] :
        { std::pair { QStringLiteral("light"), light }, std::pair { QStringLiteral("dark"), dark } }) {
        const Shot s = shot(QStringLiteral("widgets"), theme);
        const QRect r = s.probe(probe);
        QVERIFY2(r.isValid(), qPrintable(probe));
        if (where == QLatin1String("indicator")) {
            // The 16 px indicator at the left of the box: enough of its pixels in the colour.
            const int count = s.count(QRect(r.left(), r.top(), 20 * s.ratio, r.height()), QColor(expected));
            // The minimum is an area, hence the ratio squared: 20 pixels at ratio 1, 80 at ratio
            // 2. A one-pixel outline round a 16 px box has about 4 x 16 - 4 = 60 pixels, so an
            // indicator with nothing but its outline in the colour still passes.
            QVERIFY2(count >= 20 * s.ratio * s.ratio,
                qPrintable(QStringLiteral("%1 %2: %3 pixels of %4").arg(theme, probe).arg(count).arg(expected)));
            continue;
        }
        // Half way down, the left edge is straight; nearer the top or bottom a rounded corner
        // would show what lies behind the widget.
        const int midY = r.top() + r.height() / 2;
        // The edge is the probe's first column. The fill is read 4 logical pixels further in, 8
        // device pixels at ratio 2, to be past the border.
        const QPoint p = where == QLatin1String("edge") ? QPoint(r.left(), midY) : QPoint(r.left() + 4 * s.ratio, midY);
        QVERIFY2(hex(s.at(p)) == expected,
            qPrintable(QStringLiteral("%1 %2 at %3,%4: %5, expected %6")
                           .arg(theme, probe)
                           .arg(p.x())
                           .arg(p.y())
                           .arg(hex(s.at(p)), expected)));
    }
}

void TestGallery::iconsFollowTheTheme()
{
    // The same built page, re-drawn in the dark theme: icons turn from ink to the dark ink.
    for (const auto& [theme, ink] : { std::pair { QStringLiteral("light"), QColor(0x16, 0x18, 0x1D) },
             std::pair { QStringLiteral("dark"), QColor(0xE8, 0xEA, 0xED) } }) {
        const Shot s = shot(QStringLiteral("icons"), theme);
        for (const int kind : { 17, 30, 54 }) {
            const QRect r = s.probe(QStringLiteral("probe-icon-%1").arg(kind));
            QVERIFY(r.isValid());
            // Counts pixels of the pure ink; the smoothed rims of the strokes are blends with the
            // background and are left out.
            int inked = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    inked += s.at(QPoint(x, y)).rgb() == ink.rgb();
            // More than 10 at ratio 1 and more than 40 at ratio 2: enough to show that strokes are
            // drawn in this theme's ink, without tying the test to an icon's exact shape.
            QVERIFY2(inked > 10 * s.ratio * s.ratio, qPrintable(QStringLiteral("%1 kind %2: %3").arg(theme).arg(kind).arg(inked)));
        }
    }
}

void TestGallery::kitWidgetColours_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("probe");
    // In logical pixels: kitWidgetColours() scales it, so the same rows serve both ratios.
    QTest::addColumn<QPoint>("at"); // from the probe's top-left corner
    QTest::addColumn<QString>("light");
    QTest::addColumn<QString>("dark");
    // The checked Home button is filled with the surface; the recording dot sits at (40, 12).
    QTest::newRow("checked home") << "rail"
                                  << "probe-rail-off-home" << QPoint(4, 26) << "#FFFFFF"
                                  << "#1B1E23";
    // Reads the very point where the next rows expect a dot and finds the button's fill there,
    // which shows that their colour comes from the dot.
    QTest::newRow("no dot") << "rail"
                            << "probe-rail-off-home" << QPoint(40, 12) << "#FFFFFF"
                            << "#1B1E23";
    QTest::newRow("recording dot") << "rail"
                                   << "probe-rail-on-home" << QPoint(40, 12) << "#C9312A"
                                   << "#FF5A4A";
    QTest::newRow("paused dot") << "rail"
                                << "probe-rail-paused-home" << QPoint(40, 12) << "#61676F"
                                << "#959BA4";
    // The dot must also show on a Home button that is not the checked one, in the same colours as
    // above.
    QTest::newRow("dot on unchecked home") << "rail"
                                           << "probe-rail-library-home" << QPoint(40, 12) << "#C9312A"
                                           << "#FF5A4A";
    QTest::newRow("checked library") << "rail"
                                     << "probe-rail-library-library" << QPoint(4, 26) << "#FFFFFF"
                                     << "#1B1E23";
    // The knob is looked for at x 8 when off and x 27 when on, and the track near the place the
    // knob has left. A knob that stayed put would fail both rows of a state.
    QTest::newRow("switch off knob") << "switches"
                                     << "probe-switch-off" << QPoint(8, 10) << "#50565F"
                                     << "#A3A9B2";
    QTest::newRow("switch off track") << "switches"
                                      << "probe-switch-off" << QPoint(28, 10) << "#EEF0F2"
                                      << "#111316";
    QTest::newRow("switch on knob") << "switches"
                                    << "probe-switch-on" << QPoint(27, 10) << "#FFFFFF"
                                    << "#1B1E23";
    QTest::newRow("switch on track") << "switches"
                                     << "probe-switch-on" << QPoint(8, 10) << "#3A3F47"
                                     << "#AEB4BD";
    QTest::newRow("pill on knob") << "switches"
                                  << "probe-pill-on" << QPoint(27, 11) << "#FFFFFF"
                                  << "#1B1E23";
    QTest::newRow("pill on track") << "switches"
                                   << "probe-pill-on" << QPoint(8, 11) << "#3A3F47"
                                   << "#AEB4BD";
    QTest::newRow("pill off knob") << "switches"
                                   << "probe-pill-off" << QPoint(10, 11) << "#50565F"
                                   << "#A3A9B2";
    // This row and the next read the same height of the card: x 4 is inside, x 0 is on the border
    // line.
    QTest::newRow("card fill") << "cards"
                               << "probe-card" << QPoint(4, 60) << "#FFFFFF"
                               << "#1B1E23";
    QTest::newRow("card border") << "cards"
                                 << "probe-card" << QPoint(0, 60) << "#D9DCE1"
                                 << "#2E333A";
    QTest::newRow("icon tile") << "cards"
                               << "probe-tile" << QPoint(2, 16) << "#EEF0F2"
                               << "#111316";
    // The same points and colours as for the pill on its own: lying in a card must not change how
    // it is drawn.
    QTest::newRow("pill in a card") << "cards"
                                    << "probe-card-pill" << QPoint(27, 11) << "#FFFFFF"
                                    << "#1B1E23";
    QTest::newRow("pill track in a card") << "cards"
                                          << "probe-card-pill" << QPoint(8, 11) << "#3A3F47"
                                          << "#AEB4BD";
}

void TestGallery::kitWidgetColours()
{
    QFETCH(QString, page);
    QFETCH(QString, probe);
    QFETCH(QPoint, at);
    QFETCH(QString, light);
    QFETCH(QString, dark);
    for (const auto& [theme, expected] :
        { std::pair { QStringLiteral("light"), light }, std::pair { QStringLiteral("dark"), dark } }) {
        const Shot s = shot(page, theme);
        const QRect r = s.probe(probe);
        QVERIFY2(r.isValid(), qPrintable(probe));
        // The probe's corner is already in device pixels and only the offset is scaled. With a
        // corner at (200, 100) and ratio 2, an offset of (40, 12) reads the pixel (280, 124).
        const QPoint p = s.offset(r.topLeft(), at);
        QVERIFY2(hex(s.at(p)) == expected,
            qPrintable(QStringLiteral("%1 %2 at %3,%4: %5, expected %6")
                           .arg(theme, probe)
                           .arg(at.x())
                           .arg(at.y())
                           .arg(hex(s.at(p)), expected)));
    }
}

void TestGallery::paintPageAtTheScreenRatio()
{
    // The scene drawn at the screen's ratio is 300 x 200 logical pixels; the one at 1.5, shown
    // pixel for pixel, is 450 x 300 device pixels. In both the outer border starts on a whole
    // device pixel and the fill follows within three.
    const Shot s = shot(QStringLiteral("paint"), QStringLiteral("light"));
    const QRect screen = s.probe(QStringLiteral("probe-paint-screen"));
    const QRect fixed = s.probe(QStringLiteral("probe-paint-1.5"));
    // Compared in logical pixels, because its device size follows the ratio: 600 x 400 at ratio 2.
    QCOMPARE(s.logicalProbe(QStringLiteral("probe-paint-screen")).size(), QSize(300, 200));
    // Compared in device pixels, which stay 450 x 300 whatever the ratio; at ratio 2 that is 225 x
    // 150 logical.
    QCOMPARE(fixed.size(), QSize(450, 300));
    for (const QRect& r : { screen, fixed }) {
        QCOMPARE(hex(s.at(r.topLeft() + QPoint(0, r.height() / 2))), QStringLiteral("#D9DCE1"));
        // The 3 is not multiplied by the ratio: it counts device pixels in both scenes.
        QCOMPARE(hex(s.at(r.topLeft() + QPoint(3, r.height() / 2))), QStringLiteral("#FFFFFF"));
    }
}

void TestGallery::sheetRulesOnThePictures()
{
    for (const auto& [theme, surface, primary, listSelection] :
        { std::tuple { QStringLiteral("light"), QStringLiteral("#FFFFFF"), QColor(0x8F, 0x5A, 0x00),
              QColor(0xFD, 0xE7, 0xB0) },
            std::tuple { QStringLiteral("dark"), QStringLiteral("#1B1E23"), QColor(0xFC, 0xD3, 0x4D), QColor() } }) {
        const Shot s = shot(QStringLiteral("widgets"), theme);
        // The slider's own background, above its groove at the far end, is its group box's.
        const QRect slider = s.probe(QStringLiteral("probe-slider"));
        QVERIFY(slider.isValid());
        // The top row of the slider, 2 logical pixels in from its right end, is clear of the
        // groove, so the pixel shows the background alone.
        const QPoint aboveGroove(slider.right() - 2 * s.ratio, slider.top());
        QVERIFY2(hex(s.at(aboveGroove)) == surface, qPrintable(theme + QLatin1Char(' ') + hex(s.at(aboveGroove))));
        // The calendar's selected day is filled with the primary colour of its own rule, not the
        // lists' selection colour.
        const QRect calendar = s.probe(QStringLiteral("probe-calendar"));
        QVERIFY(calendar.isValid());
        const int day = s.count(calendar, primary);
        // 200 logical pixels are a patch of about 14 x 14, so the day must really be filled; a few
        // strokes of text in the primary colour would not be enough.
        QVERIFY2(day >= 200 * s.ratio * s.ratio, qPrintable(QStringLiteral("%1: %2").arg(theme).arg(day)));
        if (listSelection.isValid()) // translucent in the dark theme
            QCOMPARE(s.count(calendar, listSelection), 0);
    }
}

void TestGallery::focusRingLiesOutsideTheSwitch()
{
    // goldEdge over the page's canvas, two pixels above the focused switch; the switch's own
    // outline stays as without focus.
    for (const auto& [theme, ring, canvas] :
        { std::tuple { QStringLiteral("light"), QColor(209, 127, 0), QColor(0xF7, 0xF8, 0xF9) },
            std::tuple { QStringLiteral("dark"), QColor(251, 191, 36), QColor(0x15, 0x18, 0x1C) } }) {
        const Shot s = shot(QStringLiteral("switches"), theme);
        const QRect focused = s.probe(QStringLiteral("probe-switch-focused"));
        const QRect plain = s.probe(QStringLiteral("probe-switch-on"));
        QVERIFY(focused.isValid() && plain.isValid());
        // The ring is translucent, with its own opacity in each theme, so its colour on the
        // picture has to be worked out from the canvas beneath it.
        const double alpha = theme == QLatin1String("light") ? 0.42 : 0.45;
        // Ordinary blending, channel by channel. In the light theme red is 209 x 0.42 + 247 x 0.58
        // = 231.04, so 231; green comes to 197 and blue to 144, which makes #E7C590.
        const auto mix = [alpha](int a, int b) { return qRound(a * alpha + b * (1 - alpha)); };
        const QColor expected(
            mix(ring.red(), canvas.red()), mix(ring.green(), canvas.green()), mix(ring.blue(), canvas.blue()));
        // x 18 is the middle of the switch, whose columns run from 0 to 35, so the ring is
        // straight there. The -2 is logical: at ratio 2 the pixel read lies four rows above the
        // switch.
        const QColor got = s.at(s.offset(focused.topLeft(), QPoint(18, -2)));
        // Two steps of slack for each channel, as the painter may round its blending differently
        // from mix().
        QVERIFY2(qAbs(got.red() - expected.red()) <= 2 && qAbs(got.green() - expected.green()) <= 2
                && qAbs(got.blue() - expected.blue()) <= 2,
            qPrintable(QStringLiteral("%1 ring: %2, expected %3").arg(theme, hex(got), hex(expected))));
        // One logical pixel of bare canvas must remain between the ring and the switch.
        QCOMPARE(hex(s.at(s.offset(focused.topLeft(), QPoint(18, -1)))), hex(canvas));
        // The middles of the four sides, top, left, right and bottom, compared with the unfocused
        // switch instead of fixed colours. Both samples therefore have to show the same switch
        // state.
        for (const QPoint& at : { QPoint(18, 0), QPoint(0, 10), QPoint(35, 10), QPoint(18, 19) })
            QCOMPARE(hex(s.at(s.offset(focused.topLeft(), at))), hex(s.at(s.offset(plain.topLeft(), at))));
    }
}

void TestGallery::noSampleOverlapsAnother()
{
    for (const QString& page : kPages) {
        for (const QString& theme : { QStringLiteral("light"), QStringLiteral("dark") }) {
            const Shot s = shot(page, theme);
            // Logical rectangles are enough, since scaling both by the same ratio doesn't change
            // whether they overlap.
            QList<QPair<QString, QRect>> rects;
            for (auto it = s.probes.begin(); it != s.probes.end(); ++it) {
                // Steps over devicePixelRatio, which is a number and no rectangle.
                if (it.value().isArray())
                    rects.append({ it.key(), s.logicalProbe(it.key()) });
            }
            for (int i = 0; i < rects.size(); ++i) {
                // Starting after i takes each pair once and never compares a sample with itself;
                // 10 samples make 45 pairs.
                for (int j = i + 1; j < rects.size(); ++j) {
                    // Samples side by side pass: one at x 0, 10 wide, ends at column 9 and doesn't
                    // intersect one that starts at 10. Two equal rectangles pass as well, because
                    // each contains the other.
                    const QRect a = rects.at(i).second;
                    const QRect b = rects.at(j).second;
                    // A sample may hold another (a card its rows), never cover part of it.
                    QVERIFY2(!a.intersects(b) || a.contains(b) || b.contains(a),
                        qPrintable(QStringLiteral("%1-%2: %3 and %4 overlap")
                                       .arg(page, theme, rects.at(i).first, rects.at(j).first)));
                }
            }
        }
    }
}

// This process only starts the gallery and reads its files, so it needs no display of its own; the
// windows belong to the gallery's process.
QTEST_GUILESS_MAIN(TestGallery)
#include "tst_uikit_gallery.moc"
