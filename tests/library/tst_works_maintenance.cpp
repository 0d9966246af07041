// The maintenance passes over a real database and real tutorial folders: the AI-tag backfill by
// file-name time, the take sync with the tutorial trash, and the orphan take cleanup.

#include "../database/DatabaseTestSupport.h"

#include "database/Recording.h"
#include "library/ThumbnailService.h"
#include "library/WorksCatalog.h"
#include "library/WorksMaintenance.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace orvanta;
using namespace orvanta::services::library;
using orvanta::database::Recording;

namespace
{

// Returns the new id, or -1 if the row could not be stored. Only the row is made; a test that
// needs the file on disk calls touch() as well.
int addMaintainedRow(const QString& path, const QString& captureMode = "fullscreen", const QString& tags = {})
{
    Recording row;
    row.filePath = path;
    row.fileName = QFileInfo(path).fileName();
    row.captureMode = captureMode;
    row.tags = tags;
    return row.store() ? row.id : -1;
}

// The row must exist, since the result of findById is used unchecked.
QString tagsOf(int id)
{
    return Recording::findById(id)->tags;
}

// Creates the missing parent folders first, because opening a file for writing does not. A file
// that already exists is emptied.
bool touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

} // namespace

class TestWorksMaintenance : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void fileNameWindows_data();
    void fileNameWindows();
    void backfillTagsOnlyManualRecordings();
    void takeSyncFollowsTheTutorial();
    void orphanTakes();

private:
    test::TestEnv m_env;
    QTemporaryDir m_dir;
};

void TestWorksMaintenance::initTestCase()
{
    QVERIFY(m_env.isValid());
}

void TestWorksMaintenance::init()
{
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("%1.db").arg(QTest::currentTestFunction())));
}

void TestWorksMaintenance::fileNameWindows_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    // The window is 10:00:05 to 10:00:10 local time.
    QTest::newRow("inside") << "Orvanta_20270301_100007.mp4" << true;
    // The window is widened by 2 s at both ends, limits included: 10:00:05 - 2 s = 10:00:03 still
    // matches and 10:00:02 does not. In the same way 10:00:12 is the last match after the end.
    QTest::newRow("exactly 2 s before the start") << "Orvanta_20270301_100003.mp4" << true;
    QTest::newRow("3 s before") << "Orvanta_20270301_100002.mp4" << false;
    QTest::newRow("exactly 2 s after the end") << "Orvanta_20270301_100012.mp4" << true;
    QTest::newRow("3 s after") << "Orvanta_20270301_100013.mp4" << false;
    QTest::newRow("lower case, sequence, upper-case suffix") << "orvanta_20270301_100007_2.MP4" << true;
    QTest::newRow("mkv") << "Orvanta_20270301_100007.mkv" << false;
    QTest::newRow("custom name") << "demo.mp4" << false;
    // The digits fit the pattern but form no valid date, so the name must be refused rather than
    // carried over into the next year.
    QTest::newRow("month 13") << "Orvanta_20271301_100007.mp4" << false;
    // In a regular expression a closing $ also matches just before a final line feed, so this row
    // fails if the pattern is anchored that way.
    QTest::newRow("trailing line feed") << "Orvanta_20270301_100007.mp4\n" << false;
}

void TestWorksMaintenance::fileNameWindows()
{
    QFETCH(QString, name);
    QFETCH(bool, matches);
    const QDate day(2027, 3, 1);
    // The first window has no valid start and must be passed over. If it counted as open towards
    // the past, the name with 10:00:02 would match it. The search must also go on to the second
    // window.
    const QList<AiStartWindow> windows { { QDateTime(), QDateTime(day, QTime(10, 0, 7)) },
        { QDateTime(day, QTime(10, 0, 5)), QDateTime(day, QTime(10, 0, 10)) } };
    QCOMPARE(fileNameMatchesAiStart(name, windows), matches);
}

void TestWorksMaintenance::backfillTagsOnlyManualRecordings()
{
    const QDate day(2027, 3, 1);
    const QList<AiStartWindow> windows { { QDateTime(day, QTime(10, 0, 5)), QDateTime(day, QTime(10, 0, 10)) } };
    const QString name = "/r/Orvanta_20270301_100007.mp4";
    // An existing tag that has nothing to do with the source does not stop the backfill; the new
    // one is appended to it.
    const int manual = addMaintainedRow(name, "fullscreen", "keep");
    const int outside = addMaintainedRow("/r/Orvanta_20270301_120000.mp4");
    const int imported = addMaintainedRow("/r/i/Orvanta_20270301_100007.mp4", "fullscreen", "imported");
    const int already = addMaintainedRow("/r/a/Orvanta_20270301_100007.mp4", "fullscreen", "AI-Recording");
    const int tutorial = addMaintainedRow("/r/b/Orvanta_20270301_100007.mp4", "tutorial");
    const int trashed = addMaintainedRow("/r/c/Orvanta_20270301_100008.mp4");
    // The row goes to the trash but stays in the database, and the backfill is expected to tag it
    // there too.
    QVERIFY(Recording::findById(trashed)->remove());

    QCOMPARE(backfillAiRecordingTags({}), 0);
    // The two are manual and trashed. The others are left out for the time in their name, an
    // imported or AI tag, or the tutorial capture mode.
    QCOMPARE(backfillAiRecordingTags(windows), 2);
    QCOMPARE(tagsOf(manual), QString("keep,ai-recording"));
    QCOMPARE(tagsOf(trashed), QString("ai-recording"));
    QCOMPARE(tagsOf(outside), QString());
    QCOMPARE(tagsOf(imported), QString("imported"));
    QCOMPARE(tagsOf(already), QString("AI-Recording"));
    QCOMPARE(tagsOf(tutorial), QString());
    QCOMPARE(backfillAiRecordingTags(windows), 0); // tagged rows are no manual recordings any more
}

