// The works catalog over a real database file: sources, tags and tutorial paths, the display
// texts, listing with tutorial summaries, trash / restore / purge with the thumbnail cache, and
// a listing of 5000 works in a bounded number of statements.

#include "../database/DatabaseTestSupport.h"

#include "database/Chapter.h"
#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "database/Subtitle.h"
#include "library/ThumbnailService.h"
#include "library/WorksCatalog.h"
#include "support/TestEnv.h"
#include "tutorial/TutorialStore.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QtTest>

#include <sqlite3.h>

using namespace orvanta;
using namespace orvanta::services::library;
using orvanta::database::Recording;

namespace
{

// Returns the new row's id, or -1 if storing fails. No file is created at the path, so these works
// are listed as missing on disk unless a test makes the file itself.
int addRow(const QString& path, const QString& captureMode = "fullscreen", const QString& tags = {})
{
    Recording row;
    row.filePath = path;
    row.fileName = QFileInfo(path).fileName();
    row.captureMode = captureMode;
    row.tags = tags;
    row.fileSize = 1000;
    return row.store() ? row.id : -1;
}

// The signature is the one sqlite3_trace_v2 asks for. The second parameter is the context pointer
// given at registration, here the address of m_count.
int traceStatement(unsigned, void* counter, void*, void*)
{
    ++*static_cast<int*>(counter);
    return 0;
}

// Counts the statements SQLite starts on this thread's connection while it lives.
class StatementCounter
{
public:
    StatementCounter()
    {
        const QVariant handle = Singleton<database::DatabaseManager>::instance().diskDatabase().driver()->handle();
        // The handle is a QVariant whose content depends on the driver, so its type name is
        // checked before the cast. With another driver m_db stays null and isValid() reports it.
        if (qstrcmp(handle.typeName(), "sqlite3*") == 0)
            m_db = *static_cast<sqlite3* const*>(handle.constData());
        // SQLite keeps the address of m_count, so the counter must stay where it is until its
        // destructor has removed the callback.
        if (m_db)
            sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, traceStatement, &m_count);
    }
    ~StatementCounter()
    {
        // An empty mask and a null callback switch tracing off. Otherwise the next statement on
        // the connection would write into a destroyed object.
        if (m_db)
            sqlite3_trace_v2(m_db, 0, nullptr, nullptr);
    }
    bool isValid() const { return m_db != nullptr; }
    int count() const { return m_count; }

private:
    // Borrowed from Qt's connection, which owns and closes it.
    sqlite3* m_db = nullptr;
    int m_count = 0;
};

} // namespace

class TestWorksCatalog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void sourcesTagsAndTutorialPaths();
    void displayTexts_data();
    void displayTexts();
    void workTimes();
    void filtersCountsAndSegments();
    void listingReadsTutorialsOnce();
    void trashRestorePurgeKeepRowsAndFilesConsistent();
    void listingOf5000WorksTakesFewStatements();

private:
    test::TestEnv m_env;
    QTemporaryDir m_dir;
};

void TestWorksCatalog::initTestCase()
{
    QVERIFY(m_env.isValid());
}

void TestWorksCatalog::init()
{
    // QtTest calls init() before each test function, and again for each data row. The database is
    // named after the function, and starting fresh is what makes the exact row counts below
    // possible.
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("%1.db").arg(QTest::currentTestFunction())));
}

