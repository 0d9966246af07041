/*
 * Checks how an AsrPipeline runs recognition sessions over a replaceable provider: draining after
 * stop(), buffering during a drain, forced reset, provider swaps and resampling of captured audio.
 * Every test builds its own pipeline, and all but the first hand it a ScriptedProvider. The
 * pipeline owns that provider, while the test keeps a raw pointer to read what arrived and to emit
 * provider signals by hand. Restarts and releases are deferred to the event loop, so tests wait
 * for them with the QTRY macros. Log lines are matched by their exact text, so rewording one in
 * the pipeline fails a test here.
 */
#include "speech/AsrPipeline.h"

#include "support/LogCapture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace orvanta::services::asr;

namespace
{

// A provider the test drives by hand: it records what the pipeline asks of it and emits
// stopped() inside stop() only when told to.
class ScriptedProvider : public IAsrProvider
{
    Q_OBJECT
public:
    explicit ScriptedProvider(const QString& id = QStringLiteral("scripted"))
        : m_id(id)
    {
    }
    QString providerId() const override { return m_id; }
    void start(const AsrSpec& spec) override
    {
        specs.append(spec.providerConfigJson);
        active = true;
        emit started();
    }
    void pushPcm(const QByteArray& pcm, qint64 tsMs) override
    {
        chunks.append({ pcm, tsMs });
        bytes += pcm.size();
    }
    // While stopAtOnce is false this sends no signal and leaves active set, which keeps the
    // pipeline draining until the test emits stopped() itself or the timeout fires.
    void stop() override
    {
        ++stops;
        if (stopAtOnce) {
            active = false;
            emit stopped();
        }
    }
    // Sends no signal, so a stopped() seen from the pipeline after a forced reset is the
    // pipeline's own.
    void abort() override
    {
        ++aborts;
        active = false;
    }
    // Emitting stopped() from a test does not clear this; only abort(), or stop() with stopAtOnce
    // set, does.
    bool isActive() const override { return active; }

    QString m_id;
    QStringList specs;
    // Chunks and bytes add up over all sessions of this provider, since start() resets neither.
    QList<QPair<QByteArray, qint64>> chunks;
    qint64 bytes = 0;
    int stops = 0;
    int aborts = 0;
    bool active = false;
    bool stopAtOnce = false;
};

AsrSpec spec(const QString& name)
{
    // The name "a" yields {"n":"a"}, so the recorded config tells which start reached the
    // provider. The name goes in unescaped and must hold no quotes or backslashes.
    return AsrSpec { QStringLiteral("{\"n\":\"%1\"}").arg(name) };
}

// 48 kHz stereo float: `ms` milliseconds of a 440 Hz tone.
QByteArray floatStereo(int ms)
{
    const int frames = 48 * ms;
    // 100 ms makes 4800 frames of two 4-byte floats, 38400 bytes. The loop below writes all of
    // them, so the buffer can start uninitialized.
    QByteArray out(frames * 2 * int(sizeof(float)), Qt::Uninitialized);
    auto* samples = reinterpret_cast<float*>(out.data());
    // Both channels carry the same value, so averaging them to mono keeps the amplitude of 0.5,
    // about 16384 in s16. 100 ms holds 44 whole cycles, so consecutive chunks join without a jump.
    for (int i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 440.0 * i / 48000.0));
    return out;
}

} // namespace

class TestAsrPipeline : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void startWithoutProviderFails();
    void startDuringDrainRunsAfterItWithBufferedAudio();
    void stopDuringDrainDropsPendingStart();
    void pendingAudioIsCapped();
    void silentProviderIsResetByForce();
    void setProviderDuringDrainWaits();
    void setProviderWhileRunningStopsOld();
    void micAudioIsResampled();
    void providerErrorEndsSession();

private:
    ScriptedProvider* install(AsrPipeline& pipeline, const QString& id = QStringLiteral("scripted"));

    // Declared before m_log and so destroyed after it: the capture is gone before the folder
    // holding app.log is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<orvanta::test::LogCapture> m_log;
};

void TestAsrPipeline::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_log = std::make_unique<orvanta::test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
}

// Qt Test calls this before each test function. The capture is shared by the whole run, while the
// tests expect exact counts of their own lines.
void TestAsrPipeline::init()
{
    m_log->mark();
}

