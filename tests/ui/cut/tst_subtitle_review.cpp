// The subtitle review panel under its own X server on a real orvanta.db: editing and saving
// (also when the database refuses the write), SRT export, the empty state, recognition
// availability, following the player, the cards, and 2,000 lines without stalling the GUI.
#include "ExportFixtures.h"
#include "ModalAnswer.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/AlignmentFinding.h"
#include "database/DatabaseTestSupport.h"
#include "support/GuiHeartbeat.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/cut/AlignmentReport.h"
#include "ui/cut/SubtitleReviewPanel.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTextDocument>
#include <QtTest>

using namespace orvanta;
using database::AlignmentFinding;
using database::Subtitle;

namespace
{

// Runs label HTML through a QTextDocument so that a comparison works on what a reader sees: tags
// are gone, entities are decoded back to characters such as & and <, and each break between lines
// comes out as \n.
QString plainText(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// The on-disk connection of the shared manager, for SQL that goes past the model classes. The
// trigger that refuses updates is created and dropped through it.
QSqlDatabase db()
{
    return Singleton<database::DatabaseManager>::instance().diskDatabase();
}

} // namespace

// All tests share the one database that initTestCase opens, while init gives every test function
// and data row a new window and panel. Stored rows pile up from test to test, so a test must seed
// its own recording and read back by that id, not count rows of a whole table.
class TestSubtitleReview : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void times_data();
    void times();
    void editAndSave();
    void clearingACellStoresNull();
    void unchangedTextIsNoEdit();
    void aFailedSaveKeepsTheEdits();
    void aVanishedLineFailsTheSaveWhole();
    void exportsSrt();
    void withoutSubtitles();
    void recognitionAvailability();
    void followsThePlayer_data();
    void followsThePlayer();
    void alignmentCard();
    void alignmentCardEscapesAndShortens();
    void staleCard();
    void twoThousandLinesKeepTheGuiResponsive();

private:
    int seed(const QStringList& lines, qint64 stepMs = 1000);
    // Finds a widget by object name and type, which ties the tests to the object names the panel
    // sets. A name or type that matches nothing gives null, and the callers use the result without
    // checking it.
    template <typename T> T* child(const char* name) { return m_panel->findChild<T*>(QString::fromLatin1(name)); }
    QTableWidget* table() { return child<QTableWidget>("subtitleReviewTable"); }

    // Members are destroyed from the bottom up, so the window with its panel goes before the
    // database directory, and the log capture goes before the environment whose root holds its
    // file.
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<test::LogCapture> m_log;
    QTemporaryDir m_db;
    std::unique_ptr<QWidget> m_window;
    // Not owned: the panel is a child of m_window and is deleted with it.
    SubtitleReviewPanel* m_panel = nullptr;
    // Raised for each stored recording so that the file names stay distinct in the shared
    // directory. exportsSrt also reads it to work out the name the panel should suggest.
    int m_counter = 0;
};

void TestSubtitleReview::initTestCase()
{
    // The environment comes first because the log and the configuration file are both placed under
    // its root.
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    m_log = std::make_unique<test::LogCapture>(m_env->root() + QStringLiteral("/app.log"));
    Singleton<ConfigManager>::instance().load(m_env->root() + QStringLiteral("/config.ini"));
    QVERIFY(test::openFreshDatabase(m_db));
}

void TestSubtitleReview::init()
{
    // The new window is built before the assignment deletes the old one. The old panel goes with
    // its window, so m_panel points at nothing valid until it is set again below.
    m_window = std::make_unique<QWidget>();
    m_window->resize(760, 560);
    m_panel = new SubtitleReviewPanel(m_window.get());
    m_panel->resize(760, 560);
    m_window->show();
    // The window has to be on screen because several tests ask isVisible(), which is true only
    // when every ancestor is shown too.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_log->mark();
}

