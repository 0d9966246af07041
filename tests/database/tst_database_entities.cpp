/*
 * Checks the database entities against a migrated SQLite file made new for each test, both through
 * their own methods and with SQL that looks at the stored columns. The usual cycle is to fill the
 * fields, call store() to insert or update, read the row back and compare. Marks, subtitles,
 * chapters, cut decisions and findings belong to a recording, so tests create that row first and
 * pass its id on. To show that replacements and edit batches are undone as a whole, tests add
 * triggers that refuse chosen rows, and the log capture shows what a failure reported.
 */
#include "DatabaseTestSupport.h"

#include "database/AlignmentFinding.h"
#include "database/Chapter.h"
#include "database/CutDecision.h"
#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "database/Subtitle.h"
#include "support/TestEnv.h"

#include <QtTest>

#include <ctime>

using namespace orvanta;
using namespace orvanta::database;
using orvanta::test::scalar;

namespace {

// QSqlDatabase is a handle, so the returned copy works on the same connection as the original, and
// a trigger created through it acts on what the entities write.
QSqlDatabase connection() { return Singleton<DatabaseManager>::instance().diskDatabase(); }

// The file need not exist: QFileInfo just takes the last part of the path, so "/v/a.mp4" gives
// "a.mp4". Returns 0 if the row could not be stored, which as a recording id matches no row.
int newRecording(const QString& path)
{
    Recording recording;
    recording.filePath = path;
    recording.fileName = QFileInfo(path).fileName();
    return recording.store() ? recording.id : 0;
}

// The time specification is checked apart from the distance because secsTo() compares instants and
// would accept the same moment held as local time. The 120 seconds leave room for a slow run,
// while a value misread by the zone's eight hours is 28,800 seconds off.
bool isRecentUtc(const QDateTime& time)
{
    return time.isValid() && time.timeSpec() == Qt::UTC
        && qAbs(time.secsTo(QDateTime::currentDateTimeUtc())) < 120;
}

// Table names cannot be bound as SQL parameters, so the name goes into the text; callers pass
// fixed names. A query that fails also reads as 0, since scalar() then returns an invalid
// QVariant, so a misspelt table looks like an empty one.
int rows(const QString& table, int recordingId)
{
    return scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE recording_id = %2").arg(table).arg(recordingId)).toInt();
}

} // namespace

// Qt Test runs init() before each test function and each data row, so a test can rely on empty
// tables and must create the recordings it needs.
class TestEntities : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void recordingRoundTripAndDefaults();
    void recordingStoresEmptyTextsAndRegionAsNull();
    void recordingKeepsSummaryAndScriptOnStore();
    void recordingDuplicatePathFails();
    void recordingTrashAndLists();
    void recordingListLimitsAndOrder();
    void recordingWithoutIdIsRefused();
    void hardRemoveCascadesToChildRows();

    void markKindsAndRoundTrip();
    void markBatchesAndOffsets();

    void subtitleRoundTripKeepsWords();
    void subtitleBatches();
    void subtitleReplacement();

    void chapterReplacementAndCounts();
    void cutDecisionsRoundTripBatchAndCounts();
    void findingsRoundTripAndOrder();
    void replacementIsAllOrNothing_data();
    void replacementIsAllOrNothing();
    void editBatchesAreAllOrNothing_data();
    void editBatchesAreAllOrNothing();
    void nullTextsAreStoredEmpty();
    void storeOfAVanishedRowFails();

private:
    // Lasts for the whole run, because the log file captured by m_log lies in its directory.
    std::unique_ptr<test::TestEnv> m_env;
    // Replaced in init(), which deletes the previous test's directory together with its database
    // file.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::LogCapture> m_log;
};

// tzset() makes the C library take up the changed TZ value. It is done before the first database
// is opened, so times are written and read under the same zone throughout.
void TestEntities::initTestCase()
{
    // A zone away from UTC, so a time read without its zone would show up as hours off.
    qputenv("TZ", "Asia/Shanghai");
    ::tzset();
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    m_log = std::make_unique<test::LogCapture>(m_env->root() + QStringLiteral("/app.log"));
}

// The log is marked after the database is open and migrated, so what that step logs does not count
// in tests that expect no lines at all.
void TestEntities::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(test::openFreshDatabase(*m_dir));
    m_log->mark();
}

// Follows one recording through its defaults, an insert, a read and an update. Most fields are
// given values other than their defaults, since a column left out of the insert or the read would
// go unnoticed if the default came back.
void TestEntities::recordingRoundTripAndDefaults()
{
    const Recording fresh;
    QCOMPARE(fresh.id, 0);
    QCOMPARE(fresh.captureMode, QStringLiteral("fullscreen"));
    QCOMPARE(fresh.monitorIndex, -1);
    QCOMPARE(fresh.audioSource, QStringLiteral("none"));
    QCOMPARE(fresh.videoEncoder, QStringLiteral("openh264"));
    QCOMPARE(fresh.container, QStringLiteral("mp4"));
    QCOMPARE(fresh.tableName(), QStringLiteral("recordings"));

    Recording r;
    r.filePath = QStringLiteral("/videos/录屏 1.mp4");
    r.fileName = QStringLiteral("录屏 1.mp4");
    // Size and duration both lie above 2,147,483,647, the largest signed 32-bit value. Cut to 32
    // bits, the size would come back as 705,032,704.
    r.fileSize = 5'000'000'000LL;
    r.durationMs = 3'600'000'123LL;
    r.thumbnailPath = QStringLiteral("/thumbs/1.png");
    r.captureMode = QStringLiteral("region");
    r.monitorIndex = 1;
    r.regionX = 10;
    r.regionY = 20;
    r.regionW = 640;
    r.regionH = 480;
    r.windowTitle = QStringLiteral("Editor");
    r.audioSource = QStringLiteral("mixed");
    r.videoEncoder = QStringLiteral("nvenc_h264");
    r.container = QStringLiteral("mkv");
    r.hasCameraPip = true;
    r.hasKeystroke = true;
    r.title = QStringLiteral("标题");
    r.tags = QStringLiteral("a,b");
    r.notes = QStringLiteral("notes");
    r.isFavorite = true;
    QVERIFY(r.store());
    QVERIFY(r.id > 0);
    // store() fills in the time on the object itself, so the caller has it without reading the row
    // again.
    QVERIFY2(isRecentUtc(r.createdAt), qPrintable(r.createdAt.toString(Qt::ISODate)));
    // Equality demands that one reading of the clock serves both fields on insert; two readings
    // could differ.
    QCOMPARE(r.updatedAt, r.createdAt);

    const std::optional<Recording> loaded = Recording::findById(r.id);
    QVERIFY(loaded.has_value());
    QCOMPARE(loaded->filePath, r.filePath);
    QCOMPARE(loaded->fileSize, r.fileSize);
    QCOMPARE(loaded->durationMs, r.durationMs);
    QCOMPARE(loaded->thumbnailPath, r.thumbnailPath);
    QCOMPARE(loaded->captureMode, r.captureMode);
    QCOMPARE(loaded->monitorIndex, 1);
    // Comparing the four numbers as one list puts them under a single check and also catches
    // swapped columns, since the values differ.
    QCOMPARE(QList<int>({ loaded->regionX, loaded->regionY, loaded->regionW, loaded->regionH }),
             QList<int>({ 10, 20, 640, 480 }));
    QCOMPARE(loaded->windowTitle, r.windowTitle);
    QCOMPARE(loaded->audioSource, r.audioSource);
    QCOMPARE(loaded->videoEncoder, r.videoEncoder);
    QCOMPARE(loaded->container, r.container);
    QVERIFY(loaded->hasCameraPip && loaded->hasKeystroke && loaded->isFavorite && !loaded->isDeleted);
    QCOMPARE(loaded->title, r.title);
    QCOMPARE(loaded->tags, r.tags);
    QCOMPARE(loaded->notes, r.notes);
    // What store() left in the object must equal what the column gives back, so the object cannot
    // hold a finer time than the one saved.
    QCOMPARE(loaded->createdAt, r.createdAt);
    QCOMPARE(loaded->createdAt.timeSpec(), Qt::UTC);

    // An update rewrites the row and leaves created_at alone.
    Recording edited = *loaded;
    // The copy carries the id, and an id above 0 makes store() update that row instead of
    // inserting another.
    edited.title = QStringLiteral("new");
    edited.isFavorite = false;
    QVERIFY(edited.store());
    QCOMPARE(edited.createdAt, r.createdAt);
    QCOMPARE(Recording::findById(r.id)->title, QStringLiteral("new"));
    QVERIFY(!Recording::findById(r.id)->isFavorite);
}

