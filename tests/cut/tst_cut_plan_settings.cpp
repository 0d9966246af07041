// The "cut/" settings of a plan as every caller reads them: defaults, values out of range, values
// that are not numbers, and what a caller puts in their place; the comma-separated word lists.
#include "cut/CutPlanSettings.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "cut/CutPlanService.h"

#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using namespace orvanta;
using namespace orvanta::services::cut;

namespace
{

// Hands out the process-wide ConfigManager. The tests pass applyCutPlanSettings() only a service,
// so a key written through this instance is how a value reaches it.
ConfigManager& settingsConfig()
{
    return Singleton<ConfigManager>::instance();
}

// Shared by init(), which clears these keys, and numbers(), which writes one value to all four. A
// key added here also needs its own expected column in numbers_data().
const char* const kNumberKeys[]
    = { "cut/silenceThresholdDb", "cut/gapMinMs", "cut/pauseMinMs", "cut/fillerResidueMaxChars" };

} // namespace

class TestCutPlanSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void numbers_data();
    void numbers();
    void callerChoices();
    void wordLists();

private:
    QTemporaryDir m_dir;
};

void TestCutPlanSettings::initTestCase()
{
    // Loads from a path in a fresh temporary directory, where no file exists yet, so no stored
    // value can stand in for a default.
    QVERIFY(m_dir.isValid());
    settingsConfig().load(m_dir.filePath(QStringLiteral("config.ini")));
}

// Qt Test calls this before each test function and before each data row. Without it the "unset"
// row could read what an earlier test wrote.
void TestCutPlanSettings::init()
{
    for (const char* key : kNumberKeys)
        settingsConfig().remove(QLatin1String(key));
    // callerChoices() and wordLists() write three of these keys. cut/subtitleRulesEnabled is
    // cleared too, because callerChoices() expects it to read as true when absent.
    for (const char* key : { "cut/silenceEnabled", "cut/subtitleRulesEnabled", "cut/fillerWords", "cut/ngTriggers" })
        settingsConfig().remove(QLatin1String(key));
}

// One value written to all four number keys; what each reads as: threshold dB, minimum silence,
// long pause, filler residue.
void TestCutPlanSettings::numbers_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<double>("thresholdDb");
    QTest::addColumn<qint64>("gapMs");
    QTest::addColumn<qint64>("pauseMs");
    QTest::addColumn<int>("residue");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // An invalid QVariant tells numbers() to write nothing, so this row pins the defaults. The
    // four rows after it expect the same numbers: a value that is not finite or not numeric gives
    // the default, not the nearest limit.
    QTest::newRow("unset") << QVariant() << -45.0 << qint64(800) << qint64(5000) << 2;
    QTest::newRow("NaN") << QVariant(nan) << -45.0 << qint64(800) << qint64(5000) << 2;
    QTest::newRow("NaN as text") << QVariant(QStringLiteral("nan")) << -45.0 << qint64(800) << qint64(5000) << 2;
    QTest::newRow("infinite") << QVariant(inf) << -45.0 << qint64(800) << qint64(5000) << 2;
    QTest::newRow("minus infinite") << QVariant(-inf) << -45.0 << qint64(800) << qint64(5000) << 2;
    QTest::newRow("not a number") << QVariant(QStringLiteral("loud")) << -45.0 << qint64(800) << qint64(5000) << 2;
    // -30 lies inside the threshold's range of -100 to 0 and is kept, but is below the lower
    // limits of the other three, which become 50, 200 and 0.
    QTest::newRow("negative") << QVariant(-30) << -30.0 << qint64(50) << qint64(200) << 0;
    // Finite, so it is clamped instead of replaced by the default. It fits no integer type, so the
    // limits have to be applied before any conversion to one.
    QTest::newRow("far below") << QVariant(-1e300) << -100.0 << qint64(50) << qint64(200) << 0;
    QTest::newRow("zero") << QVariant(0) << 0.0 << qint64(50) << qint64(200) << 0;
    QTest::newRow("in range as text") << QVariant(QStringLiteral("7")) << 0.0 << qint64(50) << qint64(200) << 7;
    // Pins the upper limits: 0 dB, ten minutes, one hour and 100 characters.
    QTest::newRow("large") << QVariant(1e12) << 0.0 << qint64(600000) << qint64(3600000) << 100;
}

