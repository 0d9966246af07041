/*
 * Drives the audio capturers that createAudioCapture() returns against a PulseAudio server of the
 * test's own. One server is started in initTestCase() and shared by the cases, which suspend its
 * sink, unload its source or change its defaults while a run is on. Each capturing case wraps its
 * capturer in Capture, whose spies record the signals, and then judges the run by frame counts,
 * time stamps and peak level. The spies fill up while the event loop turns, except for the last
 * blocks, which stop() delivers itself.
 */
#include "platform/capture/CaptureClock.h"
#include "platform/capture/PlatformFactories.h"
#include "support/PulseServer.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace orvanta::platform;
using orvanta::test::PulseServer;

namespace {

// A capturer with a spy on each signal the cases look at. The spies are attached before anyone can
// call start(), so they miss nothing of a run, and being declared after the capturer they are
// destroyed before it.
struct Capture {
    std::unique_ptr<IAudioCapture> capturer;
    std::unique_ptr<QSignalSpy> started, pcm, stopped, errors, changes;

    explicit Capture(AudioCaptureMode mode) : capturer(createAudioCapture(mode))
    {
        started = std::make_unique<QSignalSpy>(capturer.get(), &IAudioCapture::started);
        pcm = std::make_unique<QSignalSpy>(capturer.get(), &IAudioCapture::pcmReady);
        stopped = std::make_unique<QSignalSpy>(capturer.get(), &IAudioCapture::stopped);
        errors = std::make_unique<QSignalSpy>(capturer.get(), &IAudioCapture::errorOccurred);
        changes = std::make_unique<QSignalSpy>(capturer.get(), &IAudioCapture::sourceChanged);
    }

    // Sums the frame counts that pcmReady carries as its second argument. Callers pass an earlier
    // pcm->size() to count only what came after that moment; with no newer block the result is 0.
    qint64 framesSince(int from) const
    {
        qint64 n = 0;
        for (int i = from; i < pcm->size(); ++i)
            n += pcm->at(i).at(1).toInt();
        return n;
    }

    // Largest absolute float sample of the blocks from `from` on.
    float peakSince(int from) const
    {
        // Stays 0 when there are no blocks at all, so a check for silence also needs a frame count
        // to show that sound data did arrive.
        float peak = 0;
        for (int i = from; i < pcm->size(); ++i) {
            const QByteArray b = pcm->at(i).at(0).toByteArray();
            // Reads the bytes as 4-byte floats, which holds only for runs started with
            // sampleFormat 1; 16-bit samples would give meaningless peaks. The local array b keeps
            // the data alive while s points into it.
            const auto* s = reinterpret_cast<const float*>(b.constData());
            for (qsizetype k = 0; k < b.size() / 4; ++k)
                peak = std::max(peak, std::fabs(s[k]));
        }
        return peak;
    }
};

// The format most cases use. Its 48000 frames a second, or 48 a millisecond, are built into their
// expected counts, and its float samples are what peakSince() reads. Without a device the id stays
// empty and the run goes with the server's default.
AudioCaptureSpec floatStereo(const QString& device = {})
{
    AudioCaptureSpec spec;
    spec.deviceId = device;
    spec.sampleRate = 48000;
    spec.channels = 2;
    spec.sampleFormat = 1;
    return spec;
}

}  // namespace

// The cases run in the order declared and share one server. listsSourcesAndSinks() expects exactly
// one source and one sink, so it has to stay ahead of newDefaultIsFollowed(), which loads further
// devices and leaves them loaded.
class TestAudioPulse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void identityFollowsMode_data();
    void identityFollowsMode();
    void listsSourcesAndSinks();
    void microphoneDeliversTheSineInTheAskedLayout_data();
    void microphoneDeliversTheSineInTheAskedLayout();
    void startWhileCapturingAndRepeatedStopDoNothing();
    void stopHandsOverTheSoundUpToTheStop_data();
    void stopHandsOverTheSoundUpToTheStop();
    void loopbackStaysContinuousWhileTheSinkIsSilentOrSuspended();
    void loopbackHearsWhatIsPlayed();
    void unknownDeviceFailsWithoutFallingBack_data();
    void unknownDeviceFailsWithoutFallingBack();
    void lostDeviceIsSilenceUntilItIsBack();
    void newDefaultIsFollowed_data();
    void newDefaultIsFollowed();

private:
    // Declared before the server, which works under this environment's root, so the directory
    // outlives it.
    std::unique_ptr<orvanta::test::TestEnv> m_env;
    std::unique_ptr<PulseServer> m_pulse;
};

