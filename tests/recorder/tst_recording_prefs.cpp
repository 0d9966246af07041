/*
 * Checks how recording preferences are read from the configuration, normalised, written back field
 * by field, and turned into a RecordingSpec or a file name. The tests put values into the
 * ConfigManager singleton, directly or through saveField(), and read them back through
 * RecordingPrefs::load() or the same singleton. Because that store is shared by the whole process,
 * init() points it at a new file before every test function and data row. File names are checked
 * against a fixed date and time, so the results do not depend on the clock.
 */
#include "recorder/RecordingPrefs.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace orvanta::services;
using orvanta::ConfigManager;
using orvanta::Singleton;
using Source = RecordingPrefs::Source;

class TestRecordingPrefs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void defaultsOfAnEmptyFile();
    void loadNormalises_data();
    void loadNormalises();
    void saveFieldAndSubscribers();
    void toSpecPicksMonitorAndSize();
    void expandFileNameTable_data();
    void expandFileNameTable();
    void nextFileNameDoesNotAdvance();

private:
    ConfigManager& cfg() { return Singleton<ConfigManager>::instance(); }
    orvanta::test::TestEnv m_env;
    QTemporaryDir m_dir;
    // Incremented before use, so the names run config-1.ini, config-2.ini and so on, and no name
    // comes twice within a run.
    int m_file = 0;
};

void TestRecordingPrefs::initTestCase()
{
    QVERIFY(m_env.isValid());
}

void TestRecordingPrefs::init()
{
    // The singleton outlives the tests. Without a new path here, a value stored by one data row
    // would still be set when the next row checks its fallback.
    cfg().load(m_dir.filePath(QStringLiteral("config-%1.ini").arg(++m_file)));
}

void TestRecordingPrefs::defaultsOfAnEmptyFile()
{
    const RecordingPrefs p = RecordingPrefs::load();
    QCOMPARE(p.source, Source::Fullscreen);
    QCOMPARE(p.monitorIndex, -1);
    QCOMPARE(p.audioSource(), RecordingSpec::AudioSource::Microphone);
    QCOMPARE(p.fps, 30);
    QCOMPARE(p.countdownSeconds, 3);
    QCOMPARE(p.videoEncoder, int(encode::defaultVideoEncoder()));
    QCOMPARE(p.containerFormat, QStringLiteral("mp4"));
    QVERIFY(!p.showKeystrokes && !p.showMouseClicks && !p.showCameraPip && !p.keepNativeResolution);
    QVERIFY(p.lastRegion.isNull());
    QVERIFY(!p.realtimeSubtitles && p.autoSummary && p.autoCut && !p.scriptAlignment);
}

void TestRecordingPrefs::loadNormalises_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("expected");
    // A rate outside the accepted ones falls back to 30, and so does text that is no number; 60 is
    // kept.
    QTest::newRow("fps 45") << prefkeys::kFps << QVariant(45) << "fps" << 30;
    QTest::newRow("fps 60") << prefkeys::kFps << QVariant(60) << "fps" << 60;
    QTest::newRow("fps text") << prefkeys::kFps << QVariant("fast") << "fps" << 30;
    // A countdown moves to a permitted value instead of falling back to the default: 2 is nearer
    // to 3 than to 0, 7 comes down to 5 and -1 goes up to 0. Text gives 0, although a missing key
    // gives 3.
    QTest::newRow("countdown 2") << prefkeys::kCountdownSeconds << QVariant(2) << "countdown" << 3;
    QTest::newRow("countdown 7") << prefkeys::kCountdownSeconds << QVariant(7) << "countdown" << 5;
    QTest::newRow("countdown -1") << prefkeys::kCountdownSeconds << QVariant(-1) << "countdown" << 0;
    QTest::newRow("countdown text") << prefkeys::kCountdownSeconds << QVariant("x") << "countdown" << 0;
    QTest::newRow("encoder kept") << prefkeys::kVideoEncoder << QVariant(7) << "encoder" << 7;
    // Audio names are compared with their capitals: "mixed" is not recognised and ends at the
    // default, microphone (1), while "Mixed" gives 3. Source names are the other way round, stored
    // in lower case, so "Region" falls back to 0.
    QTest::newRow("audio mixed lower case") << prefkeys::kAudioSource << QVariant("mixed") << "audio" << 1;
    QTest::newRow("audio Mixed") << prefkeys::kAudioSource << QVariant("Mixed") << "audio" << 3;
    QTest::newRow("audio None") << prefkeys::kAudioSource << QVariant("None") << "audio" << 0;
    QTest::newRow("audio Loopback") << prefkeys::kAudioSource << QVariant("Loopback") << "audio" << 2;
    QTest::newRow("source Region capital") << prefkeys::kSource << QVariant("Region") << "source" << 0;
    QTest::newRow("source window") << prefkeys::kSource << QVariant("window") << "source" << 2;
}

