// The cut review panel's edits on a real X server over orvanta.db: text deleted in the transcript
// (stored, undone and redone, refused by the database), struck text restored, text clicks, the
// boundary dialog (also refused), and the re-analysis over a real 10 s video with a silence from
// 3 to 5 s, its messages, its buttons, another recording bound meanwhile and the GUI heartbeat.
#include "CutReviewFixtures.h"
#include "ModalAnswer.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "support/GuiHeartbeat.h"
#include "support/LogCapture.h"
#include "support/MediaFixture.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/cut/CutReviewPanel.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/PageNotice.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextDocument>
#include <QUndoStack>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::test;

namespace
{

// findChild searches the whole widget tree by object name and gives null when the name is absent.
// The callers use the result unchecked, so renaming the list in the panel crashes these tests
// instead of failing them.
QListWidget* cutList(const QWidget* panel)
{
    return panel->findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));
}

// Names are plain ASCII object names. Like cutList, a missing button comes back as null.
QPushButton* button(const QWidget* panel, const char* name)
{
    return panel->findChild<QPushButton*>(QString::fromLatin1(name));
}

// The check mark of a row is its verdict: checked means the cut is accepted and will be taken out,
// unchecked means the passage stays. The row must exist, since item() gives null past the end.
bool rowChecked(const QWidget* panel, int row)
{
    return cutList(panel)->item(row)->checkState() == Qt::Checked;
}

// Opens the boundary dialog of the current row and runs `act` on it: false unless the click
// returns with the dialog standing, window-modal.
bool answerBoundaryDialog(QWidget* panel, const std::function<void(QDialog*)>& act)
{
    // The click runs inside modalsWaitedIn. Had the panel waited for the answer in a nested event
    // loop, the timer there would have fired, closed the dialog and made the count 1. A count of 0
    // means the click came back on its own.
    QPushButton* adjust = button(panel, "cutEditorAdjustBoundaryButton");
    if (modalsWaitedIn([adjust] { QTest::mouseClick(adjust, Qt::LeftButton); }) != 0)
        return false;
    // No event loop runs between the click and this line, so the dialog just opened is still the
    // active modal widget.
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || dialog->objectName() != QLatin1String("cutEditorBoundaryDialog") || !dialog->isVisible()
        || dialog->windowModality() != Qt::WindowModal)
        return false;
    // `act` has to finish the dialog itself, for example by clicking Save; nothing here closes it
    // afterwards.
    act(dialog);
    return true;
}

} // namespace

// Each test stores a recording, seeds a plan, drives a real CutReviewPanel through its slots, keys
// and buttons, and then reads the result back from the database file with sqlite() instead of
// trusting the panel's own state. The video, the settings and the log are made once and shared;
// the database directory and the list of warnings are renewed before every test function and every
// data row, so ids and row counts start afresh.
class TestCutReviewEdits : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void deletionOnARecordingWithoutPlan();
    void deletionAgainstExistingCuts_data();
    void deletionAgainstExistingCuts();
    void refusedDeletionChangesNothing();
    void refusedUndoAndRedo_data();
    void refusedUndoAndRedo();
    void restoreAndClicks();
    void boundaryDialog();
    void refusedBoundary();
    void reanalysis();
    void questionsActOnWhatTheyNamed_data();
    void questionsActOnWhatTheyNamed();

private:
    std::unique_ptr<CutReviewPanel> panelFor(int recordingId, qint64 durationMs, const QString& video);
    // The path follows m_db, which init() replaces, so it is worked out on each call and must not
    // be kept from one test to the next.
    QString db() const { return m_db->filePath(QStringLiteral("orvanta.db")); }

    // Lives as long as the test object and holds what the tests share: log, settings and video.
    QTemporaryDir m_dir;
    // The database directory of the running test only; replacing the pointer removes the previous
    // one.
    std::unique_ptr<QTemporaryDir> m_db;
    std::unique_ptr<LogCapture> m_log;
    QString m_video;
    // Filled by the `warn` callback that panelFor() installs, one "title|text" entry per warning,
    // so a test can compare wording and number in one go.
    QStringList m_warnings;
};

// Qt Test runs this once before the test functions, and a failure here stops them from running.
// That matters for the video: without it the re-analysis would have nothing to work on.
void TestCutReviewEdits::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_log = std::make_unique<LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("cut/retakeLlmEnabled"), false);
    applyAppTheme(*qApp, QLocale(QStringLiteral("zh_CN")));
    UiStyle::setMode(ThemeMode::Light);
    // 10 s of picture and a tone that is silent from 3 to 5 s, a keyframe every second.
    m_video = m_dir.filePath(QStringLiteral("talk.mp4"));
    QString error;
    QVERIFY2(makeTalkWithPause(m_video, &error), qPrintable(error));
}

