// Retake marks on a composed tutorial video: the tutorial written with TutorialStore, the video
// registered in a real database, the marks stored in the tutorial's "review.json" and
// "tutorial.json" in the tutorial's order off the GUI thread, and the revision instruction copied
// through the page's clipboard hook.
#include "ReviewFixtures.h"

#include "database/DatabaseTestSupport.h"
#include "support/AccessibleToggle.h"
#include "support/GuiHeartbeat.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/library/BeatChip.h"
#include "ui/library/ReviewStepRow.h"
#include "ui/library/ReviewView.h"
#include "ui/library/StepScrubber.h"
#include "tutorial/TutorialOrder.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

using namespace orvanta;
using services::compose::ReviewReason;
using services::tutorial::TutorialStore;

namespace
{

// A file that can't be opened or holds no JSON object gives an empty object, so lookups chained
// onto the result end in empty values and the comparison in the test fails on the value.
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The marks review.json holds for one work.
QJsonArray storedMarks(const QString& tutorialDir, int work)
{
    // Works are keyed by their number written as text, since JSON object keys are strings. A level
    // that isn't there gives an empty array, the same answer as a work without marks.
    return readJson(tutorialDir + "/review.json")
        .value("works")
        .toObject()
        .value(QString::number(work))
        .toObject()
        .value("marks")
        .toArray();
}

// Reads the status from disk and not from m_tutorial, which isn't reloaded after a page writes.
// The index counts from 0, so step "s1" is index 0; an index past the end gives an empty string.
QString stepStatus(const QString& tutorialDir, int index)
{
    return readJson(tutorialDir + "/tutorial.json")
        .value("steps")
        .toArray()
        .at(index)
        .toObject()
        .value("status")
        .toString();
}

// Searches all descendants by type and object name and gives null when nothing matches. Many
// callers use the result unchecked, so renaming a widget in the page crashes the test there
// instead of failing a comparison.
template <typename T> T* reviewChild(QWidget* page, const char* name)
{
    return page->findChild<T*>(QString::fromLatin1(name));
}

// Opens the work and waits until the page has read its tutorial off the GUI thread.
bool openWork(ReviewView& view, int work)
{
    // loadWork returns while the tutorial is still being read, so its result alone doesn't mean
    // the rows are ready. The wait runs the event loop, which also lets answers to marks queued
    // earlier arrive; a refused load returns at once without waiting.
    return view.loadWork(work, false) && QTest::qWaitFor([&view] { return !view.readingTutorial(); }, 30000);
}

} // namespace

// Qt Test calls initTestCase once and init before each test function, so the video is made once
// while every test gets its own database, tutorial and work. The page gets its folder through
// tutorialsRootFn, which each test sets before it opens the work.
class TestReviewMarks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void stepsCarryTutorialData();
    void markReasonNoteAndCopy();
    void unmarkAndClear();
    void typedNoteSurvivesAnotherMark();
    void chapterBeyondStepsCannotBeMarked();
    void tutorialGoneShowsNotice();
    void writesBackToBackAllSurvive();
    void markOutlivesTheOpeningItWasMadeIn();
    void bigTutorialKeepsTheWindowResponsive();

private:
    QString m_root;
    // Holds the databases, the source video and the tutorials, and removes them all when the test
    // object goes.
    QTemporaryDir m_dir;
    // The tutorial as init made it. It isn't updated by the page's writes, so only its id is used
    // once a page is open.
    std::optional<services::tutorial::Tutorial> m_tutorial;
    QString m_tutorialDir;
    int m_work = -1;
    // Numbers the database files: db1.db for the first test, db2.db for the next, so no test sees
    // the rows of an earlier one.
    int m_dbCount = 0;
    QString m_video;
};

void TestReviewMarks::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_video = m_dir.filePath("fixture.mp4");
    QString error;
    QVERIFY2(test::makeReviewVideo(m_video, 5, &error), qPrintable(error));
    m_root = m_dir.filePath("rec/tutorials");
}