// Stores a new recording with one subtitle for each string and returns its id, or 0 if either
// insert fails. An empty list stores the recording alone, which is how the empty-state tests get
// theirs.
int TestSubtitleReview::seed(const QStringList& lines, qint64 stepMs)
{
    const int id = test::storeRecording(m_db.filePath(QStringLiteral("rec%1.mp4").arg(++m_counter)));
    QList<Subtitle::Item> items;
    for (int i = 0; i < lines.size(); ++i)
        items.append({ i * stepMs, i * stepMs + stepMs - 100, lines.at(i), {} });
    // The id is tested first, so no subtitles are inserted for a recording that could not be
    // stored. A batch that stores fewer rows than asked counts as a failure.
    if (id <= 0 || (!items.isEmpty() && Subtitle::insertBatch(id, items, "mock") != items.size()))
        return 0;
    return id;
}

// The rows sit at the edges of the format: 999 ms is cut down to 00:00 and not rounded up,
// 3,599,999 ms is the last value without an hour, and one millisecond more adds the hour, without
// a leading zero.
void TestSubtitleReview::times_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00";
    QTest::newRow("under a second") << qint64(999) << "00:00";
    QTest::newRow("last of the hour") << qint64(3599999) << "59:59";
    QTest::newRow("an hour") << qint64(3600000) << "1:00:00";
}

void TestSubtitleReview::times()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(SubtitleReviewPanel::formatTime(ms), text);
}

void TestSubtitleReview::editAndSave()
{
    const int id = seed({ "第一行", "第二行" });
    // Both spies are attached before the recording is set, because setRecording announces the
    // counts during the call and a later spy would miss them.
    QSignalSpy stats(m_panel, &SubtitleReviewPanel::statsChanged);
    QSignalSpy updated(m_panel, &SubtitleReviewPanel::subtitlesUpdated);
    m_panel->setRecording(id);
    QCOMPARE(stats.count(), 1);
    // The two arguments are the number of lines and the number of lines with a stored edit: 2 and
    // 0 after loading, 2 and 1 once the save below has gone through.
    QCOMPARE(stats.last(), (QVariantList { 2, 0 }));
    auto* save = child<QPushButton>("subtitleReviewSaveButton");
    QVERIFY(!save->isEnabled());
    // Column 1 holds the text. Setting it on the item raises the table's change signal just as
    // typing does, so the panel marks itself dirty without an editor being opened.
    table()->item(0, 1)->setText(QStringLiteral("改过的字幕"));
    QVERIFY(m_panel->isDirty());
    QVERIFY(save->isEnabled());
    save->click();
    // Read back from the database and not from the table, so the check covers the write itself.
    QCOMPARE(Subtitle::findByRecording(id).first().polishedText, QStringLiteral("改过的字幕"));
    QCOMPARE(child<QLabel>("subtitleReviewSavedHint")->text(), QStringLiteral("● 已保存 1 条"));
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated.first().first().toInt(), id);
    QCOMPARE(stats.last(), (QVariantList { 2, 1 }));
    QVERIFY(!m_panel->isDirty());
    QCOMPARE(table()->item(0, 1)->text(), QStringLiteral("改过的字幕"));
    // The cell now shows the edit, but its UserRole data still holds the recognised text. The two
    // must stay apart, or a cell cleared later would have nothing to go back to.
    QCOMPARE(table()->item(0, 1)->data(Qt::UserRole).toString(), QStringLiteral("第一行"));
    QCOMPARE(m_log->count("INF", QStringLiteral("SubtitleReviewPanel: 保存 1 条字幕修改 id=%1").arg(id)), 1);
}

// An emptied cell means a return to the recognised text: the stored edit becomes NULL, and after
// the save the cell shows the raw line again.
void TestSubtitleReview::clearingACellStoresNull()
{
    const int id = seed({ "第一行" });
    const int subtitleId = Subtitle::findByRecording(id).first().id;
    // The earlier edit is written through the model before the panel loads, so the panel meets it
    // as stored text and not as a pending change.
    QCOMPARE(Subtitle::updatePolishedBatch({ { subtitleId, QStringLiteral("旧的修改") } }), 1);
    m_panel->setRecording(id);
    QCOMPARE(table()->item(0, 1)->text(), QStringLiteral("旧的修改"));
    table()->item(0, 1)->setText(QString());
    child<QPushButton>("subtitleReviewSaveButton")->click();
    // Asked in SQL because the field's isEmpty() could not tell NULL from an empty string.
    QCOMPARE(test::scalar(QStringLiteral("SELECT polished_text IS NULL FROM subtitles WHERE id = %1").arg(subtitleId))
                 .toInt(),
        1);
    QCOMPARE(table()->item(0, 1)->text(), QStringLiteral("第一行"));
}