void TestWorksCatalog::sourcesTagsAndTutorialPaths()
{
    // The capture mode outranks the tags: this row also carries the AI tag and is still a tutorial
    // video.
    QCOMPARE(workSourceFor("tutorial", "ai-recording", "/r/a.mp4"), WorkSource::TutorialVideo);
    // The capture mode is matched with its exact case, unlike the tags in the next line, which are
    // split at commas, trimmed and compared in any case.
    QCOMPARE(workSourceFor("Tutorial", "", "/r/a.mp4"), WorkSource::ManualRecording);
    QCOMPARE(workSourceFor("region", " AI-Recording ,x", "/r/a.mp4"), WorkSource::AiRecording);
    // Without a helpful tag the path decides: a takes folder inside a tutorial marks an AI
    // recording. Here the folder name's case does not matter, whereas the id lookups further down
    // insist on lower case.
    QCOMPARE(workSourceFor("region", "", "/r/Tutorials/TUT_1/takes/a.mp4"), WorkSource::AiRecording);
    QCOMPARE(workSourceFor("region", "imported", "/r/a.mp4"), WorkSource::ImportedVideo);
    QCOMPARE(workSourceFor("region", ",,,", "/r/a.mp4"), WorkSource::ManualRecording);
    // A value outside the enum gets the label of a manual recording rather than an empty text.
    QCOMPARE(workSourceLabel(WorkSource(9)), QString("手动录制"));
    QCOMPARE(kindForSource(WorkSource::AiRecording), 1);

    QCOMPARE(addTag("   ", "imported"), QString("imported"));
    // The existing text is kept exactly, spaces included, and the tag is appended after a comma. A
    // tag already there in any case leaves the text unchanged.
    QCOMPARE(addTag("a, b  ", "imported"), QString("a, b  ,imported"));
    QCOMPARE(addTag("x, IMPORTED ", "imported"), QString("x, IMPORTED "));

    QCOMPARE(tutorialIdForPath("/r/tutorials/tut_1/build/final.mp4"), QString("tut_1"));
    QCOMPARE(tutorialIdForPath("/r/Tutorials/tut_1/build/final.mp4"), QString());
    // The id is only taken when the build folder follows it, so a video lying directly in the
    // tutorial's folder yields nothing.
    QCOMPARE(tutorialIdForPath("/r/tutorials/tut_1/final.mp4"), QString());
    QCOMPARE(tutorialIdForTakePath("/r/tutorials/tut_2/takes/s1_t1.mp4"), QString("tut_2"));
    QCOMPARE(tutorialIdForTakePath("/r/Tutorials/tut_2/takes/s1_t1.mp4"), QString());
    QCOMPARE(tutorialIdForTakePath(QString()), QString());
    // Only ids that the tutorial store accepts: a path can never lead out of the tutorials folder.
    QCOMPARE(tutorialIdForTakePath("/r/tutorials/../takes/x.mp4"), QString());
    QCOMPARE(tutorialIdForTakePath("/r/tutorials/tut_1/../tutorials/evil/takes/x.mp4"), QString());
    QCOMPARE(tutorialIdForTakePath("/r/tutorials/.trash/takes/x.mp4"), QString());
}

// The formatters run while the rows are built, so displayTexts only has to compare two strings.
void TestWorksCatalog::displayTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("clock negative") << formatClock(-5) << "00:00";
    QTest::newRow("clock under a second") << formatClock(999) << "00:00";
    QTest::newRow("clock 59.999 s") << formatClock(59999) << "00:59";
    // Fractions of a second are cut off: 3599999 ms is 3599 s, which is 59:59. The hour field
    // appears from 3600 s on, so 36061 s becomes 10:01:01.
    QTest::newRow("clock last minute of the hour") << formatClock(3599999) << "59:59";
    QTest::newRow("clock an hour") << formatClock(3600000) << "1:00:00";
    QTest::newRow("clock ten hours") << formatClock(36061000) << "10:01:01";
    QTest::newRow("size zero") << formatSize(0) << "0 KB";
    // A single byte shows as 1 KB, so only a truly empty file reads 0 KB.
    QTest::newRow("size one byte") << formatSize(1) << "1 KB";
    // Kilobytes are rounded down, 1048575 / 1024 giving 1023, but megabytes are rounded to the
    // nearest: 3670016 bytes are 3.5 MiB and show as 4 MB. That is also why one byte under 1 GiB
    // reads 1024 MB.
    QTest::newRow("size under 1 MiB") << formatSize(1048575) << "1023 KB";
    QTest::newRow("size 1 MiB") << formatSize(1048576) << "1 MB";
    QTest::newRow("size 3.5 MiB rounds up") << formatSize(3670016) << "4 MB";
    QTest::newRow("size under 1 GiB") << formatSize(1073741823) << "1024 MB";
    QTest::newRow("size 1 GiB") << formatSize(1073741824) << "1.0 GB";
    QTest::newRow("size 1.5 GiB") << formatSize(1610612736) << "1.5 GB";
    QTest::newRow("seconds") << formatSeconds(1234) << "1.2s";
    QTest::newRow("seconds negative") << formatSeconds(-10) << "0.0s";
}