ScriptedProvider* TestAsrPipeline::install(AsrPipeline& pipeline, const QString& id)
{
    auto provider = std::make_unique<ScriptedProvider>(id);
    // Taken before the move empties the unique_ptr. The pointer stays usable only as long as the
    // pipeline keeps the provider alive.
    ScriptedProvider* raw = provider.get();
    pipeline.setProvider(std::move(provider));
    return raw;
}

void TestAsrPipeline::startWithoutProviderFails()
{
    AsrPipeline pipeline;
    QSignalSpy errors(&pipeline, &AsrPipeline::errorOccurred);
    pipeline.start(spec("a"));
    // Checked without running the event loop: the error has to arrive inside start() itself.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("ASR provider 未配置"));
    QVERIFY(!pipeline.isRunning());
    QCOMPARE(m_log->count(QStringLiteral("ERR"), QStringLiteral("AsrPipeline::start: 未注入 provider,无法启动")), 1);
}

void TestAsrPipeline::startDuringDrainRunsAfterItWithBufferedAudio()
{
    AsrPipeline pipeline;
    ScriptedProvider* provider = install(pipeline);
    QSignalSpy stopped(&pipeline, &AsrPipeline::stopped);
    QSignalSpy started(&pipeline, &AsrPipeline::started);
    pipeline.start(spec("first"));
    pipeline.pushPcm(QByteArray(320, 'a'), 100);
    pipeline.stop();
    QVERIFY(pipeline.isDraining());
    pipeline.pushPcm(QByteArray(320, 'x'), 150); // no start pending yet: dropped
    pipeline.start(spec("second"));
    pipeline.start(spec("third")); // the later start wins
    pipeline.pushPcm(QByteArray(320, 'b'), 200);
    pipeline.pushPcm(QByteArray(320, 'c'), 210);

    emit provider->stopped();
    // The end of the session is reported inside the provider's signal, but the restart waits for
    // the event loop, which first turns in the QTRY_COMPARE below.
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(provider->specs.size(), 1); // not restarted inside the provider's signal
    QTRY_COMPARE(provider->specs.size(), 2);
    QCOMPARE(provider->specs.last(), spec("third").providerConfigJson);
    // One for "first" and one for "third"; the replaced "second" never reaches the provider.
    QCOMPARE(started.size(), 2);
    // Chunk 0 is 'a' from the first session, followed by the replayed 'b' and 'c'. Finding time
    // 200 at index 1 shows that 'x' from 150 is gone.
    QCOMPARE(provider->chunks.size(), 3);
    QCOMPARE(provider->chunks[1].second, 200);
    QCOMPARE(provider->chunks[2].first, QByteArray(320, 'c'));
    QCOMPARE(m_log->count(
                 QStringLiteral("INF"), QStringLiteral("AsrPipeline: 补发收尾期间暂存的 PCM · 2 块 · tsMs 200~210")),
        1);
    QVERIFY(pipeline.isRunning());
}

void TestAsrPipeline::stopDuringDrainDropsPendingStart()
{
    AsrPipeline pipeline;
    ScriptedProvider* provider = install(pipeline);
    pipeline.start(spec("a"));
    pipeline.stop();
    pipeline.start(spec("b"));
    pipeline.pushPcm(QByteArray(320, 'b'), 10);
    pipeline.stop(); // cancels the pending start and its audio; the drain goes on
    QVERIFY(pipeline.isDraining());
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("AsrPipeline: 取消收尾期间暂存的 start")), 1);
    emit provider->stopped();
    // A restart would come through the event loop, so it has to turn here; without the wait the
    // next check would pass even if the pending start had been kept.
    QTest::qWait(20);
    QCOMPARE(provider->specs.size(), 1);
    QVERIFY(!pipeline.isRunning());
}

void TestAsrPipeline::pendingAudioIsCapped()
{
    AsrPipeline pipeline;
    ScriptedProvider* provider = install(pipeline);
    pipeline.start(spec("a"));
    pipeline.stop();
    pipeline.start(spec("b"));
    // 60 chunks of 3200 bytes (100 ms each) = 192000 bytes: the oldest 10 go.
    for (int i = 0; i < 60; ++i)
        pipeline.pushPcm(QByteArray(3200, char(i)), i * 100);
    emit provider->stopped();
    QTRY_COMPARE(provider->specs.size(), 2);
    // The first session got no audio, so this counts the replay alone: 50 chunks of 3200 bytes,
    // 160000 in all.
    QCOMPARE(provider->bytes, AsrPipeline::kMaxPendingPcmBytes);
    // Chunks 0 to 9 were dropped, so the replay runs from 10 * 100 = 1000 to 59 * 100 = 5900.
    QCOMPARE(provider->chunks.first().second, 1000);
    QCOMPARE(provider->chunks.last().second, 5900);
}

