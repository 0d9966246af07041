// The history service's wait for the speech pipeline's last sentences after a stop: finalized by
// the pipeline's stop, by the drain time-out (late sentences then dropped), and at once without a
// running pipeline; the SRT follows "subtitle/autoExportSrt".

#include "../database/DatabaseTestSupport.h"

#include "core/ConfigManager.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "library/RecordingHistoryService.h"
#include "speech/AsrPipeline.h"
#include "speech/IAsrProvider.h"
#include "support/TestEnv.h"

#include <QSignalSpy>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::services;
using orvanta::services::history::RecordingHistoryService;

namespace
{

// A live provider whose stop only ends when the test says so.
class HeldProvider : public asr::IAsrProvider
{
public:
    // This name ends up in the provider column of the stored subtitles.
    QString providerId() const override { return QStringLiteral("held"); }
    // Reports started() within the call, so a test can let it speak right after starting the
    // pipeline.
    void start(const asr::AsrSpec&) override
    {
        m_active = true;
        emit started();
    }
    // Audio is ignored; sentences come only from say().
    void pushPcm(const QByteArray&, qint64) override { }
    // Does nothing on purpose: the pipeline stays in its draining state until the test calls
    // finish() or a time-out ends the wait.
    void stop() override { }
    void abort() override { m_active = false; }
    bool isActive() const override { return m_active; }

    // The signal is emitted directly, without a queue of its own. Each sentence lasts 400 ms, so
    // one said at 100 runs from 100 to 500.
    void say(qint64 startMs, const QString& text, bool isFinal = true)
    {
        asr::AsrSegment seg;
        seg.startMs = startMs;
        seg.endMs = startMs + 400;
        seg.text = text;
        seg.isFinal = isFinal;
        seg.providerId = providerId();
        emit segmentReceived(seg);
    }
    // The flag is cleared before the signal, so a slot that asks isActive() already gets false.
    void finish()
    {
        m_active = false;
        emit stopped();
    }

private:
    bool m_active = false;
};

QStringList texts(int recordingId)
{
    QStringList out;
    for (const database::Subtitle& s : database::Subtitle::findByRecording(recordingId))
        out << s.rawText;
    return out;
}

} // namespace

class TestRecordingHistoryDrain : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test calls this before each test, so none inherits a pipeline that is still draining.
    void init();
    void pipelineStopFinalizes();
    void timeoutFinalizesAndDropsLateSentences();
    void withoutPipelineNoSubtitlesAtOnce();

private:
    QString video(const QString& name);

    test::TestEnv m_env;
    QTemporaryDir m_dir;
    std::unique_ptr<asr::AsrPipeline> m_pipeline;
    // Not owned: the pipeline holds the provider, and init() sets this pointer anew together with
    // the pipeline.
    HeldProvider* m_provider = nullptr;
};

void TestRecordingHistoryDrain::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(test::openFreshDatabase(m_dir));
}

void TestRecordingHistoryDrain::init()
{
    // Each test loads a settings file named after itself, so switching the SRT export off in one
    // does not reach the others.
    Singleton<ConfigManager>::instance().load(
        m_dir.filePath(QStringLiteral("%1.ini").arg(QTest::currentTestFunction())));
    m_pipeline = std::make_unique<asr::AsrPipeline>();
    auto provider = std::make_unique<HeldProvider>();
    // Taken before the move, which leaves the unique_ptr empty.
    m_provider = provider.get();
    m_pipeline->setProvider(std::move(provider));
    // A minute is longer than a test takes, so the pipeline's own time-out does not end the drain;
    // finish() or the history service's time-out does.
    m_pipeline->setStopTimeoutMs(60000);
}