// Unset optional values are stored as NULL, not as "" or 0, and come back as empty strings and
// zeros.
void TestEntities::recordingStoresEmptyTextsAndRegionAsNull()
{
    Recording r;
    r.filePath = QStringLiteral("/v/a.mp4");
    r.fileName = QStringLiteral("a.mp4");
    r.regionX = 5;
    // A region needs both sides. With the height at 0, the x of 5 and the width of 100 are dropped
    // as well, and the four columns become NULL together.
    r.regionW = 100; // regionH 0: no region
    QVERIFY(r.store());
    const QString nulls = QStringLiteral(
        "SELECT (region_x IS NULL) + (region_y IS NULL) + (region_w IS NULL) + (region_h IS NULL) + "
        "(thumbnail_path IS NULL) + (window_title IS NULL) + (title IS NULL) + (tags IS NULL) + (notes IS NULL) "
        "FROM recordings WHERE id = %1");
    // In SQLite, IS NULL yields 1 or 0, so the sum counts the NULL columns: four for the region
    // and five for the texts make 9.
    QCOMPARE(scalar(nulls.arg(r.id)).toInt(), 9);
    const Recording loaded = *Recording::findById(r.id);
    QCOMPARE(QList<int>({ loaded.regionX, loaded.regionY, loaded.regionW, loaded.regionH }), QList<int>({ 0, 0, 0, 0 }));
    QVERIFY(loaded.title.isEmpty() && loaded.thumbnailPath.isEmpty());
}

// The summary and script path are written by their own update functions and left out when store()
// updates a row. An object loaded before they were set can thus be stored later without wiping
// them.
void TestEntities::recordingKeepsSummaryAndScriptOnStore()
{
    const int id = newRecording(QStringLiteral("/v/a.mp4"));
    QVERIFY(Recording::updateSummary(id, QStringLiteral("摘要"), QStringLiteral("short")));
    QVERIFY(Recording::updateScriptPath(id, QStringLiteral("/s/outline.md")));
    Recording r = *Recording::findById(id);
    QCOMPARE(r.summary, QStringLiteral("摘要"));
    QCOMPARE(r.summaryLevel, QStringLiteral("short"));
    // Clearing both fields in memory imitates an outdated object; the changed notes give the
    // update something to write.
    r.summary.clear();
    r.scriptPath.clear();
    r.notes = QStringLiteral("x");
    QVERIFY(r.store());
    const Recording again = *Recording::findById(id);
    QCOMPARE(again.summary, QStringLiteral("摘要"));
    QCOMPARE(again.scriptPath, QStringLiteral("/s/outline.md"));
    // Removing a summary therefore goes through updateSummary() too, where an empty text becomes
    // NULL.
    QVERIFY(Recording::updateSummary(id, QString(), QString()));
    QCOMPARE(scalar(QStringLiteral("SELECT summary IS NULL FROM recordings WHERE id = %1").arg(id)).toInt(), 1);
    QVERIFY(Recording::updateFavorite(9999, true)); // no row: still a successful statement
}

// The unique constraint on file_path refuses a second recording of the same file. The object keeps
// id 0, so it still counts as not stored.
void TestEntities::recordingDuplicatePathFails()
{
    QVERIFY(newRecording(QStringLiteral("/v/a.mp4")) > 0);
    m_log->mark();
    Recording dup;
    dup.filePath = QStringLiteral("/v/a.mp4");
    dup.fileName = QStringLiteral("a.mp4");
    QVERIFY(!dup.store());
    QCOMPARE(dup.id, 0);
    QCOMPARE(m_log->count("ERR", "Recording::store 失败 · UNIQUE constraint failed: recordings.file_path"), 1);
}

void TestEntities::recordingTrashAndLists()
{
    const int a = newRecording(QStringLiteral("/v/a.mp4"));
    const int b = newRecording(QStringLiteral("/v/b.mp4"));
    Recording rb = *Recording::findById(b);
    // remove() moves the row to the trash by setting a flag, both in the object and in the table.
    // The row stays and can be found by id; hardRemove() is the call that deletes it.
    QVERIFY(rb.remove());
    QVERIFY(rb.isDeleted);
    QCOMPARE(Recording::fetchRecent(10).size(), 1);
    QCOMPARE(Recording::fetchRecent(10).first().id, a);
    // This list contains trashed rows, while fetchRecent() leaves them out.
    QCOMPARE(Recording::fetchAllIncludingDeleted(10).size(), 2);
    QVERIFY(Recording::findById(b)->isDeleted);

    // Restore from the trash.
    rb.isDeleted = false;
    // store() writes the deleted flag along with the other fields, so restoring needs no method of
    // its own. The same goes for an outdated object: storing it writes back the flag it was loaded
    // with.
    QVERIFY(rb.store());
    QCOMPARE(Recording::fetchRecent(10).size(), 2);
}

