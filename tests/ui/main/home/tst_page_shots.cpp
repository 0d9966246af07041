// The page-shots program under a private X server: every registered state of the home page,
// the AI live view and the AI start banner saved in both themes, and the colours a person sees there.
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace orvanta;

namespace {

struct Shot {
    QImage image;
    QJsonObject probes;

    QRect probe(const QString& name) const
    {
        const QJsonArray r = probes.value(name).toArray();
        return r.size() == 4 ? QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt()) : QRect();
    }
    // `inset` pixels inside the named widget's left edge, half-way down, clear of borders and
    // round corners.
    QString fillOf(const QString& name, int inset = 14) const
    {
        const QRect r = probe(name);
        if (r.isEmpty())
            return QStringLiteral("no probe %1").arg(name);
        return image.pixelColor(r.left() + inset, r.center().y()).name(QColor::HexRgb).toUpper();
    }
};

} // namespace

class TestPageShots : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyStateInBothThemes_data();
    void everyStateInBothThemes();
    void colours_data();
    void colours();
    void detailPage_data();
    void detailPage();

private:
    Shot shot(const QString& name, const QString& theme) const;

    test::TestEnv m_env;
    test::XvfbServer m_xvfb;
    QString m_out;
};

void TestPageShots::initTestCase()
{
    QVERIFY(m_env.isValid());
    m_out = qEnvironmentVariable("ORVANTA_SHOTS_DIR");
    QVERIFY(!m_out.isEmpty());
    QString error;
    QVERIFY2(m_xvfb.start(&error), qPrintable(error));
    QProcess shots;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("ORVANTA_FONT_AA"));
    shots.setProcessEnvironment(env);
    shots.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shots.start(qEnvironmentVariable("ORVANTA_PAGE_SHOTS"), { QStringLiteral("--out"), m_out });
    QVERIFY2(shots.waitForFinished(120000), "page-shots did not finish");
    QCOMPARE(shots.exitStatus(), QProcess::NormalExit);
    QCOMPARE(shots.exitCode(), 0);
}

Shot TestPageShots::shot(const QString& name, const QString& theme) const
{
    Shot s;
    const QString base = m_out + QLatin1Char('/') + name + QLatin1Char('-') + theme;
    s.image = QImage(base + QStringLiteral(".png")).convertToFormat(QImage::Format_ARGB32);
    QFile json(base + QStringLiteral(".json"));
    if (json.open(QIODevice::ReadOnly))
        s.probes = QJsonDocument::fromJson(json.readAll()).object();
    return s;
}