// Qt Test calls this before each function and before each data row. The new directory is made
// before the old one is removed, and the database is then opened in the new one.
void TestCutReviewEdits::init()
{
    m_db = std::make_unique<QTemporaryDir>();
    QVERIFY(openFreshDatabase(*m_db));
    m_warnings.clear();
    // The log file is shared by the tests, so the mark sets where the current test begins in it.
    m_log->mark();
}

// Builds a shown panel bound to one recording. `warn` is set before setRecording() so that a
// warning raised while binding is recorded too. Returns null when the window is not exposed in
// time, which is why callers check the pointer before using it. The callback captures this test
// object, so the panel must not outlive it.
std::unique_ptr<CutReviewPanel> TestCutReviewEdits::panelFor(int recordingId, qint64 durationMs, const QString& video)
{
    auto panel = std::make_unique<CutReviewPanel>();
    panel->warn = [this](const QString& title, const QString& text) { m_warnings << title + QLatin1Char('|') + text; };
    panel->resize(1280, 900);
    panel->setRecording(recordingId, durationMs, video);
    panel->show();
    if (!QTest::qWaitForWindowExposed(panel.get()))
        return nullptr;
    return panel;
}

// 10 s without any decision, the word "嗯" at 3000–3500: at most three rows, the user cut with
// the text deletion reason around the word; undo writes the empty plan back, redo the three rows.
void TestCutReviewEdits::deletionOnARecordingWithoutPlan()
{
    const int id = storeReviewRecording(m_video, 10000);
    // The queries below name recording_id=1 literally, so the id is pinned here first.
    QCOMPARE(id, 1);
    // The pauses on both sides of "嗯", 2600–3000 and 3500–3800, leave room for the cut's edges to
    // move outwards without touching a neighbouring word.
    QVERIFY(database::Subtitle::replaceForRecording(id,
        { { 2000, 4000, QStringLiteral("那么嗯好"),
            wordsJson({ { 2000, 2600, QStringLiteral("那么"), {} }, { 3000, 3500, QStringLiteral("嗯"), {} },
                { 3800, 4000, QStringLiteral("好"), {} } }) } },
        QStringLiteral("mock"))
                .ok);
    auto panel = panelFor(id, 10000, m_video);
    QVERIFY(panel);
    QSignalSpy decided(panel.get(), &CutReviewPanel::editDecided);
    panel->onTranscriptDelete(3000, 3500);
    QCOMPARE(decided.size(), 1);
    const QString rows = sqlite(db(),
        QStringLiteral("select seq,decision_type,start_ms,end_ms,reason,accepted from cut_decisions "
                       "where recording_id=1 order by seq"));
    const QStringList lines = rows.split(QLatin1Char('\n'));
    // Keep, cut, keep: the deletion has to produce a plan that covers the whole recording, not a
    // lone cut.
    QCOMPARE(lines.size(), 3);
    // The columns follow the select: index 2 is start_ms and index 3 is end_ms.
    const QStringList cutRow = lines[1].split(QLatin1Char('|'));
    const qint64 s = cutRow[2].toLongLong();
    const qint64 e = cutRow[3].toLongLong();
    // The exact edges are left to the panel; only their limits are fixed. The cut must contain the
    // word and stop short of its neighbours. Edges of 2900 and 3600 would pass, and the lines
    // below would then expect 0–2900 kept, 2900–3600 cut and 3600–10000 kept, with no gap or
    // overlap.
    QVERIFY2(s > 2600 && s <= 3000 && e >= 3500 && e < 3800, qPrintable(rows));
    QCOMPARE(lines[0], QStringLiteral("0|keep|0|%1|开场|1").arg(s));
    QCOMPARE(lines[1], QStringLiteral("1|cut|%1|%2|手动标记：按文字删除|1").arg(s).arg(e));
    QCOMPARE(lines[2], QStringLiteral("2|keep|%1|10000|正文|1").arg(e));
    QCOMPARE(cutList(panel.get())->count(), 1);
    QCOMPARE(cutList(panel.get())->currentRow(), 0);
    QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("cutEditorSavedHint"))->text(), QStringLiteral("已保存"));

    // The undo step is the whole deletion.
    QTest::mouseClick(button(panel.get(), "cutEditorUndoButton"), Qt::LeftButton);
    QCOMPARE(sqlite(db(), QStringLiteral("select count(*) from cut_decisions")), QStringLiteral("0"));
    // With no cuts left the list still has one item, a placeholder without flags, so it can be
    // neither selected nor checked.
    QCOMPARE(cutList(panel.get())->item(0)->flags(), Qt::NoItemFlags);
    // The deletion, its undo and its redo each signal once, which gives 1, 2 and then 3.
    QCOMPARE(decided.size(), 2);
    QTest::mouseClick(button(panel.get(), "cutEditorRedoButton"), Qt::LeftButton);
    QCOMPARE(sqlite(db(),
                 QStringLiteral("select seq,decision_type,start_ms,end_ms,reason,accepted from cut_decisions "
                                "where recording_id=1 order by seq")),
        rows);
    QCOMPARE(decided.size(), 3);
    QVERIFY(m_warnings.isEmpty());
}

