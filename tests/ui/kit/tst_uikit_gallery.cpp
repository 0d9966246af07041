// The gallery program under a private X server: every page saved in both themes, and the
// colours a person sees on the standard widgets.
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

const QStringList kPages { "palette", "widgets", "icons", "brand", "rail", "switches", "cards", "paint" };

struct Shot {
    QImage image;
    QJsonObject probes;

    QRect probe(const QString& name) const
    {
        const QJsonArray r = probes.value(name).toArray();
        return r.size() == 4 ? QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt()) : QRect();
    }
    QColor at(const QPoint& p) const { return image.pixelColor(p); }
    int count(const QRect& area, const QColor& color) const
    {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += image.pixelColor(x, y).rgb() == color.rgb();
        return n;
    }
};

QString hex(const QColor& c)
{
    return c.name(QColor::HexRgb).toUpper();
}

} // namespace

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
    void paintPageAtBothRatios();

private:
    Shot shot(const QString& page, const QString& theme) const;

    test::TestEnv m_env;
    test::XvfbServer m_xvfb;
    QTemporaryDir m_out;
};

void TestGallery::initTestCase()
{
    QVERIFY(m_env.isValid() && m_out.isValid());
    QString error;
    QVERIFY2(m_xvfb.start(&error), qPrintable(error));
    QProcess gallery;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("ORVANTA_FONT_AA"));
    gallery.setProcessEnvironment(env);
    gallery.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gallery.start(qEnvironmentVariable("ORVANTA_GALLERY"), { QStringLiteral("--shots"), m_out.path() });
    QVERIFY2(gallery.waitForFinished(60000), "the gallery did not finish");
    QCOMPARE(gallery.exitStatus(), QProcess::NormalExit);
    QCOMPARE(gallery.exitCode(), 0);
}

Shot TestGallery::shot(const QString& page, const QString& theme) const
{
    Shot s;
    const QString base = m_out.filePath(page + QLatin1Char('-') + theme);
    s.image = QImage(base + QStringLiteral(".png")).convertToFormat(QImage::Format_ARGB32);
    QFile json(base + QStringLiteral(".json"));
    if (json.open(QIODevice::ReadOnly))
        s.probes = QJsonDocument::fromJson(json.readAll()).object();
    return s;
}

void TestGallery::everyPageInBothThemes()
{
    for (const QString& page : kPages) {
        const Shot light = shot(page, QStringLiteral("light"));
        const Shot dark = shot(page, QStringLiteral("dark"));
        QVERIFY2(!light.image.isNull() && !dark.image.isNull(), qPrintable(page));
        QVERIFY(!light.probes.isEmpty());
        QCOMPARE(light.image.size(), dark.image.size());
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
            const int count = s.count(QRect(r.left(), r.top(), 20, r.height()), QColor(expected));
            QVERIFY2(count >= 20,
                qPrintable(QStringLiteral("%1 %2: %3 pixels of %4").arg(theme, probe).arg(count).arg(expected)));
            continue;
        }
        const int midY = r.top() + r.height() / 2;
        const QPoint p = where == QLatin1String("edge") ? QPoint(r.left(), midY) : QPoint(r.left() + 4, midY);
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
            int inked = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    inked += s.at(QPoint(x, y)).rgb() == ink.rgb();
            QVERIFY2(inked > 10, qPrintable(QStringLiteral("%1 kind %2: %3").arg(theme).arg(kind).arg(inked)));
        }
    }
}

void TestGallery::kitWidgetColours_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QPoint>("at"); // from the probe's top-left corner
    QTest::addColumn<QString>("light");
    QTest::addColumn<QString>("dark");
    // The checked Home button is filled with the surface; the recording dot sits at (40, 12).
    QTest::newRow("checked home") << "rail"
                                  << "probe-rail-off-home" << QPoint(4, 26) << "#FFFFFF"
                                  << "#1B1E23";
    QTest::newRow("no dot") << "rail"
                            << "probe-rail-off-home" << QPoint(40, 12) << "#FFFFFF"
                            << "#1B1E23";
    QTest::newRow("recording dot") << "rail"
                                   << "probe-rail-on-home" << QPoint(40, 12) << "#C9312A"
                                   << "#FF5A4A";
    QTest::newRow("paused dot") << "rail"
                                << "probe-rail-paused-home" << QPoint(40, 12) << "#9AA0A8"
                                << "#6B717A";
    QTest::newRow("dot on unchecked home") << "rail"
                                           << "probe-rail-library-home" << QPoint(40, 12) << "#C9312A"
                                           << "#FF5A4A";
    QTest::newRow("checked library") << "rail"
                                     << "probe-rail-library-library" << QPoint(4, 26) << "#FFFFFF"
                                     << "#1B1E23";
    QTest::newRow("switch off knob") << "switches"
                                     << "probe-switch-off" << QPoint(8, 10) << "#5B616B"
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
                                   << "probe-pill-off" << QPoint(10, 11) << "#5B616B"
                                   << "#A3A9B2";
    QTest::newRow("card fill") << "cards"
                               << "probe-card" << QPoint(4, 60) << "#FFFFFF"
                               << "#1B1E23";
    QTest::newRow("card border") << "cards"
                                 << "probe-card" << QPoint(0, 60) << "#D9DCE1"
                                 << "#2E333A";
    QTest::newRow("icon tile") << "cards"
                               << "probe-tile" << QPoint(2, 16) << "#EEF0F2"
                               << "#111316";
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
        const QPoint p = r.topLeft() + at;
        QVERIFY2(hex(s.at(p)) == expected,
            qPrintable(QStringLiteral("%1 %2 at %3,%4: %5, expected %6")
                           .arg(theme, probe)
                           .arg(at.x())
                           .arg(at.y())
                           .arg(hex(s.at(p)), expected)));
    }
}

void TestGallery::paintPageAtBothRatios()
{
    // The same scene at ratio 1 and, shown pixel for pixel, at 1.5: one and a half times as big,
    // the outer border starting on a whole pixel in both (1.5 device pixels wide at 1.5).
    const Shot s = shot(QStringLiteral("paint"), QStringLiteral("light"));
    const QRect one = s.probe(QStringLiteral("probe-paint-1"));
    const QRect big = s.probe(QStringLiteral("probe-paint-1.5"));
    QCOMPARE(one.size(), QSize(300, 200));
    QCOMPARE(big.size(), QSize(450, 300));
    for (const QRect& r : { one, big }) {
        QCOMPARE(hex(s.at(r.topLeft() + QPoint(0, r.height() / 2))), QStringLiteral("#D9DCE1"));
        QCOMPARE(hex(s.at(r.topLeft() + QPoint(2, r.height() / 2))), QStringLiteral("#FFFFFF"));
    }
}

QTEST_GUILESS_MAIN(TestGallery)
#include "tst_uikit_gallery.moc"
