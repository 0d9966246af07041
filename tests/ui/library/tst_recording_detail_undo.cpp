// The recording detail page's cut tab rebinds its review panel after every edit: a transcript
// deletion made there, its undo and its redo, with the panel's history intact and nothing freed
// under a running step (this test also runs under AddressSanitizer); a deletion the database
// refuses leaves the rows and the history as they were.
#include "RecordingDetailFixture.h"

#include "database/CutDecision.h"
#include "database/Subtitle.h"
#include "speech/AsrTypes.h"
#include "ui/cut/CutReviewPanel.h"
#include "ui/library/RecordingDetailView.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

using namespace orvanta;

class TestRecordingDetailUndo : public QObject {
    Q_OBJECT
public:
    explicit TestRecordingDetailUndo(const QString& root)
        : m_root(root)
    {
    }

private slots:
    void initTestCase();
    void deleteUndoRedo();
    void refusedDeletion();

private:
    int seedTalk(const QString& name);
    QString rows(int id) const;

    QString m_root;
    test::DetailData m_data;
    QStringList m_warnings;
};

void TestRecordingDetailUndo::initTestCase()
{
    QVERIFY(m_data.open(m_root));
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("cut/retakeLlmEnabled"), false);
}

// 10 s, no decision, the word "嗯" at 3000–3500.
int TestRecordingDetailUndo::seedTalk(const QString& name)
{
    const int id = m_data.seedRecording(m_root + QLatin1Char('/') + name, name);
    const QList<services::asr::AsrWord> words { { 2000, 2600, QStringLiteral("那么"), {} },
        { 3000, 3500, QStringLiteral("嗯"), {} }, { 3800, 4000, QStringLiteral("好"), {} } };
    if (id < 1
        || !database::Subtitle::replaceForRecording(
            id, { { 2000, 4000, QStringLiteral("那么嗯好"), services::asr::encodeAsrWords(words) } }, QStringLiteral("mock"))
                .ok)
        return 0;
    return id;
}

QString TestRecordingDetailUndo::rows(int id) const
{
    return test::sqlite(m_data.dbPath,
        QStringLiteral("select seq,decision_type,start_ms,end_ms,reason,accepted from cut_decisions "
                       "where recording_id=%1 order by seq")
            .arg(id));
}

void TestRecordingDetailUndo::deleteUndoRedo()
{
    const int id = seedTalk(QStringLiteral("undo.mp4"));
    QVERIFY(id > 0);
    RecordingDetailView page;
    page.showWarning = [this](const QString& title, const QString& text) { m_warnings << title + QLatin1Char('|') + text; };
    page.resize(1280, 860);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The panel is made and bound when the recording first has a cut; then the plan goes and the
    // card returns, with the panel still bound to the recording behind it.
    QCOMPARE(database::CutDecision::replaceForRecording(id,
                 { { 0, QStringLiteral("keep"), 0, 7000, QStringLiteral("开场"), 1.0, true },
                     { 1, QStringLiteral("cut"), 7000, 8000, QStringLiteral("filler:嗯"), 0.9, true },
                     { 2, QStringLiteral("keep"), 8000, 10000, QStringLiteral("正文"), 1.0, true } }),
        3);
    QVERIFY(page.loadRecording(id, false));
    page.setCurrentTab(RecordingDetailView::Tab::Cut);
    auto* panel = page.findChild<CutReviewPanel*>(QStringLiteral("recordingDetailCutReview"));
    auto* card = page.findChild<QFrame*>(QStringLiteral("recordingDetailAiCutButtonCard"));
    QVERIFY(panel && card);
    QVERIFY(panel->isVisible() && !card->isVisible());
    QCOMPARE(database::CutDecision::replaceForRecording(id, {}), 0);
    QVERIFY(page.loadRecording(id, false));
    page.setCurrentTab(RecordingDetailView::Tab::Cut);
    QVERIFY(card->isVisible() && !panel->isVisible());
    QSignalSpy updated(&page, &RecordingDetailView::recordingUpdated);

    // What the panel's transcript view asks for when the word "嗯" is struck out.
    // The deletion waits for the subtitles' word times, decoded on the thread pool.
    panel->onTranscriptDelete(3000, 3500);
    QTRY_COMPARE(rows(id).count(QLatin1Char('\n')), 2);
    const QString deleted = rows(id);
    QVERIFY(deleted.contains(QStringLiteral("|cut|")) && deleted.contains(QStringLiteral("|手动标记：按文字删除|1")));
    QTRY_VERIFY(panel->isVisible() && !card->isVisible());
    QCOMPARE(updated.size(), 1);
    auto* undo = panel->findChild<QPushButton*>(QStringLiteral("cutEditorUndoButton"));
    auto* redo = panel->findChild<QPushButton*>(QStringLiteral("cutEditorRedoButton"));
    QVERIFY(undo->isEnabled());
    QCOMPARE(page.findChild<QLabel*>(QStringLiteral("recordingDetailAssetCut"))->text(), QStringLiteral("待剪 1 项"));

    // Undo on the page: the step that runs is not freed by the rebind that follows its signal;
    // with no cut left the card comes back.
    QTest::mouseClick(undo, Qt::LeftButton);
    QCOMPARE(rows(id), QString());
    QTRY_VERIFY(card->isVisible() && !panel->isVisible());
    QCOMPARE(page.findChild<QLabel*>(QStringLiteral("recordingDetailAssetCut"))->text(), QStringLiteral("未生成"));
    QVERIFY(redo->isEnabled());

    // Redo writes the same rows again, and the panel returns with the history still there.
    redo->click();
    QCOMPARE(rows(id), deleted);
    QTRY_VERIFY(panel->isVisible() && !card->isVisible());
    QVERIFY(undo->isEnabled());
    QTest::mouseClick(undo, Qt::LeftButton);
    QCOMPARE(rows(id), QString());
    QTRY_VERIFY(card->isVisible());
    redo->click();
    QCOMPARE(rows(id), deleted);
    QTRY_VERIFY(panel->isVisible());
    QCOMPARE(updated.size(), 5);
    QVERIFY(m_warnings.isEmpty());
}