void TestWorksCatalog::displayTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

void TestWorksCatalog::workTimes()
{
    // The current time is passed in, so the results do not depend on the clock. New Year's Day
    // puts yesterday into another year, where the word for yesterday must still win over the plain
    // date.
    const QDateTime now(QDate(2027, 1, 1), QTime(9, 0));
    QCOMPARE(formatWorkTime(QDateTime(), now), QString());
    QCOMPARE(formatWorkTime(QDateTime(QDate(2027, 1, 1), QTime(8, 5)), now), QString("今天 08:05"));
    QCOMPARE(formatWorkTime(QDateTime(QDate(2026, 12, 31), QTime(23, 59)), now), QString("昨天 23:59"));
    const QDateTime june(QDate(2027, 6, 3), QTime(14, 7));
    // Within the same year the text has month, day and time; for another year it is the full date
    // without a time.
    QCOMPARE(formatWorkTime(QDateTime(QDate(2027, 2, 1), QTime(14, 7)), june), QString("02-01 14:07"));
    QCOMPARE(formatWorkTime(QDateTime(QDate(2025, 2, 1), QTime(14, 7)), june), QString("2025-02-01"));

    // The database's UTC wall-clock time becomes local time whatever spec it was read with.
    const QDateTime utc(QDate(2027, 1, 1), QTime(12, 0), Qt::UTC);
    // The clock reading counts, not the spec: 12:00 marked as local time and 12:00 marked as UTC
    // must give the same moment.
    QCOMPARE(dbTimeToLocal(QDateTime(QDate(2027, 1, 1), QTime(12, 0), Qt::LocalTime)), utc.toLocalTime());
    QCOMPARE(dbTimeToLocal(utc), utc.toLocalTime());
    QVERIFY(!dbTimeToLocal(QDateTime()).isValid());
}

void TestWorksCatalog::filtersCountsAndSegments()
{
    WorkItem tutorial;
    tutorial.source = WorkSource::TutorialVideo;
    tutorial.title = "Intro";
    tutorial.filePath = "/r/tutorials/tut_1/build/final.mp4";
    tutorial.fileSizeBytes = 10;
    tutorial.chapterCount = 2;
    tutorial.markCount = 3;
    WorkItem recording;
    recording.title = "Demo";
    recording.filePath = "/r/Orvanta_x.mp4";
    recording.fileSizeBytes = 5;
    recording.markCount = 3;
    // The copy differs only in its take id, so filters and counts still treat it as a recording.
    // Only withoutTakes leaves it out.
    WorkItem take = recording;
    take.takeTutorialId = "tut_1";

    // A tutorial counts its 2 chapters and ignores its marks. A recording's 3 marks cut it into 4
    // segments, but no marks give 0, not 1.
    QCOMPARE(recordingSegmentCount(tutorial), 2);
    QCOMPARE(recordingSegmentCount(recording), 4);
    QCOMPARE(recordingSegmentCount(WorkItem()), 0);
    const QList<WorkItem> all { tutorial, recording, take };
    QCOMPARE(filterWorks(all, WorkFilter::Tutorials, "").size(), 1);
    QCOMPARE(filterWorks(all, WorkFilter::Recordings, "").size(), 2);
    // An unknown filter value lets everything through, and a search text of spaces counts as no
    // search.
    QCOMPARE(filterWorks(all, WorkFilter(7), "   ").size(), 3);
    QCOMPARE(filterWorks(all, WorkFilter::All, "orvanta_X").size(), 2); // file name, any case
    QCOMPARE(filterWorks(all, WorkFilter::All, "intro").size(), 1);
    QCOMPARE(withoutTakes(all).size(), 2);
    const WorkCounts counts = countWorks(all);
    QCOMPARE(counts.total, 3);
    QCOMPARE(counts.tutorials, 1);
    QCOMPARE(counts.recordings, 2);
    // 10 + 5 + 5: the take's bytes are part of the total.
    QCOMPARE(counts.totalBytes, qint64(20));
}

