/*
 * Drives a mock recogniser that reveals its sample sentences three characters per tick and checks
 * the signals that come out. The first test waits for the real timer. The other four step the
 * provider through tick() and do not return to the event loop, so the timer adds no segments of
 * its own and exact counts can be compared. Spies collect the segments, segmentAt() unpacks them,
 * and the log shared by all tests confirms what no signal shows, such as the bytes taken in.
 */
#include "speech/MockAsrProvider.h"

#include "support/LogCapture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta::services::asr;

namespace
{

// One tick without waiting for the 500 ms timer.
void tick(MockAsrProvider& provider)
{
    // Called by name through the meta-object, so onTick must stay a slot or be invokable. Provider
    // and caller share a thread, so the call is direct and its segment is in the spies when tick()
    // returns.
    QVERIFY(QMetaObject::invokeMethod(&provider, "onTick"));
}

AsrSegment segmentAt(const QSignalSpy& spy, int i)
{
    return spy.at(i).first().value<AsrSegment>();
}

} // namespace

class TestMockAsrProvider : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void firstSentenceGrowsOnTheTimer();
    void timesFollowTheAudio();
    void sentencesGrowAndRepeat();
    void stopFinishesThePartialSentence();
    void repeatedCallsAndAbort();

private:
    QTemporaryDir m_dir;
    // Declared after m_dir so that it is destroyed first, while the directory holding its file
    // still exists.
    std::unique_ptr<orvanta::test::LogCapture> m_log;
};

void TestMockAsrProvider::initTestCase()
{
    m_log = std::make_unique<orvanta::test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
}

void TestMockAsrProvider::firstSentenceGrowsOnTheTimer()
{
    MockAsrProvider provider;
    QSignalSpy started(&provider, &IAsrProvider::started);
    QSignalSpy segments(&provider, &IAsrProvider::segmentReceived);
    QElapsedTimer clock;
    clock.start();
    provider.start({});
    QCOMPARE(started.size(), 1); // at once
    QVERIFY(provider.isActive());
    // The first sentence has 19 characters: six ticks show 3 to 18 of them, and the seventh adds
    // the last one and is final.
    QTRY_COMPARE_WITH_TIMEOUT(segments.size(), 7, 6000);
    // Seven ticks of 500 ms (a coarse timer may fire up to 5 % early).
    QVERIFY2(clock.elapsed() >= 3300, qPrintable(QString::number(clock.elapsed())));
    const QStringList expected { "欢迎使", "欢迎使用 O", "欢迎使用 Orva", "欢迎使用 Orvanta", "欢迎使用 Orvanta 实时",
        "欢迎使用 Orvanta 实时字幕功", "欢迎使用 Orvanta 实时字幕功能" };
    for (int i = 0; i < 7; ++i) {
        const AsrSegment seg = segmentAt(segments, i);
        QCOMPARE(seg.text, expected[i]);
        QCOMPARE(seg.isFinal, i == 6);
        QCOMPARE(seg.providerId, QStringLiteral("mock"));
        QCOMPARE(seg.startMs, 0); // no audio: every time is 0
        QCOMPARE(seg.endMs, 0);
        QVERIFY(seg.words.isEmpty());
    }
    provider.abort();
}

void TestMockAsrProvider::timesFollowTheAudio()
{
    MockAsrProvider provider;
    QSignalSpy segments(&provider, &IAsrProvider::segmentReceived);
    // Had this push counted, the first segment would start at 50 instead of 100.
    provider.pushPcm(QByteArray(320, 'x'), 50); // before start: dropped
    provider.start({});
    provider.pushPcm(QByteArray(320, 'x'), 100);
    tick(provider);
    provider.pushPcm(QByteArray(320, 'x'), 600);
    provider.pushPcm(QByteArray(320, 'x'), 700);
    tick(provider);
    QCOMPARE(segmentAt(segments, 0).startMs, 100);
    QCOMPARE(segmentAt(segments, 0).endMs, 100);
    QCOMPARE(segmentAt(segments, 1).startMs, 100);
    // The start stays at the sentence's first audio while the end moves to the latest push, here
    // from 100 to 700.
    QCOMPARE(segmentAt(segments, 1).endMs, 700);
    m_log->mark();
    provider.stop();
    provider.pushPcm(QByteArray(320, 'x'), 800); // after stop: dropped
    // 960 is 3 × 320: the pushes at 100, 600 and 700 count, the one before start() does not.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MockAsrProvider 已停止,累积 PCM 960 字节")), 1);
}

