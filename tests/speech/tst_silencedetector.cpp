/*
 * Tests silence detection in two stages: decoding a media file into an envelope of dB values, one
 * per window, and finding runs of quiet windows in it. The run detection is checked on handmade
 * envelopes, the decoding on media that initTestCase() and the fixture helpers generate in a
 * temporary folder. The last case drives both stages through the asynchronous interface and
 * matches results to requests by id.
 */
#include "speech/SilenceDetector.h"
#include "support/MediaFixture.h"

#include <QSignalSpy>
#include <QtTest>

using namespace orvanta::services::cut;
using orvanta::test::makeLavfiAudio;
using orvanta::test::makeMedia;
using orvanta::test::makeSpeechOnPictureTime;
using orvanta::test::NamedMedia;

using Regions = QList<SilenceRegion>;

namespace
{

// Envelope: `silent` windows at -100 dB, then `loud` windows at -10 dB.
QList<double> envelope(int silent, int loud)
{
    // At a 50 ms window, 16 silent entries stand for 800 ms. A count of 0 leaves that part out,
    // which lets callers put the loud part first by adding two envelopes.
    QList<double> values(silent, -100.0);
    values.append(QList<double>(loud, -10.0));
    return values;
}

// Writes regions as "start-end" with an "L" after long ones, so one string comparison covers the
// bounds, the number of regions and the long flag.
QString describeRegions(const Regions& regions)
{
    QStringList parts;
    for (const SilenceRegion& r : regions)
        parts << QStringLiteral("%1-%2%3").arg(r.startMs).arg(r.endMs).arg(r.isLong ? "L" : "");
    return parts.join(' ');
}

} // namespace

class TestSilenceDetector : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void amplitudeToDb_data();
    void amplitudeToDb();
    void detectsRuns_data();
    void detectsRuns();
    void decodesEnvelopeOfFile();
    void decodeFailures_data();
    void decodeFailures();
    void envelopeOnPictureTime_data();
    void envelopeOnPictureTime();
    void asyncRequestsKeepTheirIds();

private:
    QTemporaryDir m_dir;
    QString m_gapWav; // 3.5 s stereo 48 kHz, silent from 1.0 s to 2.5 s
};

void TestSilenceDetector::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_gapWav = m_dir.filePath(QStringLiteral("gap.wav"));
    // The tone drops to exactly zero between 1 s and 2.5 s; elsewhere it is a 440 Hz sine of
    // amplitude 0.5.
    const QString tone = QStringLiteral("if(between(t,1,2.5),0,0.5*sin(2*PI*440*t))");
    // The expression is used for both channels, as arg() replaces both %1. PCM keeps the zero
    // samples exact, which the -100.0 comparison in decodesEnvelopeOfFile() relies on.
    QVERIFY(makeLavfiAudio(QStringLiteral("aevalsrc=exprs='%1|%1':s=48000:d=3.5").arg(tone), m_gapWav,
                           { QStringLiteral("-c:a"), QStringLiteral("pcm_s16le") }));
    // A clip with a picture but no sound, for the "no audio" row of decodeFailures_data().
    QVERIFY(makeMedia({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc=size=64x48:rate=10:duration=0.5"), QStringLiteral("-pix_fmt"),
                        QStringLiteral("yuv420p") },
                      m_dir.filePath(QStringLiteral("video.mp4"))));
}

void TestSilenceDetector::amplitudeToDb_data()
{
    QTest::addColumn<double>("rms");
    QTest::addColumn<double>("db");
    QTest::newRow("zero") << 0.0 << -100.0;
    QTest::newRow("floor") << 1e-10 << -100.0;
    // 20 * log10(1e-6) would be -120 dB, so this row shows that small non-zero values stop at the
    // -100 dB floor too.
    QTest::newRow("clamped") << 1e-6 << -100.0;
    QTest::newRow("full scale") << 1.0 << 0.0;
    QTest::newRow("tenth") << 0.1 << -20.0;
}

void TestSilenceDetector::amplitudeToDb()
{
    QFETCH(double, rms);
    QFETCH(double, db);
    QCOMPARE(SilenceDetector::amplitudeToDb(rms), db);
}

void TestSilenceDetector::detectsRuns_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<int>("windowMs");
    QTest::addColumn<QString>("regions");

    // 16 windows of 50 ms reach the default minimum of 800 ms exactly; the next row is one window
    // short.
    QTest::newRow("800 ms counts") << envelope(16, 1) << 50 << "0-800";
    QTest::newRow("750 ms does not") << envelope(15, 1) << 50 << "";
    QTest::newRow("5 s is long") << envelope(100, 1) << 50 << "0-5000L";
    // No loud window closes this run, so it has to be closed at the end of the list: two loud
    // windows give the start at 100, twenty silent ones the end at 1100.
    QTest::newRow("silent to the end") << (envelope(0, 2) + envelope(20, 0)) << 50 << "100-1100";
    QTest::newRow("empty") << QList<double>() << 50 << "";
    QTest::newRow("no window") << envelope(30, 1) << 0 << "";
    QTest::newRow("negative window") << envelope(30, 1) << -50 << "";
    QTest::newRow("window length is the argument") << envelope(16, 1) << 100 << "0-1600";
    // A window exactly at the threshold is not silent and splits the run in two short ones.
    QList<double> split = envelope(10, 0);
    split << -45.0;
    split.append(envelope(20, 1));
    // The first ten windows last only 500 ms and are dropped. The -45 dB window covers 500 to 550,
    // and the twenty after it last 1000 ms, hence 550-1550.
    QTest::newRow("threshold ends a run") << split << 50 << "550-1550";
}