void TestSubtitleReview::unchangedTextIsNoEdit()
{
    const int id = seed({ "第一行", "第二行" });
    QSignalSpy updated(m_panel, &SubtitleReviewPanel::subtitlesUpdated);
    m_panel->setRecording(id);
    // Two trailing blanks do not make an edit. Saving finds the text equal to the stored line,
    // says there is nothing to save, drops the dirty state and sends no update signal.
    table()->item(1, 1)->setText(QStringLiteral("第二行  "));
    child<QPushButton>("subtitleReviewSaveButton")->click();
    QCOMPARE(child<QLabel>("subtitleReviewSavedHint")->text(), QStringLiteral("没有需要保存的修改"));
    QVERIFY(!m_panel->isDirty());
    QCOMPARE(updated.count(), 0);
    // The hint clears itself after a while, so the check keeps polling for up to five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("subtitleReviewSavedHint")->text(), QString(), 5000);
}

void TestSubtitleReview::aFailedSaveKeepsTheEdits()
{
    const int id = seed({ "第一行", "第二行" });
    QSignalSpy updated(m_panel, &SubtitleReviewPanel::subtitlesUpdated);
    QSignalSpy stats(m_panel, &SubtitleReviewPanel::statsChanged);
    m_panel->setRecording(id);
    // Drops the signal sent by loading, so the later count of 0 speaks only for the failed save.
    stats.clear();
    // The refusal comes from the database itself: RAISE(ABORT) makes every UPDATE on the table
    // fail, while reading still works, so the stored text can be checked while the trigger stands
    // or after it has gone.
    QVERIFY(QSqlQuery(db()).exec(QStringLiteral(
        "CREATE TRIGGER refuse_edit BEFORE UPDATE ON subtitles BEGIN SELECT RAISE(ABORT, 'refused by test'); END")));
    table()->item(1, 1)->setText(QStringLiteral("改过的字幕"));
    // Arranged before the click so that it is already waiting when the failure box opens.
    auto seen = test::answerNextBox();
    child<QPushButton>("subtitleReviewSaveButton")->click();
    // Dropped straight after the click, ahead of the checks on the outcome. A failing check leaves
    // the test function at once and would otherwise leave the trigger in the database that the
    // later tests share.
    QVERIFY(QSqlQuery(db()).exec(QStringLiteral("DROP TRIGGER refuse_edit")));
    QTRY_VERIFY(seen->shown);
    QCOMPARE(seen->title, QStringLiteral("保存失败"));
    QCOMPARE(seen->text, QStringLiteral("字幕修改没有写进录制库（它可能正被其他程序占用）。修改都还在，请稍后再点保存。"));
    // A failed save changes nothing for the user: the cell keeps the new text, the panel stays
    // dirty, and the button stays enabled for another try. Neither the update nor the counts are
    // announced, since nothing was stored.
    QCOMPARE(table()->item(1, 1)->text(), QStringLiteral("改过的字幕"));
    QVERIFY(m_panel->isDirty());
    QVERIFY(child<QPushButton>("subtitleReviewSaveButton")->isEnabled());
    QCOMPARE(updated.count(), 0);
    QCOMPARE(stats.count(), 0);
    QVERIFY(child<QLabel>("subtitleReviewSavedHint")->text().isEmpty());
    QVERIFY(Subtitle::findByRecording(id).at(1).polishedText.isEmpty());

    // Once the database takes it again, the kept edit saves.
    child<QPushButton>("subtitleReviewSaveButton")->click();
    QCOMPARE(Subtitle::findByRecording(id).at(1).polishedText, QStringLiteral("改过的字幕"));
    QCOMPARE(updated.count(), 1);
}