void TestPageShots::everyStateInBothThemes_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : { "ailive-voicing", "ailive-recording", "ailive-composing", "ailive-taken-over", "ailive-latched" })
        QTest::newRow(name) << QString::fromLatin1(name);
    for (const char* name : { "banner-client", "banner-anonymous", "home-idle", "home-recording", "home-paused",
             "home-ai-owned", "home-ai-voicing", "home-ai-recording", "home-ai-composing", "home-toast", "home-gear",
             "home-prompts" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestPageShots::everyStateInBothThemes()
{
    QFETCH(QString, name);
    const Shot light = shot(name, QStringLiteral("light"));
    const Shot dark = shot(name, QStringLiteral("dark"));
    QVERIFY(!light.image.isNull() && !dark.image.isNull());
    QVERIFY(!light.probes.isEmpty());
    QCOMPARE(light.image.size(), dark.image.size());
    QVERIFY(light.image != dark.image);
}

void TestPageShots::colours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("inset");
    // The AI live stage is the dark screen of the recording in both themes.
    for (const char* name : { "ailive-voicing", "ailive-composing" }) {
        for (const char* theme : { "light", "dark" })
            QTest::addRow("%s stage %s", name, theme) << name << "aiLiveStage" << theme << "#1D2026" << 14;
    }
    QTest::newRow("banner light") << "banner-client" << "aiStartBanner" << "light" << "#E7EEF6" << 14;
    QTest::newRow("home page light") << "home-idle" << "homeView" << "light" << "#F7F8F9" << 14;
    QTest::newRow("home page dark") << "home-idle" << "homeView" << "dark" << "#15181C" << 14;
    QTest::newRow("record card light") << "home-idle" << "homeRecordCard" << "light" << "#FFFFFF" << 14;
    QTest::newRow("record card dark") << "home-idle" << "homeRecordCard" << "dark" << "#1B1E23" << 14;
    QTest::newRow("main button light") << "home-idle" << "homeStartButton" << "light" << "#C9312A" << 14;
    QTest::newRow("main button dark") << "home-idle" << "homeStartButton" << "dark" << "#FF5A4A" << 14;
    // The pill's padding, before its text.
    QTest::newRow("paused pill light") << "home-paused" << "homeRecPill" << "light" << "#E4E7EB" << 3;
    QTest::newRow("paused pill dark") << "home-paused" << "homeRecPill" << "dark" << "#23272D" << 3;
    QTest::newRow("live stage light") << "home-ai-voicing" << "aiLiveStage" << "light" << "#1D2026" << 14;
    QTest::newRow("live stage dark") << "home-ai-voicing" << "aiLiveStage" << "dark" << "#1D2026" << 14;
    // The first recent card's picture, read from a folder named "a b (c)".
    QTest::newRow("thumbnail picture") << "home-idle" << "homeRecentThumb" << "light" << "#7B4FC9" << 14;
    // The gear's pop-up laid over the page, with its sheet's border.
    QTest::newRow("gear popover dark") << "home-gear" << "homeGearPopover" << "dark" << "#1B1E23" << 14;
    QTest::newRow("gear popover edge") << "home-gear" << "homeGearPopover" << "light" << "#D9DCE1" << 0;
}

void TestPageShots::colours()
{
    QFETCH(QString, name);
    QFETCH(QString, probe);
    QFETCH(QString, theme);
    QFETCH(QString, colour);
    QFETCH(int, inset);
    QCOMPARE(shot(name, theme).fillOf(probe, inset), colour);
}

void TestPageShots::detailPage_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("surface");
    QTest::addColumn<QString>("posterStart");
    QTest::addColumn<QString>("danger");
    QTest::newRow("light") << "light" << "#FFFFFF" << "#3A3F47" << "#9E2430";
    QTest::newRow("dark") << "dark" << "#1B1E23" << "#2A2E35" << "#F06A72";
}

// The recording detail page: every state in both themes, the fixed left column, the header,
// the placeholder poster's gradient where it starts and the tick of a cut mark (a third of the
// way along the marked recording's track).
void TestPageShots::detailPage()
{
    QFETCH(QString, theme);
    QFETCH(QString, surface);
    QFETCH(QString, posterStart);
    QFETCH(QString, danger);
    for (const char* state : { "untitled", "marked", "title-editing", "playing", "fullscreen" }) {
        const Shot s = shot(QStringLiteral("detail-") + QString::fromLatin1(state), theme);
        QVERIFY2(!s.image.isNull() && !s.probes.isEmpty(), state);
    }
    const Shot untitled = shot(QStringLiteral("detail-untitled"), theme);
    QCOMPARE(untitled.probe(QStringLiteral("recordingDetailLeftScroll")).width(), 420);
    QCOMPARE(untitled.fillOf(QStringLiteral("recordingDetailHead")), surface);
    // Within one step of each channel: the gradient has moved on a little by the first pixel
    // inside the round corner.
    const QRect poster = untitled.probe(QStringLiteral("recordingDetailPreview"));
    const QColor start = untitled.image.pixelColor(poster.topLeft() + QPoint(4, 4));
    const QColor expected(posterStart);
    QVERIFY2(std::abs(start.red() - expected.red()) <= 1 && std::abs(start.green() - expected.green()) <= 1
            && std::abs(start.blue() - expected.blue()) <= 1,
        qPrintable(start.name()));

    const Shot marked = shot(QStringLiteral("detail-marked"), theme);
    const QRect slider = marked.probe(QStringLiteral("recordingDetailPositionSlider"));
    QVERIFY(!slider.isEmpty());
    const int x = slider.left() + int(std::ceil(7 + 0.3 * (slider.width() - 14) - 1.5));
    QCOMPARE(marked.image.pixelColor(x, slider.top() + slider.height() / 2).name(QColor::HexRgb).toUpper(), danger);
    QVERIFY(shot(QStringLiteral("detail-title-editing"), theme).probes.contains(QStringLiteral("recordingDetailTitleInline")));
}

QTEST_MAIN(TestPageShots)
#include "tst_page_shots.moc"