void TestRecordingDetailUndo::refusedDeletion()
{
    const int id = seedTalk(QStringLiteral("refused.mp4"));
    QVERIFY(id > 0);
    QCOMPARE(database::CutDecision::replaceForRecording(id,
                 { { 0, QStringLiteral("keep"), 0, 7000, QStringLiteral("开场"), 1.0, true },
                     { 1, QStringLiteral("cut"), 7000, 8000, QStringLiteral("filler:嗯"), 0.9, true },
                     { 2, QStringLiteral("keep"), 8000, 10000, QStringLiteral("正文"), 1.0, true } }),
        3);
    RecordingDetailView page;
    m_warnings.clear();
    page.showWarning = [this](const QString& title, const QString& text) { m_warnings << title + QLatin1Char('|') + text; };
    page.resize(1280, 860);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(page.loadRecording(id, false));
    page.setCurrentTab(RecordingDetailView::Tab::Cut);
    auto* panel = page.findChild<CutReviewPanel*>(QStringLiteral("recordingDetailCutReview"));
    QVERIFY(panel->isVisible());
    auto* undo = panel->findChild<QPushButton*>(QStringLiteral("cutEditorUndoButton"));
    QVERIFY(!undo->isEnabled());
    const QString before = rows(id);
    QVERIFY(test::sqlite(m_data.dbPath,
        QStringLiteral("CREATE TRIGGER refuse_cuts BEFORE INSERT ON cut_decisions BEGIN SELECT RAISE(ABORT, 'locked'); END"))
                .isEmpty());
    QSignalSpy updated(&page, &RecordingDetailView::recordingUpdated);
    panel->onTranscriptDelete(3000, 3500);
    QTRY_COMPARE(m_warnings, QStringList { QStringLiteral("删除失败|剪辑方案没有写进录制库（它可能正被其他程序占用），方案仍是原来的。请稍后再试。") });
    QCOMPARE(rows(id), before);
    QVERIFY(!undo->isEnabled());
    QTest::qWait(50);
    QCOMPARE(updated.size(), 0);
    QVERIFY(test::sqlite(m_data.dbPath, QStringLiteral("DROP TRIGGER refuse_cuts")).isEmpty());
}

ORVANTA_DETAIL_TEST_MAIN(TestRecordingDetailUndo)

#include "tst_recording_detail_undo.moc"