// A line removed underneath (a new recognition, an AI client) fails the save whole: the other
// line's edit is not stored either, the box names the line, the table forgets it and keeps the
// other edit, and the next save stores that.
void TestSubtitleReview::aVanishedLineFailsTheSaveWhole()
{
    const int id = seed({ "第一行", "第二行", "第三行" });
    QSignalSpy updated(m_panel, &SubtitleReviewPanel::subtitlesUpdated);
    m_panel->setRecording(id);
    table()->item(0, 1)->setText(QStringLiteral("改过的第一行"));
    table()->item(1, 1)->setText(QStringLiteral("改过的第二行"));
    // Removed through the model behind the panel's back: the table still shows three rows, two of
    // them edited, when save is clicked.
    Subtitle gone = Subtitle::findByRecording(id).at(1);
    QVERIFY(gone.remove());

    auto seen = test::answerNextBox();
    child<QPushButton>("subtitleReviewSaveButton")->click();
    QTRY_VERIFY(seen->shown);
    QCOMPARE(seen->title, QStringLiteral("保存失败"));
    QVERIFY2(seen->text.startsWith(QStringLiteral("1 条字幕已不在录制库里")) && seen->text.contains(QStringLiteral("00:01")),
        qPrintable(seen->text));
    const QList<Subtitle> stored = Subtitle::findByRecording(id);
    QCOMPARE(stored.size(), 2);
    QVERIFY(stored.at(0).polishedText.isEmpty());
    QCOMPARE(updated.count(), 0);
    // The lost row is taken out and the third line moves up from row 2 to row 1, while the unsaved
    // edit stays on row 0 and keeps the panel dirty.
    QCOMPARE(table()->rowCount(), 2);
    QCOMPARE(table()->item(0, 1)->text(), QStringLiteral("改过的第一行"));
    QCOMPARE(table()->item(1, 1)->text(), QStringLiteral("第三行"));
    QVERIFY(m_panel->isDirty());

    child<QPushButton>("subtitleReviewSaveButton")->click();
    QCOMPARE(Subtitle::findByRecording(id).at(0).polishedText, QStringLiteral("改过的第一行"));
    QCOMPARE(child<QLabel>("subtitleReviewSavedHint")->text(), QStringLiteral("● 已保存 1 条"));
    QCOMPARE(updated.count(), 1);
}

void TestSubtitleReview::exportsSrt()
{
    const int id = seed({ "第一行", "第二行" });
    m_panel->setRecording(id);
    const QString path = m_db.filePath(QStringLiteral("out.srt"));
    QString asked;
    // Takes the place of the file dialog: it notes the caption, suggested path and filter it was
    // given, and answers at once, so the export runs inside the click.
    m_panel->setSrtChooser(
        [&](QWidget*, const QString& caption, const QString& start, const QString& filter, FileChosen chosen) {
            asked = caption + "|" + start + "|" + filter;
            chosen(path);
        });
    auto* button = child<QPushButton>("recordingDetailExportSrtButton");
    QVERIFY(button->isEnabled());
    QCOMPARE(button->toolTip(), QStringLiteral("将当前录制的字幕导出为 SubRip 文件"));
    auto seen = test::answerNextBox();
    button->click();
    QTRY_VERIFY(seen->shown);
    // The suggestion is the recording's own path with the suffix changed: rec7.mp4 would give
    // rec7.srt in the same directory. m_counter still holds the number seed used, as nothing has
    // been stored since.
    QCOMPARE(asked,
        QStringLiteral("导出字幕|%1|SubRip 字幕 (*.srt)")
            .arg(m_db.filePath(QStringLiteral("rec%1.srt").arg(m_counter))));
    QCOMPARE(seen->title, QStringLiteral("导出成功"));
    QCOMPARE(seen->text, QStringLiteral("字幕已导出到：\n%1").arg(path));
    QFile srt(path);
    QVERIFY(srt.open(QIODevice::ReadOnly));
    // A blank line separates cues. The ends are trimmed first, or the newlines after the last cue
    // could count as a further one.
    const QStringList cues = QString::fromUtf8(srt.readAll()).trimmed().split(QStringLiteral("\n\n"));
    QCOMPARE(cues.size(), 2);
    QVERIFY2(cues.at(0).startsWith(QStringLiteral("1\n00:00:00,000 --> 00:00:00,900\n第一行")), qPrintable(cues.at(0)));
    QVERIFY2(cues.at(1).startsWith(QStringLiteral("2\n00:00:01,000 --> ")), qPrintable(cues.at(1)));

    // An answer that comes after the panel has moved on to another recording exports nothing:
    // neither the recording it asked about nor the one now shown.
    FileChosen pending;
    // This chooser keeps the callback instead of calling it, like a dialog that is still open, so
    // the recording can be changed before the answer arrives.
    m_panel->setSrtChooser([&](QWidget*, const QString&, const QString&, const QString&, FileChosen chosen) {
        pending = std::move(chosen);
    });
    button->click();
    QVERIFY(pending);
    m_panel->setRecording(seed({ "别的录制" }));
    const QString late = m_db.filePath(QStringLiteral("late.srt"));
    pending(late); // an export would write and say so at once
    QVERIFY(!QFileInfo::exists(late));
    QVERIFY(m_panel->findChildren<QMessageBox*>().isEmpty());
}

