/*
 * Checks, within one process, how review marks and subtitle edits are stored in review.json beside
 * tutorial.json and turned into instructions for a client. Before a slot runs, init gives it a
 * fresh folder, a store and a saved three-step tutorial. Marking and clearing may change both
 * files, so the checks read statuses back through the store and notes through loadReviewNotes or
 * as raw JSON. Damaged content is set aside before the first write, while a file that cannot be
 * read makes the write fail. The last slots cover how a subtitle is led back to its step, by the
 * build record or by an estimate from the narration.
 */
#include "compose/tools/ReviewNotes.h"
#include "tutorial/JsonFile.h"
#include "tutorial/TutorialStore.h"
#include "support/GuiHeartbeat.h"
#include "support/NoFiles.h"
#include "support/TimeBound.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace orvanta::services::compose;
using namespace orvanta::services::tutorial;

namespace
{

// Gives the raw bytes, so that two states of a file can be compared exactly. A file that cannot be
// opened gives an empty array.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Missing, damaged or non-object content ends as an empty object, and lookups in it give default
// values.
QJsonObject readObject(const QString& path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

} // namespace

class TestReviewNotes : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void markAndClearChangeStatuses();
    void lenientReadAndOtherWorksKept();
    void damagedFileIsKeptBeforeTheFirstWrite();
    void unreadableFileGivesItsReason_data();
    void unreadableFileGivesItsReason();
    void instructionTextOfTheTwoStepTutorial();
    void stepForCue_data();
    void stepForCue();

private:
    // "演示": s1 "打开设置" recorded with an active take, s2 untitled and voiced, s3 needs_voice.
    Tutorial makeTutorial(const QJsonArray& builds = {});
    // Naming the path does not create the file; it appears with the first successful write, which
    // the unknown-step check relies on.
    QString reviewPath() const { return m_store->dirFor(m_tutorial.id) + "/review.json"; }
    // Reads the tutorial from disk because marking changes the stored copy and not m_tutorial. The
    // step must exist: the index goes to at() without a check.
    StepStatus statusOf(const QString& stepId) const
    {
        const Tutorial t = *m_store->load(m_tutorial.id);
        return t.steps.at(t.indexOfStep(stepId)).status;
    }

    // Declared before the store so that the folder outlives it. QTemporaryDir deletes its folder
    // when it is destroyed, so assigning a new one in init also removes the previous slot's files.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TutorialStore> m_store;
    // The state as init saved it. Later marks do not show here, so code that needs current
    // statuses has to load the tutorial again.
    Tutorial m_tutorial;
};

// Qt Test calls this before each slot and also before each data row, so rows cannot see one
// another's review.json.
void TestReviewNotes::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_store = std::make_unique<TutorialStore>(m_dir->path() + "/tutorials");
    m_tutorial = makeTutorial();
}

// Creates the tutorial first, because the store assigns its id and step ids, then fills in voices
// and takes and saves it. Failures end in qFatal, since QVERIFY returns without a value and cannot
// be used in a function that returns one. A slot that calls this again gets a second tutorial in
// the same store.
Tutorial TestReviewNotes::makeTutorial(const QJsonArray& builds)
{
    CreateParams params;
    params.title = "演示";
    params.steps = { { "打开设置", "打开设置面板", {}, {}, {} }, { {}, "选择声音选项卡", {}, {}, {} },
        { "第三步", "保存", {}, {}, {} } };
    if (!builds.isEmpty())
        params.extra.insert("builds", builds);
    auto t = m_store->create(params);
    if (!t)
        qFatal("cannot create the tutorial");
    // The voice and take files named here are not created; the statuses under test follow from the
    // records alone.
    StepVoice voice { "voice/s1.wav", 3000, 10, "h", "now" };
    t->steps[0].voice = voice;
    t->steps[0].status = StepStatus::Recorded;
    t->steps[0].takes = { QJsonObject {
        { "take_id", "s1_t1" }, { "path", "takes/s1_t1.mp4" }, { "active", true }, { "video_ms", 3000 } } };
    t->steps[1].voice = voice;
    // A voice without a take: Voiced is therefore the status that clearing a mark on s2 has to
    // restore.
    t->steps[1].status = StepStatus::Voiced;
    if (!m_store->save(*t))
        qFatal("cannot save the tutorial");
    return *t;
}