void TestEntities::recordingListLimitsAndOrder()
{
    QSqlQuery q(Singleton<DatabaseManager>::instance().diskDatabase());
    // The recursive part adds i + 1 while i is below 1001, which gives the rows 1 to 1001, one
    // more than the cap of 1000 checked below. One shared created_at leaves the order to the
    // tie-break.
    QVERIFY(q.exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
        "INSERT INTO recordings (file_path, file_name, capture_mode, audio_source, video_encoder, container, created_at) "
        "SELECT '/v/' || i || '.mp4', i || '.mp4', 'fullscreen', 'none', 'openh264', 'mp4', '2024-01-01 00:00:00' FROM n")));
    // A limit of 0 or less stands for the default, 200 here, and not for "no limit" or "no rows".
    QCOMPARE(Recording::fetchRecent(0).size(), 200);
    QCOMPARE(Recording::fetchRecent(-1).size(), 200);
    QCOMPARE(Recording::fetchRecent(3).size(), 3);
    // The list that includes the trash has a larger default: 1000 of the 1001 rows come back.
    QCOMPARE(Recording::fetchAllIncludingDeleted(0).size(), 1000);
    // Same created_at: the larger id first.
    const QList<Recording> recent = Recording::fetchRecent(2);
    // Ids start at 1 in a new database, so the row inserted last has id 1001.
    QCOMPARE(recent[0].id, 1001);
    QCOMPARE(recent[1].id, 1000);
    QCOMPARE(recent[0].createdAt, QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
}

// An object with id 0 has no row behind it, so remove(), hardRemove() and fetch(0) return false.
// Looking for an id that does not exist, 42 here, is an ordinary miss and not an error.
void TestEntities::recordingWithoutIdIsRefused()
{
    Recording r;
    QVERIFY(!r.remove());
    QVERIFY(!r.hardRemove());
    QVERIFY(!r.fetch(0));
    QVERIFY(!Recording::findById(0).has_value());
    QVERIFY(!Recording::findById(-3).has_value());
    QVERIFY(!Recording::findById(42).has_value());
    RecordingMark mark;
    QVERIFY(!mark.remove());
    Subtitle subtitle;
    QVERIFY(!subtitle.remove());
    Chapter chapter;
    QVERIFY(!chapter.remove());
    CutDecision decision;
    QVERIFY(!decision.remove());
    AlignmentFinding finding;
    QVERIFY(!finding.remove());
    // None of these refusals writes a log line, which keeps harmless calls on unsaved objects from
    // looking like database errors.
    QCOMPARE(m_log->lines().size(), 0);
}

// Deleting a recording takes its child rows along through the foreign keys. The second recording
// gets the same children, so a delete that reaches too far shows up in its counts.
void TestEntities::hardRemoveCascadesToChildRows()
{
    const int id = newRecording(QStringLiteral("/v/a.mp4"));
    const int other = newRecording(QStringLiteral("/v/b.mp4"));
    for (int rec : { id, other }) {
        QCOMPARE(RecordingMark::insertBatch(rec, QList<qint64> { 1, 2 }), 2);
        QCOMPARE(Subtitle::insertBatch(rec, { { 0, 100, QStringLiteral("hi"), {} } }, QStringLiteral("mock")), 1);
        QCOMPARE(Chapter::replaceForRecording(rec, { { 0, 100, QStringLiteral("c") } }, QString()), 1);
        QCOMPARE(CutDecision::replaceForRecording(rec, { { 0, QStringLiteral("cut"), 0, 10, {}, 1.0, true } }), 1);
        QCOMPARE(AlignmentFinding::replaceForRecording(rec, { { QStringLiteral("missing"), {}, {}, {} } }), 1);
    }
    Recording r = *Recording::findById(id);
    QVERIFY(r.hardRemove());
    // The object forgets its id with the row, so a later store() would not try to update a row
    // that is gone.
    QCOMPARE(r.id, 0);
    QVERIFY(!Recording::findById(id).has_value());
    for (const char* table : { "recording_marks", "subtitles", "chapters", "cut_decisions", "alignment_findings" }) {
        QCOMPARE(rows(QLatin1String(table), id), 0);
        // Marks were inserted two per recording, the other children one each. Wrapping the literal
        // in QByteArray compares the characters; two plain char pointers would be compared by
        // address.
        QCOMPARE(rows(QLatin1String(table), other), table == QByteArray("recording_marks") ? 2 : 1);
    }
}

// Covers the text form of the mark kinds, then one mark from insert to removal.
void TestEntities::markKindsAndRoundTrip()
{
    QCOMPARE(RecordingMark::kindToString(RecordingMark::Cut), QStringLiteral("cut"));
    QCOMPARE(RecordingMark::kindToString(RecordingMark::Highlight), QStringLiteral("highlight"));
    // A number outside the known kinds is written as "chapter", the same fallback that reading
    // uses.
    QCOMPARE(RecordingMark::kindToString(RecordingMark::Kind(7)), QStringLiteral("chapter"));
    // The match is exact and case-sensitive: "Cut" with a capital is not the cut kind. Unknown and
    // empty texts become Chapter instead of failing.
    for (const char* text : { "Cut", "", "chapter", "other" })
        QCOMPARE(RecordingMark::kindFromString(QLatin1String(text)), RecordingMark::Chapter);
    QCOMPARE(RecordingMark::kindFromString(QStringLiteral("highlight")), RecordingMark::Highlight);

    const int rec = newRecording(QStringLiteral("/v/a.mp4"));
    RecordingMark mark;
    mark.recordingId = rec;
    mark.offsetMs = 1500;
    mark.kind = RecordingMark::Highlight;
    QVERIFY(mark.store());
    QVERIFY(mark.id > 0);
    QVERIFY(isRecentUtc(mark.createdAt));
    QCOMPARE(mark.updatedAt, mark.createdAt);
    // An empty label is stored as NULL and read back as an empty string.
    QCOMPARE(scalar(QStringLiteral("SELECT label IS NULL FROM recording_marks WHERE id = %1").arg(mark.id)).toInt(), 1);

    RecordingMark loaded;
    QVERIFY(loaded.fetch(mark.id));
    QCOMPARE(loaded.offsetMs, 1500);
    QCOMPARE(loaded.kind, RecordingMark::Highlight);
    QVERIFY(loaded.label.isEmpty());
    QCOMPARE(loaded.createdAt, mark.createdAt);

    loaded.label = QStringLiteral("要点");
    loaded.kind = RecordingMark::Cut;
    QVERIFY(loaded.store());
    // The update keeps the creation time that the first store() set.
    QCOMPARE(loaded.createdAt, mark.createdAt);
    RecordingMark again;
    QVERIFY(again.fetch(mark.id));
    QCOMPARE(again.label, QStringLiteral("要点"));
    QCOMPARE(again.kind, RecordingMark::Cut);

    // Saved beforehand because remove() resets the object's id to 0, and the next check still
    // needs the old number.
    const int oldId = again.id;
    QVERIFY(again.remove());
    QCOMPARE(again.id, 0);
    QVERIFY(!RecordingMark().fetch(oldId));
}