void TestAudioPulse::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
    m_pulse = std::make_unique<PulseServer>(m_env->root());
    QString error;
    QVERIFY2(m_pulse->start(&error), qPrintable(error));
}

void TestAudioPulse::cleanupTestCase() { m_pulse.reset(); }

void TestAudioPulse::identityFollowsMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("id");
    QTest::newRow("microphone") << 0 << "pulse-microphone";
    QTest::newRow("loopback") << 1 << "pulse-loopback";
    // No enumerator is meant here: the factory has to answer an unknown mode with the microphone,
    // not with null.
    QTest::newRow("out of range") << 7 << "pulse-microphone";
}

void TestAudioPulse::identityFollowsMode()
{
    QFETCH(int, mode);
    QFETCH(QString, id);
    auto c = createAudioCapture(AudioCaptureMode(mode));
    QVERIFY(c);
    QCOMPARE(c->id(), id);
    QVERIFY(!c->isCapturing());
    // A factory call registers the records for queued connections.
    QVERIFY(QMetaType::fromName("orvanta::platform::AudioCaptureSpec").isValid());
    QVERIFY(QMetaType::fromName("orvanta::platform::FrameInfo").isValid());
}

void TestAudioPulse::listsSourcesAndSinks()
{
    auto c = createAudioCapture(AudioCaptureMode::Microphone);
    const QList<AudioDeviceInfo> mics = c->enumerateDevices(AudioCaptureMode::Microphone);
    QCOMPARE(mics.size(), 1);  // the sink's monitor is not a microphone
    QCOMPARE(mics[0].id, QString::fromLatin1(PulseServer::kSourceName));
    QCOMPARE(mics[0].mode, AudioCaptureMode::Microphone);
    QVERIFY(mics[0].isDefault);
    QVERIFY(!mics[0].name.isEmpty());

    const QList<AudioDeviceInfo> sinks = c->enumerateDevices(AudioCaptureMode::Loopback);
    QCOMPARE(sinks.size(), 1);
    QCOMPARE(sinks[0].id, QString::fromLatin1(PulseServer::kSinkName));
    QCOMPARE(sinks[0].name, QStringLiteral("OrvantaNull"));
    QCOMPARE(sinks[0].mode, AudioCaptureMode::Loopback);
    QVERIFY(sinks[0].isDefault);
}

void TestAudioPulse::microphoneDeliversTheSineInTheAskedLayout_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("bytesPerFrame");
    // Bytes per frame are channels times sample size: 2 x 4 = 8 here, 1 x 2 = 2 for mono s16, and
    // 2 x 2 = 4 for the fallback.
    QTest::newRow("float32 stereo 48k") << 48000 << 2 << 1 << 8;
    QTest::newRow("s16 mono 16k") << 16000 << 1 << 0 << 2;
    QTest::newRow("nonsense falls back to s16 stereo 48k") << -5 << 0 << 3 << 4;
}

void TestAudioPulse::microphoneDeliversTheSineInTheAskedLayout()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, format);
    QFETCH(int, bytesPerFrame);
    Capture c(AudioCaptureMode::Microphone);
    AudioCaptureSpec spec;
    spec.sampleRate = rate;
    spec.channels = channels;
    spec.sampleFormat = format;
    c.capturer->start(spec);
    QVERIFY(c.capturer->isCapturing());
    // Ten blocks give the loop over the stamps below enough neighbours to compare.
    QTRY_VERIFY_WITH_TIMEOUT(c.framesSince(0) > 0 && c.pcm->size() >= 10, 5000);
    QVERIFY(c.errors->isEmpty());
    QCOMPARE(c.started->size(), 1);

    const std::optional<AudioCaptureSpec> delivered = c.capturer->deliveredFormat();
    QVERIFY(delivered);
    // The row with rate -5 has to report the 48000 it fell back to, not the number it was asked
    // for.
    QCOMPARE(delivered->sampleRate * 1, rate > 0 ? rate : 48000);
    for (const QList<QVariant>& block : std::as_const(*c.pcm))
        QCOMPARE(block.at(0).toByteArray().size(), block.at(1).toInt() * bytesPerFrame);
    // The first block is stamped near the start; stamps follow the read time.
    QVERIFY2(c.pcm->first().at(2).toLongLong() < 300000, qPrintable(c.pcm->first().at(2).toString()));
    for (int i = 1; i < c.pcm->size(); ++i)
        QVERIFY(c.pcm->at(i).at(2).toLongLong() >= c.pcm->at(i - 1).at(2).toLongLong());
    // peakSince() understands float samples only, so the s16 rows are checked by size and stamps
    // alone.
    if (format == 1)
        QVERIFY2(c.peakSince(0) > 0.05f, "the sine source should be audible");

    c.capturer->stop();
    QVERIFY(!c.capturer->isCapturing());
    // isCapturing() is already false when stop() returns, while the stopped signal may need the
    // event loop to arrive.
    QTRY_COMPARE(c.stopped->size(), 1);
}