void TestCutReviewEdits::deletionAgainstExistingCuts_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    // One line per cut, as "start-end accepted", in order of start. It must match the text that
    // the query in the test builds.
    QTest::addColumn<QString>("cuts");
    // The example plan: A 10–12 s accepted, B 20–21 s accepted, C 30–35 s rejected.
    QTest::newRow("inside an accepted cut") << qint64(10500) << qint64(11500)
                                            << "10000-12000 1\n20000-21000 1\n30000-35000 0";
    // The range covers only one second of C, yet C is accepted as a whole, 30000–35000, and is not
    // split around the range.
    QTest::newRow("inside a rejected cut") << qint64(31000) << qint64(32000)
                                           << "10000-12000 1\n20000-21000 1\n30000-35000 1";
    // 11000–12000 is already cut by A and 20000–20500 by B, so only the stretch between them,
    // 12000–20000, becomes a new cut. A and B keep their own rows and edges.
    QTest::newRow("across two cuts") << qint64(11000) << qint64(20500)
                                     << "10000-12000 1\n12000-20000 1\n20000-21000 1\n30000-35000 0";
}

// Besides the cuts, the numbering is checked: the seq of a row must equal the number of rows that
// start before it. With rows starting at 0, 10000 and 12000 that means 0, 1 and 2, and a skipped
// or repeated number is counted as wrong.
void TestCutReviewEdits::deletionAgainstExistingCuts()
{
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(QString, cuts);
    const int id = storeReviewRecording(m_video, 90000);
    QVERIFY(seedExample(id));
    auto panel = panelFor(id, 90000, m_video);
    QVERIFY(panel);
    panel->onTranscriptDelete(from, to);
    // No recording id is needed in the query, since the fresh database holds just this one
    // recording.
    QCOMPARE(sqlite(db(),
                 QStringLiteral("select start_ms||'-'||end_ms||' '||accepted from cut_decisions "
                                "where decision_type='cut' order by start_ms")),
        cuts);
    // The keeps fill the gaps, numbered in order.
    QCOMPARE(sqlite(db(), QStringLiteral("select count(*) from cut_decisions where seq <> "
                                         "(select count(*) from cut_decisions c2 where c2.start_ms < cut_decisions.start_ms)")),
        QStringLiteral("0"));
}

// The save is made to fail inside the database, and then everything the user could see or undo is
// compared with the state before it.
void TestCutReviewEdits::refusedDeletionChangesNothing()
{
    const int id = storeReviewRecording(m_video, 90000);
    QVERIFY(seedExample(id));
    auto panel = panelFor(id, 90000, m_video);
    QVERIFY(panel);
    QSignalSpy decided(panel.get(), &CutReviewPanel::editDecided);
    // The ids are part of the comparison. A plan that is deleted and written again gets new ids,
    // so equal ids show that the original rows are still there and not copies of them.
    const QString before = sqlite(db(), QStringLiteral("select id, start_ms, end_ms, accepted from cut_decisions"));
    // The trigger makes each insert into the table fail. RAISE(ABORT) undoes only the failing
    // statement and leaves an open transaction open, so rows deleted earlier in the same save come
    // back only if the save rolls back as a whole. Empty output from sqlite() means the trigger
    // was created.
    QCOMPARE(sqlite(db(),
                 QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON cut_decisions "
                                "BEGIN SELECT RAISE(ABORT,'locked'); END;")),
        QString());
    QVERIFY(!button(panel.get(), "cutEditorUndoButton")->isEnabled());
    // 40–42 s lies outside A, B and C, so this deletion needs a new row and must run into the
    // trigger.
    panel->onTranscriptDelete(40000, 42000);
    QCOMPARE(m_warnings, QStringList { QStringLiteral("删除失败|剪辑方案没有写进录制库（它可能正被其他程序占用），方案仍是原来的。请稍后再试。") });
    QCOMPARE(sqlite(db(), QStringLiteral("select id, start_ms, end_ms, accepted from cut_decisions")), before);
    QCOMPARE(decided.size(), 0);
    // The button was disabled before the attempt, so still being disabled shows that the refused
    // deletion left no step in the history.
    QVERIFY(!button(panel.get(), "cutEditorUndoButton")->isEnabled());
    QVERIFY(panel->findChild<QLabel*>(QStringLiteral("cutEditorSavedHint"))->text().isEmpty());
    QCOMPARE(cutList(panel.get())->count(), 3);
}

void TestCutReviewEdits::refusedUndoAndRedo_data()
{
    QTest::addColumn<bool>("back");
    QTest::newRow("undo") << true;
    QTest::newRow("redo") << false;
}