// Covers both forms of insertBatch(), the one with bare offsets and the one with kind and label,
// along with the order in which marks are read.
void TestEntities::markBatchesAndOffsets()
{
    const int rec = newRecording(QStringLiteral("/v/a.mp4"));
    // The empty lists name their type because insertBatch() has two overloads, and a bare {} would
    // not say which is meant. An empty batch writes nothing, logs nothing and returns 0.
    QCOMPARE(RecordingMark::insertBatch(rec, QList<RecordingMark::Item>()), 0);
    QCOMPARE(RecordingMark::insertBatch(rec, QList<qint64>()), 0);
    QCOMPARE(m_log->lines().size(), 0);

    // Kinds and offsets are mixed on purpose: the cuts go in as 5000, 1200, 3000 and must come out
    // as 1200, 3000, 5000, so neither the filter nor the sort can pass by luck.
    const QList<RecordingMark::Item> items { { 5000, RecordingMark::Cut, {} }, { 800, RecordingMark::Chapter, {} },
        { 1200, RecordingMark::Cut, {} }, { 2000, RecordingMark::Highlight, QStringLiteral("精彩") },
        { 3000, RecordingMark::Cut, {} } };
    QCOMPARE(RecordingMark::insertBatch(rec, items), 5);
    QCOMPARE(RecordingMark::offsetsByKind(rec, RecordingMark::Cut), QList<qint64>({ 1200, 3000, 5000 }));
    QCOMPARE(RecordingMark::offsetsByKind(rec, RecordingMark::Highlight), QList<qint64>({ 2000 }));
    QVERIFY(RecordingMark::offsetsByKind(newRecording(QStringLiteral("/v/b.mp4")), RecordingMark::Cut).isEmpty());
    const QList<RecordingMark> marks = RecordingMark::findByRecording(rec);
    QCOMPARE(marks.size(), 5);
    QCOMPARE(marks.first().offsetMs, 800);
    QVERIFY(marks.first().label.isEmpty());
    // Sorted by offset the marks are 800, 1200, 2000, 3000, 5000, so index 2 is the highlight at
    // 2000, the one item with a label.
    QCOMPARE(marks.at(2).label, QStringLiteral("精彩")); // a mark's note reaches the library
    // Four of the five marks have no label, and this database holds no other marks with NULL
    // there.
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM recording_marks WHERE label IS NULL")).toInt(), 4);

    // Unknown recording: the foreign key refuses every row, each one logged.
    m_log->mark();
    // Unlike the replacement functions, which stop at the first refused row, this batch goes on
    // and logs a line per row; the return value counts those that were written.
    QCOMPARE(RecordingMark::insertBatch(9999, QList<qint64> { 1, 2, 3 }), 0);
    QCOMPARE(m_log->count("ERR", "RecordingMark::insertBatch 单条失败 · FOREIGN KEY constraint failed"), 3);
    QCOMPARE(rows(QStringLiteral("recording_marks"), 9999), 0);
}

// Word timings are stored by replaceForRecording() and must survive later edits of the cue text.
// The second cue has none, which is kept as NULL.
void TestEntities::subtitleRoundTripKeepsWords()
{
    const int rec = newRecording(QStringLiteral("/v/a.mp4"));
    const Subtitle::ReplaceResult replaced = Subtitle::replaceForRecording(
        rec, { { 0, 900, QStringLiteral("你好"), QStringLiteral(R"([{"s":0,"e":400,"t":"你"}])") }, { 1000, 1500, QStringLiteral("x"), {} } },
        QStringLiteral("mock"));
    QVERIFY(replaced.ok);
    QList<Subtitle> cues = Subtitle::findByRecording(rec);
    QCOMPARE(cues.size(), 2);
    QCOMPARE(cues[0].wordsJson, QStringLiteral(R"([{"s":0,"e":400,"t":"你"}])"));
    QVERIFY(cues[1].wordsJson.isEmpty());
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM subtitles WHERE words_json IS NULL")).toInt(), 1);
    QVERIFY(isRecentUtc(cues[0].createdAt));

    // The copy carries every loaded field, so storing it writes the provider and word timings back
    // unchanged next to the two new texts. Building a new Subtitle with just the id set would not.
    Subtitle cue = cues[0];
    cue.rawText = QStringLiteral("你好呀");
    cue.polishedText = QStringLiteral("你好！");
    QVERIFY(cue.store());
    Subtitle loaded;
    QVERIFY(loaded.fetch(cue.id));
    QCOMPARE(loaded.rawText, QStringLiteral("你好呀"));
    QCOMPARE(loaded.polishedText, QStringLiteral("你好！"));
    QCOMPARE(loaded.provider, QStringLiteral("mock"));
    QCOMPARE(loaded.wordsJson, cues[0].wordsJson);
    QCOMPARE(loaded.startMs, 0);
    QCOMPARE(loaded.endMs, 900);

    Subtitle fresh;
    fresh.recordingId = rec;
    fresh.startMs = 2000;
    fresh.endMs = 2500;
    fresh.rawText = QStringLiteral("new");
    QVERIFY(fresh.store());
    // A larger id shows that a new row was inserted and the edited cue was not overwritten.
    QVERIFY(fresh.id > cue.id);
    // Sums three IS NULL tests: provider, polished text and word timings were not set, so the
    // result is 3.
    QCOMPARE(scalar(QStringLiteral("SELECT (provider IS NULL) + (polished_text IS NULL) + (words_json IS NULL) "
                                   "FROM subtitles WHERE id = %1")
                        .arg(fresh.id))
                 .toInt(),
             3);
    QVERIFY(fresh.remove());
    QCOMPARE(fresh.id, 0);
}

