// Picture and sound stay together: a flash-and-beep fixture drives scripted capturers in real
// time (every flash starts a beep at the same capture instant), through a gap in the microphone
// blocks, a block that repeats time already handed on (a capturer that joined a new device late)
// or six pauses, and the finished file must show each flash and its beep within one frame of each
// other.

#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingService.h"

#include "RecorderTestUtil.h"
#include "support/ScriptedCapture.h"
#include "support/TestEnv.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <cstring>

using namespace orvanta::services;
using orvanta::platform::AudioCaptureMode;
using orvanta::test::ScriptedAudioCapture;
using orvanta::test::scriptedNowUs;
using orvanta::test::ScriptedScreenCapture;

namespace
{

constexpr qint64 kFrameUs = 33333;
constexpr qint64 kFlashUs = 200000;
constexpr int kRate = 48000;

// Drives both capturers from one timer. Flashes start every `periodUs` from `firstUs` after the
// first frame; a flash frame is white, and its beep starts at that frame's capture instant.
class FlashAndBeep : public QObject
{
public:
    FlashAndBeep(ScriptedScreenCapture* screen, ScriptedAudioCapture* mic)
        : m_screen(screen)
        , m_mic(mic)
    {
        const QSize size(320, 240);
        m_black = QByteArray(size.width() * size.height() * 4, '\0');
        m_white = QByteArray(size.width() * size.height() * 4, char(0xff));
        connect(mic, &ScriptedAudioCapture::started, this, [this](qint64 at) { m_micOriginUs = at; });
        connect(screen, &ScriptedScreenCapture::started, this, [this](qint64 at) { m_screenOriginUs = at; });
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &FlashAndBeep::tick);
    }
    void start() { m_timer.start(5); }
    void stop() { m_timer.stop(); }
    // Microphone blocks captured in [fromUs, toUs) after the first frame are lost.
    void setMicGap(qint64 fromUs, qint64 toUs)
    {
        m_gapFromUs = fromUs;
        m_gapToUs = toUs;
    }
    // At `atUs` after the first frame the microphone hands over `spanUs` of silence once more,
    // stamped as captured up to now: time it has handed on already.
    void setMicRepeat(qint64 atUs, qint64 spanUs)
    {
        m_repeatAtUs = atUs;
        m_repeatSpanUs = spanUs;
    }
    qint64 sinceFirstFrameUs() const { return m_firstFrameUs < 0 ? 0 : scriptedNowUs() - m_firstFrameUs; }

private:
    void tick()
    {
        if (m_screenOriginUs < 0 || m_micOriginUs < 0)
            return;
        const qint64 now = scriptedNowUs();
        if (m_lastFrameUs < 0 || now - m_lastFrameUs >= kFrameUs) {
            if (m_firstFrameUs < 0)
                m_firstFrameUs = now;
            const qint64 t = now - m_firstFrameUs;
            const qint64 flashNo = t >= kFirstFlashUs ? (t - kFirstFlashUs) / kPeriodUs : -1;
            const qint64 flashStart = kFirstFlashUs + flashNo * kPeriodUs;
            // No flash whose beep would fall into the microphone gap.
            const bool inGap = flashStart + kFlashUs > m_gapFromUs && flashStart < m_gapToUs;
            const bool flash = flashNo >= 0 && (t - kFirstFlashUs) % kPeriodUs < kFlashUs && !inGap;
            if (flash && flashNo != m_lastFlashNo) {
                m_beepStartsUs.append(now);
                m_lastFlashNo = flashNo;
            }
            const QSize size(320, 240);
            const orvanta::platform::FrameInfo info { size.width(), size.height(), size.width() * 4,
                now - m_screenOriginUs, 0 };
            emit m_screen->frameReady(orvanta::platform::CapturedFrame::fromBytes(flash ? m_white : m_black, info));
            m_lastFrameUs = now;
        }
        const qint64 due = (now - m_micOriginUs) * kRate / 1000000;
        const qint64 frames = due - m_micFrames;
        if (frames <= 0)
            return;
        const qint64 since = m_firstFrameUs < 0 ? -1 : now - m_firstFrameUs;
        if (m_repeatAtUs >= 0 && since >= m_repeatAtUs) {
            const int repeated = int(m_repeatSpanUs * kRate / 1000000);
            m_mic->emitPcm(QByteArray(qsizetype(repeated) * 8, '\0'), repeated, now - m_micOriginUs);
            m_repeatAtUs = -1;
        }
        if (since >= m_gapFromUs && since < m_gapToUs) {
            m_micFrames = due; // lost
            return;
        }
        QByteArray pcm(qsizetype(frames) * 8, Qt::Uninitialized);
        auto* out = reinterpret_cast<float*>(pcm.data());
        for (qint64 i = 0; i < frames; ++i) {
            const qint64 atUs = m_micOriginUs + (m_micFrames + i) * 1000000 / kRate;
            float v = 0;
            for (const qint64 beep : std::as_const(m_beepStartsUs)) {
                if (atUs >= beep && atUs < beep + kFlashUs)
                    v = float(0.5 * std::sin(2 * M_PI * 1000.0 * double(atUs - beep) / 1e6));
            }
            out[2 * i] = v;
            out[2 * i + 1] = v;
        }
        m_mic->emitPcm(pcm, int(frames), now - m_micOriginUs);
        m_micFrames = due;
    }