void TestWorksCatalog::listingReadsTutorialsOnce()
{
    const QString root = m_dir.filePath("rec/tutorials");
    services::tutorial::TutorialStore store(root);
    services::tutorial::CreateParams params;
    params.title = "T";
    params.steps = { { "a", "n1", {}, {}, {} }, { "b", "n2", {}, {}, {} }, { "c", "n3", {}, {}, {} } };
    std::optional<services::tutorial::Tutorial> t = store.create(params);
    QVERIFY(t);
    // Only steps 1 and 3 have a voice, so the narration expected below is 1500 + 2500 = 4000 ms.
    // Index 1 needs a retake and is reported as step 2, since retakeSteps counts from 1.
    t->steps[0].voice = services::tutorial::StepVoice { "voice/s1.wav", 1500, 3, "h", "now" };
    t->steps[2].voice = services::tutorial::StepVoice { "voice/s3.wav", 2500, 3, "h", "now" };
    t->steps[1].status = services::tutorial::StepStatus::NeedsRetake;
    QVERIFY(store.save(*t));

    const QString build = root + "/" + t->id + "/build/";
    // Two videos of one tutorial must both receive its summary, not just the first one listed.
    const int first = addRow(build + "v1.mp4", "tutorial");
    const int second = addRow(build + "v2.mp4", "tutorial");
    // The path names a tutorial that was never created, so no step count can be read. The two
    // chapters stored next stand in for it.
    const int broken = addRow(root + "/tut_missing/build/v.mp4", "tutorial");
    QCOMPARE(database::Chapter::replaceForRecording(broken, { { 0, 1, "x" }, { 1, 2, "y" } }, "tutorial"), 2);
    const int manual = addRow(m_dir.filePath("rec/Orvanta_1.mp4"));
    QCOMPARE(database::RecordingMark::insertBatch(manual, QList<qint64> { 100, 200 }), 2);
    const int take = addRow(root + "/" + t->id + "/takes/s1_t1.mp4");

    const QList<WorkItem> works = loadWorks(false, root);
    // All five rows are listed, the take included; loadWorks marks takes but does not hide them.
    QCOMPARE(works.size(), 5);
    QHash<int, WorkItem> byId;
    for (const WorkItem& w : works)
        byId.insert(w.id, w);
    for (const int id : { first, second }) {
        QCOMPARE(byId[id].tutorialId, t->id);
        QCOMPARE(byId[id].stepCount, 3);
        QCOMPARE(byId[id].narrationMs, qint64(4000));
        QCOMPARE(byId[id].retakeSteps, QList<int>({ 2 }));
    }
    QCOMPARE(byId[broken].stepCount, 2); // the tutorial cannot be read: its chapters count
    QCOMPARE(byId[manual].markCount, 2);
    QCOMPARE(recordingSegmentCount(byId[manual]), 3);
    QCOMPARE(byId[take].takeTutorialId, t->id);
    QCOMPARE(byId[take].source, WorkSource::AiRecording);
    QVERIFY(!byId[manual].fileExists);
    QVERIFY(byId[manual].createdAt.isValid());

    WorkItem one;
    QVERIFY(loadWork(manual, root, &one));
    QCOMPARE(one.markCount, 2);
    // An unknown id is reported by the return value.
    QVERIFY(!loadWork(9999, root, &one));
}