// A verdict step, then a deletion; with inserts refused, undoing (or redoing) the deletion keeps
// the history where it was, and once inserts pass the same button acts on the same step.
void TestCutReviewEdits::refusedUndoAndRedo()
{
    QFETCH(bool, back);
    const int id = storeReviewRecording(m_video, 90000);
    QVERIFY(seedExample(id));
    auto panel = panelFor(id, 90000, m_video);
    QVERIFY(panel);
    // The stack is reached as a child object of the panel, so that its index can be checked
    // directly and not only through the buttons.
    auto* stack = panel->findChild<QUndoStack*>();
    QPushButton* undo = button(panel.get(), "cutEditorUndoButton");
    QPushButton* redo = button(panel.get(), "cutEditorRedoButton");
    const QString cutsQuery = QStringLiteral(
        "select start_ms||'-'||end_ms from cut_decisions where decision_type='cut' order by start_ms");
    // This verdict is the step beneath the deletion. It keeps the undo button enabled in both data
    // rows, even when the deletion itself is undone.
    QTest::keyClick(cutList(panel.get()), Qt::Key_Y);
    // Taken after the verdict. The query reads spans only, so the verdict does not show in it and
    // a difference can come only from the deletion.
    const QString beforeDeletion = sqlite(db(), cutsQuery);
    panel->onTranscriptDelete(40000, 42000);
    const QString afterDeletion = sqlite(db(), cutsQuery);
    QVERIFY(afterDeletion != beforeDeletion);
    // For the redo row the deletion is undone while inserts still pass, leaving a step that can be
    // redone.
    if (!back)
        QTest::mouseClick(undo, Qt::LeftButton);
    const int index = stack->index();
    // The verdict moves the index to 1 and the deletion to 2. The undo row starts from 2, the redo
    // row from 1 after its extra undo.
    QCOMPARE(index, back ? 2 : 1);
    const QString stored = sqlite(db(), cutsQuery);
    QCOMPARE(sqlite(db(),
                 QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON cut_decisions "
                                "BEGIN SELECT RAISE(ABORT,'locked'); END;")),
        QString());
    QVERIFY(m_warnings.isEmpty());

    QTest::mouseClick(back ? undo : redo, Qt::LeftButton);
    QCOMPARE(m_warnings,
        QStringList { (back ? QStringLiteral("撤销失败") : QStringLiteral("重做失败"))
            + QStringLiteral("|剪辑方案没有写进录制库（它可能正被其他程序占用），方案仍是原来的。请稍后再试。") });
    // A step whose write failed must not count as done or undone. If the index moved here, history
    // and database would disagree and the next click would act on the wrong step.
    QCOMPARE(stack->index(), index);
    QCOMPARE(sqlite(db(), cutsQuery), stored);
    QVERIFY(undo->isEnabled());
    // In the undo row the index is still at the top, 2 of 2, so there is nothing to redo; in the
    // redo row the deletion is still waiting at 1 of 2.
    QCOMPARE(redo->isEnabled(), !back);

    QCOMPARE(sqlite(db(), QStringLiteral("DROP TRIGGER refuse")), QString());
    // The same button again, now with inserts passing: undo goes from 2 to 1, redo from 1 to 2.
    QTest::mouseClick(back ? undo : redo, Qt::LeftButton);
    QCOMPARE(stack->index(), back ? 1 : 2);
    QCOMPARE(sqlite(db(), cutsQuery), back ? beforeDeletion : afterDeletion);
    // Still the single warning from the refused attempt; the successful one adds none.
    QCOMPARE(m_warnings.size(), 1);
}

void TestCutReviewEdits::restoreAndClicks()
{
    const int id = storeReviewRecording(m_video, 90000);
    QVERIFY(seedExample(id));
    auto panel = panelFor(id, 90000, m_video);
    QVERIFY(panel);
    QListWidget* rows = cutList(panel.get());
    // A and B accepted, C rejected: restoring all three is one step that rejects A and B.
    panel->onTranscriptRestore({ 0, 2, 1, 7 });
    // The list passed in is out of order and holds 2, already rejected, and 7, which no row has.
    // Neither gets in the way of rejecting A and B.
    QVERIFY(!rowChecked(panel.get(), 0) && !rowChecked(panel.get(), 1) && !rowChecked(panel.get(), 2));
    QTest::mouseClick(button(panel.get(), "cutEditorUndoButton"), Qt::LeftButton);
    QVERIFY(rowChecked(panel.get(), 0) && rowChecked(panel.get(), 1) && !rowChecked(panel.get(), 2));
    // One undo brought both verdicts back and left nothing more to undo, so the restore was a
    // single step.
    QVERIFY(!button(panel.get(), "cutEditorUndoButton")->isEnabled());
    // Nothing to restore: an empty group, which changes nothing when undone.
    panel->onTranscriptRestore({ 2 });
    QTest::mouseClick(button(panel.get(), "cutEditorUndoButton"), Qt::LeftButton);
    // Undoing the empty group must not reach past it and flip a verdict.
    QVERIFY(rowChecked(panel.get(), 0) && rowChecked(panel.get(), 1) && !rowChecked(panel.get(), 2));

    // A click in a cut's text selects it; outside every cut the player moves, the selection stays.
    QSignalSpy seeks(panel.get(), &CutReviewPanel::previewSeekRequested);
    panel->onTranscriptActivated(31000, 2);
    QCOMPARE(rows->currentRow(), 2);
    QCOMPARE(seeks.size(), 1);
    // The click was at 31000 inside C, but the player goes to the start of the cut, 30000.
    QCOMPARE(seeks.at(0).at(0).toLongLong(), 30000);
    // The second argument is the index of the cut under the click; -1 stands for none, and the
    // player then goes to the clicked time itself.
    panel->onTranscriptActivated(60000, -1);
    QCOMPARE(rows->currentRow(), 2);
    QCOMPARE(seeks.size(), 2);
    QCOMPARE(seeks.at(1).at(0).toLongLong(), 60000);
}