void TestReviewNotes::markAndClearChangeStatuses()
{
    QString error;
    // An unknown step writes nothing.
    QVERIFY(!markStepForRetake(*m_store, m_tutorial.id, 7, "s9", ReviewReason::Pic, "", &error));
    QVERIFY2(error.startsWith(QString("教程 %1 没有步骤 s9。现有步骤：s1").arg(m_tutorial.id)), qPrintable(error));
    // The step is looked up before anything is saved, so a refused mark does not even create the
    // file.
    QVERIFY(!QFile::exists(reviewPath()));

    // Marking s1 a second time drops its first mark and appends the new one. The order goes s1,
    // then s1 s2, then s2 s1, and finally s2 s1 s3, which the checks below read back.
    QVERIFY(markStepForRetake(*m_store, m_tutorial.id, 7, "s1", ReviewReason::Pic, "x", &error));
    QVERIFY(markStepForRetake(*m_store, m_tutorial.id, 7, "s2", ReviewReason::Slow, "", &error));
    QVERIFY(markStepForRetake(*m_store, m_tutorial.id, 7, "s1", ReviewReason::Say, "  语速太快 ", &error));
    QVERIFY(markStepForRetake(*m_store, m_tutorial.id, 7, "s3", ReviewReason::Pic, "   ", &error));
    // A step that still needs its voice keeps that status. Its mark is stored all the same, which
    // makes the count three.
    QCOMPARE(statusOf("s1"), StepStatus::NeedsRetake);
    QCOMPARE(statusOf("s2"), StepStatus::NeedsRetake);
    QCOMPARE(statusOf("s3"), StepStatus::NeedsVoice); // kept

    // One mark per step, the newer one at the end, the note trimmed.
    ReviewNotes notes = loadReviewNotes(m_store->dirFor(m_tutorial.id), 7);
    QCOMPARE(notes.marks.size(), 3);
    QCOMPARE(notes.marks.at(0).step, QString("s2"));
    QCOMPARE(notes.marks.at(1).step, QString("s1"));
    QCOMPARE(notes.marks.at(1).reason, ReviewReason::Say);
    QCOMPARE(notes.marks.at(1).note, QString("语速太快"));
    QVERIFY(!notes.marks.at(1).markedAt.isEmpty());
    QCOMPARE(notes.marks.at(2).note, QString());
    QCOMPARE(readObject(reviewPath()).value("schema_version").toInt(), 1);

    // Clearing settles the status from the step's voice and takes.
    QVERIFY(clearStepMark(*m_store, m_tutorial.id, 7, "s1", &error));
    QVERIFY(clearStepMark(*m_store, m_tutorial.id, 7, "s2", &error));
    // s1 has a voice and an active take, so it goes back to Recorded; s2 has a voice but no take
    // and goes back to Voiced.
    QCOMPARE(statusOf("s1"), StepStatus::Recorded);
    QCOMPARE(statusOf("s2"), StepStatus::Voiced);
    // The mark on s3 is the one left, since clearing removes the named step's mark alone.
    QCOMPARE(loadReviewNotes(m_store->dirFor(m_tutorial.id), 7).marks.size(), 1);

    // A step that is not in "needs_retake" leaves tutorial.json as it was.
    const QString tutorialFile = m_store->dirFor(m_tutorial.id) + "/tutorial.json";
    const QByteArray before = readAll(tutorialFile);
    QTest::qWait(5); // a rewrite would stamp a new "updated_at"
    // The mark on s2 is already gone, and clearing it again still counts as success.
    QVERIFY(clearStepMark(*m_store, m_tutorial.id, 7, "s2", &error));
    QCOMPARE(readAll(tutorialFile), before);
}

