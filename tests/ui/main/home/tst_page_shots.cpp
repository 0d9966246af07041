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
    void libraryStates_data();
    void libraryStates();
    void reviewPage();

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

// The works library and its trash: every state in both themes, the toast that stays dark in
// both themes with its gold undo text, and the filter tabs.
void TestPageShots::libraryStates_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("inset");
    for (const char* name : { "library-empty", "library-three-works", "library-search-no-match", "library-filter-tab",
             "library-toast", "trash-empty", "trash-two-rows" })
        QTest::addRow("%s", name) << name << QString() << QString() << QString() << 0;
    for (const char* theme : { "light", "dark" }) {
        QTest::addRow("toast %s", theme) << "library-toast" << theme << "libraryToast" << "#1D2026" << 6;
        QTest::addRow("undo text %s", theme) << "library-toast" << theme << "libraryToastUndo" << "#FBBF24" << -1;
    }
    QTest::newRow("filter group light") << "library-three-works" << "light" << "libraryFilterGroup" << "#EEF0F2" << 1;
    QTest::newRow("filter group dark") << "library-three-works" << "dark" << "libraryFilterGroup" << "#111316" << 1;
    QTest::newRow("checked tab light") << "library-three-works" << "light" << "libraryFilterAll" << "#FFFFFF" << 4;
    QTest::newRow("checked tab dark") << "library-three-works" << "dark" << "libraryFilterAll" << "#1B1E23" << 4;
    QTest::newRow("checked tab of a filter") << "library-filter-tab" << "light" << "libraryFilterRecording" << "#FFFFFF" << 4;
}

void TestPageShots::libraryStates()
{
    QFETCH(QString, name);
    QFETCH(QString, theme);
    QFETCH(QString, probe);
    QFETCH(QString, colour);
    QFETCH(int, inset);
    if (theme.isEmpty()) {
        const Shot light = shot(name, QStringLiteral("light"));
        const Shot dark = shot(name, QStringLiteral("dark"));
        QVERIFY(!light.image.isNull() && !dark.image.isNull());
        QVERIFY(light.probes.contains(QStringLiteral("libraryView")));
        QVERIFY(light.image != dark.image);
        return;
    }
    const Shot s = shot(name, theme);
    if (inset >= 0) {
        QCOMPARE(s.fillOf(probe, inset), colour);
        return;
    }
    // A text colour: some pixel of the glyphs has it exactly.
    const QRect r = s.probe(probe);
    QVERIFY2(!r.isEmpty(), qPrintable(probe));
    bool found = false;
    for (int y = r.top(); y <= r.bottom() && !found; ++y) {
        for (int x = r.left(); x <= r.right() && !found; ++x)
            found = s.image.pixelColor(x, y).name(QColor::HexRgb).toUpper() == colour;
    }
    QVERIFY2(found, qPrintable(QStringLiteral("no %1 in %2").arg(colour, probe)));
}

// The review page's states in both themes; a step marked for a retake shows the warning tint.
void TestPageShots::reviewPage()
{
    for (const char* name : { "review-chapters", "review-marks", "review-missing" }) {
        const Shot light = shot(QString::fromLatin1(name), QStringLiteral("light"));
        const Shot dark = shot(QString::fromLatin1(name), QStringLiteral("dark"));
        QVERIFY2(!light.image.isNull() && !dark.image.isNull(), name);
        QVERIFY2(light.image != dark.image, name);
    }
    // Inside the row's margin, half-way down: the row's own fill.
    QCOMPARE(shot(QStringLiteral("review-marks"), QStringLiteral("light")).fillOf(QStringLiteral("reviewStepRow"), 4),
        QStringLiteral("#FBEEE4"));
    QCOMPARE(shot(QStringLiteral("review-marks"), QStringLiteral("light")).fillOf(QStringLiteral("reviewStage"), 4),
        QStringLiteral("#1D2026"));
}

QTEST_MAIN(TestPageShots)
#include "tst_page_shots.moc"