void TestRecordingPrefs::loadNormalises()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, field);
    QFETCH(int, expected);
    cfg().setValue(key, stored);
    const RecordingPrefs p = RecordingPrefs::load();
    // value() returns 0 for a field name that is not in this table, so a new row has to use one of
    // these five keys, or its comparison says nothing about the setting.
    const QHash<QString, int> actual{{QStringLiteral("fps"), p.fps},
                                     {QStringLiteral("countdown"), p.countdownSeconds},
                                     {QStringLiteral("encoder"), p.videoEncoder},
                                     {QStringLiteral("audio"), int(p.audioSource())},
                                     {QStringLiteral("source"), int(p.source)}};
    QCOMPARE(actual.value(field), expected);
}

void TestRecordingPrefs::saveFieldAndSubscribers()
{
    int calls = 0;
    auto* gone = new QObject;
    QObject alive;
    RecordingPrefs::subscribe(&alive, [&calls] { ++calls; });
    RecordingPrefs::subscribe(gone, [] { QFAIL("a deleted subscriber was called"); });
    // Deleted before the first save, so the saves below prove that a subscription ends with its
    // context object.
    delete gone;

    RecordingPrefs p;
    RecordingPrefs::saveField(RecordingPrefs::Field::LastRegion, p);  // null region: nothing
    QCOMPARE(calls, 0);
    QVERIFY(!cfg().value(prefkeys::kLastRegion).isValid());
    // The smallest region that is not null; it is stored and counts as a change.
    p.lastRegion = QRect(0, 0, 1, 1);
    RecordingPrefs::saveField(RecordingPrefs::Field::LastRegion, p);
    QCOMPARE(calls, 1);
    QCOMPARE(RecordingPrefs::load().lastRegion, QRect(0, 0, 1, 1));

    p.setAudioSource(RecordingSpec::AudioSource::Mixed);
    // The limits hold on writing too: 9 is stored as 5.
    p.countdownSeconds = 9;
    RecordingPrefs::saveField(RecordingPrefs::Field::Audio, p);
    RecordingPrefs::saveField(RecordingPrefs::Field::Countdown, p);
    QCOMPARE(cfg().value(prefkeys::kAudioSource).toString(), QStringLiteral("Mixed"));
    QCOMPARE(cfg().value(prefkeys::kCountdownSeconds).toInt(), 5);
    // update() hands over the preferences to edit but stores just the field it was given, so the
    // autoCut change never reaches the configuration.
    RecordingPrefs::update(RecordingPrefs::Field::Fps, [](RecordingPrefs& r) {
        r.fps = 60;
        r.autoCut = false;  // not the named field: dropped
    });
    QCOMPARE(RecordingPrefs::load().fps, 60);
    QCOMPARE(RecordingPrefs::load().autoCut, true);
    // One call for each save that stored something: region, audio, countdown and fps. The null
    // region added none.
    QCOMPARE(calls, 4);
}