// A fresh tutorial of two steps and its composed video with three chapters (one beyond the steps).
void TestReviewMarks::init()
{
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("db%1.db").arg(++m_dbCount)));
    const TutorialStore store(m_root);
    m_tutorial = test::makeReviewTutorial(store);
    QVERIFY(m_tutorial);
    m_tutorialDir = store.dirFor(m_tutorial->id);
    const QString build = m_tutorialDir + "/build/final.mp4";
    // QFile::copy neither creates folders nor overwrites, so the fixture must have made "build"
    // already and left no "final.mp4" in it.
    QVERIFY(QFile::copy(m_video, build));
    m_work = test::addWorkRow(build, "tutorial", 5000, QStringLiteral("深色模式"));
    // The chapters run without gaps to the work's 5000 ms. The first two pair with the tutorial's
    // steps and take the keys s1 and s2; the third has no step and is keyed c3.
    QCOMPARE(database::Chapter::replaceForRecording(
                 m_work, { { 0, 2000, "c-one" }, { 2000, 4000, "c-two" }, { 4000, 5000, "c-three" } }, "tutorial"),
        3);
}

// Checks how chapters and tutorial steps merge into rows: a chapter gives the time range, and the
// step at the same position gives key, title, summary and lengths.
void TestReviewMarks::stepsCarryTutorialData()
{
    ReviewView view;
    view.tutorialsRootFn = [this] { return m_root; };
    QVERIFY(openWork(view, m_work));
    QCOMPARE(reviewChild<QPushButton>(&view, "reviewTabSteps")->text(), QStringLiteral("按步骤看"));
    QVERIFY(reviewChild<QLabel>(&view, "reviewMeta")->text().startsWith(QStringLiteral("教程成片 · 3 步 · 00:05")));
    // isHidden asks for the widget's own hidden state. The page is never shown in this test, so
    // isVisible would be false for every widget and prove nothing.
    QVERIFY(reviewChild<QWidget>(&view, "reviewAdvancedCut")->isHidden());
    QVERIFY(reviewChild<QWidget>(&view, "reviewFileInfo")->isHidden());

    QCOMPARE(view.rows().size(), 3);
    const services::library::ReviewSegment& first = view.segments().at(0);
    QCOMPARE(first.key, QStringLiteral("s1"));
    QCOMPARE(first.title, QStringLiteral("打开设置"));
    QCOMPARE(first.summary, QStringLiteral("先点齿轮。"));
    QCOMPARE(first.voiceMs, qint64(4200));
    QCOMPARE(first.takeMs, qint64(5000));
    // -1 means the step has no voice. Its chip then shows the length of the chapter instead: 4000
    // - 2000 = 2000 ms, shown as "00:02".
    QCOMPARE(view.segments().at(1).voiceMs, qint64(-1));
    QCOMPARE(view.segments().at(2).key, QStringLiteral("c3")); // beyond the steps: stays a chapter
    QCOMPARE(view.segments().at(2).title, QStringLiteral("c-three"));

    // Chips: the voice length of a voiced step, else the row's length; the current beat adds the take.
    QCOMPARE(view.rows().at(0)->findChild<BeatChip*>("reviewStepBeat")->label, QStringLiteral("4.2s"));
    QCOMPARE(view.rows().at(1)->findChild<BeatChip*>("reviewStepBeat")->label, QStringLiteral("00:02"));
    auto* beat = reviewChild<BeatChip>(&view, "reviewCurrentBeat");
    QCOMPARE(beat->label, QStringLiteral("配音 4.2s · 画面 5.0s"));
    // 2500 ms lies in the second chapter, 2000 to 4000, so the current beat moves there. Without a
    // voice it shows start and length, both "00:02", instead of the voice and take lengths.
    view.seekTo(2500);
    QCOMPARE(beat->label, QStringLiteral("00:02 起 · 时长 00:02"));

    auto* detail = view.rows().at(0)->findChild<QLabel*>("reviewStepDetail");
    QVERIFY(detail);
    QCOMPARE(detail->text(), QStringLiteral("先点齿轮。"));
    QVERIFY(detail->toolTip().contains(QStringLiteral("操作提示：点左下角齿轮")));
    QVERIFY(!view.rows().at(2)->findChild<QLabel*>("reviewStepDetail"));
}