// Batch appends, batch edits and the counts per recording.
void TestEntities::subtitleBatches()
{
    const int rec = newRecording(QStringLiteral("/v/a.mp4"));
    const int other = newRecording(QStringLiteral("/v/b.mp4"));
    QCOMPARE(Subtitle::insertBatch(rec, {}, QStringLiteral("live")), 0);
    // The cues go in with starts 3000, 1000, 2000 and come back as a, b, c, ordered by start and
    // not by insertion. Cue c is given the timings "[1]", which this path drops.
    QCOMPARE(Subtitle::insertBatch(rec,
                                   { { 3000, 3500, QStringLiteral("c"), QStringLiteral("[1]") },
                                     { 1000, 1500, QStringLiteral("a"), {} },
                                     { 2000, 2500, QStringLiteral("b"), {} } },
                                   QStringLiteral("live")),
             3);
    const QList<Subtitle> cues = Subtitle::findByRecording(rec);
    QCOMPARE(cues.size(), 3);
    QCOMPARE(QStringList({ cues[0].rawText, cues[1].rawText, cues[2].rawText }), QStringList({ "a", "b", "c" }));
    QCOMPARE(cues[0].provider, QStringLiteral("live"));
    QVERIFY(cues[2].wordsJson.isEmpty()); // batch appends carry no word timings

    // The pairs hold a cue id and its new text, and the result is the number of rows written.
    QCOMPARE(Subtitle::updatePolishedBatch({ { cues[0].id, QStringLiteral("A") }, { cues[1].id, QStringLiteral("B") } }), 2);
    // An empty text clears the edit.
    QCOMPARE(Subtitle::updatePolishedBatch({ { cues[0].id, QString() } }), 1);
    QCOMPARE(scalar(QStringLiteral("SELECT polished_text IS NULL FROM subtitles WHERE id = %1").arg(cues[0].id)).toInt(), 1);
    // The cue that was not in the second batch keeps its edit.
    QCOMPARE(scalar(QStringLiteral("SELECT polished_text FROM subtitles WHERE id = %1").arg(cues[1].id)).toString(),
             QStringLiteral("B"));

    const QHash<int, int> counts = Subtitle::countsByRecording();
    QCOMPARE(counts.value(rec), 3);
    // A recording without cues has no entry in the hash. contains() is used because value() would
    // give 0 either way.
    QVERIFY(!counts.contains(other));
}

// Replacing the cues of a recording either succeeds as a whole and reports what it removed, or
// leaves the old cues in place. The cases run in sequence on the same recording and build on one
// another.
void TestEntities::subtitleReplacement()
{
    const int rec = newRecording(QStringLiteral("/v/a.mp4"));

    // Empty list: refused, nothing touched.
    QCOMPARE(Subtitle::insertBatch(rec, { { 0, 1, QStringLiteral("old"), {} } }, QString()), 1);
    m_log->mark();
    // For chapters, cut decisions and findings an empty list clears the rows. Here it is refused,
    // so a transcription without result cannot erase existing subtitles.
    Subtitle::ReplaceResult result = Subtitle::replaceForRecording(rec, {}, QStringLiteral("p"));
    QVERIFY(!result.ok);
    // The three counts are 0 on a refusal, so callers have to look at ok to tell it from a
    // replacement.
    QCOMPARE(result.inserted + result.deleted + result.droppedPolished, 0);
    QCOMPARE(m_log->count("WRN", QStringLiteral("Subtitle::replaceForRecording 拒绝用空列表替换 · recording=%1").arg(rec)), 1);
    QCOMPARE(rows(QStringLiteral("subtitles"), rec), 1);

    // Recording without cues.
    const int empty = newRecording(QStringLiteral("/v/b.mp4"));
    result = Subtitle::replaceForRecording(empty, { { 0, 1, QStringLiteral("x"), {} }, { 1, 2, QStringLiteral("y"), {} } },
                                           QStringLiteral("p"));
    QVERIFY(result.ok);
    QCOMPARE(result.inserted, 2);
    QCOMPARE(result.deleted, 0);
    QCOMPARE(result.droppedPolished, 0);

    // Three old cues with polished texts "edited", "" and NULL.
    QSqlQuery q(Singleton<DatabaseManager>::instance().diskDatabase());
    QVERIFY(q.exec(QStringLiteral("DELETE FROM subtitles WHERE recording_id = %1").arg(rec)));
    // Written with SQL because updatePolishedBatch() turns an empty text into NULL, and the case
    // with a stored '' is wanted as well.
    QVERIFY(q.exec(QStringLiteral("INSERT INTO subtitles (recording_id, start_ms, end_ms, raw_text, polished_text) VALUES "
                                  "(%1, 0, 1, 'a', 'edited'), (%1, 1, 2, 'b', ''), (%1, 2, 3, 'c', NULL)")
                       .arg(rec)));
    result = Subtitle::replaceForRecording(rec, { { 0, 5, QStringLiteral("n1"), {} }, { 5, 9, QStringLiteral("n2"), {} } },
                                           QStringLiteral("p"));
    QVERIFY(result.ok);
    QCOMPARE(result.inserted, 2);
    QCOMPARE(result.deleted, 3);
    // Three cues were deleted, but just one held an edit: '' and NULL do not count as lost work.
    QCOMPARE(result.droppedPolished, 1);
    QList<Subtitle> cues = Subtitle::findByRecording(rec);
    QCOMPARE(cues.size(), 2);
    QCOMPARE(cues[0].rawText, QStringLiteral("n1"));
    // The other recording's two cues are untouched, so the delete is limited to the given
    // recording.
    QCOMPARE(rows(QStringLiteral("subtitles"), empty), 2);

    // A failing item (a trigger refuses it) keeps the old cues and none of the new ones.
    QVERIFY(QSqlQuery(connection())
                .exec(QStringLiteral("CREATE TRIGGER refuse_bad BEFORE INSERT ON subtitles WHEN NEW.raw_text = 'bad' "
                                     "BEGIN SELECT RAISE(ABORT, 'bad cue'); END")));
    m_log->mark();
    // "ok" is written before "bad" is refused, so the rollback has to undo both the deletion of
    // the old cues and an insert that had succeeded.
    result = Subtitle::replaceForRecording(rec,
        {{0, 1, QStringLiteral("ok"), {}}, {1, 2, QStringLiteral("bad"), {}}, {2, 3, QStringLiteral("ok2"), {}}},
        QStringLiteral("p"));
    QVERIFY(QSqlQuery(connection()).exec(QStringLiteral("DROP TRIGGER refuse_bad")));
    QVERIFY(!result.ok);
    QCOMPARE(result.inserted + result.deleted + result.droppedPolished, 0);
    QCOMPARE(m_log->count("ERR", "Subtitle::replaceForRecording 插入新字幕 失败，已回滚、旧字幕保留 · bad cue"), 1);
    cues = Subtitle::findByRecording(rec);
    QCOMPARE(cues.size(), 2);
    // The second cue is again "n2" from the earlier replacement, not a new one.
    QCOMPARE(cues[1].rawText, QStringLiteral("n2"));
}