QString TestRecordingHistoryDrain::video(const QString& name)
{
    QFile f(m_dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    // The contents do not matter here: the row is stored as long as the file exists.
    f.write("not really a video");
    return f.fileName();
}

void TestRecordingHistoryDrain::pipelineStopFinalizes()
{
    RecordingHistoryService history(nullptr);
    history.attachAsrPipeline(m_pipeline.get());
    QSignalSpy added(&history, &RecordingHistoryService::recordingAdded);
    history.onRecordingStarted({});
    m_pipeline->start({});
    // Neither this unfinished sentence nor the empty one after it may be stored; the list checked
    // below holds only "one" and "two".
    m_provider->say(0, "partial", false);
    m_provider->say(0, "");
    m_provider->say(100, "one");
    const QString path = video("a.b.mp4");
    history.onRecordingStopped(path, 3000);
    QVERIFY(m_pipeline->isDraining()); // the service asked the pipeline to stop
    QCOMPARE(added.size(), 0); // the row is stored, the announcement waits
    QCOMPARE(test::scalar("SELECT COUNT(*) FROM recordings WHERE file_name = 'a.b.mp4'").toInt(), 1);
    m_provider->say(900, "two"); // the last sentence after the stop still belongs to it
    // stopped() leads to the announcement within this call, so no wait is needed before the spy is
    // read.
    m_provider->finish();
    QCOMPARE(added.size(), 1);
    const int id = added.first().at(0).toInt();
    QCOMPARE(texts(id), QStringList({ "one", "two" }));
    QCOMPARE(database::Subtitle::findByRecording(id).first().provider, QString("held"));
    // Only the last suffix is replaced: a.b.mp4 gives a.b.srt, and the title keeps "a.b".
    QVERIFY(QFile::exists(m_dir.filePath("a.b.srt")));
    const std::optional<database::Recording> row = database::Recording::findById(id);
    QCOMPARE(row->container, QString("mp4"));
    QCOMPARE(row->title, QString("a.b"));
    // A recording started with an empty description is stored as fullscreen.
    QCOMPARE(row->captureMode, QString("fullscreen"));
}

void TestRecordingHistoryDrain::timeoutFinalizesAndDropsLateSentences()
{
    Singleton<ConfigManager>::instance().setValue("subtitle/autoExportSrt", false);
    RecordingHistoryService history(nullptr);
    history.setAsrDrainTimeoutMs(0); // ignored
    // Far below the pipeline's 60000 ms, so the history service gives up first while the pipeline
    // goes on draining.
    history.setAsrDrainTimeoutMs(150);
    history.attachAsrPipeline(m_pipeline.get());
    QSignalSpy added(&history, &RecordingHistoryService::recordingAdded);
    history.onRecordingStarted({});
    m_pipeline->start({});
    m_provider->say(100, "kept");
    history.onRecordingStopped(video("clip.MKV"), 2000);
    // The time-out needs the event loop, which does not run between the stop and this line, so the
    // zero holds even on a slow machine. QTRY_COMPARE then runs the loop until the signal comes.
    QCOMPARE(added.size(), 0);
    QTRY_COMPARE(added.size(), 1);
    const int id = added.first().at(0).toInt();
    QCOMPARE(texts(id), QStringList({ "kept" }));
    QVERIFY(!QFile::exists(m_dir.filePath("clip.srt"))); // the setting is off
    // The suffix is stored in lower case, MKV becoming "mkv".
    QCOMPARE(database::Recording::findById(id)->container, QString("mkv"));

    // Still draining: a late sentence belongs to no recording and is dropped.
    m_provider->say(5000, "late");
    history.onRecordingStarted({});
    history.onRecordingStopped(video("next.mp4"), 1000); // no wait while the old pipeline drains
    QCOMPARE(added.size(), 2);
    // The late sentence went neither to the recording before it nor to this one.
    QCOMPARE(texts(added.last().at(0).toInt()), QStringList());
    m_provider->finish();
    // After the pipeline's stop, the next recording collects again.
    history.onRecordingStarted({});
    m_pipeline->start({});
    m_provider->say(0, "fresh");
    m_provider->finish();
    // The provider has already finished, so there is nothing to wait for: the sentence collected
    // earlier is stored and the row announced within this call.
    history.onRecordingStopped(video("third.mp4"), 1000);
    QCOMPARE(texts(added.last().at(0).toInt()), QStringList({ "fresh" }));
}

void TestRecordingHistoryDrain::withoutPipelineNoSubtitlesAtOnce()
{
    RecordingHistoryService history(nullptr);
    QList<QString> order;
    connect(&history, &RecordingHistoryService::recordingAdded, this, [&order] { order << "added"; });
    // No pipeline was ever attached, so the announcement must come before the call returns.
    history.onRecordingStopped(video("plain"), 500);
    QCOMPARE(order, QStringList({ "added" }));
    // The id is read from the table because the lambda above notes only that the signal came.
    const int id = test::scalar("SELECT id FROM recordings WHERE file_name = 'plain'").toInt();
    QCOMPARE(database::Recording::findById(id)->container, QString("mp4")); // no suffix
    QVERIFY(texts(id).isEmpty());
}

// No window is needed, but the drain time-out and QTRY_COMPARE need the event loop of a core
// application.
QTEST_GUILESS_MAIN(TestRecordingHistoryDrain)
#include "tst_recording_history_drain.moc"