// Follows one mark through its whole life: made by a click, its reason changed twice, its note
// edited, the instruction copied, and the result read back by a second page. The expected signal
// counts build on each other, so a step added here shifts all the later ones.
void TestReviewMarks::markReasonNoteAndCopy()
{
    ReviewView view;
    view.tutorialsRootFn = [this] { return m_root; };
    QStringList clipboard;
    view.copyToClipboard = [&](const QString& text) { clipboard << text; };
    QSignalSpy changed(&view, &ReviewView::reviewNotesChanged);
    QSignalSpy status(&view, &ReviewView::statusMessage);
    QVERIFY(openWork(view, m_work));
    QCOMPARE(changed.count(), 0);
    auto* copy = reviewChild<QPushButton>(&view, "reviewCopyInstruction");
    QVERIFY(!copy->isEnabled());
    QCOMPARE(reviewChild<QLabel>(&view, "reviewNotesCount")->text(), QString());

    ReviewStepRow* row = view.rows().at(0);
    QVERIFY(row->reasonsPanel()->isHidden());
    QTest::mouseClick(row->findChild<QPushButton*>("reviewMark"), Qt::LeftButton);
    QVERIFY(!row->marked); // written off the GUI thread: shown once stored
    // The wait runs the event loop, through which the answer of the write arrives. The checks on
    // the row rely on its having been updated by then.
    QTRY_COMPARE(changed.count(), 1);
    QVERIFY(row->marked);
    QCOMPARE(row->property("marked").toBool(), true);
    QVERIFY(!row->reasonsPanel()->isHidden());
    QCOMPARE(row->actions()->currentWidget()->objectName(), QStringLiteral("reviewUnmark"));
    // A mark made with the button starts with the reason Pic until another one is chosen.
    QVERIFY(row->reasonButton(ReviewReason::Pic)->isChecked());

    // setText doesn't emit editingFinished, so this alone stores nothing; the note goes along with
    // the reason changes below. It is trimmed on the way: "  太快 " is stored as "太快".
    row->noteEdit()->setText(QStringLiteral("  太快 "));
    // A screen reader's toggle marks the reason as a click does.
    QVERIFY(orvanta::test::toggleAccessibly(row->reasonButton(ReviewReason::Slow)));
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(row->reason, ReviewReason::Slow);
    QTest::mouseClick(row->findChild<QPushButton*>("reviewReason_say"), Qt::LeftButton);
    QTRY_COMPARE(changed.count(), 3);
    QVERIFY(row->reasonButton(ReviewReason::Say)->isChecked());
    QVERIFY(!row->reasonButton(ReviewReason::Slow)->isChecked());
    QCOMPARE(row->reason, ReviewReason::Say);

    const QJsonArray marks = storedMarks(m_tutorialDir, m_work);
    // Three writes for the same step leave one entry, so a new reason replaces the stored mark and
    // adds no second one.
    QCOMPARE(marks.size(), 1);
    const QJsonObject mark = marks.at(0).toObject();
    QCOMPARE(mark.value("step").toString(), QStringLiteral("s1"));
    QCOMPARE(mark.value("reason").toString(), QStringLiteral("say"));
    QCOMPARE(mark.value("note").toString(), QStringLiteral("太快"));
    QVERIFY(!mark.value("marked_at").toString().isEmpty());
    QCOMPARE(stepStatus(m_tutorialDir, 0), QStringLiteral("needs_retake"));

    const QString header
        = QStringLiteral("请按审片意见修改 Orvanta 教程《打开深色模式》（tutorial_id=%1，成片 work_id=%2）：")
              .arg(m_tutorial->id)
              .arg(m_work);
    // Only the start is compared: the header, then one numbered line per mark with step number,
    // title, reason and the note in brackets. What follows the arrow is left open.
    QVERIFY(view.instruction().startsWith(header + "\n1. 第 1 步「打开设置」 口播不对（太快） → "));
    QCOMPARE(reviewChild<QPlainTextEdit>(&view, "reviewInstruction")->toPlainText(), view.instruction());
    QCOMPARE(reviewChild<QLabel>(&view, "reviewNotesCount")->text(), QStringLiteral("1 处"));
    QCOMPARE(reviewChild<StepScrubber>(&view, "reviewScrubber")->markedSegments, QSet<int>({ 0 }));
    QVERIFY(reviewChild<QPushButton>(&view, "reviewClearMarks")->isEnabled());

    QCOMPARE(changed.count(), 3); // the mark, the toggled reason and the clicked one
    QCOMPARE(changed.last().at(0).toInt(), m_work);
    QCOMPARE(changed.last().at(1).toString(), m_tutorial->id);

    // Leaving the note field stores the note with the current reason.
    row->noteEdit()->setText(QStringLiteral("再快点"));
    // The field never had the focus, as the page isn't shown, so the signal that leaving it would
    // send is emitted by hand.
    emit row->noteEdit()->editingFinished();
    QTRY_COMPARE(changed.count(), 4);
    QVERIFY(view.instruction().contains(QStringLiteral("口播不对（再快点）")));
    // Leaving the note field of an unmarked row stores nothing.
    ReviewStepRow* second = view.rows().at(1);
    second->noteEdit()->setText(QStringLiteral("x"));
    emit second->noteEdit()->editingFinished();
    // Stores are answered later, so this check alone would miss one that was merely queued. The
    // same count is checked again after the one second wait below.
    QCOMPARE(changed.count(), 4);

    QVERIFY(copy->isEnabled());
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(clipboard, QStringList { view.instruction() });
    QCOMPARE(copy->text(), QStringLiteral("✓ 已复制"));
    QCOMPARE(status.last().at(0).toString(), QStringLiteral("修改意见已复制，粘给 AI 客户端即可"));
    QTest::qWait(1000); // a 2000 ms timer never fires early
    QCOMPARE(copy->text(), QStringLiteral("✓ 已复制"));
    QCOMPARE(changed.count(), 4); // nor was the unmarked row's note stored meanwhile
    QTRY_COMPARE_WITH_TIMEOUT(copy->text(), QStringLiteral("复制给 AI"), 5000);

    // A second page over the same files shows the stored mark.
    ReviewView again;
    again.tutorialsRootFn = [this] { return m_root; };
    QVERIFY(openWork(again, m_work));
    QVERIFY(again.rows().at(0)->marked);
    QCOMPARE(again.rows().at(0)->noteEdit()->text(), QStringLiteral("再快点"));
}