void TestReviewNotes::lenientReadAndOtherWorksKept()
{
    const QString dir = m_store->dirFor(m_tutorial.id);
    // Of the four marks, "PIC" fails because reasons are matched by their exact lower-case
    // spelling, "bogus" is no reason, and the third is not an object. Just the "slow" mark is
    // usable.
    const QJsonObject root {
        { "works",
            QJsonObject { { "5",
                QJsonObject { { "marks",
                                  QJsonArray { QJsonObject { { "step", "s1" }, { "reason", "PIC" } },
                                      QJsonObject { { "step", "s1" }, { "reason", "bogus" } }, "not an object",
                                      QJsonObject { { "step", "s2" }, { "reason", "slow" }, { "note", "n" } } } },
                    { "subtitle_edits", QJsonArray { QJsonObject { { "index", 1.5 }, { "text", "a" } } } } } } } },
        { "extra", "kept" }
    };
    QVERIFY(writeJsonAtomic(dir + "/review.json", root));

    const ReviewNotes notes = loadReviewNotes(dir, 5);
    QCOMPARE(notes.marks.size(), 1);
    QCOMPARE(notes.marks.at(0).reason, ReviewReason::Slow);
    QCOMPARE(notes.subtitleEdits.size(), 1);
    // An index of 1.5 is not a whole number and is read as 0; the edit itself is kept.
    QCOMPARE(notes.subtitleEdits.at(0).index, 0);

    // Clearing for a work without notes adds its entry and keeps the rest of the file.
    QVERIFY(clearStepMark(*m_store, m_tutorial.id, 6, "s1"));
    // The second edit of subtitle 2 replaces the first. Its text is stored with its surrounding
    // spaces, unlike the note of a mark, which is trimmed.
    QVERIFY(setSubtitleEdit(dir, 6, 2, "旧"));
    QVERIFY(setSubtitleEdit(dir, 6, 2, " 新 "));
    const QJsonObject after = readObject(dir + "/review.json");
    QCOMPARE(after.value("extra").toString(), QString("kept"));
    // Compared with the raw input, including the marks that reading passed over: a write for work
    // 6 must not tidy up the entry of work 5.
    QCOMPARE(
        after.value("works").toObject().value("5").toObject(), root.value("works").toObject().value("5").toObject());
    const QJsonObject work6 = after.value("works").toObject().value("6").toObject();
    QCOMPARE(work6.value("marks").toArray(), QJsonArray());
    QCOMPARE(
        work6.value("subtitle_edits").toArray(), QJsonArray({ QJsonObject { { "index", 2 }, { "text", " 新 " } } }));
}

void TestReviewNotes::damagedFileIsKeptBeforeTheFirstWrite()
{
    const QString dir = m_store->dirFor(m_tutorial.id);
    {
        // The scope closes the file, so the cut-off JSON is on disk before it is loaded.
        QFile f(dir + "/review.json");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"works\": {\"3\": ");
    }
    // Damaged content reads as no notes, so a caller gets an empty list and not an error.
    QVERIFY(loadReviewNotes(dir, 3).marks.isEmpty());
    QVERIFY(markStepForRetake(*m_store, m_tutorial.id, 9, "s1", ReviewReason::Pic, ""));
    const QStringList backups = QDir(dir).entryList({ "review.json.broken-*" }, QDir::Files);
    QCOMPARE(backups.size(), 1);
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern(R"(review\.json\.broken-\d{8}-\d{6})"))
                .match(backups.first())
                .hasMatch());
    // The backup has to hold the damaged bytes unchanged, since they may be the last trace of the
    // notes for work 3.
    QCOMPARE(readAll(dir + "/" + backups.first()), QByteArray("{\"works\": {\"3\": "));
    // The write went on with a new, sound file that holds the one mark just made.
    QCOMPARE(loadReviewNotes(dir, 9).marks.size(), 1);

    // A sound file is not backed up again.
    QVERIFY(markStepForRetake(*m_store, m_tutorial.id, 9, "s2", ReviewReason::Pic, ""));
    QCOMPARE(QDir(dir).entryList({ "review.json.broken-*" }, QDir::Files).size(), 1);
}

void TestReviewNotes::unreadableFileGivesItsReason_data()
{
    // The shared helper adds the rows with the columns "kind" and "reason" that the test fetches.
    orvanta::test::addNoFileRows(QStringLiteral("这是一个链接"));
}

