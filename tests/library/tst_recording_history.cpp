// A real region recording under a private Xvfb and PulseAudio with the demo speech provider
// becomes a library row with its marks, subtitles, an SRT beside the video and a thumbnail; a
// stop without a file stores nothing.

#include "../database/DatabaseTestSupport.h"

#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "database/Subtitle.h"
#include "library/RecordingHistoryService.h"
#include "library/ThumbnailService.h"
#include "library/UnstoredRecordings.h"
#include "speech/FfmpegAudioInput.h"
#include "core/AppIdentity.h"
#include "core/RecordingsFolder.h"
#include "recorder/RecordingFacade.h"
#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingService.h"
#include "speech/AsrPipeline.h"
#include "speech/MockAsrProvider.h"
#include "support/LogCapture.h"
#include "support/PulseServer.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

using namespace orvanta;
using namespace orvanta::services;
using orvanta::services::history::RecordingHistoryService;
using orvanta::services::history::ThumbnailService;

// Drives the recording history service from a real capture down to the stored row, and then
// through the cases where a recording cannot or must not be stored. One display, one sound server
// and one database are set up first and shared by the tests, so rows and files of an earlier test
// are still there for a later one; that is why row counts are compared with a count taken
// beforehand. Signal spies tell when the service has finished its work, and the row, the files and
// the log are read only after that.
class TestRecordingHistory : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase once before the others and then runs the slots in the order they
    // are declared.
    void initTestCase();
    void regionRecordingReachesTheLibrary();
    void missingFileStoresNothing();
    void aRefusedRecordingIsStoredAfterARestart();
    void retryListTakesOnlyRecordings();

private:
    // Members are destroyed in reverse order, so both servers go before the environment whose root
    // the sound server was given.
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<test::XvfbServer> m_xvfb;
    std::unique_ptr<test::PulseServer> m_pulse;
    std::unique_ptr<test::LogCapture> m_log;
    QTemporaryDir m_dir;
};

void TestRecordingHistory::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    // A failed QVERIFY leaves the function, and after a failed initTestCase Qt Test runs none of
    // the tests, so they may use these members without a check.
    QVERIFY(m_env->isValid());
    m_xvfb = std::make_unique<test::XvfbServer>(QStringLiteral("1280x720x24"));
    QString error;
    QVERIFY2(m_xvfb->start(&error), qPrintable(error));
    m_pulse = std::make_unique<test::PulseServer>(m_env->root());
    QVERIFY2(m_pulse->start(&error), qPrintable(error));
    m_log = std::make_unique<test::LogCapture>(m_dir.filePath("app.log"));
    QVERIFY(test::openFreshDatabase(m_dir));
}