// Takes back one mark with the row's button and the other with the clear button, and checks that
// widgets, instruction and step status follow each.
void TestReviewMarks::unmarkAndClear()
{
    ReviewView view;
    view.tutorialsRootFn = [this] { return m_root; };
    QSignalSpy changed(&view, &ReviewView::reviewNotesChanged);
    QVERIFY(openWork(view, m_work));
    // True means that the mark was accepted for writing, not that it is stored. Success shows
    // later as reviewNotesChanged and failure as statusMessage, so the test waits for the signals.
    QVERIFY(view.markStep("s1", ReviewReason::Slow, {}));
    QVERIFY(view.markStep("s2", ReviewReason::Pic, {}));
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(reviewChild<QLabel>(&view, "reviewNotesCount")->text(), QStringLiteral("2 处"));
    QCOMPARE(stepStatus(m_tutorialDir, 1), QStringLiteral("needs_voice")); // never voiced: unchanged

    QTest::mouseClick(view.rows().at(0)->findChild<QPushButton*>("reviewUnmark"), Qt::LeftButton);
    QTRY_COMPARE(changed.count(), 3);
    QVERIFY(!view.rows().at(0)->marked);
    QVERIFY(view.rows().at(0)->reasonsPanel()->isHidden());
    QCOMPARE(stepStatus(m_tutorialDir, 0), QStringLiteral("recorded")); // its settled status again
    QCOMPARE(reviewChild<QLabel>(&view, "reviewNotesCount")->text(), QStringLiteral("1 处"));

    QTest::mouseClick(reviewChild<QPushButton>(&view, "reviewClearMarks"), Qt::LeftButton);
    // One mark was left, so clearing adds one signal to the three before it.
    QTRY_COMPARE(changed.count(), 4);
    QVERIFY(!view.rows().at(1)->marked);
    QCOMPARE(reviewChild<QLabel>(&view, "reviewNotesCount")->text(), QString());
    QVERIFY(view.instruction().isEmpty());
    QVERIFY(!reviewChild<QPushButton>(&view, "reviewClearMarks")->isEnabled());
    QVERIFY(!reviewChild<QPushButton>(&view, "reviewCopyInstruction")->isEnabled());
}