void TestCutPlanSettings::numbers()
{
    QFETCH(QVariant, value);
    QFETCH(double, thresholdDb);
    QFETCH(qint64, gapMs);
    QFETCH(qint64, pauseMs);
    QFETCH(int, residue);
    if (value.isValid()) {
        for (const char* key : kNumberKeys)
            settingsConfig().setValue(QLatin1String(key), value);
    }
    CutPlanService service;
    applyCutPlanSettings(service);
    QCOMPARE(service.silenceOptions.thresholdDb, thresholdDb);
    QCOMPARE(service.silenceOptions.minSilenceMs, gapMs);
    QCOMPARE(service.silenceOptions.longPauseMs, pauseMs);
    // None of the four keys changes the window length; it stays 50 ms in every row.
    QCOMPARE(service.silenceOptions.windowMs, 50);
    QCOMPARE(service.subtitleOptions.fillerResidueMaxChars, residue);
}

// The review panel's sliders and the fixed 800 ms after a recording stand in for their keys;
// the switches of a post-recording decision for theirs. The keys not chosen are still read.
void TestCutPlanSettings::callerChoices()
{
    settingsConfig().setValue(QStringLiteral("cut/silenceThresholdDb"), -60);
    settingsConfig().setValue(QStringLiteral("cut/gapMinMs"), 1500);
    settingsConfig().setValue(QStringLiteral("cut/pauseMinMs"), 9000);
    settingsConfig().setValue(QStringLiteral("cut/silenceEnabled"), false);
    CutPlanService service;
    applyCutPlanSettings(service);
    QCOMPARE(service.silenceOptions.thresholdDb, -60.0);
    QCOMPARE(service.silenceOptions.minSilenceMs, qint64(1500));
    QVERIFY(!service.silenceEnabled);
    QVERIFY(service.subtitleRulesEnabled);

    // Fields left unset fall back to the keys. Choosing 800 here beats the stored 1500, while the
    // long pause still comes from its key as 9000.
    CutPlanChoices choices;
    choices.silenceEnabled = true;
    choices.subtitleRulesEnabled = false;
    choices.thresholdDb = -30.0;
    choices.minSilenceMs = 800;
    // Applied to the same service again, so values from the earlier call must be overwritten.
    applyCutPlanSettings(service, choices);
    QCOMPARE(service.silenceOptions.thresholdDb, -30.0);
    QCOMPARE(service.silenceOptions.minSilenceMs, qint64(800));
    QCOMPARE(service.silenceOptions.longPauseMs, qint64(9000));
    QVERIFY(service.silenceEnabled);
    QVERIFY(!service.subtitleRulesEnabled);

    // A choice is held to the same ranges as the key.
    choices.thresholdDb = std::numeric_limits<double>::quiet_NaN();
    choices.minSilenceMs = -5;
    applyCutPlanSettings(service, choices);
    // A NaN choice gives the default of -45, not the -60 stored under the key; -5 is raised to the
    // lower limit of 50.
    QCOMPARE(service.silenceOptions.thresholdDb, -45.0);
    QCOMPARE(service.silenceOptions.minSilenceMs, qint64(50));
}

void TestCutPlanSettings::wordLists()
{
    // Only the ASCII comma separates. Words are trimmed and blank ones dropped, so the empty piece
    // and the tab vanish, while the full-width comma stays inside the third word.
    QCOMPARE(splitWords(QStringLiteral(" 嗯, 那个 ,,\t, 就是，然后 ")),
        QStringList({ QStringLiteral("嗯"), QStringLiteral("那个"), QStringLiteral("就是，然后") }));
    QVERIFY(splitWords(QString()).isEmpty());
    settingsConfig().setValue(QStringLiteral("cut/fillerWords"), QStringLiteral("嗯, 啊"));
    settingsConfig().setValue(QStringLiteral("cut/ngTriggers"), QStringLiteral("重来,"));
    CutPlanService service;
    applyCutPlanSettings(service);
    QCOMPARE(service.subtitleOptions.fillers, QStringList({ QStringLiteral("嗯"), QStringLiteral("啊") }));
    QCOMPARE(service.subtitleOptions.ngTriggers, QStringList { QStringLiteral("重来") });
}

QTEST_GUILESS_MAIN(TestCutPlanSettings)
#include "tst_cut_plan_settings.moc"