void TestSubtitleReview::withoutSubtitles()
{
    const int id = seed({});
    QSignalSpy stats(m_panel, &SubtitleReviewPanel::statsChanged);
    m_panel->setRecording(id);
    // The counts are announced for an empty recording too, so a host showing the figures of the
    // previous one gets them reset to zero.
    QCOMPARE(stats.count(), 1);
    QCOMPARE(stats.first(), (QVariantList { 0, 0 }));
    // isHidden() asks whether the widget itself was hidden, while isVisible() also needs its
    // ancestors to be shown. The pair makes sure that the table has given way to the empty box.
    QVERIFY(table()->isHidden());
    QVERIFY(child<QWidget>("subtitleReviewEmptyBox")->isVisible());
    QCOMPARE(child<QLabel>("subtitleReviewEmptyLabel")->text(), QStringLiteral("（本次录制无字幕）"));
    QCOMPARE(child<QPushButton>("subtitleReviewFillButton")->text(), QStringLiteral("补字幕"));
    // In the empty state the fill button is the way into recognition, so the ordinary recognise
    // button is hidden; the click below sends recognizeRequested with the recording's id.
    QVERIFY(child<QPushButton>("subtitleReviewRecognizeButton")->isHidden());
    auto* exportButton = child<QPushButton>("recordingDetailExportSrtButton");
    QVERIFY(!exportButton->isEnabled());
    QCOMPARE(exportButton->toolTip(), QStringLiteral("本次录制没有字幕，无法导出 .srt"));
    QSignalSpy recognize(m_panel, &SubtitleReviewPanel::recognizeRequested);
    child<QPushButton>("subtitleReviewFillButton")->click();
    QCOMPARE(recognize.count(), 1);
    QCOMPARE(recognize.first().first().toInt(), id);

    // An id that does not exist leaves the panel empty.
    m_panel->setRecording(987654);
    QVERIFY(!child<QPushButton>("subtitleReviewFillButton")->isEnabled());
    QVERIFY(child<QWidget>("subtitleReviewAlignCard")->isHidden());
}