void TestWorksCatalog::trashRestorePurgeKeepRowsAndFilesConsistent()
{
    const int a = addRow(m_dir.filePath("a.mp4"));
    const int b = addRow(m_dir.filePath("b.mp4"));
    const int c = addRow(m_dir.filePath("c.mp4"));
    QFile video(m_dir.filePath("a.mp4"));
    QVERIFY(video.open(QIODevice::WriteOnly));
    video.close();
    // The subtitle is there to show at the end that purging a recording also removes the rows that
    // depend on it.
    QCOMPARE(database::Subtitle::insertBatch(a, { { 0, 500, "hi", {} } }, "mock"), 1);
    const QString thumbA = services::history::ThumbnailService::thumbnailPathFor(a);
    const QString thumbB = services::history::ThumbnailService::thumbnailPathFor(b);
    for (const QString& path : { thumbA, thumbB }) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    QVERIFY(!trashWork(9999));
    QVERIFY(trashWork(a));
    QVERIFY(trashWork(b));
    QCOMPARE(loadWorks(false, {}).size(), 1);
    QCOMPARE(loadWorks(true, {}).size(), 2);
    QVERIFY(QFile::exists(thumbA)); // the trash keeps thumbnails

    // An unchanged update time is the proof that restoring a live work writes nothing.
    const QDateTime before = database::Recording::findById(c)->updatedAt;
    QVERIFY(restoreWork(c)); // live: nothing written
    QCOMPARE(database::Recording::findById(c)->updatedAt, before);
    QVERIFY(restoreWork(b));
    QVERIFY(!database::Recording::findById(b)->isDeleted);
    QVERIFY(!restoreWork(9999));

    QVERIFY(purgeWork(b)); // need not be in the trash
    QVERIFY(!database::Recording::findById(b));
    QVERIFY(!QFile::exists(thumbB));

    // Only one row is left in the trash: b was restored and then purged, so a is the single work
    // removed here.
    QCOMPARE(emptyTrash(), 1);
    QVERIFY(!database::Recording::findById(a));
    QCOMPARE(test::scalar("SELECT COUNT(*) FROM subtitles").toInt(), 0);
    QVERIFY(!QFile::exists(thumbA));
    QVERIFY(QFile::exists(m_dir.filePath("a.mp4"))); // the video itself is never touched
    QVERIFY(!purgeWork(a));
    QCOMPARE(loadWorks(false, {}).size(), 1);
}

void TestWorksCatalog::listingOf5000WorksTakesFewStatements()
{
    {
        // One transaction around all 5000 inserts spares SQLite a commit for each row. The block
        // also ends the queries before the listing is measured.
        auto db = Singleton<database::DatabaseManager>::instance().diskDatabase();
        QVERIFY(db.transaction());
        QSqlQuery insert(db);
        QVERIFY(
            insert.prepare("INSERT INTO recordings (file_path, file_name, capture_mode, audio_source, video_encoder, "
                           "container) VALUES (?, ?, 'fullscreen', 'none', 'openh264', 'mp4')"));
        for (int i = 0; i < 5000; ++i) {
            // Values are bound by position, and exec() starts the positions over, so every round
            // fills both placeholders from the first.
            insert.addBindValue(QStringLiteral("/none/w%1.mp4").arg(i));
            insert.addBindValue(QStringLiteral("w%1.mp4").arg(i));
            QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        }
        QSqlQuery marks(db);
        QVERIFY(marks.exec("INSERT INTO recording_marks (recording_id, offset_ms, kind, created_at) "
                           "SELECT id, 10, 'chapter', CURRENT_TIMESTAMP FROM recordings"));
        QVERIFY(db.commit());
    }
    // Created after the inserts, so that only the listing's own statements are counted.
    StatementCounter counter;
    // Without a valid handle the count would stay 0 and pass the limit below without measuring
    // anything.
    QVERIFY(counter.isValid());
    QElapsedTimer timer;
    timer.start();
    const QList<WorkItem> works = loadWorks(false, m_dir.filePath("tutorials"));
    QCOMPARE(works.size(), 5000);
    QCOMPARE(works.first().markCount, 1);
    // The limit does not grow with the number of works: a single extra query per work would
    // already bring the count to over 5000. The time is only printed, never checked.
    QVERIFY2(counter.count() <= 5, qPrintable(QString::number(counter.count())));
    qInfo("5000 works listed with %d statements in %lld ms", counter.count(), timer.elapsed());
}

QTEST_GUILESS_MAIN(TestWorksCatalog)
#include "tst_works_catalog.moc"