void TestAsrPipeline::silentProviderIsResetByForce()
{
    AsrPipeline pipeline;
    // A short timeout keeps the test quick. The warning checked below names 150ms, which also
    // shows that the 0 did not replace it.
    pipeline.setStopTimeoutMs(150);
    pipeline.setStopTimeoutMs(0); // ignored
    ScriptedProvider* provider = install(pipeline);
    QSignalSpy forced(&pipeline, &AsrPipeline::forceStopped);
    QSignalSpy stopped(&pipeline, &AsrPipeline::stopped);
    QSignalSpy segments(&pipeline, &AsrPipeline::segmentReceived);
    QStringList order;
    connect(&pipeline, &AsrPipeline::forceStopped, this, [&] { order << "forceStopped"; });
    connect(&pipeline, &AsrPipeline::stopped, this, [&] { order << "stopped"; });

    pipeline.start(spec("a"));
    pipeline.stop();
    // No event loop has run since stop(), so the timeout cannot have fired yet and this start is
    // held back together with its audio.
    pipeline.start(spec("b"));
    pipeline.pushPcm(QByteArray(320, 'p'), 42);
    QVERIFY(forced.wait(2000));
    // Listeners learn that the end was forced before they see the ordinary stopped().
    QCOMPARE(order, (QStringList { "forceStopped", "stopped" }));
    QCOMPARE(provider->aborts, 1);
    QCOMPARE(m_log->count(QStringLiteral("WRN"),
                 QStringLiteral("AsrPipeline: stop 后 150ms 未收到 provider stopped,强制复位 · provider=scripted")),
        1);
    // A late segment of the reset session is dropped before the pending start runs.
    emit provider->segmentReceived(AsrSegment { 7, 9, QStringLiteral("late"), true, QStringLiteral("scripted"), {} });
    QCOMPARE(segments.size(), 0);
    QCOMPARE(m_log->count(QStringLiteral("DBG"), QStringLiteral("丢弃已强制复位会话的迟到字幕段 · [7,9]ms")), 1);
    // The pending start still runs, without the audio buffered during the drain.
    QTRY_COMPARE(provider->specs.size(), 2);
    QVERIFY(provider->chunks.isEmpty());
    emit provider->segmentReceived(AsrSegment { 1, 2, QStringLiteral("new"), false, QStringLiteral("scripted"), {} });
    // The same provider object serves both sessions, so dropping late segments has to end once the
    // new session starts.
    QCOMPARE(segments.size(), 1);
    QCOMPARE(stopped.size(), 1);
}

void TestAsrPipeline::setProviderDuringDrainWaits()
{
    AsrPipeline pipeline;
    ScriptedProvider* old = install(pipeline, QStringLiteral("old"));
    pipeline.start(spec("a"));
    pipeline.stop();
    auto next = std::make_unique<ScriptedProvider>(QStringLiteral("new"));
    // Turns null if the pipeline deletes the provider, so the check below comes before the first
    // use of the pointer.
    QPointer<ScriptedProvider> fresh = next.get();
    pipeline.setProvider(std::move(next));
    // The swap waits for the drain, so the old provider can still finish its session.
    QCOMPARE(pipeline.providerId(), QStringLiteral("old"));
    pipeline.start(spec("b"));
    emit old->stopped();
    QTRY_COMPARE(pipeline.providerId(), QStringLiteral("new"));
    QVERIFY(fresh);
    // The start held during the drain goes to the new provider, not to the one that was draining.
    QTRY_COMPARE(fresh->specs.size(), 1);
}

void TestAsrPipeline::setProviderWhileRunningStopsOld()
{
    AsrPipeline pipeline;
    ScriptedProvider* silent = install(pipeline, QStringLiteral("silent"));
    pipeline.start(spec("a"));
    QPointer<ScriptedProvider> watch = silent;
    install(pipeline, QStringLiteral("second"));
    // The replaced provider may still be read here because its release waits for the event loop.
    // Once the QTRY_VERIFY below has run, the pointer is dead.
    QCOMPARE(silent->stops, 1);
    QCOMPARE(silent->aborts, 1); // it did not stop at once
    QVERIFY(!pipeline.isRunning());
    QTRY_VERIFY(!watch); // released later

    ScriptedProvider* polite = install(pipeline, QStringLiteral("polite"));
    polite->stopAtOnce = true;
    pipeline.start(spec("b"));
    // Created after the start, so it counts only the end of this session: a provider that stops at
    // once must yield one stopped(), not a second from the swap.
    QSignalSpy stopped(&pipeline, &AsrPipeline::stopped);
    install(pipeline, QStringLiteral("third"));
    QCOMPARE(polite->stops, 1);
    QCOMPARE(polite->aborts, 0);
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(pipeline.providerId(), QStringLiteral("third"));
}