void TestSubtitleReview::recognitionAvailability()
{
    const int id = seed({});
    m_panel->setRecording(id);
    auto* fill = child<QPushButton>("subtitleReviewFillButton");
    auto* recognize = child<QPushButton>("subtitleReviewRecognizeButton");
    auto* hint = child<QLabel>("subtitleReviewFillHint");
    // The reason given with false appears in three places: the tooltips of both buttons and the
    // hint. The recording has no subtitles, so the empty box is up and the hint can really be
    // visible.
    m_panel->setRecognitionAvailability(false, QStringLiteral("先在设置里填写阿里云密钥"));
    QVERIFY(!fill->isEnabled());
    QVERIFY(!recognize->isEnabled());
    QCOMPARE(fill->toolTip(), QStringLiteral("先在设置里填写阿里云密钥"));
    QCOMPARE(recognize->toolTip(), QStringLiteral("先在设置里填写阿里云密钥"));
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->text(), QStringLiteral("先在设置里填写阿里云密钥"));

    // With true the reason is ignored: the fill button gets back its own tooltip about the upload
    // and its cost, and the hint goes away.
    m_panel->setRecognitionAvailability(true, QStringLiteral("被忽略"));
    QVERIFY(fill->isEnabled());
    QCOMPARE(fill->toolTip(), QStringLiteral("把这条录制的音频上传到阿里云识别成字幕（开始前确认费用）"));
    QVERIFY(hint->isHidden());

    // Recognition is still available here, but id 0 means no recording. The button is disabled for
    // that alone, and no tooltip or hint is shown since there is no reason to give.
    m_panel->setRecording(0);
    QVERIFY(!fill->isEnabled());
    QVERIFY(fill->toolTip().isEmpty());
    QVERIFY(hint->isHidden());
}

void TestSubtitleReview::followsThePlayer_data()
{
    QTest::addColumn<qint64>("position");
    QTest::addColumn<int>("row");
    QTest::newRow("before the first") << qint64(500) << -1;
    QTest::newRow("first start") << qint64(1000) << 0;
    QTest::newRow("first end") << qint64(2000) << 0;
    QTest::newRow("between") << qint64(2200) << -1;
    QTest::newRow("overlap: the later line") << qint64(2900) << 2;
    QTest::newRow("after the last") << qint64(5000) << -1;
}

void TestSubtitleReview::followsThePlayer()
{
    QFETCH(qint64, position);
    QFETCH(int, row);
    const int id = test::storeRecording(m_db.filePath(QStringLiteral("follow%1.mp4").arg(++m_counter)));
    // Inserted directly because seed cannot produce overlapping lines or a first line that starts
    // after 0.
    QCOMPARE(Subtitle::insertBatch(
                 id, { { 1000, 2000, "一", {} }, { 2500, 3000, "二", {} }, { 2800, 4000, "三", {} } }, "mock"),
        3);
    m_panel->setRecording(id);
    // Starts from row 1, which no data row expects. A result of -1 then shows that the position
    // cleared the row, not that it had never been set.
    m_panel->setCurrentRow(1);
    m_panel->setPlaybackPosition(position);
    QCOMPARE(m_panel->currentRow(), row);

    QSignalSpy seek(m_panel, &SubtitleReviewPanel::previewSeekRequested);
    m_panel->onCellClicked(1, 0);
    QCOMPARE(m_panel->currentRow(), 1);
    QCOMPARE(seek.count(), 1);
    QCOMPARE(seek.first().first().toLongLong(), 2500);
}

void TestSubtitleReview::alignmentCard()
{
    const int id = seed({ "大家好" });
    // Only the last part of this path, outline.md, appears in the card's heading.
    QVERIFY(database::Recording::updateScriptPath(id, m_db.filePath(QStringLiteral("outline.md"))));
    QCOMPARE(
        AlignmentFinding::replaceForRecording(id,
            { { "missing", "A", "x", "high" }, { "missing", "B&C", "<y>", "medium" }, { "wrong", "D", "", "low" } }),
        3);
    m_panel->setRecording(id);
    QVERIFY(child<QWidget>("subtitleReviewAlignCard")->isVisible());
    // The heading counts by type: two missing, one wrong, none out of order, and one finding
    // marked high. Each line joins point and detail with a dash, which is left out when the detail
    // is empty, as for D. The characters & and < must come out as typed.
    QCOMPARE(plainText(child<QLabel>("subtitleReviewAlignText")->text()),
        QStringLiteral("脚本对齐 · 对照 outline.md：漏讲 2 点 · 讲错 1 点 · 顺序一致 · 高风险 1\n"
                       "[漏讲] A — x\n[漏讲] B&C — <y>\n[讲错] D"));

    // Replacing with an empty list deletes the findings and returns 0. The panel is then told to
    // reload, after which the card is hidden and its text empty.
    QCOMPARE(AlignmentFinding::replaceForRecording(id, {}), 0);
    m_panel->reload();
    QVERIFY(child<QWidget>("subtitleReviewAlignCard")->isHidden());
    QVERIFY(child<QLabel>("subtitleReviewAlignText")->text().isEmpty());
}

