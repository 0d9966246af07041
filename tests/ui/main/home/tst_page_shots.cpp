// The page-shots program under a private X server: every registered state of the home page,
// the AI live view and the AI start banner saved in both themes, and the colours a person sees there.
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "ui/kit/UiStyle.h"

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
    void speechStates();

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

// The speech dialogs: sizes, the named widgets and the palette colours a person sees.
void TestPageShots::speechStates()
{
    // A token as it shows: translucent ones over the colour behind them.
    const auto over = [](const QColor& fill, const QColor& back) {
        const double a = fill.alphaF();
        return QColor(qRound(a * fill.red() + (1 - a) * back.red()), qRound(a * fill.green() + (1 - a) * back.green()),
            qRound(a * fill.blue() + (1 - a) * back.blue()));
    };
    const auto seenAs = [&](const QString& token, const QString& backdrop) {
        return over(UiStyle::color(token), UiStyle::color(backdrop));
    };
    const auto near = [](const QColor& a, const QColor& b) {
        return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 && qAbs(a.blue() - b.blue()) <= 2;
    };
    const auto fillIs = [&](const Shot& shot, const QString& probe, int inset, const QColor& wanted) {
        const QColor seen(shot.fillOf(probe, inset));
        return near(seen, wanted);
    };
    const auto has = [&](const Shot& shot, const QString& probe, const QColor& wanted) {
        const QRect r = shot.probe(probe).intersected(shot.image.rect());
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                if (near(shot.image.pixelColor(x, y), wanted))
                    return true;
            }
        }
        return false;
    };
    for (const QString& theme : { QStringLiteral("light"), QStringLiteral("dark") }) {
        const Palette& p = theme == QLatin1String("light") ? UiStyle::lightPalette() : UiStyle::darkPalette();
        const auto solid = [&](const QString& token) { return seenAs(token, p.canvas); };
        const Shot flash = shot(QStringLiteral("speech-consent-flash"), theme);
        QCOMPARE(flash.image.size(), QSize(760, 660));
        QVERIFY(near(flash.image.pixelColor(4, 4), solid(p.canvas)));
        QVERIFY2(fillIs(flash, QStringLiteral("consentBadge"), 3, seenAs(p.warningSoft, p.canvas)),
            qPrintable(flash.fillOf(QStringLiteral("consentBadge"), 3)));
        QVERIFY(has(flash, QStringLiteral("consentBadge"), solid(p.warning)));
        QCOMPARE(flash.fillOf(QStringLiteral("consentAcceptButton"), 6), QStringLiteral("#FBBF24"));
        QVERIFY(has(flash, QStringLiteral("consentStatRegion"), solid(p.warning)));
        QVERIFY(flash.probe(QStringLiteral("consentReferenceRow")).isEmpty());

        const Shot dashScope = shot(QStringLiteral("speech-consent-dashscope"), theme);
        QCOMPARE(dashScope.image.size(), QSize(760, 760));
        QVERIFY(!dashScope.probe(QStringLiteral("consentReferenceRow")).isEmpty());
        QVERIFY(!has(dashScope, QStringLiteral("consentStatRegion"), solid(p.warning)));

        const Shot live = shot(QStringLiteral("speech-consent-live"), theme);
        QCOMPARE(live.image.size(), QSize(760, 520));
        QVERIFY(!live.probe(QStringLiteral("consentDontAskAgainCheck")).isEmpty());
        QVERIFY(live.probe(QStringLiteral("consentBatchStats")).isEmpty());

        // Pills sit on the rows' canvas; the panel itself is surface.
        const Shot running = shot(QStringLiteral("speech-panel-running"), theme);
        const QString rows = QStringLiteral("batchAsrRowsScroll");
        for (const QString& token : { p.infoSoft, p.info, p.successSoft, p.success, p.surface2, p.muted })
            QVERIFY2(has(running, rows, seenAs(token, p.canvas)), qPrintable(theme + QLatin1Char(' ') + token));
        QVERIFY(fillIs(running, QStringLiteral("batchAsrCancelAllButton"), 3, seenAs(p.dangerSoft, p.surface)));
        QVERIFY(has(running, QStringLiteral("batchAsrCancelAllButton"), seenAs(p.danger, p.surface)));
        const Shot finished = shot(QStringLiteral("speech-panel-finished"), theme);
        QVERIFY(fillIs(finished, QStringLiteral("batchAsrCancelAllButton"), 3, seenAs(p.surface2, p.surface)));
        QVERIFY(has(finished, QStringLiteral("batchAsrCancelAllButton"), seenAs(p.faint, p.surface)));
        QVERIFY(!finished.probe(QStringLiteral("batchAsrRowRetryButton")).isEmpty());

        QVERIFY(!shot(QStringLiteral("speech-replace"), theme).probe(QStringLiteral("subtitleReplaceConfirmButton")).isEmpty());

        // The guide card over the real-time card's surface.
        const Shot unconfigured = shot(QStringLiteral("speech-settings-unconfigured"), theme);
        QVERIFY(!unconfigured.probe(QStringLiteral("asrGuideBody")).isEmpty());
        QVERIFY2(fillIs(unconfigured, QStringLiteral("asrGuideCard"), 4, seenAs(p.selectedFill, p.surface)),
            qPrintable(unconfigured.fillOf(QStringLiteral("asrGuideCard"), 4)));
        const Shot configured = shot(QStringLiteral("speech-settings-configured"), theme);
        QVERIFY(configured.probe(QStringLiteral("asrGuideBody")).isEmpty());
        QVERIFY(fillIs(configured, QStringLiteral("asrGuideCard"), 4, seenAs(p.surface2, p.surface)));
        const QString status = QStringLiteral("asrTestConnectionStatus");
        const auto onGroup = [&](const QString& token) { return over(UiStyle::color(token), seenAs(p.surface2, p.surface)); };
        QVERIFY(has(shot(QStringLiteral("speech-settings-testing"), theme), status, onGroup(p.muted)));
        QVERIFY(has(shot(QStringLiteral("speech-settings-success"), theme), status, onGroup(p.success)));
        QVERIFY(has(shot(QStringLiteral("speech-settings-failed"), theme), status, onGroup(p.danger)));
        const Shot mock = shot(QStringLiteral("speech-settings-mock"), theme);
        QVERIFY(has(mock, status, onGroup(p.muted)));
        QVERIFY(!mock.probe(QStringLiteral("asrAliyunCredentialGroup")).isEmpty());
    }
    for (const char* name : { "speech-consent-flash", "speech-panel-running", "speech-settings-configured" }) {
        const Shot light = shot(QString::fromLatin1(name), QStringLiteral("light"));
        const Shot dark = shot(QString::fromLatin1(name), QStringLiteral("dark"));
        QVERIFY(light.image != dark.image);
    }
}

QTEST_MAIN(TestPageShots)
#include "tst_page_shots.moc"