void TestReviewNotes::unreadableFileGivesItsReason()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString dir = m_store->dirFor(m_tutorial.id);
    // lstat takes bytes, so the path is converted to the encoding used for file names.
    const QByteArray path = QFile::encodeName(reviewPath());
    QVERIFY(orvanta::test::placeNoFile(kind, reviewPath()));

    // Opening a FIFO for reading can block until a writer appears. The heartbeat runs across both
    // calls to show how long they held the event loop.
    orvanta::test::GuiHeartbeat heartbeat;
    heartbeat.start();
    const ReviewNotes notes = loadReviewNotes(dir, 3);
    QString error;
    const bool marked = markStepForRetake(*m_store, m_tutorial.id, 3, "s1", ReviewReason::Pic, "", &error);
    // Lets the event loop run for a few heartbeat intervals after the calls, so that a hold they
    // caused can still be noticed before the heartbeat stops.
    QTest::qWait(3 * orvanta::test::GuiHeartbeat::kIntervalMs);
    heartbeat.stop();

    QVERIFY(notes.marks.isEmpty());
    QCOMPARE(notes.problem, QStringLiteral("读不了 review.json（%1），审片意见按空的看").arg(reason));
    // The problem found while loading is passed on as "warning", so a client can tell unreadable
    // notes from an absence of notes.
    QCOMPARE(reviewNotesJson(m_tutorial, notes).value("warning").toString(), notes.problem);
    // Nothing is written beside what cannot be read, and it stays as it was.
    QVERIFY(!marked);
    QCOMPARE(error, QStringLiteral("读不了 %1（%2），审片意见没有保存").arg(reviewPath(), reason));
    // The refusal must come before tutorial.json is touched; otherwise the step would be in
    // needs_retake without a mark that explains it.
    QCOMPARE(statusOf("s1"), StepStatus::Recorded);
    // QDir::System is needed to list FIFOs and broken links, which the other filters leave out.
    QVERIFY(QDir(dir).entryList({ "review.json.broken-*" }, QDir::AllEntries | QDir::System).isEmpty());
    struct stat info {};
    // lstat does not follow links, so the "zero" row is seen as the link itself and not as its
    // target.
    QCOMPARE(::lstat(path.constData(), &info), 0);
    QVERIFY(kind == "fifo" ? S_ISFIFO(info.st_mode) : kind == "zero" ? S_ISLNK(info.st_mode) : S_ISDIR(info.st_mode));
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 100), heartbeat.figures());
}

void TestReviewNotes::instructionTextOfTheTwoStepTutorial()
{
    // The record gives subtitles 1 and 2 to s1 and subtitle 3 to s2. This is a second tutorial in
    // the store, so the slot uses t and not m_tutorial.
    const Tutorial t
        = makeTutorial({ QJsonObject { { "work_id", 12 }, { "cue_steps", QJsonArray { "s1", "s1", "s2" } } } });
    const QString dir = m_store->dirFor(t.id);
    // Without marks or edits the text is empty, not a heading and closing line with nothing
    // between them.
    QVERIFY(instructionText(t, 12, loadReviewNotes(dir, 12)).isEmpty());
    QCOMPARE(reviewNotesJson(t, loadReviewNotes(dir, 12)).value("instruction_text").toString(), QString());

    QVERIFY(markStepForRetake(*m_store, t.id, 12, "s1", ReviewReason::Pic, ""));
    QVERIFY(markStepForRetake(*m_store, t.id, 12, "s2", ReviewReason::Say, "语速太快"));
    // Subtitle 3 is edited before subtitle 1, and the instructions keep that order. Their
    // numbering runs on from the two marks, so these edits become items 3 and 4.
    QVERIFY(setSubtitleEdit(dir, 12, 3, "改后"));
    QVERIFY(setSubtitleEdit(dir, 12, 1, "估"));
    const Tutorial loaded = *m_store->load(t.id);
    const ReviewNotes notes = loadReviewNotes(dir, 12);
    const QString expected
        = QStringList { QString("请按审片意见修改 Orvanta 教程《演示》（tutorial_id=%1，成片 work_id=12）：").arg(t.id),
              "1. 第 1 步「打开设置」 画面出错 → 按 action_hint 重做这一步的操作：step_record_begin(step=s1) → 操作 → "
              "step_record_end",
              "2. 第 2 步 口播不对（语速太快） → 用 tutorial_update_step(step=s2) 改口播 → step_tts → 重新 "
              "step_record_begin / step_record_end",
              "3. 第 2 步的字幕（成片第 3 条）改成「改后」：用 tutorial_update_step(step=s2) 改这一步的口播 → step_tts "
              "→ 重新 step_record_begin / step_record_end",
              "4. 第 1 步「打开设置」的字幕（成片第 1 条）改成「估」：用 tutorial_update_step(step=s1) 改这一步的口播 "
              "→ "
              "step_tts → 重新 step_record_begin / step_record_end",
              QString("全部改完后调 compose(tutorial_id=%1) 重新合成，完成后把新成片路径告诉用户。").arg(t.id) }
              .join('\n');
    QCOMPARE(instructionText(loaded, 12, notes), expected);

    const QJsonObject json = reviewNotesJson(loaded, notes);
    QCOMPARE(json.value("work_id").toInt(), 12);
    QCOMPARE(json.value("tutorial_id").toString(), t.id);
    const QJsonObject mark = json.value("marks").toArray().at(1).toObject();
    QCOMPARE(mark.value("step_title").toString(), QString());
    QCOMPARE(mark.value("reason").toString(), QString("say"));
    QCOMPARE(mark.value("reason_label").toString(), QString("口播不对"));
    // "step" and "step_no" are not stored with the edit; they are derived from the build record,
    // where the third entry is s2.
    QCOMPARE(json.value("subtitle_edits").toArray().at(0).toObject(),
        QJsonObject({ { "index", 3 }, { "text", "改后" }, { "step", "s2" }, { "step_no", 2 } }));

    // Without a build record the step is estimated from the narration lines.
    QCOMPARE(instructionText(loaded, 13, ReviewNotes { 13, {}, { { 2, "x" } } }).section('\n', 1, 1),
        QString("1. 第 2 步的字幕（成片第 2 条，按当前口播推算）改成「x」：用 tutorial_update_step(step=s2) "
                "改这一步的口播 → step_tts → 重新 step_record_begin / step_record_end"));
    // Work 12 has a record with three subtitles, so subtitle 9 is beyond it. No estimate is made
    // in that case, and the text asks the reader to find the step. section() picks the second
    // line, the first item after the heading.
    QCOMPARE(instructionText(loaded, 12, ReviewNotes { 12, {}, { { 9, "y" } } }).section('\n', 1, 1),
        QString("1. 第 9 条字幕改成「y」（对应哪一步无法确定，请对照成片字幕找到那一步）：改该步口播"
                "（tutorial_update_step）后重新配音"));
}