void TestCutReviewEdits::boundaryDialog()
{
    const int id = storeReviewRecording(m_video, 90000);
    QVERIFY(seedExample(id));
    auto panel = panelFor(id, 90000, m_video);
    QVERIFY(panel);
    QListWidget* rows = cutList(panel.get());
    rows->setCurrentRow(1);
    QTest::keyClick(rows, Qt::Key_Y); // B kept, and stored: one undo step
    rows->setCurrentRow(0);
    QVERIFY(button(panel.get(), "cutEditorUndoButton")->isEnabled());
    // Kept for comparison after the save: a boundary change is stored at once and neither adds a
    // step nor clears the history.
    const int undoIndex = panel->findChild<QUndoStack*>()->index();

    // The lambda only collects values and the comparison follows outside, because a failing
    // QCOMPARE inside it would leave the lambda and not the test.
    QStringList seen;
    QVERIFY(answerBoundaryDialog(panel.get(), [&](QDialog* dialog) {
        auto* start = dialog->findChild<QSpinBox*>(QStringLiteral("cutEditorBoundaryStart"));
        auto* end = dialog->findChild<QSpinBox*>(QStringLiteral("cutEditorBoundaryEnd"));
        auto* save = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
        auto* summary = dialog->findChild<QLabel*>(QStringLiteral("cutEditorBoundarySummary"));
        seen << dialog->windowTitle() << QString::number(start->maximum()) << summary->text();
        // An end equal to the start makes an empty cut, and Save must be disabled for it; this is
        // the "0" in the expected list.
        end->setValue(start->value());
        seen << QString::number(save->isEnabled());
        // The start moves first, so the span is not reversed on the way: 10000–10000, then
        // 2000–10000, then 2000–2600.
        start->setValue(2000);
        end->setValue(2600);
        seen << summary->text() << QString::number(save->isEnabled());
        save->click();
    }));
    // The upper bound of the start field is the recording's duration. Whole seconds are shown
    // plainly, while 2000–2600 needs tenths to be readable.
    QCOMPARE(seen,
        QStringList({ QStringLiteral("调整剪切边界"), QStringLiteral("90000"),
            QStringLiteral("00:10 → 00:12  ·  时长 00:02"), QStringLiteral("0"),
            QStringLiteral("00:02.0 → 00:02.6  ·  时长 0.6 秒"), QStringLiteral("1") }));
    // A is looked up by its reason, since its span has just changed.
    const QString aId = sqlite(db(), QStringLiteral("select id from cut_decisions where reason='ng:重来'"));
    QCOMPARE(sqlite(db(), QStringLiteral("select start_ms, end_ms, accepted from cut_decisions where id=") + aId),
        QStringLiteral("2000|2600|1"));
    // B's verdict was stored when it was given.
    QCOMPARE(sqlite(db(), QStringLiteral("select accepted from cut_decisions where reason='filler:嗯'")),
        QStringLiteral("0"));
    QCOMPARE(m_log->count(QStringLiteral("INF"),
                 QStringLiteral("CutReviewPanel: 调整剪辑边界 #%1 2000-2600 · recording=%2").arg(aId).arg(id)),
        1);
    QCOMPARE(panel->findChild<QUndoStack*>()->index(), undoIndex);
    QVERIFY(button(panel.get(), "cutEditorUndoButton")->isEnabled());
    QCOMPARE(rows->currentRow(), 0);
    QVERIFY(rows->item(0)->toolTip().startsWith(QStringLiteral("时间段：00:02.0 → 00:02.6")));
    // The moved row still takes its verdict buttons and its history.
    QTest::keyClick(rows, Qt::Key_Y);
    // Y on the moved row rejects A, and the first undo below takes that back. The second undo
    // reaches B's verdict, given before the dialog was opened, so the older history still works
    // after the boundary was saved.
    QVERIFY(!rowChecked(panel.get(), 0));
    QTest::mouseClick(button(panel.get(), "cutEditorUndoButton"), Qt::LeftButton);
    QVERIFY(rowChecked(panel.get(), 0));
    QTest::mouseClick(button(panel.get(), "cutEditorUndoButton"), Qt::LeftButton);
    QVERIFY(rowChecked(panel.get(), 1));
}