// Chapters replaced several times in a row, then edited singly and finally cleared.
void TestEntities::chapterReplacementAndCounts()
{
    const int rec = newRecording(QStringLiteral("/v/a.mp4"));
    const int other = newRecording(QStringLiteral("/v/b.mp4"));
    QCOMPARE(Chapter::replaceForRecording(rec,
                                          { { 0, 10, QStringLiteral("a") }, { 10, 20, QStringLiteral("b") },
                                            { 20, 30, QStringLiteral("c") } },
                                          QStringLiteral("llm_dashscope")),
             3);
    // Two chapters replace the three before, given with the later one first. They are read back by
    // start time, so "first" at 0 precedes "second" at 50.
    QCOMPARE(Chapter::replaceForRecording(rec, { { 50, 90, QStringLiteral("second") }, { 0, 50, QStringLiteral("first") } },
                                          QStringLiteral("local_extract")),
             2);
    QList<Chapter> chapters = Chapter::findByRecording(rec);
    QCOMPARE(chapters.size(), 2);
    QCOMPARE(chapters[0].title, QStringLiteral("first"));
    QCOMPARE(chapters[1].startMs, 50);
    QCOMPARE(chapters[1].provider, QStringLiteral("local_extract"));
    QVERIFY(isRecentUtc(chapters[0].createdAt));

    QCOMPARE(Chapter::countsByRecording().value(rec), 2);
    QVERIFY(!Chapter::countsByRecording().contains(other));

    QCOMPARE(Chapter::replaceForRecording(rec, { { 0, 5, QStringLiteral("x") } }, QString()), 1);
    // An empty provider is stored as NULL.
    QCOMPARE(scalar(QStringLiteral("SELECT provider IS NULL FROM chapters WHERE recording_id = %1").arg(rec)).toInt(), 1);

    // Single-row operations.
    Chapter chapter = Chapter::findByRecording(rec).first();
    // Loaded with an id, the chapter is updated in place; the new title and end are then read
    // through a separate object so the check sees the table and not memory.
    chapter.title = QStringLiteral("改名");
    chapter.endMs = 7;
    QVERIFY(chapter.store());
    Chapter loaded;
    QVERIFY(loaded.fetch(chapter.id));
    QCOMPARE(loaded.title, QStringLiteral("改名"));
    QCOMPARE(loaded.endMs, 7);

    // An empty list clears the chapters and returns 0. A failed replacement returns 0 too, so the
    // count alone does not tell the two apart; the rows do.
    QCOMPARE(Chapter::replaceForRecording(rec, {}, QStringLiteral("p")), 0);
    QVERIFY(Chapter::findByRecording(rec).isEmpty());
}

// Stores a single decision, replaces it with a batch of four, then checks the cut counts and the
// update of the accepted flag.
void TestEntities::cutDecisionsRoundTripBatchAndCounts()
{
    const int rec = newRecording(QStringLiteral("/v/a.mp4"));
    const int keepOnly = newRecording(QStringLiteral("/v/b.mp4"));
    CutDecision d;
    d.recordingId = rec;
    d.seq = 2;
    d.decisionType = QStringLiteral("cut");
    d.startMs = 100;
    d.endMs = 200;
    d.confidence = 0.5;
    d.accepted = false;
    QVERIFY(d.store());
    CutDecision loaded;
    QVERIFY(loaded.fetch(d.id));
    QCOMPARE(loaded.confidence, 0.5);
    QVERIFY(!loaded.accepted);
    QVERIFY(loaded.reason.isEmpty());
    // A reason that was not set is stored as NULL and reads back as an empty string.
    QCOMPARE(scalar(QStringLiteral("SELECT reason IS NULL FROM cut_decisions WHERE id = %1").arg(d.id)).toInt(), 1);

    // The single decision stored above disappears with this call, which is why four rows remain
    // and not five. The items come in the order 2, 0, 1, 3 to show that reading sorts by seq.
    QCOMPARE(CutDecision::replaceForRecording(rec,
                                              { { 2, QStringLiteral("keep"), 500, 900, {}, 1.0, true },
                                                { 0, QStringLiteral("keep"), 0, 100, {}, 1.0, true },
                                                { 1, QStringLiteral("cut"), 100, 500, QStringLiteral("silence"), 0.8, true },
                                                { 3, QStringLiteral("cut"), 900, 950, QStringLiteral("filler"), 0.6, false } }),
             4);
    QCOMPARE(CutDecision::replaceForRecording(keepOnly, { { 0, QStringLiteral("keep"), 0, 10, {}, 1.0, true } }), 1);
    const QList<CutDecision> list = CutDecision::findByRecording(rec);
    QCOMPARE(list.size(), 4);
    QCOMPARE(QList<int>({ list[0].seq, list[1].seq, list[2].seq, list[3].seq }), QList<int>({ 0, 1, 2, 3 }));
    QCOMPARE(list[1].reason, QStringLiteral("silence"));

    const QHash<int, int> counts = CutDecision::cutCountsByRecording();
    // Counts the cuts whether accepted or not: seq 1 is accepted and seq 3 is not, which makes 2.
    // The keeps do not count.
    QCOMPARE(counts.value(rec), 2);
    // A recording that has decisions but no cut among them gets no entry at all.
    QVERIFY(!counts.contains(keepOnly));

    // Accepts the filler cut at seq 3, which the batch stored as not accepted. An empty batch, as
    // in the next line, writes nothing and returns 0.
    QCOMPARE(CutDecision::updateAcceptedBatch({ { list[3].id, true } }), 1);
    QCOMPARE(CutDecision::updateAcceptedBatch({}), 0);
    QVERIFY(CutDecision::findByRecording(rec)[3].accepted);

    QCOMPARE(CutDecision::replaceForRecording(rec, {}), 0);
    QVERIFY(CutDecision::findByRecording(rec).isEmpty());
}

// A finding needs just its type: point, detail and severity may be missing and are then stored as
// NULL.
void TestEntities::findingsRoundTripAndOrder()
{
    const int rec = newRecording(QStringLiteral("/v/a.mp4"));
    AlignmentFinding f;
    f.recordingId = rec;
    f.findingType = QStringLiteral("missing");
    QVERIFY(f.store());
    // One sum covers the three optional columns, so 3 means that each of them is NULL.
    QCOMPARE(scalar(QStringLiteral("SELECT (outline_point IS NULL) + (detail IS NULL) + (severity IS NULL) "
                                   "FROM alignment_findings WHERE id = %1")
                        .arg(f.id))
                 .toInt(),
             3);
    AlignmentFinding loaded;
    QVERIFY(loaded.fetch(f.id));
    QVERIFY(loaded.outlinePoint.isEmpty() && loaded.detail.isEmpty() && loaded.severity.isEmpty());
    QVERIFY(isRecentUtc(loaded.createdAt));

    // Replaces the finding stored above. Findings carry no position field, so the test expects
    // them back in the order they were given.
    QCOMPARE(AlignmentFinding::replaceForRecording(rec, { { QStringLiteral("wrong"), QStringLiteral("第一点"), QStringLiteral("d"), QStringLiteral("high") },
                                                          { QStringLiteral("missing"), {}, {}, QStringLiteral("low") },
                                                          { QStringLiteral("disorder"), {}, {}, {} } }),
             3);
    const QList<AlignmentFinding> list = AlignmentFinding::findByRecording(rec);
    QCOMPARE(list.size(), 3);
    QCOMPARE(QStringList({ list[0].findingType, list[1].findingType, list[2].findingType }),
             QStringList({ "wrong", "missing", "disorder" }));
    QCOMPARE(list[0].outlinePoint, QStringLiteral("第一点"));

    // Clearing through an empty list is what an alignment without findings relies on.
    QCOMPARE(AlignmentFinding::replaceForRecording(rec, {}), 0);
    QVERIFY(AlignmentFinding::findByRecording(rec).isEmpty());
}

