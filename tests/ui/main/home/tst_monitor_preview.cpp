// The home page's monitor picture as painted: the screen, the desktop picture, the target frame
// in the colour of its state, the region's corner squares and the badge.
#include "ui/kit/UiStyle.h"
#include "ui/main/home/MonitorPreview.h"

#include <QtTest>

#include <cmath>

using namespace orvanta;

namespace {

QString token(QString Palette::*member)
{
    return UiStyle::color(UiStyle::palette().*member).name(QColor::HexRgb).toUpper();
}

const QString kScreen = QStringLiteral("#1D2026");
const QString kPicture = QStringLiteral("#3366CC");

} // namespace

class TestMonitorPreview : public QObject
{
    Q_OBJECT
private slots:
    void paints_data();
    void paints();
    void heightFollowsWidth();
    void edgeStandsApartFromCard();
};

void TestMonitorPreview::paints_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("region");
    QTest::addColumn<QString>("frame");   // on the target frame's left edge
    QTest::addColumn<QString>("corner");  // inside the region's top-left corner square
    QTest::addColumn<QString>("badge");   // the badge's fill

    const QString rec = token(&Palette::rec);
    const QString faint = token(&Palette::faint);
    const QString goldDeep = token(&Palette::goldDeep);
    QTest::newRow("idle") << "idle" << false << goldDeep << kPicture << kScreen;
    QTest::newRow("rec") << "rec" << false << rec << kPicture << rec;
    QTest::newRow("ai") << "ai" << false << rec << kPicture << rec;
    QTest::newRow("paused") << "paused" << false << faint << kPicture << faint;
    QTest::newRow("unknown state") << "elsewhere" << false << goldDeep << kPicture << kScreen;
    // Corner squares only while idle.
    QTest::newRow("region idle") << "idle" << true << goldDeep << goldDeep << kScreen;
    QTest::newRow("region rec") << "rec" << true << rec << kPicture << rec;
}

void TestMonitorPreview::paints()
{
    QFETCH(QString, state);
    QFETCH(bool, region);

    MonitorPreview preview;
    QPixmap picture(64, 36);
    picture.fill(QColor(kPicture));
    preview.setPicture(picture);
    preview.setBadgeText(QStringLiteral("REC 00:12"));
    preview.setRegionMode(region);
    preview.setProperty("frameState", state);
    preview.resize(320, preview.heightForWidth(320));
    const QImage image = preview.grab().toImage();
    const auto at = [&](int x, int y) { return image.pixelColor(x, y).name(QColor::HexRgb).toUpper(); };

    // A 320 px screen is 180 px high; the picture fills it 6 px inside its edge.
    QCOMPARE(at(3, 90), kScreen);
    QCOMPARE(at(160, 150), kPicture);
    QCOMPARE(at(160, 184), kScreen); // the stand
    if (region) {
        // The target is 60 % by 56 % of the picture, centred: its left edge at x 67.9, its top at y 43.2.
        QTEST(at(67, 90), "frame");
        QTEST(at(65, 41), "corner");
        QTEST(at(76, 52), "badge");
    } else {
        QTEST(at(10, 90), "frame");
        QTEST(at(20, 19), "badge");
    }
}

void TestMonitorPreview::heightFollowsWidth()
{
    MonitorPreview preview;
    QVERIFY(preview.hasHeightForWidth());
    QCOMPARE(preview.heightForWidth(320), 180 + 8);
    QCOMPARE(preview.heightForWidth(481), 270 + 8);
}

// The bezel is as dark as the dark theme's card: its edge keeps 3:1 against the card in both
// themes, round the screen and the stand.
void TestMonitorPreview::edgeStandsApartFromCard()
{
    const auto luminance = [](const QColor& c) {
        const auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    for (const ThemeMode mode : { ThemeMode::Light, ThemeMode::Dark }) {
        UiStyle::setMode(mode);
        MonitorPreview preview;
        preview.resize(320, preview.heightForWidth(320));
        const QImage image = preview.grab().toImage();
        const double card = luminance(UiStyle::color(UiStyle::palette().surface));
        for (const QPoint& p : { QPoint(0, 90), QPoint(160, 0), QPoint(319, 90), QPoint(160, 179), QPoint(160, 182) }) {
            const double edge = luminance(image.pixelColor(p));
            const double ratio = (std::max(edge, card) + 0.05) / (std::min(edge, card) + 0.05);
            QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("%1:1 at %2,%3").arg(ratio).arg(p.x()).arg(p.y())));
        }
    }
    UiStyle::setMode(ThemeMode::Light);
}

QTEST_MAIN(TestMonitorPreview)
#include "tst_monitor_preview.moc"