void TestSilenceDetector::detectsRuns()
{
    QFETCH(QList<double>, values);
    QFETCH(int, windowMs);
    QFETCH(QString, regions);
    QCOMPARE(describeRegions(SilenceDetector::detectSilenceRegions(values, windowMs, SilenceDetector::Options())), regions);
}

void TestSilenceDetector::decodesEnvelopeOfFile()
{
    // Starts with old text to show that a successful decode resets the error to a null string.
    QString error = QStringLiteral("stale");
    const QList<double> values = SilenceDetector::decodeEnvelope(m_gapWav, 50, &error);
    QVERIFY(error.isNull());
    // 3.5 s in windows of 50 ms gives 70 values.
    QCOMPARE(values.size(), 70);
    // A sine of amplitude 0.5 has an RMS of about 0.354, or -9 dB, which lies in the middle of
    // these bounds.
    QVERIFY(values.first() > -15.0 && values.first() < -3.0); // a 0.5 sine, mixed down to mono
    // Window 30 starts at 1500 ms, well inside the gap.
    QCOMPARE(values.at(30), -100.0);
    QCOMPARE(describeRegions(SilenceDetector::detectSilenceRegions(values, 50, SilenceDetector::Options())),
             QStringLiteral("1000-2500"));
}

void TestSilenceDetector::decodeFailures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("none.wav")) << "avformat_open_input 失败";
    // Stored paths are files, never protocols: "concat:" would read the listed files.
    QTest::newRow("protocol") << QStringLiteral("concat:%1|%1").arg(m_gapWav) << "avformat_open_input 失败";
    QTest::newRow("no audio") << m_dir.filePath(QStringLiteral("video.mp4")) << "无音频流";
}

void TestSilenceDetector::decodeFailures()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    QString actual;
    QVERIFY(SilenceDetector::decodeEnvelope(path, 50, &actual).isEmpty());
    QCOMPARE(actual, error);
}

void TestSilenceDetector::envelopeOnPictureTime_data()
{
    QTest::addColumn<QString>("path");
    QString error;
    const QList<NamedMedia> videos = makeSpeechOnPictureTime(m_dir.path(), &error);
    // Without this check a failed generation would leave the table without rows and hide the
    // reason.
    QVERIFY2(!videos.isEmpty(), qPrintable(error));
    for (const NamedMedia& video : videos)
        QTest::newRow(qPrintable(video.name)) << video.path;
}

// Window i of the envelope is picture time i × 50 ms on: the speech at 3 to 5 s is loud there,
// and the silence before, after and in a gap is silent, wherever the sound starts.
void TestSilenceDetector::envelopeOnPictureTime()
{
    QFETCH(QString, path);
    QString error;
    const QList<double> values = SilenceDetector::decodeEnvelope(path, 50, &error);
    QVERIFY2(error.isNull(), qPrintable(error));
    // 195 to 205 windows of 50 ms allow a length of 9.75 to 10.25 s.
    QVERIFY2(values.size() >= 195 && values.size() <= 205, qPrintable(QString::number(values.size())));
    for (int i = 0; i < values.size(); ++i) {
        const qint64 ms = i * 50;
        // The windows around the edges of the speech, from 2850 to 3100 ms and from 4900 to 5150
        // ms, are left unchecked because they may hold both sound and silence.
        if (ms >= 3100 && ms < 4900)
            QVERIFY2(values.at(i) > -30.0, qPrintable(QStringLiteral("%1 ms: %2 dB").arg(ms).arg(values.at(i))));
        else if (ms < 2850 || ms >= 5150)
            QVERIFY2(values.at(i) < -60.0, qPrintable(QStringLiteral("%1 ms: %2 dB").arg(ms).arg(values.at(i))));
    }
    const Regions regions = SilenceDetector::detectSilenceRegions(values, 50, SilenceDetector::Options());
    // Exactly two regions means that no short dip inside the speech is reported and that the
    // silence on either side is not broken up.
    QCOMPARE(regions.size(), 2);
    QCOMPARE(regions.at(0).startMs, 0);
    QVERIFY2(qAbs(regions.at(0).endMs - 3000) <= 100, qPrintable(describeRegions(regions)));
    QVERIFY2(qAbs(regions.at(1).startMs - 5000) <= 100, qPrintable(describeRegions(regions)));
}

void TestSilenceDetector::asyncRequestsKeepTheirIds()
{
    SilenceDetector detector;
    QSignalSpy ready(&detector, &SilenceDetector::silenceReady);
    QSignalSpy failed(&detector, &SilenceDetector::silenceFailed);
    detector.detectAsync(1, m_gapWav);
    detector.options.minSilenceMs = 5000; // taken by the next request only
    detector.detectAsync(2, m_gapWav);
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, 20000);
    QCOMPARE(failed.size(), 0);
    // The two results may arrive in either order, so the expected count follows from the id.
    // Request 1 finds the 1500 ms gap with the default minimum of 800 ms; request 2 needs 5000 ms
    // and finds none.
    for (const QList<QVariant>& args : ready) {
        const Regions regions = args.at(1).value<Regions>();
        QCOMPARE(regions.size(), args.at(0).toInt() == 1 ? 1 : 0);
    }
    QCOMPARE(detector.lastEnvelope().size(), 70);

    detector.detectAsync(3, m_dir.filePath(QStringLiteral("none.wav")));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    QCOMPARE(failed.at(0).at(0).toInt(), 3);
    // A failed request also drops the envelope of the earlier successful ones, so no stale values
    // stay behind.
    QVERIFY(detector.lastEnvelope().isEmpty());
}

QTEST_GUILESS_MAIN(TestSilenceDetector)
#include "tst_silencedetector.moc"