void TestRecordingHistory::regionRecordingReachesTheLibrary()
{
    // Declared before the history service, which works on the facade's recording service: locals
    // are destroyed in reverse order, so the facade outlives it.
    RecordingFacade facade;
    RecordingHistoryService history(facade.service());
    asr::AsrPipeline pipeline;
    pipeline.setProvider(std::make_unique<asr::MockAsrProvider>());
    history.attachAsrPipeline(&pipeline);
    connect(facade.service(), &RecordingService::micPcmForAsr, &pipeline, &asr::AsrPipeline::onMicPcmForAsr);
    // Only the start of the pipeline is wired by hand. Its stop is not, because the history
    // service asks the attached pipeline to stop when the recording ends.
    connect(&facade, &RecordingFacade::started, &pipeline, [&pipeline] { pipeline.start({}); });
    QSignalSpy added(&history, &RecordingHistoryService::recordingAdded);
    QSignalSpy thumbnail(history.thumbnailService(), &ThumbnailService::thumbnailReady);
    m_log->mark();

    RecordingRequest request;
    request.mode = RecordingRequest::Mode::Region;
    request.monitorIndex = 0;
    // Fits the 1280x720 screen: the right edge is at 100 + 640 = 740 and the bottom edge at 80 +
    // 360 = 440.
    request.region = QRect(100, 80, 640, 360);
    request.audioSource = RecordingSpec::AudioSource::Microphone;
    request.outputPath = m_dir.filePath("rec/region.mp4");
    QDir().mkpath(m_dir.filePath("rec"));
    // The spy has to exist before start(), or a signal emitted within that call would be missed.
    QSignalSpy started(&facade, &RecordingFacade::started);
    // Code 0 only means that the request was accepted; the recording counts as running once
    // started() has arrived.
    const FacadeVerdict verdict = facade.start(request);
    QVERIFY2(verdict.code == 0, qPrintable(verdict.message));
    QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty(), 15000);
    // qWait keeps the event loop turning, so timers and queued signals are still served while the
    // recording runs; a plain sleep would hold them up.
    QTest::qWait(1000);
    QVERIFY(facade.mark(MarkKind::Chapter));
    QTest::qWait(800);
    QVERIFY(facade.mark(MarkKind::Highlight));
    QTest::qWait(1200);
    QVERIFY(facade.stop());
    // recordingAdded comes after the wait for the last sentences, so the row and its subtitles can
    // be read from here on. The thumbnail is reported by a signal of its own and needs its own
    // wait.
    QTRY_COMPARE_WITH_TIMEOUT(added.size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(thumbnail.size(), 1, 10000);

    const int id = added.first().at(0).toInt();
    const QString path = QFileInfo(request.outputPath).absoluteFilePath();
    QCOMPARE(added.first().at(1).toString(), path);
    const std::optional<database::Recording> row = database::Recording::findById(id);
    QVERIFY(row);
    QCOMPARE(row->captureMode, QString("region"));
    QCOMPARE(row->container, QString("mp4"));
    QCOMPARE(row->audioSource, QString("mic"));
    QCOMPARE(QRect(row->regionX, row->regionY, row->regionW, row->regionH), QRect(100, 80, 640, 360));
    // The title is the file name without its suffix, region.mp4 giving "region"; that it equals
    // the capture mode is chance.
    QCOMPARE(row->title, QString("region"));
    // The encoder that wrote the file, not the one asked for (FFmpeg's libx264 where OpenH264
    // cannot open).
    const QString opened = facade.service()->encoder()->activeEncoderName();
    QVERIFY(!opened.isEmpty());
    // The row has its own name for one encoder: libopenh264 is stored as "openh264", while another
    // name, such as libx264, is stored as the encoder reports it.
    QCOMPARE(row->videoEncoder, opened == QLatin1String("libopenh264") ? QStringLiteral("openh264") : opened);
    // The waits add up to 1000 + 800 + 1200 = 3000 ms; the limit leaves 100 ms for inexact
    // starting and stopping.
    QVERIFY(row->durationMs >= 2900);
    QCOMPARE(row->fileSize, QFileInfo(path).size());

    const QList<database::RecordingMark> marks = database::RecordingMark::findByRecording(id);
    QCOMPARE(marks.size(), 2);
    QCOMPARE(marks.at(0).kind, database::RecordingMark::Chapter);
    QCOMPARE(marks.at(1).kind, database::RecordingMark::Highlight);
    // The first mark was set after a wait of 1000 ms and gets the same 100 ms of tolerance. The
    // second is only compared with the first, as a slow machine may stretch the waits.
    QVERIFY(marks.at(0).offsetMs >= 900 && marks.at(0).offsetMs < marks.at(1).offsetMs);

    const QList<database::Subtitle> subtitles = database::Subtitle::findByRecording(id);
    QVERIFY(!subtitles.isEmpty());
    QCOMPARE(subtitles.first().provider, QString("mock"));
    const QString srt = m_dir.filePath("rec/region.srt");
    QVERIFY(QFile::exists(srt));
    QFile srtFile(srt);
    QVERIFY(srtFile.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(srtFile.readAll()).contains(subtitles.first().rawText));

    const QString thumb = ThumbnailService::thumbnailPathFor(id);
    QCOMPARE(thumbnail.first().at(1).toString(), thumb);
    QVERIFY(QFileInfo(thumb).size() > 0);
    // The path must also have been written back to the row, not only sent with the signal.
    QCOMPARE(database::Recording::findById(id)->thumbnailPath, thumb);
    // The success line names the file alone, without its folder, and must appear exactly once.
    QCOMPARE(
        m_log->count("INF", QStringLiteral("RecordingHistoryService: 录制入库成功 · id=%1 · path=region.mp4").arg(id)),
        1);
    facade.shutdown();
}

void TestRecordingHistory::missingFileStoresNothing()
{
    // Without a recording service nothing calls the slots, so the test calls onRecordingStopped
    // itself.
    RecordingHistoryService history(nullptr);
    QSignalSpy failed(&history, &RecordingHistoryService::recordingPersistFailed);
    QSignalSpy added(&history, &RecordingHistoryService::recordingAdded);
    const int before = test::scalar("SELECT COUNT(*) FROM recordings").toInt();
    m_log->mark();
    const QString path = m_dir.filePath("rec/never.mp4");
    // The refusal is reported within this call, which is why the spies are read right after it
    // without a wait.
    history.onRecordingStopped(path, 1000);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toString(), path);
    QCOMPARE(failed.first().at(1).toString(), QString("MP4 文件不存在,跳过入库"));
    QCOMPARE(added.size(), 0);
    QCOMPARE(test::scalar("SELECT COUNT(*) FROM recordings").toInt(), before);
    QCOMPARE(m_log->count("WRN", "RecordingHistoryService: MP4 文件不存在,跳过入库 · " + path), 1);
}