// A replacement whose second row cannot be written (a required text never set, or an unknown
// recording) changes nothing: the old rows stay and the result is 0.
void TestEntities::replacementIsAllOrNothing_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("unknownRecording");
    // Three entity types with two kinds of failure each give six rows.
    for (const char* type : { "Chapter", "CutDecision", "AlignmentFinding" }) {
        QTest::newRow(QByteArray(type) + " bad row") << QString::fromLatin1(type) << false;
        QTest::newRow(QByteArray(type) + " unknown recording") << QString::fromLatin1(type) << true;
    }
}

// Puts two old rows in place, attempts a replacement that must fail, compares the table with its
// earlier state and then repeats the call with good data.
void TestEntities::replacementIsAllOrNothing()
{
    QFETCH(QString, type);
    QFETCH(bool, unknownRecording);
    const int rec = newRecording(QStringLiteral("/v/a.mp4"));
    const QString good = QStringLiteral("good");
    // The two failures strike at different points. With a bad text the middle row is refused after
    // the first was written; with recording 9999 the rows are good, but the foreign key refuses
    // the first one already.
    const QString bad = unknownRecording ? good : QStringLiteral("bad");
    const int target = unknownRecording ? 9999 : rec;

    // replace(recording, rowText): three rows whose middle one carries rowText.
    std::function<int(int, const QString&)> replace;
    QString table;
    if (type == QLatin1String("Chapter")) {
        table = QStringLiteral("chapters");
        QCOMPARE(Chapter::replaceForRecording(rec, { { 0, 1, QStringLiteral("old1") }, { 1, 2, QStringLiteral("old2") } }, {}), 2);
        replace = [&](int id, const QString& middle) {
            return Chapter::replaceForRecording(id, { { 0, 1, good }, { 1, 2, middle }, { 2, 3, good } }, QStringLiteral("p"));
        };
    } else if (type == QLatin1String("CutDecision")) {
        table = QStringLiteral("cut_decisions");
        QCOMPARE(CutDecision::replaceForRecording(rec, { { 0, QStringLiteral("keep"), 0, 1, {}, 1, true },
                                                         { 1, QStringLiteral("cut"), 1, 2, {}, 1, true } }),
                 2);
        replace = [&](int id, const QString& middle) {
            return CutDecision::replaceForRecording(id, { { 0, good, 0, 1, {}, 1, true }, { 1, middle, 1, 2, {}, 1, true },
                                                          { 2, good, 2, 3, {}, 1, true } });
        };
    } else {
        table = QStringLiteral("alignment_findings");
        QCOMPARE(AlignmentFinding::replaceForRecording(rec, { { QStringLiteral("missing"), {}, {}, {} },
                                                              { QStringLiteral("wrong"), {}, {}, {} } }),
                 2);
        replace = [&](int id, const QString& middle) {
            return AlignmentFinding::replaceForRecording(id, { { good, {}, {}, {} }, { middle, {}, {}, {} }, { good, {}, {}, {} } });
        };
    }
    // Joins the ids into one text, such as "1,2". Comparing it before and after shows that the
    // same rows are there, which a count of 2 alone would not.
    const QString idsSql = QStringLiteral("SELECT group_concat(id) FROM %1 WHERE recording_id = %2").arg(table).arg(rec);
    const QVariant oldIds = scalar(idsSql);
    // The bad row: refused by a trigger on its text column.
    const QString column = type == QLatin1String("Chapter")       ? QStringLiteral("title")
        : type == QLatin1String("CutDecision") ? QStringLiteral("decision_type")
                                               : QStringLiteral("finding_type");
    QVERIFY(QSqlQuery(connection()).exec(QStringLiteral("CREATE TRIGGER refuse_bad BEFORE INSERT ON %1 WHEN NEW.%2 = 'bad' "
                                                        "BEGIN SELECT RAISE(ABORT, 'bad row'); END")
                                             .arg(table, column)));

    m_log->mark();
    QCOMPARE(replace(target, bad), 0);
    QVERIFY(QSqlQuery(connection()).exec(QStringLiteral("DROP TRIGGER refuse_bad")));
    // Exactly one error line means the work stopped at the first refused row. In the
    // unknown-recording case going on would have logged three.
    QCOMPARE(m_log->count("ERR", type + QStringLiteral("::replaceForRecording 单条失败 · ")), 1);
    QCOMPARE(scalar(idsSql), oldIds);
    // Counts the whole table and not one recording, so rows left behind under 9999 would show as
    // well.
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt(), 2);

    // The connection is usable afterwards: a sound replacement goes through.
    QCOMPARE(replace(rec, good), 3);
    QCOMPARE(rows(table, rec), 3);
}

// Two tables with four cases each give eight rows. When the first row fails, the second must not
// be written; when the last fails, the first has to be undone.
void TestEntities::editBatchesAreAllOrNothing_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("refused"); // which of the two rows fails
    QTest::addColumn<bool>("gone"); // the row was deleted, else a trigger refuses its update
    for (const char* table : { "subtitles", "cut_decisions" }) {
        QTest::addRow("%s first refused", table) << QString::fromLatin1(table) << 0 << false;
        QTest::addRow("%s last refused", table) << QString::fromLatin1(table) << 1 << false;
        QTest::addRow("%s first gone", table) << QString::fromLatin1(table) << 0 << true;
        QTest::addRow("%s last gone", table) << QString::fromLatin1(table) << 1 << true;
    }
}