// Moving a boundary changes an existing row, so the trigger here refuses updates where the
// deletion tests refuse inserts. The recording has duration 0, meaning unknown, which also
// exercises the fallback for the dialog's range.
void TestCutReviewEdits::refusedBoundary()
{
    const int id = storeReviewRecording(m_video, 0);
    QVERIFY(seedExample(id));
    QCOMPARE(sqlite(db(),
                 QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON cut_decisions "
                                "BEGIN SELECT RAISE(ABORT,'locked'); END;")),
        QString());
    auto panel = panelFor(id, 0, m_video);
    QVERIFY(panel);
    cutList(panel.get())->setCurrentRow(2); // C: 30–35 s
    int maximum = 0;
    QVERIFY(answerBoundaryDialog(panel.get(), [&](QDialog* dialog) {
        auto* start = dialog->findChild<QSpinBox*>(QStringLiteral("cutEditorBoundaryStart"));
        maximum = start->maximum();
        start->setValue(31000);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    }));
    // Without a duration the bounds reach a minute past the cut's end.
    QCOMPARE(maximum, 95000);
    QCOMPARE(m_warnings, QStringList { QStringLiteral("调整失败|保存剪辑边界失败，请查看日志。") });
    // Only the first line of the tooltip holds the span. It still shows the old 30–35 s, so the
    // row was not changed ahead of a save that failed.
    QCOMPARE(cutList(panel.get())->item(2)->toolTip().section(QLatin1Char('\n'), 0, 0),
        QStringLiteral("时间段：00:30 → 00:35"));
}