void TestReviewNotes::stepForCue_data()
{
    QTest::addColumn<QJsonArray>("builds");
    QTest::addColumn<int>("work");
    QTest::addColumn<int>("cue");
    QTest::addColumn<QString>("step"); // empty: none
    QTest::addColumn<bool>("estimated");
    // Two records share work 4, and the one without the list must not hide the other. Entries ""
    // and "s9" stand for subtitles that lead to no existing step.
    const QJsonArray record { QJsonObject { { "work_id", 4 } }, // no "cue_steps": passed over
        QJsonObject { { "work_id", 4 }, { "cue_steps", QJsonArray { "s1", "", "s9", "s3" } } } };
    // Subtitles are counted from 1, so 0 has no step.
    QTest::newRow("cue 0") << record << 4 << 0 << "" << false;
    // Subtitle 4 is the entry at index 3 of the list, which is s3.
    QTest::newRow("recorded") << record << 4 << 4 << "s3" << false;
    QTest::newRow("empty element") << record << 4 << 2 << "" << false;
    QTest::newRow("unknown step") << record << 4 << 3 << "" << false;
    // The list has four entries. A subtitle past its end gives nothing, and the narration is not
    // used as a substitute.
    QTest::newRow("beyond the record") << record << 4 << 5 << "" << false;
    // Work 8 has no record, so the narration is counted instead. Each of the three steps has one
    // short line, which makes subtitle 1 s1, subtitle 3 s3, and leaves none for subtitle 4.
    QTest::newRow("estimate s1") << record << 8 << 1 << "s1" << true;
    QTest::newRow("estimate s3") << record << 8 << 3 << "s3" << true;
    QTest::newRow("estimate runs out") << record << 8 << 4 << "" << false;
}

void TestReviewNotes::stepForCue()
{
    QFETCH(QJsonArray, builds);
    QFETCH(int, work);
    QFETCH(int, cue);
    QFETCH(QString, step);
    QFETCH(bool, estimated);
    const Tutorial t = makeTutorial(builds);
    // The name is qualified because the slot of the same name hides the function inside this
    // class.
    const auto found = orvanta::services::compose::stepForCue(t, work, cue);
    // No result is compared as an empty string, as the data rows write it. "estimated" is checked
    // just for a found step, so its value in the other rows has no effect.
    QCOMPARE(found ? found->stepId : QString(), step);
    if (found)
        QCOMPARE(found->estimated, estimated);
}

// A core application is enough: qWait needs an event loop, but nothing here opens a window.
QTEST_GUILESS_MAIN(TestReviewNotes)
#include "tst_review_notes.moc"