// Saving subtitle edits or cut verdicts stores all of them or none: a refused row, or one that
// has gone, leaves the other as it was, the count says nothing was stored, and the ids that
// went are named.
void TestEntities::editBatchesAreAllOrNothing()
{
    QFETCH(QString, table);
    QFETCH(int, refused);
    QFETCH(bool, gone);
    const int rec = newRecording(QStringLiteral("/v/a.mp4"));
    const bool subtitles = table == QLatin1String("subtitles");
    QList<int> ids;
    // Both branches end with two rows in their unedited state, polished text NULL or accepted
    // false, so a row counted as changed later must come from the batch under test.
    if (subtitles) {
        QCOMPARE(Subtitle::insertBatch(rec, { { 0, 1, QStringLiteral("a"), {} }, { 1, 2, QStringLiteral("b"), {} } }, {}), 2);
        for (const Subtitle& cue : Subtitle::findByRecording(rec))
            ids << cue.id;
    } else {
        QCOMPARE(CutDecision::replaceForRecording(rec, { { 0, QStringLiteral("cut"), 0, 1, {}, 1, false },
                                                         { 1, QStringLiteral("cut"), 1, 2, {}, 1, false } }),
                 2);
        for (const CutDecision& decision : CutDecision::findByRecording(rec))
            ids << decision.id;
    }
    QCOMPARE(ids.size(), 2);
    // Both statements take the table as %1 and the row id as %2, so one arg() chain serves either
    // fault.
    const QString fault = gone ? QStringLiteral("DELETE FROM %1 WHERE id = %2")
                               : QStringLiteral("CREATE TRIGGER refuse_one BEFORE UPDATE ON %1 WHEN OLD.id = %2 "
                                                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    QVERIFY(QSqlQuery(connection()).exec(fault.arg(table).arg(ids[refused])));
    // Starts with a value that is no real id: the function has to reset the list, because
    // appending to it would leave the -1 in the comparison.
    QList<int> goneIds { -1 };
    const int written = subtitles
        ? Subtitle::updatePolishedBatch({ { ids[0], QStringLiteral("A") }, { ids[1], QStringLiteral("B") } }, &goneIds)
        : CutDecision::updateAcceptedBatch({ { ids[0], true }, { ids[1], true } }, &goneIds);
    if (!gone)
        QVERIFY(QSqlQuery(connection()).exec(QStringLiteral("DROP TRIGGER refuse_one")));
    QCOMPARE(written, 0);
    // A row refused by the trigger still exists, so it is not reported as gone; the list then is
    // empty although the batch failed.
    QCOMPARE(goneIds, gone ? QList<int> { ids[refused] } : QList<int> {});
    // Counts rows that carry the edit, which is 0 before the batch and must still be 0 after the
    // failed one.
    const QString changed = subtitles ? QStringLiteral("SELECT COUNT(*) FROM subtitles WHERE polished_text IS NOT NULL")
                                      : QStringLiteral("SELECT COUNT(*) FROM cut_decisions WHERE accepted = 1");
    QCOMPARE(scalar(changed).toInt(), 0);

    // Once the fault is gone (the trigger dropped, the gone row left out), the batch goes through.
    if (gone)
        ids.removeAt(refused);
    // With a gone row just one id remains, so first() and last() are the same and mid(0, 1) takes
    // a single edit. With the trigger case both ids are there and mid(0, 2) takes both.
    const QList<std::pair<int, QString>> edits { { ids.first(), QStringLiteral("A") }, { ids.last(), QStringLiteral("B") } };
    const QList<std::pair<int, bool>> verdicts { { ids.first(), true }, { ids.last(), true } };
    const int again = subtitles ? Subtitle::updatePolishedBatch(edits.mid(0, ids.size()))
                                : CutDecision::updateAcceptedBatch(verdicts.mid(0, ids.size()));
    QCOMPARE(again, int(ids.size()));
    // The number of changed rows equals the returned count, so the result is not just the size of
    // the list passed in.
    QCOMPARE(scalar(changed).toInt(), int(ids.size()));
}

// Required text columns must receive '' when the QString is null, or the insert would be refused.
// The test goes through the batch functions first and the single store() calls after.
void TestEntities::nullTextsAreStoredEmpty()
{
    // A title read from an absent JSON key is a null QString, which Qt binds as SQL NULL.
    const QString absent = QJsonObject().value(QStringLiteral("title")).toString();
    QVERIFY(absent.isNull());
    const int rec = newRecording(QStringLiteral("/v/a.mp4"));
    QCOMPARE(Chapter::replaceForRecording(rec, {{0, 10, QStringLiteral("a")}, {10, 20, absent}}, QString()), 2);
    // Looks for '' explicitly: a NULL title would not match the comparison and the count would be
    // 0.
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM chapters WHERE title = ''")).toInt(), 1);
    QCOMPARE(Subtitle::insertBatch(rec, {{0, 5, absent, {}}}, QString()), 1);
    QCOMPARE(CutDecision::replaceForRecording(rec, {{0, absent, 0, 10, {}, 1.0, true}}), 1);
    QCOMPARE(AlignmentFinding::replaceForRecording(rec, {{absent, {}, {}, {}}}), 1);

    Chapter chapter;
    chapter.recordingId = rec;
    QVERIFY(chapter.store()); // title never set
    Recording bare;
    bare.filePath = QStringLiteral("/v/bare.mp4");
    // Overwrites the defaults such as "fullscreen" and "mp4" with null strings. The file name was
    // not set either, so five required texts are null at once.
    bare.captureMode = bare.audioSource = bare.videoEncoder = bare.container = QString();
    QVERIFY(bare.store());
    QCOMPARE(
        scalar(
            QStringLiteral("SELECT file_name || capture_mode || container FROM recordings WHERE id = %1").arg(bare.id))
            .toString(),
        QString(""));
    QCOMPARE(m_log->count("ERR", ""), 0);
}

// An UPDATE that matches no row is a success for SQL, so store() has to look at the number of rows
// changed. It reports the loss, where Recording::updateFavorite() on a missing id returns true.
void TestEntities::storeOfAVanishedRowFails()
{
    const int rec = newRecording(QStringLiteral("/v/a.mp4"));
    QCOMPARE(Chapter::replaceForRecording(rec, {{0, 10, QStringLiteral("a")}}, QString()), 1);
    Chapter chapter = Chapter::findByRecording(rec).first();
    Subtitle cue;
    cue.recordingId = rec;
    cue.rawText = QStringLiteral("hi");
    QVERIFY(cue.store());
    Recording recording = *Recording::findById(rec);

    // Deleting the recordings takes the chapter and the cue along by cascade, while the three
    // objects in memory still hold their ids.
    QVERIFY(QSqlQuery(connection()).exec(QStringLiteral("DELETE FROM recordings")));
    m_log->mark();
    chapter.title = QStringLiteral("lost");
    QVERIFY(!chapter.store());
    QVERIFY(!cue.store());
    QVERIFY(!recording.store());
    // The log line names the id, which tells a maintainer the row that was expected to be there.
    QCOMPARE(m_log->count("ERR", QStringLiteral("Chapter::store 没有更新任何行 · id=%1").arg(chapter.id)), 1);
    QCOMPARE(m_log->count("ERR", QStringLiteral("Subtitle::store 没有更新任何行 · id=%1").arg(cue.id)), 1);
    QCOMPARE(m_log->count("ERR", QStringLiteral("Recording::store 没有更新任何行 · id=%1").arg(rec)), 1);
    // store() does not fall back to inserting, which would bring a deleted chapter back.
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM chapters")).toInt(), 0);
}

QTEST_GUILESS_MAIN(TestEntities)
#include "tst_database_entities.moc"