// Follows one panel through the whole life of a re-analysis: refused, declined, answered too late,
// run to its end, and run while another recording is shown. The steps build on each other, so
// their order and the running count in `asked` matter.
void TestCutReviewEdits::reanalysis()
{
    const int first = storeReviewRecording(m_video, 10000);
    const int second = storeReviewRecording(m_dir.filePath(QStringLiteral("other.mp4")), 90000);
    QVERIFY(seedExample(second));
    QCOMPARE(CutDecision::replaceForRecording(
                 first, planOf({ cut(7000, 8000, QStringLiteral("filler:嗯"), 0.9, true) }, 10000)),
        3);
    // These variables are captured by reference in the panel's callback. They are declared before
    // the panel and so are destroyed after it.
    bool answer = false;
    bool holdAnswer = false;
    std::function<void(bool)> heldAnswer;
    int asked = 0;
    auto panel = panelFor(first, 10000, m_dir.filePath(QStringLiteral("moved.mp4")));
    QVERIFY(panel);
    // Stands in for the question box. It answers at once with `answer`, or keeps the callback in
    // `heldAnswer` so that the test decides when the answer arrives. Returning null tells the
    // panel that there is no dialog.
    panel->confirmReanalyze = [&](std::function<void(bool)> answered) -> QDialog* {
        ++asked;
        if (holdAnswer)
            heldAnswer = std::move(answered);
        else
            answered(answer);
        return nullptr;
    };
    QPushButton* reanalyze = button(panel.get(), "cutEditorReanalyzeButton");
    QPushButton* save = button(panel.get(), "cutEditorSaveButton");
    QPushButton* exportButton = button(panel.get(), "cutEditorExportButton");

    // The video is gone: nothing is asked.
    QTest::mouseClick(reanalyze, Qt::LeftButton);
    QCOMPARE(m_warnings, QStringList { QStringLiteral("重新分析失败|原视频文件不存在，无法重新分析。") });
    QCOMPARE(asked, 0);

    // Back again; No keeps everything.
    panel->setRecording(first, 10000, m_video);
    QTest::mouseClick(reanalyze, Qt::LeftButton);
    QCOMPARE(asked, 1);
    QCOMPARE(reanalyze->text(), QStringLiteral("重新分析"));

    // While an answer is awaited a click asks nothing more; a yes that comes after another
    // recording was bound (and this one again) starts nothing.
    holdAnswer = true;
    QTest::mouseClick(reanalyze, Qt::LeftButton);
    QTest::mouseClick(reanalyze, Qt::LeftButton);
    // One more than before for two clicks: the second came while the first question was
    // unanswered.
    QCOMPARE(asked, 2);
    panel->setRecording(second, 90000, m_dir.filePath(QStringLiteral("other.mp4")));
    panel->setRecording(first, 10000, m_video);
    // The recording bound now is again the one asked about, so comparing ids at this moment would
    // let the late yes through. Binding another recording in between has to end the question for
    // good.
    heldAnswer(true);
    QCOMPARE(reanalyze->text(), QStringLiteral("重新分析"));
    holdAnswer = false;

    // Yes: the run shows on the buttons, the GUI thread stays free, the new plan replaces the old
    // one and the history is gone.
    QTest::keyClick(cutList(panel.get()), Qt::Key_Y);
    // A step must exist here, otherwise the disabled button after the run would prove nothing.
    QVERIFY(button(panel.get(), "cutEditorUndoButton")->isEnabled());
    answer = true;
    GuiHeartbeat heartbeat;
    heartbeat.start();
    QTest::mouseClick(reanalyze, Qt::LeftButton);
    // Read straight after the click, before any event loop runs, so the buttons have to change
    // within the click itself.
    QCOMPARE(reanalyze->text(), QStringLiteral("分析中..."));
    QVERIFY(!reanalyze->isEnabled());
    QCOMPARE(reanalyze->toolTip(), QStringLiteral("正在重新生成剪辑点，请等待分析完成"));
    QVERIFY(!save->isEnabled() && !exportButton->isEnabled());
    QCOMPARE(save->toolTip(), QStringLiteral("重新分析期间暂不可保存剪辑审核结果"));
    QCOMPARE(exportButton->toolTip(), QStringLiteral("重新分析期间暂不可导出剪后视频"));
    PageNotice* notice = panel->notice();
    // Waiting runs the event loop, which lets the finished run report back and the heartbeat keep
    // ticking meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 60000);
    heartbeat.stop();
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
    // The number of segments depends on what the analysis finds, so the expected message is built
    // from what was stored.
    const QString n = sqlite(db(), QStringLiteral("select count(*) from cut_decisions where recording_id=%1").arg(first));
    const QString c = sqlite(db(),
        QStringLiteral("select count(*) from cut_decisions where recording_id=%1 and decision_type='cut'").arg(first));
    // Told in the panel's notice, no box in the service's signal.
    QCOMPARE(notice->title() + QLatin1Char('|') + notice->text(),
        QStringLiteral("重新分析完成|已生成 %1 个 EDL 段，其中 %2 个剪辑点可审核。").arg(n, c));
    QCOMPARE(notice->kind(), PageNotice::Kind::Information);
    // The test is for overlap, not exact edges: a cut of 3100–4900 counts, one of 5200–6000 does
    // not. Exactly one silence may touch the 3–5 s pause.
    QCOMPARE(sqlite(db(),
                 QStringLiteral("select count(*) from cut_decisions where recording_id=%1 and reason='silence' "
                                "and start_ms < 5000 and end_ms > 3000")
                     .arg(first)),
        QStringLiteral("1"));
    QVERIFY(!button(panel.get(), "cutEditorUndoButton")->isEnabled());
    QCOMPARE(reanalyze->text(), QStringLiteral("重新分析"));
    QVERIFY(reanalyze->isEnabled() && save->isEnabled() && exportButton->isEnabled());

    // Another recording bound while a run goes on: saving and export are usable, another run is
    // not, and the button says whose run goes on (its title as plain text); the run's end frees it.
    notice->dismiss();
    // The title carries a tag and an ampersand on purpose. The tooltip is rich text, so a title
    // put in unescaped would lose its tag and appear in bold.
    QCOMPARE(sqlite(db(), QStringLiteral("update recordings set title='<b>讲座</b> & 问答' where id=%1").arg(first)),
        QString());
    QTest::mouseClick(reanalyze, Qt::LeftButton);
    QVERIFY(!reanalyze->isEnabled());
    panel->setRecording(second, 90000, m_dir.filePath(QStringLiteral("other.mp4")));
    QVERIFY(!reanalyze->isEnabled());
    QVERIFY(save->isEnabled() && exportButton->isEnabled());
    QCOMPARE(reanalyze->text(), QStringLiteral("重新分析"));
    // Turns the tooltip into the text a reader sees; only an escaped title comes out with its tag
    // still visible.
    QTextDocument tip;
    tip.setHtml(reanalyze->toolTip());
    QCOMPARE(tip.toPlainText(), QStringLiteral("「<b>讲座</b> & 问答」正在重新分析，完成后才能重新分析这条录制"));
    QCOMPARE(save->toolTip(), QStringLiteral("保存当前剪辑审核结果"));
    // The notice cannot be waited for here, since it stays silent for a recording that is not
    // shown. The log line is counted instead: one from the first run, the second from this one.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count(QStringLiteral("INF"), QStringLiteral("CutPlanService: EDL 落库")) >= 2, 60000);
    QVERIFY(reanalyze->isEnabled() && save->isEnabled() && exportButton->isEnabled());
    QCOMPARE(reanalyze->toolTip(), QStringLiteral("按当前检测策略重新生成剪辑点，会覆盖本录制现有 EDL。"));
    // The other recording's run is not told on this one.
    QVERIFY(!notice->isVisible());
    // The three cuts of the second recording's own example plan; the run that ended belonged to
    // the first and must not replace them.
    QCOMPARE(cutList(panel.get())->count(), 3);
}