void TestWorksMaintenance::takeSyncFollowsTheTutorial()
{
    const QString takes = m_dir.filePath("rec/tutorials/tut_a/takes/");
    const int t1 = addMaintainedRow(takes + "s1_t1.mp4");
    const int t2 = addMaintainedRow(takes + "s2_t1.mp4");
    const int other = addMaintainedRow(m_dir.filePath("rec/tutorials/tut_b/takes/s1_t1.mp4"));
    const int build = addMaintainedRow(m_dir.filePath("rec/tutorials/tut_a/build/final.mp4"), "tutorial");
    // This take is in the trash before the sync begins, so the first Trash call has only t1 left
    // to change and returns 1.
    QVERIFY(Recording::findById(t2)->remove());

    // An empty id must match no tutorial at all, rather than every take.
    QCOMPARE(syncTutorialTakes("", TakeSync::Trash), 0);
    QCOMPARE(syncTutorialTakes("tut_a", TakeSync::Trash), 1);
    QCOMPARE(syncTutorialTakes("tut_a", TakeSync::Trash), 0);
    QVERIFY(Recording::findById(t1)->isDeleted);
    QVERIFY(!Recording::findById(other)->isDeleted);
    // The finished video belongs to the same tutorial but lies in build, not in takes, so the sync
    // leaves it alone.
    QVERIFY(!Recording::findById(build)->isDeleted);

    // Restore brings back both takes, including the one that was trashed on its own before the
    // sync. The result counts changed rows, so a repeat returns 0.
    QCOMPARE(syncTutorialTakes("tut_a", TakeSync::Restore), 2);
    QCOMPARE(syncTutorialTakes("tut_a", TakeSync::Restore), 0);
    QVERIFY(!Recording::findById(t2)->isDeleted);

    QVERIFY(Recording::findById(t2)->remove());
    QVERIFY(touch(services::history::ThumbnailService::thumbnailPathFor(t2)));
    // An unknown action changes nothing, which is why the Purge in the next line still finds both
    // takes.
    QCOMPARE(syncTutorialTakes("tut_a", TakeSync(7)), 0);
    QCOMPARE(syncTutorialTakes("tut_a", TakeSync::Purge), 2); // soft-deleted takes too
    QVERIFY(!Recording::findById(t1));
    QVERIFY(!Recording::findById(t2));
    QVERIFY(!QFile::exists(services::history::ThumbnailService::thumbnailPathFor(t2)));
    QVERIFY(Recording::findById(other));
    QVERIFY(Recording::findById(build));
}

void TestWorksMaintenance::orphanTakes()
{
    const QString root = m_dir.filePath("rec/tutorials");
    QVERIFY(QDir().mkpath(root + "/tut_live/takes"));
    // The tutorial's folder exists only inside the trash, so a row whose path still names tut_gone
    // directly under the root belongs to a trashed tutorial.
    QVERIFY(QDir().mkpath(root + "/.trash/tut_gone/takes"));
    const int present = addMaintainedRow(root + "/tut_live/takes/s1_t1.mp4");
    QVERIFY(touch(root + "/tut_live/takes/s1_t1.mp4"));
    // The file is never created although the tutorial's folder is there, so the take is lost for
    // good and its row is purged.
    const int lost = addMaintainedRow(root + "/tut_live/takes/s1_t2.mp4");
    // Here the whole tutorial is in the trash and could come back, so the row is only soft-deleted
    // and reported with purged set to false.
    const int trashedTutorial = addMaintainedRow(root + "/tut_gone/takes/s1_t1.mp4");
    const int alreadySoft = addMaintainedRow(root + "/tut_gone/takes/s1_t2.mp4");
    QVERIFY(Recording::findById(alreadySoft)->remove());
    // The tutorials folder this path points to does not exist at all. That is no proof that the
    // take is gone, so the row must stay.
    const int noRoot = addMaintainedRow(m_dir.filePath("elsewhere/tutorials/tut_x/takes/s1_t1.mp4"));
    // Its file is missing too, but the path is not inside a takes folder, so the clean-up does not
    // concern it.
    const int notTake = addMaintainedRow(m_dir.filePath("rec/missing.mp4"));

    const QList<OrphanTake> removed = cleanupOrphanTakes();
    QCOMPARE(removed.size(), 2);
    QHash<int, OrphanTake> byId;
    for (const OrphanTake& t : removed)
        byId.insert(t.recordingId, t);
    QVERIFY(byId.contains(lost));
    QVERIFY(byId[lost].purged);
    QCOMPARE(byId[lost].tutorialId, QString("tut_live"));
    // The row was stored without a title, and the report uses the file name without its suffix.
    QCOMPARE(byId[lost].title, QString("s1_t2"));
    QVERIFY(!Recording::findById(lost));
    QVERIFY(byId.contains(trashedTutorial));
    QVERIFY(!byId[trashedTutorial].purged);
    QVERIFY(Recording::findById(trashedTutorial)->isDeleted);
    for (const int id : { present, alreadySoft, noRoot, notTake })
        QVERIFY(Recording::findById(id));
    // Existing is not enough for this row: its file is on disk, so it must not have been moved to
    // the trash either.
    QVERIFY(!Recording::findById(present)->isDeleted);
    QVERIFY(cleanupOrphanTakes().isEmpty()); // the trashed take is not returned again
}

QTEST_GUILESS_MAIN(TestWorksMaintenance)
#include "tst_works_maintenance.moc"