// The database refuses the row; the program ends before it takes rows again. A start while it
// still refuses tells it again; the first start after finds the recording and stores it, and
// nothing is kept after that.
namespace
{

// A one-second video made by ffmpeg.
bool makeClip(const QString& path)
{
    // ffmpeg does not create missing folders for its output.
    QDir().mkpath(QFileInfo(path).path());
    QProcess ffmpeg;
    // The clip has 10 frames of 160x120, one second at 10 per second. With -nostdin and -y ffmpeg
    // neither reads the terminal nor asks before it overwrites a file.
    ffmpeg.start(QStringLiteral("ffmpeg"), { "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                               "testsrc2=s=160x120:r=10:d=1", "-c:v", "libx264", "-preset", "ultrafast", path });
    // waitForFinished is also false if ffmpeg could not be started or takes more than 60 s. The
    // exit code has a meaning only after a normal exit, so the status is asked first.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

} // namespace

void TestRecordingHistory::aRefusedRecordingIsStoredAfterARestart()
{
    // The clip has to lie in the recordings folder, since a later start takes up nothing from
    // outside it.
    const QString path = QDir(recordingsFolder()).filePath("refused.mp4");
    QVERIFY(makeClip(path));
    QVERIFY(QDir().mkpath(QFileInfo(history::unstoredRecordingsPath()).path()));
    // A TEMP trigger exists only on the SQLite connection that made it, so it is created on the
    // database manager's own connection. RAISE(ABORT) then makes each insert into recordings fail.
    QSqlQuery query(Singleton<database::DatabaseManager>::instance().diskDatabase());
    QVERIFY2(query.exec(QStringLiteral("CREATE TEMP TRIGGER refuse_rows BEFORE INSERT ON recordings "
                                       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")),
        qPrintable(query.lastError().text()));
    {
        // The end of the block destroys the service and so plays the end of the program; only the
        // list file carries the recording over to the next one.
        RecordingHistoryService history(nullptr);
        QSignalSpy failed(&history, &RecordingHistoryService::recordingPersistFailed);
        history.onRecordingStopped(path, 4000);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(1).toString(), QString("Recording::store 失败"));
        QCOMPARE(history.unstoredPaths(), QStringList { path });
        QVERIFY(QFileInfo(history::unstoredRecordingsPath()).isFile());
    }
    {
        // A start while the database still refuses: told again, kept again.
        RecordingHistoryService again(nullptr);
        // The list is worked through after the constructor has returned, from the event loop, so a
        // spy connected only now still sees the result.
        QSignalSpy failed(&again, &RecordingHistoryService::recordingPersistFailed);
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.first().at(0).toString(), path);
        QCOMPARE(again.unstoredPaths(), QStringList { path });
        QVERIFY(QFileInfo(history::unstoredRecordingsPath()).isFile());
    }
    QVERIFY(query.exec(QStringLiteral("DROP TRIGGER refuse_rows")));
    // Neither attempt left a row, so the one found below can only come from the third start.
    QCOMPARE(test::scalar(QStringLiteral("SELECT COUNT(*) FROM recordings WHERE file_path = '%1'").arg(path)).toInt(), 0);

    RecordingHistoryService next(nullptr);
    QSignalSpy added(&next, &RecordingHistoryService::recordingAdded);
    QVERIFY(added.wait(10000));
    QCOMPARE(added.first().at(1).toString(), path);
    const int id = added.first().at(0).toInt();
    const std::optional<database::Recording> row = database::Recording::findById(id);
    QVERIFY(row);
    QCOMPARE(row->filePath, path);
    // The clip lasts one second, yet the row says 4000 ms: the length is the one given at the
    // stop, carried through the list and not measured again.
    QCOMPARE(row->durationMs, 4000);
    QCOMPARE(row->title, QStringLiteral("refused"));
    QVERIFY(next.unstoredPaths().isEmpty());
    // An empty list is kept as no file at all.
    QVERIFY(!QFileInfo::exists(history::unstoredRecordingsPath()));
}

// The retry list is a file anyone may have written: at start only the real videos it names inside
// the recordings folder are stored. A file of the data folder, one outside the recordings folder,
// a link from inside to the database and a text file named like a video are dropped; of a long
// list the newest entries (the last) are kept. The program's own files are never opened as media.
void TestRecordingHistory::retryListTakesOnlyRecordings()
{
    const QString real = QDir(recordingsFolder()).filePath("kept.mp4");
    QVERIFY(makeClip(real));
    const QString text = QDir(recordingsFolder()).filePath("notes.mp4");
    QFile textFile(text);
    QVERIFY(textFile.open(QIODevice::WriteOnly) && textFile.write("just some notes\n") > 0);
    textFile.close();
    const QString dbFile = Singleton<database::DatabaseManager>::instance().databasePath();
    const QString linked = QDir(recordingsFolder()).filePath("linked.mp4");
    // QFile::link makes a symbolic link: the path lies in the recordings folder but its target
    // does not, so looking at the path alone would let it through.
    QVERIFY(QFile::link(dbFile, linked));
    QVERIFY(QDir().mkpath(sharedDataPath()));
    // A playable video, so only its place in the data folder can be the reason to drop it.
    const QString dataVideo = QDir(sharedDataPath()).filePath("inside.mp4");
    QVERIFY(QFile::copy(real, dataVideo));
    const QString outside = m_dir.filePath("elsewhere/outside.mp4");
    QVERIFY(makeClip(outside));
    // Hard links in the recordings folder to the database and to the data folder's video: the
    // same files under other paths.
    const QString hardDb = QDir(recordingsFolder()).filePath("hard-db.mp4");
    // A hard link has no target to resolve, so its path stays inside the recordings folder even
    // when made canonical; only device and inode show which file it is. The call works only within
    // one file system, so both folders must share one.
    QVERIFY(::link(QFile::encodeName(dbFile).constData(), QFile::encodeName(hardDb).constData()) == 0);
    const QString hardVideo = QDir(recordingsFolder()).filePath("hard-inside.mp4");
    QVERIFY(::link(QFile::encodeName(dataVideo).constData(), QFile::encodeName(hardVideo).constData()) == 0);

    QJsonArray list;
    const auto entry = [](const QString& path) {
        return QJsonObject { { "path", path }, { "durationMs", 1000 }, { "captureMode", "fullscreen" },
            { "audioSource", "none" }, { "videoEncoder", "openh264" }, { "container", "mp4" } };
    };
    // With the nine entries below the list has 10009. The real video stands last, so it would be
    // lost if a long list were cut at its end instead of its beginning.
    for (int i = 0; i < 10000; ++i)
        list.append(entry(QStringLiteral("/nonexistent/junk-%1.mp4").arg(i)));
    for (const QString& path : { QStringLiteral("/etc/passwd"), text, dbFile, linked, hardDb, hardVideo, dataVideo, outside, real })
        list.append(entry(path));
    // QSaveFile puts the file in place only on commit(), so the service finds either the whole
    // list or none.
    QSaveFile file(history::unstoredRecordingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject { { "recordings", list } }).toJson(QJsonDocument::Compact));
    QVERIFY(file.commit());

    const int before = test::scalar("SELECT COUNT(*) FROM recordings").toInt();
    RecordingHistoryService history(nullptr);
    QSignalSpy added(&history, &RecordingHistoryService::recordingAdded);
    QVERIFY(added.wait(20000));
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.first().at(1).toString(), real);
    // The count also rules out a row that was stored without a signal.
    QCOMPARE(test::scalar("SELECT COUNT(*) FROM recordings").toInt(), before + 1);
    // Dropped entries are not kept for another try, unlike the row the database refused in the
    // test before.
    QVERIFY(history.unstoredPaths().isEmpty());
    QVERIFY(!QFileInfo::exists(history::unstoredRecordingsPath()));

    // A video copied into the data folder is not read as media; the same video elsewhere is.
    QString error;
    // An empty result means failure. Second 0.5 lies within the one-second clip, and the same call
    // succeeds for the original below, so the folder makes the difference.
    QVERIFY(ThumbnailService::extractFrameToJpg(dataVideo, 500, m_dir.filePath("a.jpg"), &error, 160).isEmpty());
    // Nor is the database through a hard link of its own.
    services::asr::ffmpeg::InputPtr input;
    // The exact code matters: EACCES is a refusal to open, whereas a failed attempt to read the
    // database as media would give another error.
    QCOMPARE(services::asr::ffmpeg::openLocalMediaFile(hardDb, &input), AVERROR(EACCES));
    QVERIFY2(!ThumbnailService::extractFrameToJpg(real, 500, m_dir.filePath("b.jpg"), &error, 160).isEmpty(),
        qPrintable(error));
}

// Supplies main() with an application object, whose event loop the waits need. The .moc include
// belongs here because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestRecordingHistory)
#include "tst_recording_history.moc"