// Storing a mark on one step updates the page, and that must not put the stored note back over
// text still being typed in another row.
void TestReviewMarks::typedNoteSurvivesAnotherMark()
{
    ReviewView view;
    view.tutorialsRootFn = [this] { return m_root; };
    view.resize(1200, 800);
    view.show();
    view.activateWindow();
    // A widget has the focus only in an active window, so the page must be shown and activated
    // before the note field can be typed in.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QVERIFY(openWork(view, m_work));
    QSignalSpy changed(&view, &ReviewView::reviewNotesChanged);
    QVERIFY(view.markStep("s2", ReviewReason::Pic, QStringLiteral("旧")));
    QTRY_COMPARE(changed.count(), 1);
    QLineEdit* note = view.rows().at(1)->noteEdit();
    QCOMPARE(note->text(), QStringLiteral("旧"));
    note->setFocus();
    QTRY_VERIFY(note->hasFocus());
    // This text is nowhere but in the field; the stored note is still "旧". If the update after the
    // next mark refilled the field from the file, the last comparison would find "旧".
    note->setText(QStringLiteral("正在写"));
    QVERIFY(view.markStep("s1", ReviewReason::Pic, {}));
    QTRY_COMPARE(changed.count(), 2);
    QVERIFY(view.rows().at(0)->marked);
    QCOMPARE(note->text(), QStringLiteral("正在写"));
}

// The row of a chapter without a step still has a mark button. The refusal comes from the write,
// which finds no such step, and it must leave neither a mark nor a new "review.json".
void TestReviewMarks::chapterBeyondStepsCannotBeMarked()
{
    ReviewView view;
    view.tutorialsRootFn = [this] { return m_root; };
    QSignalSpy status(&view, &ReviewView::statusMessage);
    QSignalSpy changed(&view, &ReviewView::reviewNotesChanged);
    QVERIFY(openWork(view, m_work));
    ReviewStepRow* row = view.rows().at(2);
    QCOMPARE(row->key(), QStringLiteral("c3"));
    QTest::mouseClick(row->findChild<QPushButton*>("reviewMark"), Qt::LeftButton);
    QTRY_COMPARE(status.count(), 1);
    QVERIFY2(
        status.at(0).at(0).toString().startsWith(QStringLiteral("标记失败：教程 %1 没有步骤 c3").arg(m_tutorial->id)),
        qPrintable(status.at(0).at(0).toString()));
    QVERIFY(!row->marked);
    // Beside the step too.
    auto* failure = row->findChild<QLabel*>("reviewStepFailure");
    // isVisibleTo asks whether the label would show if the row did, which works here although the
    // page itself is never shown.
    QVERIFY(failure && failure->isVisibleTo(row));
    QCOMPARE(failure->text(), status.at(0).at(0).toString());
    QCOMPARE(changed.count(), 0);
    QVERIFY(!QFile::exists(m_tutorialDir + "/review.json"));
}