// The boundary dialog and the re-analysis question open without waiting, window-modal, one at a
// time; binding another recording closes them unanswered, and an answer acts only on what it
// named: the boundary on the decision it was opened for (found again by id and span), the
// re-analysis on the recording asked about.
void TestCutReviewEdits::questionsActOnWhatTheyNamed_data()
{
    QTest::addColumn<QString>("question");
    // Either "same" or "other" for the recording bound while the question stands, or a number: the
    // new start in ms of the rebuilt decision A.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("acts");
    QTest::newRow("boundary, same recording bound again") << "boundary" << "same" << true;
    QTest::newRow("boundary, its decision rebuilt at its span") << "boundary" << "10000" << true;
    // A now starts at 10500 instead of 10000. Its id is new and its span no longer matches, so the
    // open dialog has nothing left to act on.
    QTest::newRow("boundary, its decision rebuilt elsewhere") << "boundary" << "10500" << false;
    QTest::newRow("boundary, another recording bound") << "boundary" << "other" << false;
    QTest::newRow("re-analysis, same recording bound again") << "reanalysis" << "same" << true;
    QTest::newRow("re-analysis, another recording bound") << "reanalysis" << "other" << false;
}

void TestCutReviewEdits::questionsActOnWhatTheyNamed()
{
    QFETCH(QString, question);
    QFETCH(QString, meanwhile);
    QFETCH(bool, acts);
    const int id = storeReviewRecording(m_video, 10000);
    QVERIFY(seedExample(id));
    const QString otherVideo = m_dir.filePath(QStringLiteral("other.mp4"));
    const int other = storeReviewRecording(otherVideo, 90000);
    auto panel = panelFor(id, 10000, m_video);
    QVERIFY(panel);
    cutList(panel.get())->setCurrentRow(0); // A: 10–12 s
    const bool boundary = question == QLatin1String("boundary");
    QPushButton* ask = button(panel.get(), boundary ? "cutEditorAdjustBoundaryButton" : "cutEditorReanalyzeButton");
    const QString name = boundary ? QStringLiteral("cutEditorBoundaryDialog") : QStringLiteral("cutEditorReanalyzeQuestion");
    // Counts visible dialogs only, because a closed one can remain a child of the panel until it
    // is deleted.
    const auto standing = [&] {
        int count = 0;
        for (const QDialog* dialog : panel->findChildren<QDialog*>(name))
            count += dialog->isVisible();
        return count;
    };

    QCOMPARE(modalsWaitedIn([ask] { QTest::mouseClick(ask, Qt::LeftButton); }), 0);
    // A guarded pointer, since the panel may delete the dialog when another recording is bound; it
    // then turns null and does not dangle.
    QPointer<QDialog> dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->objectName(), name);
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    // click() reaches the button even though the window-modal dialog blocks the mouse. Only the
    // panel's own check can keep a second question from opening.
    ask->click();
    QCOMPARE(standing(), 1);

    if (meanwhile == QLatin1String("same"))
        panel->setRecording(id, 10000, m_video);
    else if (meanwhile == QLatin1String("other"))
        panel->setRecording(other, 90000, otherVideo);
    else { // rows rebuilt (new ids): A at the span it had, or moved (a span no one named)
        const auto rebuilt = planOf({ cut(meanwhile.toInt(), 12000, QStringLiteral("ng:重来"), 1.0, true) }, 10000);
        // The rows are replaced behind the panel's back, so reload() is needed for it to pick up
        // the new ids.
        QCOMPARE(CutDecision::replaceForRecording(id, rebuilt), rebuilt.size());
        panel->reload();
    }
    // Only another recording closes the question. It stays open when A was moved, and the mismatch
    // shows only once Save is clicked.
    QCOMPARE(standing(), meanwhile == QLatin1String("other") ? 0 : 1);
    if (dialog && dialog->isVisible()) {
        if (boundary) {
            dialog->findChild<QSpinBox*>(QStringLiteral("cutEditorBoundaryStart"))->setValue(2000);
            dialog->findChild<QSpinBox*>(QStringLiteral("cutEditorBoundaryEnd"))->setValue(2600);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        } else {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            QVERIFY(box);
            box->button(QMessageBox::Yes)->click();
        }
    }
    QCOMPARE(standing(), 0);
    if (boundary) {
        // No seeded cut has the span 2000–2600, so a row with it can only come from this dialog.
        QCOMPARE(sqlite(db(), QStringLiteral("select count(*) from cut_decisions where start_ms=2000 and end_ms=2600")),
            acts ? QStringLiteral("1") : QStringLiteral("0"));
        // An answer that no longer applies is dropped silently, without a warning.
        QCOMPARE(m_warnings, QStringList());
        return;
    }
    QCOMPARE(ask->text(), acts ? QStringLiteral("分析中...") : QStringLiteral("重新分析"));
    // Lets the started run finish before the panel and the test's database directory go away.
    if (acts)
        QTRY_VERIFY_WITH_TIMEOUT(panel->notice()->isVisible(), 60000);
}

ORVANTA_XVFB_TEST_MAIN(TestCutReviewEdits)

#include "tst_cut_review_edits.moc"