void TestAudioPulse::startWhileCapturingAndRepeatedStopDoNothing()
{
    Capture c(AudioCaptureMode::Microphone);
    c.capturer->stop();  // idle: nothing
    c.capturer->start(floatStereo());
    // Comes before any event has been processed, so the second call meets a run that may not have
    // reported started yet.
    c.capturer->start(floatStereo());
    QTRY_VERIFY(c.pcm->size() > 3);
    c.capturer->stop();
    c.capturer->stop();
    QTRY_COMPARE(c.stopped->size(), 1);
    // QTRY_COMPARE passes at the first match. The wait gives a surplus started or stopped signal
    // time to show up before the exact counts below.
    QTest::qWait(200);
    QCOMPARE(c.started->size(), 1);
    QCOMPARE(c.stopped->size(), 1);
    // A stopped capturer starts again with a fresh run.
    c.capturer->start(floatStereo());
    QTRY_COMPARE(c.started->size(), 2);
    c.capturer->stop();
    QTRY_COMPARE(c.stopped->size(), 2);
}

void TestAudioPulse::stopHandsOverTheSoundUpToTheStop_data()
{
    QTest::addColumn<int>("mode");
    // The sine source hands its sound over in blocks of two seconds, long after capturing it.
    QTest::newRow("microphone, delivered late") << 0;
    QTest::newRow("loopback of a silent sink") << 1;
}

void TestAudioPulse::stopHandsOverTheSoundUpToTheStop()
{
    QFETCH(int, mode);
    Capture c{AudioCaptureMode(mode)};
    c.capturer->start(floatStereo());
    QTRY_COMPARE(c.started->size(), 1);
    // The started signal carries the start instant on the clock of captureNowUs(). Subtracting it
    // puts the times below on the same scale as the block stamps.
    const qint64 startedUs = c.started->first().at(0).toLongLong();
    QTest::qWait(700);
    // Taken right before and right after stop(), the two times bracket the instant at which the
    // sound has to end.
    const qint64 askedUs = captureNowUs() - startedUs;
    c.capturer->stop();
    const qint64 returnedUs = captureNowUs() - startedUs;
    // No event has been processed since: stop() itself handed over the last blocks, which end at
    // the stop (nothing captured after it) and leave no gap.
    QVERIFY(!c.pcm->isEmpty());
    // The last stamp is taken as the end of the sound, so the frames of the whole run should fill
    // the time from 0 up to it.
    const qint64 endUs = c.pcm->last().at(2).toLongLong();
    const qint64 frames = c.framesSince(0);
    // The count may be off by less than 2400 frames, or 50 ms. With endUs at 700000 the run should
    // hold 33600 frames, and 31201 to 35999 pass.
    QVERIFY2(endUs >= askedUs && endUs <= returnedUs && std::llabs(frames - 48000 * endUs / 1000000) < 48000 / 20,
             qPrintable(QStringLiteral("stop asked at %1 µs, returned at %2 µs; sound up to %3 µs, %4 frames")
                            .arg(askedUs)
                            .arg(returnedUs)
                            .arg(endUs)
                            .arg(frames)));
    QVERIFY(c.errors->isEmpty());
    QTRY_COMPARE(c.stopped->size(), 1);
}