// The tutorial's files go before the page opens, while the work and its chapters stay in the
// database. The page falls back to plain chapters, keyed c1 instead of s1, without mark buttons or
// instruction.
void TestReviewMarks::tutorialGoneShowsNotice()
{
    QVERIFY(QDir(m_tutorialDir + "/assets").removeRecursively());
    QVERIFY(QFile::remove(m_tutorialDir + "/tutorial.json"));
    ReviewView view;
    view.tutorialsRootFn = [this] { return m_root; };
    QVERIFY(openWork(view, m_work));
    QVERIFY(!reviewChild<QLabel>(&view, "reviewNoTutorial")->isHidden());
    QVERIFY(reviewChild<QWidget>(&view, "reviewCopyInstruction")->isHidden());
    QVERIFY(reviewChild<QWidget>(&view, "reviewInstruction")->isHidden());
    QCOMPARE(view.segments().at(0).key, QStringLiteral("c1"));
    QVERIFY(!view.rows().at(0)->findChild<QPushButton*>("reviewMark"));
    // Without a tutorial the mark is refused in the call itself, unlike c3 in a tutorial that
    // exists, where the call returns true and the failure follows later.
    QVERIFY(!view.markStep("c1", ReviewReason::Pic, {}));
}

// Marks of the page and another writer of the tutorial, queued back to back: each loads the
// files in its turn, so every change survives.
void TestReviewMarks::writesBackToBackAllSurvive()
{
    const TutorialStore store(m_root);
    std::optional<services::tutorial::Tutorial> voiced = store.load(m_tutorial->id);
    QVERIFY(voiced);
    // A step that was never voiced keeps "needs_voice" when marked. Setting it to voiced first
    // lets the second mark turn its status into "needs_retake", which shows that the mark reached
    // "tutorial.json".
    voiced->steps[1].status = services::tutorial::StepStatus::Voiced;
    QVERIFY(store.save(*voiced));

    ReviewView view;
    view.tutorialsRootFn = [this] { return m_root; };
    QSignalSpy changed(&view, &ReviewView::reviewNotesChanged);
    QVERIFY(openWork(view, m_work));
    QObject other;
    bool otherSaved = false;
    QVERIFY(view.markStep("s1", ReviewReason::Say, QStringLiteral("一")));
    // Queued between the two marks, this job loads the tutorial inside its turn. With a copy
    // loaded before queueing, its save would undo the status the first mark had just written. The
    // function it returns hands the result back once the job is done.
    services::tutorial::runInTutorialOrder(&other, m_tutorial->id, [store, id = m_tutorial->id, &otherSaved] {
        std::optional<services::tutorial::Tutorial> loaded = store.load(id);
        bool saved = false;
        if (loaded) {
            loaded->steps[1].narration = QStringLiteral("改过的口播。");
            saved = store.save(*loaded);
        }
        return std::function<void()>([saved, &otherSaved] { otherSaved = saved; });
    });
    QVERIFY(view.markStep("s2", ReviewReason::Slow, QStringLiteral("二")));
    QTRY_COMPARE(changed.count(), 2);
    QTRY_VERIFY(otherSaved);

    const QJsonArray marks = storedMarks(m_tutorialDir, m_work);
    QCOMPARE(marks.size(), 2);
    QCOMPARE(marks.at(0).toObject().value("note").toString(), QStringLiteral("一"));
    QCOMPARE(marks.at(1).toObject().value("note").toString(), QStringLiteral("二"));
    QCOMPARE(stepStatus(m_tutorialDir, 0), QStringLiteral("needs_retake"));
    QCOMPARE(stepStatus(m_tutorialDir, 1), QStringLiteral("needs_retake"));
    // The second mark saved the same file after the other writer, so the new narration is still
    // there only if that mark loaded the file in its own turn.
    QCOMPARE(readJson(m_tutorialDir + "/tutorial.json").value("steps").toArray().at(1).toObject().value("narration"),
        QStringLiteral("改过的口播。"));
    QVERIFY(view.rows().at(0)->marked && view.rows().at(1)->marked);
    QCOMPARE(reviewChild<QLabel>(&view, "reviewNotesCount")->text(), QStringLiteral("2 处"));
}