void TestAsrPipeline::micAudioIsResampled()
{
    AsrPipeline pipeline;
    ScriptedProvider* provider = install(pipeline);
    pipeline.onMicPcmForAsr(floatStereo(100), 0, 48000, 2, true); // not running: dropped
    QCOMPARE(provider->chunks.size(), 0);
    pipeline.start(spec("a"));

    // Zero channels, a zero rate and 7 bytes against an 8-byte stereo float frame must each be
    // dropped without reaching the provider.
    pipeline.onMicPcmForAsr(floatStereo(100), 0, 48000, 0, true);
    pipeline.onMicPcmForAsr(floatStereo(100), 0, 0, 2, true);
    pipeline.onMicPcmForAsr(QByteArray(7, 'x'), 0, 48000, 2, true); // less than one frame
    QCOMPARE(provider->chunks.size(), 0);

    // One second of 48 kHz stereo float in ten chunks gives about one second of 16 kHz mono s16.
    for (int i = 0; i < 10; ++i)
        pipeline.onMicPcmForAsr(floatStereo(100), 1000 + i * 100, 48000, 2, true);
    // Each captured chunk yields one chunk for the provider, which lets it carry its own time.
    QCOMPARE(provider->chunks.size(), 10);
    QCOMPARE(provider->chunks.first().second, 1000); // the captured time is kept
    // 16000 samples of 2 bytes make 32000; the tolerance of 200 bytes is 100 samples, about 6 ms.
    QVERIFY2(qAbs(provider->bytes - 32000) <= 200, qPrintable(QString::number(provider->bytes)));
    // The tone survives: the middle chunk is not silence.
    const QByteArray middle = provider->chunks[5].first;
    const auto* s = reinterpret_cast<const qint16*>(middle.constData());
    qint16 peak = 0;
    for (int i = 0; i < middle.size() / 2; ++i)
        peak = qMax<qint16>(peak, qAbs(s[i]));
    // The tone should peak near 16384. The lower bound catches silence or lost level, the upper
    // one channels summed instead of averaged.
    QVERIFY2(peak > 10000 && peak < 20000, qPrintable(QString::number(peak)));
    // One line after ten chunks: the resampler is kept while the format stays the same.
    QCOMPARE(m_log->count(
                 QStringLiteral("INF"), QStringLiteral("AsrPipeline: resampler 就绪 48000Hz/2ch/f32 → 16k/mono/S16")),
        1);

    // A new format rebuilds the resampler: 44.1 kHz mono s16.
    const QByteArray mono(4410 * 2, '\0');
    pipeline.onMicPcmForAsr(mono, 3000, 44100, 1, false);
    QCOMPARE(m_log->count(
                 QStringLiteral("INF"), QStringLiteral("AsrPipeline: resampler 就绪 44100Hz/1ch/s16 → 16k/mono/S16")),
        1);
    QCOMPARE(provider->chunks.last().second, 3000);
}

void TestAsrPipeline::providerErrorEndsSession()
{
    AsrPipeline pipeline;
    ScriptedProvider* provider = install(pipeline);
    QSignalSpy errors(&pipeline, &AsrPipeline::errorOccurred);
    pipeline.start(spec("a"));
    // The error alone has to end the session at once, with no stop() and no stopped() from the
    // provider.
    emit provider->errorOccurred(QStringLiteral("boom"));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("boom"));
    QVERIFY(!pipeline.isRunning());
    // A provider that ends by itself is logged as such.
    pipeline.start(spec("b"));
    emit provider->stopped();
    QVERIFY(!pipeline.isRunning());
    // The count covers both sessions, so the one that ended by an error must not log this line as
    // well.
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("AsrPipeline: provider 未经 stop 自行结束")), 1);
}

// Supplies an application object without a GUI; the deferred restarts and the stop timeout need
// its event loop.
QTEST_GUILESS_MAIN(TestAsrPipeline)
#include "tst_asrpipeline.moc"