void TestAudioPulse::loopbackStaysContinuousWhileTheSinkIsSilentOrSuspended()
{
    // The first pass leaves the sink running with nothing playing, the second suspends it; both
    // must yield the same steady silence.
    for (const bool suspended : {false, true}) {
        if (suspended)
            QVERIFY(m_pulse->pactl({"suspend-sink", PulseServer::kSinkName, "1"}));
        Capture c(AudioCaptureMode::Loopback);
        c.capturer->start(floatStereo());
        QTRY_COMPARE(c.started->size(), 1);
        // A steady-clock time in microseconds, which is why it can be taken off the steady_clock
        // reading below.
        const qint64 startUs = c.started->first().at(0).toLongLong();
        QTest::qWait(1500);
        // Up to the stop: the silence that stands in for the idle sink follows the sink's own
        // latency while running (it never runs ahead of sound that may still come), and the stop
        // hands over everything up to its instant.
        const qint64 elapsedUs =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count()
            - startUs;
        c.capturer->stop();
        QTRY_COMPARE(c.stopped->size(), 1);
        const qint64 frames = c.framesSince(0);
        const qint64 expected = 48000 * elapsedUs / 1000000;
        // Allows 9600 frames, or 0.2 s, either way. A run of 1.5 s should give about 72000 frames;
        // one that paused with the sink would fall far short.
        QVERIFY2(std::llabs(frames - expected) < 48000 / 5,
                 qPrintable(QStringLiteral("suspended=%1 frames=%2 expected=%3").arg(suspended).arg(frames).arg(expected)));
        // Means something only after the count above, as a run without blocks would have a peak of
        // 0 too.
        QCOMPARE(c.peakSince(0), 0.0f);
        QVERIFY(c.errors->isEmpty());
    }
    // The server is shared, and the next case needs a running sink to hear its tone.
    QVERIFY(m_pulse->pactl({"suspend-sink", PulseServer::kSinkName, "0"}));
}

void TestAudioPulse::loopbackHearsWhatIsPlayed()
{
    Capture c(AudioCaptureMode::Loopback);
    c.capturer->start(floatStereo());
    QTRY_COMPARE(c.started->size(), 1);
    QString error;
    // Played only once the run has started. Nothing else plays into the sink, so a peak must come
    // from this tone, and searching from block 0 finds it whether its blocks arrive during this
    // call or after it.
    QVERIFY2(m_pulse->playTone(660, 3, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(c.peakSince(0) > 0.05f, 5000);
    c.capturer->stop();
    QTRY_COMPARE(c.stopped->size(), 1);
}

void TestAudioPulse::unknownDeviceFailsWithoutFallingBack_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("text");
    // The whole message is compared: the failed call, the device name asked for, and the error's
    // name and text.
    QTest::newRow("microphone")
        << 0 << "pa_context_get_source_info_by_name(no_such_device) 失败: PA_ERR_NOENTITY (No such entity)";
    QTest::newRow("loopback") << 1
                              << "pa_context_get_sink_info_by_name(no_such_device) 失败: PA_ERR_NOENTITY (No such entity)";
}

void TestAudioPulse::unknownDeviceFailsWithoutFallingBack()
{
    QFETCH(int, mode);
    QFETCH(QString, text);
    Capture c{AudioCaptureMode(mode)};
    c.capturer->start(floatStereo(QStringLiteral("no_such_device")));
    // A run that never started still ends with stopped. Waiting for it first means the error and
    // started counts below are final.
    QTRY_COMPARE(c.stopped->size(), 1);
    QCOMPARE(c.errors->size(), 1);
    QCOMPARE(c.errors->first().at(0).toString(), text);
    QCOMPARE(c.errors->first().at(1).toInt(), 0);
    QCOMPARE(c.started->size(), 0);
    QVERIFY(!c.capturer->isCapturing());
}

void TestAudioPulse::lostDeviceIsSilenceUntilItIsBack()
{
    Capture c(AudioCaptureMode::Microphone);
    c.capturer->start(floatStereo(QString::fromLatin1(PulseServer::kSourceName)));
    // Sound has to be flowing before the source is taken away, or this would test a failed start
    // instead of a loss.
    QTRY_VERIFY(c.pcm->size() > 5);
    QElapsedTimer clock;
    clock.start();
    // Read together with the clock's start, so that the frames from here on and the elapsed time
    // cover the same stretch.
    const int before = int(c.pcm->size());
    QVERIFY(m_pulse->unloadModule(QStringLiteral("module-sine-source")));
    QTRY_COMPARE_WITH_TIMEOUT(c.changes->size(), 1, 5000);
    QCOMPARE(c.changes->at(0).at(0).toString(), QStringLiteral("麦克风已断开，录制继续，断开期间为静音"));
    // Silence keeps the stream as long as the time that passes.
    const int gone = int(c.pcm->size());
    QTest::qWait(1000);
    // One second should bring about 48000 frames; more than 38400 are required, which leaves room
    // for blocks still on their way.
    QVERIFY2(c.framesSince(gone) > 48000 * 8 / 10, qPrintable(QString::number(c.framesSince(gone))));
    QCOMPARE(c.peakSince(gone), 0.0f);

    QVERIFY(m_pulse->pactl({"load-module", "module-sine-source", "source_name=orvanta_sine", "rate=48000"}));
    QTRY_COMPARE_WITH_TIMEOUT(c.changes->size(), 2, 5000);
    // Only the beginning is compared, because the device's name follows the bracket.
    QVERIFY2(c.changes->at(1).at(0).toString().startsWith(QStringLiteral("麦克风已接回「")),
             qPrintable(c.changes->at(1).at(0).toString()));
    const int back = int(c.pcm->size());
    QTRY_VERIFY_WITH_TIMEOUT(c.peakSince(back) > 0.05f, 5000);
    // Read just before stop(), which hands over the sound up to that moment.
    const qint64 elapsedMs = clock.elapsed();
    c.capturer->stop();
    QCOMPARE(c.errors->size(), 0);
    QTRY_COMPARE(c.stopped->size(), 1);
    // Across the loss and the return, about as many frames as the time that passed up to the
    // stop: the returned source's first blocks, which it held back, overlap the silence that
    // stood in for it and add nothing.
    const qint64 frames = c.framesSince(before);
    // At 48 frames a millisecond, 4000 ms should give 192000 frames, give or take half a second's
    // 24000. Counting a held-back block of two seconds on top of the silence would add 96000 and
    // fail.
    QVERIFY2(qAbs(frames - elapsedMs * 48) < 48000 / 2,
             qPrintable(QStringLiteral("%1 frames in %2 ms").arg(frames).arg(elapsedMs)));
}

void TestAudioPulse::newDefaultIsFollowed_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("device");      // pactl load-module arguments of the new device
    QTest::addColumn<QStringList>("makeDefault"); // and what makes it the default
    QTest::addColumn<QStringList>("restore");
    QTest::addColumn<QString>("note");
    QTest::newRow("microphone") << 0
        << QStringList { "load-module", "module-sine-source", "source_name=orvanta_headset", "frequency=880", "rate=48000" }
        << QStringList { "set-default-source", "orvanta_headset" }
        << QStringList { "set-default-source", PulseServer::kSourceName } << QStringLiteral("麦克风已切换到「");
    QTest::newRow("system sound") << 1
        << QStringList { "load-module", "module-null-sink", "sink_name=orvanta_other", "rate=48000" }
        << QStringList { "set-default-sink", "orvanta_other" }
        << QStringList { "set-default-sink", PulseServer::kSinkName } << QStringLiteral("系统声音已切换到「");
}