// A page that opens a work again before its marks are written still stores them and tells a
// failure; the answers change nothing of the new opening, which reads the stored marks itself.
void TestReviewMarks::markOutlivesTheOpeningItWasMadeIn()
{
    ReviewView view;
    view.tutorialsRootFn = [this] { return m_root; };
    QSignalSpy changed(&view, &ReviewView::reviewNotesChanged);
    QSignalSpy status(&view, &ReviewView::statusMessage);
    QVERIFY(openWork(view, m_work));
    QVERIFY(view.markStep("s1", ReviewReason::Slow, {}));
    QVERIFY(view.markStep("c3", ReviewReason::Pic, {}));
    // Nothing waits between the marks and this second opening, so both are still on their way when
    // it starts. The counts below are compared without retrying: once the new reading has ended,
    // the earlier answers must have arrived.
    QVERIFY(openWork(view, m_work));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0), QVariantList({ m_work, m_tutorial->id }));
    QCOMPARE(status.count(), 1);
    QVERIFY(status.at(0).at(0).toString().startsWith(QStringLiteral("标记失败：")));
    QVERIFY(view.rows().at(0)->marked);
    QCOMPARE(view.rows().at(0)->reason, ReviewReason::Slow);
    QCOMPARE(stepStatus(m_tutorialDir, 0), QStringLiteral("needs_retake"));
}

// A 30 MiB "tutorial.json" is read and written off the GUI thread: the page opens, shows the
// steps and stores a mark while the window keeps answering.
void TestReviewMarks::bigTutorialKeepsTheWindowResponsive()
{
    const QString file = m_tutorialDir + "/tutorial.json";
    QJsonObject json = readJson(file);
    // 30 << 20 is 31,457,280 characters of one byte each in the file. The page has no use for the
    // key, but a save must keep it, which the size check at the end confirms.
    json.insert("padding", QString(30 << 20, QLatin1Char('x')));
    QVERIFY(test::writeFile(file, QJsonDocument(json).toJson(QJsonDocument::Compact)));
    // Lets go of the large document before the measuring starts.
    json = QJsonObject();

    ReviewView view;
    view.tutorialsRootFn = [this] { return m_root; };
    view.resize(1200, 800);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy changed(&view, &ReviewView::reviewNotesChanged);
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    // loadWork is called directly, not through openWork, so the next line can check that the
    // reading is still going on when the call returns.
    QVERIFY(view.loadWork(m_work, false));
    QVERIFY(view.readingTutorial());
    QTRY_VERIFY_WITH_TIMEOUT(!view.readingTutorial(), 30000);
    QCOMPARE(view.rows().at(0)->key(), QStringLiteral("s1"));
    QVERIFY(view.markStep("s1", ReviewReason::Pic, {}));
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 30000);
    // The measuring covers both the reading and the write of the mark. It stops before the file is
    // read back below, as that parses 30 MiB on the GUI thread and would count as a delay.
    heartbeat.stop();

    QVERIFY(view.rows().at(0)->marked);
    const QJsonObject stored = readJson(file);
    QCOMPARE(stored.value("padding").toString().size(), 30 << 20);
    QCOMPARE(stored.value("steps").toArray().at(0).toObject().value("status").toString(), QStringLiteral("needs_retake"));
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
}

ORVANTA_XVFB_TEST_MAIN(TestReviewMarks)

#include "tst_review_marks.moc"