void TestRecordingPrefs::toSpecPicksMonitorAndSize()
{
    orvanta::platform::MonitorInfo m0;
    m0.index = 0;
    orvanta::platform::MonitorInfo m1;
    m1.index = 1;
    m1.adapterIndex = 1;
    m1.outputIndex = 2;
    RecordingPrefs p;
    p.monitorIndex = 1;
    // Set directly on the object, so load() has not corrected it; toSpec() has to bring 45 to 30
    // itself.
    p.fps = 45;
    RecordingSpec s = p.toSpec({m0, m1}, QStringLiteral("/tmp/x.mp4"));
    QCOMPARE(s.outputPath, QStringLiteral("/tmp/x.mp4"));
    QCOMPARE(s.screen.monitorIndex, 1);
    QCOMPARE(s.screen.adapterIndex, 1);
    QCOMPARE(s.screen.outputIndex, 2);
    QCOMPARE(s.screen.fps, 30);
    QCOMPARE(s.audio.sampleFormat, 1);
    QCOMPARE(s.maxOutputSize, QSize(1920, 1080));

    // Neither monitor has index 5. The spec then carries -1 for monitor and adapter instead of a
    // stale index, and keeping the native size lifts the 1920x1080 limit, written as -1 by -1.
    p.monitorIndex = 5;
    p.keepNativeResolution = true;
    s = p.toSpec({m0, m1}, QString());
    QCOMPARE(s.screen.monitorIndex, -1);
    QCOMPARE(s.screen.adapterIndex, -1);
    QCOMPARE(s.maxOutputSize, QSize(-1, -1));

    // Monitor 1 exists, but a region recording does not take the monitor choice over.
    p.source = Source::Region;
    p.monitorIndex = 1;
    QCOMPARE(p.toSpec({m0, m1}, QString()).screen.monitorIndex, -1);
}

void TestRecordingPrefs::expandFileNameTable_data()
{
    QTest::addColumn<QString>("templ");
    QTest::addColumn<int>("seq");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default") << "" << 1 << 0 << "Orvanta_20250307_140509.mp4";
    // The number is padded to three digits, 7 to 007, but never cut: 1234 stays whole in the next
    // row.
    QTest::newRow("type and seq") << "{type}-{seq}" << 7 << 1 << "region-007.mp4";
    QTest::newRow("long seq") << "{seq}" << 1234 << 0 << "1234.mp4";
    QTest::newRow("all fields") << "{name}_{date}_{time}_{type}_{other}" << 1 << 2
                                << "Orvanta_20250307_140509_window_{other}.mp4";
    // The .mp4 and .mkv endings are accepted in any case and left as typed. Another ending is
    // taken as part of the name and gets .mp4 added, so a.mov becomes a.mov.mp4.
    QTest::newRow("mp4 any case") << "a.Mp4" << 1 << 0 << "a.Mp4";
    QTest::newRow("mkv kept") << "a.MKV" << 1 << 0 << "a.MKV";
    QTest::newRow("mov gets mp4") << "a.mov" << 1 << 0 << "a.mov.mp4";
    QTest::newRow("webm gets mp4") << "a.webm" << 1 << 0 << "a.webm.mp4";
    // The leading "../" comes out as two underscores, and the later slash and backslash as one
    // each, so the result is a plain name that cannot lead into another folder.
    QTest::newRow("separators") << "../x/{seq}\\y" << 2 << 0 << "__x_002_y.mp4";
}

void TestRecordingPrefs::expandFileNameTable()
{
    QFETCH(QString, templ);
    QFETCH(int, seq);
    QFETCH(int, source);
    QFETCH(QString, expected);
    const QDateTime now(QDate(2025, 3, 7), QTime(14, 5, 9));
    QCOMPARE(RecordingPrefs::expandFileName(templ, seq, now, Source(source)), expected);
}

void TestRecordingPrefs::nextFileNameDoesNotAdvance()
{
    const QDateTime now(QDate(2025, 3, 7), QTime(14, 5, 9));
    RecordingPrefs p;
    QCOMPARE(p.nextFileName(now), p.nextFileName(now));
    // Set in the configuration and not on p: nextFileName() reads the template and the number from
    // there at each call.
    cfg().setValue(prefkeys::kFilenameTemplate, QStringLiteral("take-{seq}"));
    cfg().setValue(prefkeys::kFilenameSeq, 12);
    QCOMPARE(p.nextFileName(now), QStringLiteral("take-012.mp4"));
    QCOMPARE(p.nextFileName(now), QStringLiteral("take-012.mp4"));
    // Asking for a name is a preview; the stored number stays 12 however often it is asked.
    QCOMPARE(cfg().value(prefkeys::kFilenameSeq).toInt(), 12);
}

QTEST_GUILESS_MAIN(TestRecordingPrefs)
#include "tst_recording_prefs.moc"