void TestMockAsrProvider::sentencesGrowAndRepeat()
{
    MockAsrProvider provider;
    QSignalSpy segments(&provider, &IAsrProvider::segmentReceived);
    provider.start({});
    const QStringList& sentences = MockAsrProvider::sampleSentences();
    // Division rounded up, since a last step of one or two characters still takes a tick: 19
    // characters give 21 / 3 = 7, and 23 give 25 / 3 = 8.
    int expectedTicks = 0;
    for (const QString& s : sentences)
        expectedTicks += int((s.size() + 2) / 3);
    for (int i = 0; i < expectedTicks + 1; ++i)
        tick(provider);
    // The extra tick goes past the last sentence to show the wrap to the first.
    QCOMPARE(segments.size(), expectedTicks + 1);

    // The third sentence (23 characters): 3, 6, ..., 21, then the final 23 on its eighth tick.
    const int firstOfThird = 7 + 5; // the first sentence takes 7 ticks, the second 5
    QCOMPARE(sentences[2].size(), 23);
    for (int k = 0; k < 8; ++k) {
        const AsrSegment seg = segmentAt(segments, firstOfThird + k);
        QCOMPARE(seg.text.size(), qMin(23, 3 * (k + 1)));
        QCOMPARE(seg.isFinal, k == 7);
    }
    QCOMPARE(segmentAt(segments, firstOfThird + 8).text, sentences[3].left(3));
    // After the fifth sentence's final comes the first sentence again.
    QVERIFY(segmentAt(segments, expectedTicks - 1).isFinal);
    QCOMPARE(segmentAt(segments, expectedTicks - 1).text, sentences[4]);
    QCOMPARE(segmentAt(segments, expectedTicks).text, sentences[0].left(3));
    provider.abort();
}

void TestMockAsrProvider::stopFinishesThePartialSentence()
{
    MockAsrProvider provider;
    QSignalSpy segments(&provider, &IAsrProvider::segmentReceived);
    QStringList order;
    // Both signals write to one list, because separate spies could not show that the final segment
    // comes before stopped().
    connect(&provider, &IAsrProvider::segmentReceived, this,
        [&](const AsrSegment& s) { order << (s.isFinal ? "final:" : "partial:") + s.text; });
    connect(&provider, &IAsrProvider::stopped, this, [&] { order << "stopped"; });
    provider.start({});
    tick(provider);
    tick(provider);
    provider.stop();
    // The final repeats the text shown so far; stop() does not reveal the rest of the sentence.
    QCOMPARE(order, (QStringList { "partial:欢迎使", "partial:欢迎使用 O", "final:欢迎使用 O", "stopped" }));
    QVERIFY(!provider.isActive());

    // Right after a final segment only stopped() comes.
    order.clear();
    // A new start begins with the first sentence again, so seven ticks end exactly on its final
    // and leave nothing partial.
    provider.start({});
    for (int i = 0; i < 7; ++i)
        tick(provider);
    order.clear();
    provider.stop();
    QCOMPARE(order, (QStringList { "stopped" }));
}

void TestMockAsrProvider::repeatedCallsAndAbort()
{
    MockAsrProvider provider;
    QSignalSpy started(&provider, &IAsrProvider::started);
    QSignalSpy stopped(&provider, &IAsrProvider::stopped);
    QSignalSpy segments(&provider, &IAsrProvider::segmentReceived);
    m_log->mark();
    provider.start({});
    provider.start({});
    QCOMPARE(started.size(), 1);
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("MockAsrProvider::start: 已在运行,忽略重复 start")), 1);
    tick(provider);
    tick(provider);
    provider.abort();
    // Six characters were showing, yet abort() adds no final segment and no stopped(), unlike
    // stop().
    QCOMPARE(segments.size(), 2);
    QCOMPARE(stopped.size(), 0);
    tick(provider); // a stray tick after abort shows nothing
    provider.stop(); // not active: nothing
    QCOMPARE(stopped.size(), 0);
    QCOMPARE(segments.size(), 2);
    provider.start({});
    tick(provider);
    // Index 2 is the first segment of the new session: the text restarts at three characters
    // instead of going on from six.
    QCOMPARE(segmentAt(segments, 2).text, QStringLiteral("欢迎使"));
    provider.abort();
}

QTEST_GUILESS_MAIN(TestMockAsrProvider)
#include "tst_mockasrprovider.moc"