    static constexpr qint64 kFirstFlashUs = 300000;
    static constexpr qint64 kPeriodUs = 500000;
    ScriptedScreenCapture* m_screen;
    ScriptedAudioCapture* m_mic;
    QTimer m_timer;
    QByteArray m_black;
    QByteArray m_white;
    qint64 m_screenOriginUs = -1;
    qint64 m_micOriginUs = -1;
    qint64 m_firstFrameUs = -1;
    qint64 m_lastFrameUs = -1;
    qint64 m_micFrames = 0;
    qint64 m_gapFromUs = -1;
    qint64 m_gapToUs = -1;
    qint64 m_repeatAtUs = -1;
    qint64 m_repeatSpanUs = 0;
    QList<qint64> m_beepStartsUs;
    qint64 m_lastFlashNo = -1;
};

} // namespace

class TestRecordingSync : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void flashesAndBeepsStayTogether_data();
    void flashesAndBeepsStayTogether();

private:
    orvanta::test::TestEnv m_env;
    QTemporaryDir m_dir;
};

void TestRecordingSync::initTestCase()
{
    QVERIFY(m_env.isValid());
}

void TestRecordingSync::flashesAndBeepsStayTogether_data()
{
    QTest::addColumn<bool>("micGap");
    QTest::addColumn<bool>("micRepeat");
    QTest::addColumn<int>("pauses");
    QTest::newRow("0.5 s microphone gap") << true << false << 0;
    QTest::newRow("1 s of sound handed on twice") << false << true << 0;
    QTest::newRow("six pauses") << false << false << 6;
}

void TestRecordingSync::flashesAndBeepsStayTogether()
{
    QFETCH(bool, micGap);
    QFETCH(bool, micRepeat);
    QFETCH(int, pauses);
    ScriptedScreenCapture screen;
    ScriptedAudioCapture mic(AudioCaptureMode::Microphone);
    encode::FfmpegEncoder encoder;
    RecordingService service(&screen, &mic, nullptr, &encoder);
    FlashAndBeep driver(&screen, &mic);
    if (micGap)
        driver.setMicGap(550000, 1050000);
    if (micRepeat)
        driver.setMicRepeat(1100000, 1000000);

    RecordingSpec spec;
    spec.outputPath = m_dir.filePath(QStringLiteral("sync-%1.mp4").arg(QTest::currentDataTag()).replace(' ', '-'));
    spec.audioSource = RecordingSpec::AudioSource::Microphone;
    spec.audio.sampleFormat = 1;
    spec.videoBitrate = 1000000;
    QSignalSpy started(&service, &RecordingService::started);
    service.start(spec);
    driver.start();
    QVERIFY(started.wait(3000));
    // Pauses of 150 ms between the flashes (a flash lasts 200 ms of every 500 ms).
    for (int i = 0; i < pauses; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(driver.sinceFirstFrameUs() >= 550000 + i * 500000, 5000);
        service.pause();
        QTest::qWait(150);
        service.resume();
    }
    QTRY_VERIFY_WITH_TIMEOUT(driver.sinceFirstFrameUs() >= 3600000, 8000);
    service.stop();
    driver.stop();

    const QList<double> flashes = orvanta::test::brightOnsets(spec.outputPath);
    QList<double> beeps = orvanta::test::soundOnsets(spec.outputPath);
    // silencedetect closes a silence that lasts to the end of the file: not a beep.
    while (
        !beeps.isEmpty() && !flashes.isEmpty() && beeps.size() > flashes.size() && beeps.last() > flashes.last() + 0.1)
        beeps.removeLast();
    QStringList f;
    for (double v : flashes)
        f << QString::number(v, 'f', 3);
    QStringList b;
    for (double v : beeps)
        b << QString::number(v, 'f', 3);
    const QString report = QStringLiteral("flashes %1 | beeps %2").arg(f.join(' '), b.join(' '));
    QVERIFY2(flashes.size() >= 6, qPrintable(report));
    QVERIFY2(flashes.size() == beeps.size(), qPrintable(report));
    for (int i = 0; i < flashes.size(); ++i)
        QVERIFY2(std::fabs(flashes.at(i) - beeps.at(i)) <= 1.0 / 30 + 0.005, qPrintable(report));
}

QTEST_GUILESS_MAIN(TestRecordingSync)
#include "tst_recording_sync.moc"