void TestAudioPulse::newDefaultIsFollowed()
{
    QFETCH(int, mode);
    QFETCH(QStringList, device);
    QFETCH(QStringList, makeDefault);
    QFETCH(QStringList, restore);
    QFETCH(QString, note);
    // Loaded before the run starts and not yet the default, so the change of default is the only
    // event the capturer sees.
    QVERIFY(m_pulse->pactl(device));
    Capture c { AudioCaptureMode(mode) };
    // No device is named, which is what makes the run follow the default.
    c.capturer->start(floatStereo());
    QTRY_VERIFY(c.pcm->size() > 5);
    QTest::qWait(200);
    QVERIFY(m_pulse->pactl(makeDefault));
    // Puts the old default back however the function ends, including the early return of a failed
    // check, so other cases find the device they expect.
    const auto back = qScopeGuard([&] { m_pulse->pactl(restore); });
    QTRY_COMPARE_WITH_TIMEOUT(c.changes->size(), 1, 5000);
    QVERIFY2(c.changes->at(0).at(0).toString().startsWith(note), qPrintable(c.changes->at(0).at(0).toString()));
    // The run goes on, from the new device: the headset's tone, the other sink's silence.
    const int switched = int(c.pcm->size());
    // Half a second of sound after the switch shows that blocks keep coming, even from a sink that
    // is silent.
    QTRY_VERIFY_WITH_TIMEOUT(c.framesSince(switched) > 48000 / 2, 5000);
    // Nothing plays into the new sink, so only the microphone row can expect a tone.
    if (mode == 0)
        QTRY_VERIFY_WITH_TIMEOUT(c.peakSince(switched) > 0.05f, 5000);
    QVERIFY(c.capturer->isCapturing());
    // A change of device is reported through sourceChanged alone: it is neither an error nor the
    // end of the run.
    QCOMPARE(c.errors->size(), 0);
    QCOMPARE(c.stopped->size(), 0);
    c.capturer->stop();
    QTRY_COMPARE(c.stopped->size(), 1);
}

QTEST_GUILESS_MAIN(TestAudioPulse)
#include "tst_audio_pulse.moc"