void TestSubtitleReview::alignmentCardEscapesAndShortens()
{
    QList<AlignmentFinding> findings;
    // The types cover markup, an empty string, a known word in the wrong case, and two known ones.
    // The severity is left unset, so the heading has no high-risk part.
    const QList<std::pair<QString, QString>> rows { { "<b>新</b>", "p1" }, { "", "p2" }, { "Missing", "p3" },
        { "disorder", "p4" }, { "missing", "p5" } };
    for (const auto& [type, point] : rows) {
        AlignmentFinding finding;
        finding.findingType = type;
        finding.outlinePoint = point;
        findings << finding;
    }
    const QString html = alignmentReportHtml(findings, QStringLiteral("/a/<o>.md"));
    // The type must be escaped in the HTML. If it went in as markup, the tags would turn the word
    // bold and vanish from the plain text compared below.
    QVERIFY(!html.contains(QStringLiteral("<b>新</b>")));
    // Only the exact word "missing" is counted, so "Missing" is listed under its own spelling and
    // the count stays 1; an empty type is listed as 其他. Three findings are printed and 5 - 3 = 2
    // are left to the closing line, though the heading counts those two as well.
    QCOMPARE(plainText(html),
        QStringLiteral("脚本对齐 · 对照 <o>.md：漏讲 1 点 · 讲错 0 点 · 顺序乱 1 处\n"
                       "[<b>新</b>] p1\n[其他] p2\n[Missing] p3\n还有 2 条，点「详情」查看完整报告。"));
    // Without findings there is no HTML at all, not even the heading.
    QVERIFY(alignmentReportHtml({}, QString()).isEmpty());
}

void TestSubtitleReview::staleCard()
{
    const int id = seed({ "大家好" });
    m_panel->setRecording(id);
    // Loading a recording does not set the flag. The host sets it, and the card follows.
    QVERIFY(!m_panel->derivedContentStale());
    m_panel->setDerivedContentStale(true);
    QVERIFY(m_panel->derivedContentStale());
    QVERIFY(child<QWidget>("subtitleReviewStaleCard")->isVisible());
    QSignalSpy regenerate(m_panel, &SubtitleReviewPanel::regenerateInsightsRequested);
    // The button only passes the request on, with the id of the recording on show; making the new
    // content is up to whoever receives the signal.
    child<QPushButton>("subtitleReviewRegenerateButton")->click();
    QCOMPARE(regenerate.count(), 1);
    QCOMPARE(regenerate.first().first().toInt(), id);
}

void TestSubtitleReview::twoThousandLinesKeepTheGuiResponsive()
{
    QStringList lines;
    for (int i = 0; i < 2000; ++i)
        lines << QStringLiteral("第 %1 句：这是一条长度适中的字幕，用来看表格填满两千行要多久。").arg(i + 1);
    const int id = seed(lines, 3600);
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    // Gives the heartbeat time to beat in an idle event loop before the load starts, so that a
    // stall in setRecording falls between beats.
    QTest::qWait(50);
    m_panel->setRecording(id);
    QTest::qWait(50);
    for (qint64 ms = 0; ms < 60000; ms += 100)
        m_panel->setPlaybackPosition(ms);
    // Row heights may still be being fitted after setRecording has returned. Waiting here keeps
    // the event loop turning, so the heartbeat measures that work too.
    QVERIFY(QTest::qWaitFor([&] { return m_panel->rowsFitted(); }, 10000));
    heartbeat.stop();
    QCOMPARE(table()->rowCount(), 2000);
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestSubtitleReview)

#include "tst_subtitle_review.moc"
