// The cut review panel on a real X server over a seeded orvanta.db: figures and labels, keys and
// the undo history, saving (also when the database refuses it), rows rebuilt under the history,
// the empty state, the detail card and seam preview, the timeline, and a theme rebuild of a host.
#include "CutReviewFixtures.h"
#include "ExportFixtures.h"

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "support/AccessibleToggle.h"
#include "support/LogCapture.h"
#include "support/XvfbTestMain.h"
#include "ui/cut/CutReviewPanel.h"
#include "ui/cut/ExportDialog.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/PageNotice.h"
#include "ui/kit/UiStyle.h"
#include "ui/overlays/HudKeys.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::test;

namespace
{

template <typename T> T* child(const QWidget* w, const QString& name)
{
    return w->findChild<T*>(name);
}

QString labelText(const QWidget* w, const QString& name)
{
    auto* label = child<QLabel>(w, name);
    return label ? label->text() : QStringLiteral("<no %1>").arg(name);
}

QStringList chipTexts(const QWidget* panel)
{
    QStringList texts;
    for (auto* chip : child<QWidget>(panel, QStringLiteral("cutEditorFilterChipBar"))->findChildren<QPushButton*>()) {
        if (!chip->property("filterType").isNull())
            texts << chip->text();
    }
    return texts;
}

QListWidget* list(const QWidget* panel)
{
    return child<QListWidget>(panel, QStringLiteral("cutEditorDecisionList"));
}

bool checked(const QWidget* panel, int row)
{
    return list(panel)->item(row)->checkState() == Qt::Checked;
}

QWidget* rowWidget(const QWidget* panel, int row)
{
    return list(panel)->itemWidget(list(panel)->item(row));
}

// A page that rebuilds all its widgets on a theme change, as the recording detail page does,
// taking the hosted panel out first and putting it back afterwards.
class RebuildingHost : public QWidget
{
public:
    explicit RebuildingHost(CutReviewPanel* hosted)
        : panel(hosted)
    {
        build();
        connect(ThemeEvents::instance(), &ThemeEvents::changed, this,
            [this] { QTimer::singleShot(0, this, [this] { rebuild(); }); });
    }

    CutReviewPanel* panel;
    int rebuilds = 0;

private:
    void build()
    {
        auto* layout = new QVBoxLayout(this);
        auto* header = new QLabel(QStringLiteral("header"), this);
        header->setStyleSheet(QStringLiteral("color:%1;").arg(UiStyle::palette().ink));
        layout->addWidget(header);
        layout->addWidget(panel, 1);
        panel->show();
    }

    void rebuild()
    {
        panel->setParent(nullptr);
        delete layout();
        for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            delete w;
        build();
        ++rebuilds;
    }
};

} // namespace

class TestCutReviewPanel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void figuresAndLabels();
    void keysAndUndo();
    void saveWritesTheVerdicts();
    void toggleActionTurnsTheVerdict();
    void rowsFilledWhenShownAgain();
    void refusedVerdictIsStoredLater();
    void vanishedDecisionFailsTheSaveWhole();
    void undoAfterRowsWereRebuilt();
    void editListIsOneStep();
    void emptyState();
    void detailAndSeam();
    void cutAtTheStart();
    void plannerReasonsInWords_data();
    void plannerReasonsInWords();
    void timesUnderASecond_data();
    void timesUnderASecond();
    void subSecondCutOnThePanel();
    void timeline();
    void filterChipsAndChecks();
    void themeRebuildOfTheHost();
    void exportSavesFirst();

private:
    std::unique_ptr<CutReviewPanel> shownPanel(int recordingId, qint64 durationMs);

    QTemporaryDir m_dir;
    std::unique_ptr<QTemporaryDir> m_db;
    int m_recording = 0;
    QStringList m_warnings;
};

void TestCutReviewPanel::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    applyAppTheme(*qApp, QLocale(QStringLiteral("zh_CN")));
    UiStyle::setMode(ThemeMode::Light);
}

void TestCutReviewPanel::init()
{
    UiStyle::setMode(ThemeMode::Light);
    m_db = std::make_unique<QTemporaryDir>();
    QVERIFY(openFreshDatabase(*m_db));
    m_recording = storeReviewRecording(m_db->filePath(QStringLiteral("talk.mp4")), 90000);
    QCOMPARE(m_recording, 1);
    QVERIFY(seedExample(m_recording));
    m_warnings.clear();
}

std::unique_ptr<CutReviewPanel> TestCutReviewPanel::shownPanel(int recordingId, qint64 durationMs)
{
    auto panel = std::make_unique<CutReviewPanel>();
    panel->warn = [this](const QString& title, const QString& text) { m_warnings << title + QLatin1Char('|') + text; };
    panel->resize(1280, 900);
    panel->setRecording(recordingId, durationMs, m_db->filePath(QStringLiteral("talk.mp4")));
    panel->show();
    // Active, so that the panel's shortcuts take their keys.
    panel->activateWindow();
    if (!QTest::qWaitForWindowActive(panel.get()))
        return nullptr;
    return panel;
}

void TestCutReviewPanel::figuresAndLabels()
{
    auto panel = shownPanel(m_recording, 90000);
    QVERIFY(panel);
    QCOMPARE(labelText(panel.get(), "cutEditorOriginalDuration"), QStringLiteral("01:30"));
    QCOMPARE(labelText(panel.get(), "cutEditorFinalDuration"), QStringLiteral("01:27"));
    QCOMPARE(labelText(panel.get(), "cutEditorCompression"), QStringLiteral("3.3%"));
    QCOMPARE(labelText(panel.get(), "cutEditorPendingDecisions"), QStringLiteral("2 / 3"));
    // 0.845 rounds to 85: nothing needs review.
    QCOMPARE(chipTexts(panel.get()),
        QStringList({ QStringLiteral("全部 3"), QStringLiteral("NG 重录 1"), QStringLiteral("口癖 1"),
            QStringLiteral("静音/停顿 1") }));
    QCOMPARE(labelText(panel.get(), "cutEditorFilterCount"), QStringLiteral("显示 3 / 3 · 已接受 2"));
    QVERIFY(labelText(panel.get(), "cutEditorReviewHint").contains(QStringLiteral("评审 1 / 3")));

    // The rejected silence cut is struck through and greyed; the accepted ones are not.
    auto* rangeC = child<QLabel>(rowWidget(panel.get(), 2), "cutDecisionRange");
    auto* rangeA = child<QLabel>(rowWidget(panel.get(), 0), "cutDecisionRange");
    QCOMPARE(rangeC->text(), QStringLiteral("00:30 – 00:35"));
    QVERIFY(rangeC->font().strikeOut());
    QVERIFY(!rangeA->font().strikeOut());
    QCOMPARE(child<QLabel>(rowWidget(panel.get(), 1), "cutDecisionDuration")->text(), QStringLiteral("-00:01"));
    QCOMPARE(child<QLabel>(rowWidget(panel.get(), 2), "cutDecisionConfidence")->text(), QStringLiteral("85%"));
    QCOMPARE(child<QLabel>(rowWidget(panel.get(), 2), "cutDecisionType")->text(), QStringLiteral("静音/停顿"));

    // The timeline: two red blocks and a grey one on the green bar.
    QWidget* track = child<QWidget>(panel.get(), "cutEditorTimelineTrack");
    const QImage image = track->grab().toImage();
    const double scale = image.width() / double(track->width());
    const auto colourAtMs = [&](qint64 ms) {
        const qint64 span = track->width() - 1;
        return image.pixelColor(int((ms * span / 90000 + 1) * scale), int(20 * scale)).name();
    };
    const Palette& p = UiStyle::palette();
    QCOMPARE(colourAtMs(10500), UiStyle::color(p.danger).name());
    QCOMPARE(colourAtMs(20300), UiStyle::color(p.danger).name());
    QCOMPARE(colourAtMs(32000), UiStyle::color(p.muted).name());
    QCOMPARE(colourAtMs(60000), UiStyle::color(p.successSoft).name());
}

void TestCutReviewPanel::keysAndUndo()
{
    auto panel = shownPanel(m_recording, 90000);
    QVERIFY(panel);
    QListWidget* decisions = list(panel.get());
    auto* undo = child<QPushButton>(panel.get(), "cutEditorUndoButton");
    decisions->setFocus();
    QCOMPARE(decisions->currentRow(), 0);

    // N on an accepted row changes nothing and records nothing, but moves on.
    QTest::keyClick(decisions, Qt::Key_N);
    QCOMPARE(decisions->currentRow(), 1);
    QVERIFY(checked(panel.get(), 0));
    QVERIFY(!undo->isEnabled());
    QCOMPARE(undo->toolTip(), QStringLiteral("暂无可撤销的审核操作"));

    // Y keeps B: the row's "留" lights up and the step can be undone with Ctrl+Z.
    QTest::keyClick(decisions, Qt::Key_Y);
    QVERIFY(!checked(panel.get(), 1));
    QCOMPARE(child<QPushButton>(rowWidget(panel.get(), 1), "cutDecisionKeepButton")->property("on").toBool(), true);
    QCOMPARE(child<QPushButton>(rowWidget(panel.get(), 1), "cutDecisionCutButton")->property("on").toBool(), false);
    QCOMPARE(labelText(panel.get(), "cutEditorPendingDecisions"), QStringLiteral("1 / 3"));
    QVERIFY(undo->isEnabled());
    QCOMPARE(undo->toolTip(), QStringLiteral("撤销上一项剪辑审核操作"));
    QCOMPARE(decisions->currentRow(), 2);
    QTest::keyClick(decisions, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(checked(panel.get(), 1));
    QVERIFY(!undo->isEnabled());
    QCOMPARE(labelText(panel.get(), "cutEditorPendingDecisions"), QStringLiteral("2 / 3"));
    // Both redo keys.
    QTest::keyClick(decisions, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!checked(panel.get(), 1));
    QTest::keyClick(decisions, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(decisions, Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(!checked(panel.get(), 1));

    // Right on the last visible row wraps to the first; Left goes back.
    QCOMPARE(decisions->currentRow(), 2);
    QTest::keyClick(decisions, Qt::Key_Right);
    QCOMPARE(decisions->currentRow(), 0);
    QTest::keyClick(decisions, Qt::Key_Left);
    QCOMPARE(decisions->currentRow(), 2);

    // Space previews the current row; the row buttons decide like the keys.
    QSignalSpy previews(panel.get(), &CutReviewPanel::previewSegmentRequested);
    QTest::keyClick(decisions, Qt::Key_Space);
    QCOMPARE(previews.size(), 1);
    QCOMPARE(previews.at(0).at(0).toLongLong(), 30000);
    QCOMPARE(previews.at(0).at(1).toLongLong(), 35000);
    QTest::mouseClick(child<QPushButton>(rowWidget(panel.get(), 2), "cutDecisionCutButton"), Qt::LeftButton);
    QVERIFY(checked(panel.get(), 2));
    QTest::mouseClick(child<QPushButton>(rowWidget(panel.get(), 2), "cutDecisionCutButton"), Qt::LeftButton);
    QVERIFY(checked(panel.get(), 2));

    // Reject all is one step, whatever the number of rows it changes.
    QTest::mouseClick(child<QPushButton>(panel.get(), "cutEditorRejectAllButton"), Qt::LeftButton);
    QVERIFY(!checked(panel.get(), 0) && !checked(panel.get(), 1) && !checked(panel.get(), 2));
    QCOMPARE(labelText(panel.get(), "cutEditorPendingDecisions"), QStringLiteral("0 / 3"));
    QTest::mouseClick(undo, Qt::LeftButton);
    QVERIFY(checked(panel.get(), 0) && !checked(panel.get(), 1) && checked(panel.get(), 2));
}

// Rows loaded while the list is hidden (another page of the stack shown, its layout done
// there) show their texts once the list is shown again, with no resize to help.
void TestCutReviewPanel::rowsFilledWhenShownAgain()
{
    QStackedWidget stack;
    auto* other = new QWidget(&stack);
    auto* panel = new CutReviewPanel(&stack);
    stack.addWidget(panel);
    stack.addWidget(other);
    stack.resize(1280, 900);
    stack.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stack));
    stack.setCurrentWidget(other);
    panel->setRecording(m_recording, 90000, m_db->filePath(QStringLiteral("talk.mp4")));
    QListWidget* decisions = list(panel);
    QCOMPARE(decisions->count(), 3);
    // The list lays its rows out while it is hidden.
    decisions->doItemsLayout();
    QCoreApplication::processEvents();
    stack.setCurrentWidget(panel);
    for (int row = 0; row < 3; ++row) {
        QTRY_VERIFY2(decisions->itemWidget(decisions->item(row)), qPrintable(QString::number(row)));
        QVERIFY(!child<QLabel>(decisions->itemWidget(decisions->item(row)), "cutDecisionRange")->text().isEmpty());
    }
}

void TestCutReviewPanel::saveWritesTheVerdicts()
{
    LogCapture log(m_dir.filePath(QStringLiteral("save.log")));
    log.mark();
    auto panel = shownPanel(m_recording, 90000);
    QVERIFY(panel);
    QSignalSpy decided(panel.get(), &CutReviewPanel::editDecided);
    QListWidget* decisions = list(panel.get());
    decisions->setCurrentRow(1);
    QTest::keyClick(decisions, Qt::Key_Y);
    QElapsedTimer shown;
    QTest::mouseClick(child<QPushButton>(panel.get(), "cutEditorSaveButton"), Qt::LeftButton);
    shown.start();
    QCOMPARE(sqlite(m_db->filePath(QStringLiteral("orvanta.db")),
                 QStringLiteral("select accepted from cut_decisions where decision_type='cut' order by start_ms")),
        QStringLiteral("1\n0\n0"));
    QCOMPARE(decided.size(), 1);
    QCOMPARE(decided.at(0).at(0).toInt(), m_recording);
    QCOMPARE(log.count(QStringLiteral("INF"), QStringLiteral("CutReviewPanel: 保存审核 3 个剪辑点 · id=1")), 1);
    QCOMPARE(labelText(panel.get(), "cutEditorSavedHint"), QStringLiteral("已保存"));
    QTRY_VERIFY_WITH_TIMEOUT(labelText(panel.get(), "cutEditorSavedHint").isEmpty(), 10000);
    QVERIFY2(shown.elapsed() >= 2300, qPrintable(QString::number(shown.elapsed())));
    QVERIFY(m_warnings.isEmpty());
    // The history stays after a save.
    QVERIFY(child<QPushButton>(panel.get(), "cutEditorUndoButton")->isEnabled());
}

// A screen reader's plain press on a decision row is its first action, Toggle: each press turns
// the row's verdict over, both ways, and the save stores what the rows show.
void TestCutReviewPanel::toggleActionTurnsTheVerdict()
{
    auto panel = shownPanel(m_recording, 90000);
    QVERIFY(panel);
    QListWidget* decisions = list(panel.get());
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(decisions);
    QVERIFY(rows);
    QCOMPARE(rows->childCount(), 3);
    const auto verdicts = [decisions] {
        QString shown;
        for (int row = 0; row < decisions->count(); ++row)
            shown += decisions->item(row)->checkState() == Qt::Checked ? QLatin1Char('1') : QLatin1Char('0');
        return shown;
    };
    const auto stored = [this] {
        return sqlite(m_db->filePath(QStringLiteral("orvanta.db")),
            QStringLiteral("select accepted from cut_decisions where decision_type='cut' order by start_ms"))
            .remove(QLatin1Char('\n'));
    };
    const QString before = verdicts();
    QCOMPARE(stored(), before);
    const QString toggle = QAccessibleActionInterface::toggleAction();
    for (int row = 0; row < 3; ++row) {
        QAccessibleInterface* item = rows->child(row);
        QVERIFY(item && item->actionInterface());
        QCOMPARE(item->actionInterface()->actionNames().value(0), toggle);
        QString turned = verdicts();
        turned[row] = turned[row] == QLatin1Char('1') ? QLatin1Char('0') : QLatin1Char('1');
        item->actionInterface()->doAction(toggle);
        QTRY_COMPARE(verdicts(), turned);
        QCOMPARE(item->state().checked, turned[row] == QLatin1Char('1'));
    }
    QString allTurned = before;
    for (QChar& c : allTurned)
        c = c == QLatin1Char('1') ? QLatin1Char('0') : QLatin1Char('1');
    QCOMPARE(verdicts(), allTurned);
    QTest::mouseClick(child<QPushButton>(panel.get(), "cutEditorSaveButton"), Qt::LeftButton);
    QTRY_COMPARE(stored(), allTurned);
    // And back again.
    for (int row = 0; row < 3; ++row)
        rows->child(row)->actionInterface()->doAction(toggle);
    QTRY_COMPARE(verdicts(), before);
    QTest::mouseClick(child<QPushButton>(panel.get(), "cutEditorSaveButton"), Qt::LeftButton);
    QTRY_COMPARE(stored(), before);
}

// A verdict the database does not take now is told on the panel's notice in words (no box: it
// may come from inside the list's own signal), stays on screen and in the history, and is stored
// once the database takes rows again, with the verdicts given after it, the last one winning. A
// save and an export meanwhile say the same and open nothing.
void TestCutReviewPanel::refusedVerdictIsStoredLater()
{
    const QString db = m_db->filePath(QStringLiteral("orvanta.db"));
    const QString verdicts = QStringLiteral("select accepted from cut_decisions where decision_type='cut' order by start_ms");
    const QString before = sqlite(db, verdicts);
    QCOMPARE(before, QStringLiteral("1\n1\n0"));
    QCOMPARE(sqlite(db,
                 QStringLiteral(
                     "CREATE TRIGGER refuse BEFORE UPDATE ON cut_decisions BEGIN SELECT RAISE(ABORT,'locked'); END;")),
        QString());
    auto panel = shownPanel(m_recording, 90000);
    QVERIFY(panel);
    QSignalSpy decided(panel.get(), &CutReviewPanel::editDecided);
    QSignalSpy stored(panel.get(), &CutReviewPanel::verdictsStored);
    QListWidget* decisions = list(panel.get());
    decisions->setCurrentRow(1);
    QTest::keyClick(decisions, Qt::Key_Y); // rejects row 1
    decisions->setCurrentRow(2);
    QTest::keyClick(decisions, Qt::Key_N); // accepts row 2 ...
    decisions->setCurrentRow(2);
    QTest::keyClick(decisions, Qt::Key_Y); // ... and rejects it again
    QVERIFY(checked(panel.get(), 0) && !checked(panel.get(), 1) && !checked(panel.get(), 2));
    PageNotice* notice = panel->notice();
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->title(), QStringLiteral("审核还没有保存"));
    QVERIFY2(notice->text().contains(QStringLiteral("自动再试")) && !notice->text().contains(QStringLiteral("::"))
            && !notice->text().contains(QStringLiteral("见日志")),
        qPrintable(notice->text()));
    QVERIFY(child<QPushButton>(panel.get(), "cutEditorUndoButton")->isEnabled());
    QVERIFY(m_warnings.isEmpty());
    QCOMPARE(stored.size(), 0);

    QTest::mouseClick(child<QPushButton>(panel.get(), "cutEditorSaveButton"), Qt::LeftButton);
    QVERIFY(labelText(panel.get(), "cutEditorSavedHint").isEmpty());
    QCOMPARE(decided.size(), 0);
    // The export saves first: with the verdicts not stored, it opens nothing.
    QTest::mouseClick(child<QPushButton>(panel.get(), "cutEditorExportButton"), Qt::LeftButton);
    QCOMPARE(decided.size(), 0);
    QTest::qWait(50);
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY2(!qobject_cast<QDialog*>(w) || !w->isVisible(), qPrintable(w->objectName()));
    QVERIFY(m_warnings.isEmpty());
    QCOMPARE(sqlite(db, verdicts), before);
    // Read again meanwhile (a host rebinding), the rows show the verdicts given, not the stored.
    panel->reload();
    QVERIFY(checked(panel.get(), 0) && !checked(panel.get(), 1) && !checked(panel.get(), 2));

    QCOMPARE(sqlite(db, QStringLiteral("DROP TRIGGER refuse")), QString());
    QTRY_COMPARE_WITH_TIMEOUT(sqlite(db, verdicts), QStringLiteral("1\n0\n0"), 15000);
    QTRY_COMPARE(notice->title(), QStringLiteral("审核已保存"));
    QVERIFY(stored.size() >= 1);
}

// A verdict for a cut point removed underneath (a new plan, an AI client) stores nothing: the
// notice names the point and the list is read again without it. A save whose batch names such a
// point fails whole, stores the other verdicts and says what is stored.
void TestCutReviewPanel::vanishedDecisionFailsTheSaveWhole()
{
    const QString db = m_db->filePath(QStringLiteral("orvanta.db"));
    const QString verdicts = QStringLiteral("select accepted from cut_decisions where decision_type='cut' order by start_ms");
    auto panel = shownPanel(m_recording, 90000);
    QVERIFY(panel);
    QSignalSpy decided(panel.get(), &CutReviewPanel::editDecided);
    QListWidget* decisions = list(panel.get());
    decisions->item(0)->setCheckState(Qt::Unchecked);
    QCOMPARE(sqlite(db, verdicts), QStringLiteral("0\n1\n0")); // stored at once
    QCOMPARE(sqlite(db, QStringLiteral("delete from cut_decisions where start_ms = 20000")), QString());

    decisions->item(1)->setCheckState(Qt::Unchecked);
    PageNotice* notice = panel->notice();
    QVERIFY(notice->isVisible());
    QVERIFY2(notice->text().startsWith(QStringLiteral("1 个剪辑点已不在剪辑方案里")), qPrintable(notice->text()));
    QVERIFY2(notice->text().contains(QStringLiteral("00:20–00:21")), qPrintable(notice->text()));
    QCOMPARE(sqlite(db, verdicts), QStringLiteral("0\n0"));
    QTRY_COMPARE(decisions->count(), 2);
    QVERIFY(!checked(panel.get(), 0) && !checked(panel.get(), 1));
    QVERIFY(m_warnings.isEmpty());

    // The next verdict goes as any other.
    decisions->item(1)->setCheckState(Qt::Checked);
    QCOMPARE(sqlite(db, verdicts), QStringLiteral("0\n1"));
    QTest::mouseClick(child<QPushButton>(panel.get(), "cutEditorSaveButton"), Qt::LeftButton);
    QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join(QLatin1Char('\n'))));
    QCOMPARE(decided.size(), 1);

    // A save over a point gone meanwhile: the batch fails whole, the points still in the plan are
    // stored again, and the text says so (not that nothing was saved).
    decisions->item(0)->setCheckState(Qt::Checked);
    QCOMPARE(sqlite(db, verdicts), QStringLiteral("1\n1"));
    QCOMPARE(sqlite(db, QStringLiteral("delete from cut_decisions where start_ms = 30000")), QString());
    QTest::mouseClick(child<QPushButton>(panel.get(), "cutEditorSaveButton"), Qt::LeftButton);
    QCOMPARE(m_warnings.size(), 1);
    QVERIFY2(m_warnings.first().startsWith(QStringLiteral("剪辑方案已变|1 个剪辑点已不在剪辑方案里")), qPrintable(m_warnings.first()));
    QVERIFY2(m_warnings.first().endsWith(QStringLiteral("其余 1 个剪辑点的审核都已保存。")), qPrintable(m_warnings.first()));
    QVERIFY(!m_warnings.first().contains(QStringLiteral("没有保存任何")));
    QCOMPARE(sqlite(db, verdicts), QStringLiteral("1"));
    QCOMPARE(decided.size(), 1);
    QCOMPARE(decisions->count(), 1);
    QVERIFY(checked(panel.get(), 0));
}

void TestCutReviewPanel::undoAfterRowsWereRebuilt()
{
    auto panel = shownPanel(m_recording, 90000);
    QVERIFY(panel);
    QListWidget* decisions = list(panel.get());
    decisions->setCurrentRow(1);
    QTest::keyClick(decisions, Qt::Key_Y); // B kept, not saved
    QVERIFY(!checked(panel.get(), 1));

    // A transcript deletion writes the whole list with one more cut before B (and B's verdict
    // as it is on screen); the rows are rebuilt with new ids.
    QList<CutDecision::Item> cuts { cut(10000, 12000, QStringLiteral("ng:重来"), 1.0, true),
        cut(15000, 16000, QStringLiteral("手动标记：按文字删除"), 1.0, true),
        cut(20000, 21000, QStringLiteral("filler:嗯"), 0.9, false),
        cut(30000, 35000, QStringLiteral("silence"), 0.845, false) };
    QCOMPARE(CutDecision::replaceForRecording(m_recording, planOf(cuts, 90000)), 9);
    panel->reload();
    QCOMPARE(decisions->count(), 4);
    QVERIFY(checked(panel.get(), 1));
    QVERIFY(!checked(panel.get(), 2));

    // Undo acts on B, now row 2, and leaves the new cut in row 1 alone.
    decisions->setFocus();
    QTest::keyClick(decisions, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(checked(panel.get(), 2));
    QVERIFY(checked(panel.get(), 1));
    QVERIFY(checked(panel.get(), 0));
    QVERIFY(!checked(panel.get(), 3));

    // A step whose decision is gone does nothing.
    QTest::keyClick(decisions, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!checked(panel.get(), 2));
    QCOMPARE(CutDecision::replaceForRecording(m_recording, planOf({ cuts[0], cuts[1], cuts[3] }, 90000)), 7);
    panel->reload();
    QTest::keyClick(decisions, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(checked(panel.get(), 0) && checked(panel.get(), 1) && !checked(panel.get(), 2));
}

void TestCutReviewPanel::editListIsOneStep()
{
    auto panel = shownPanel(m_recording, 90000);
    QVERIFY(panel);
    QSignalSpy decided(panel.get(), &CutReviewPanel::editDecided);
    const QString db = m_db->filePath(QStringLiteral("orvanta.db"));
    QList<CutDecision::Item> cuts { cut(10000, 12000, QStringLiteral("ng:重来"), 1.0, true),
        cut(15000, 16000, QStringLiteral("手动标记：按文字删除"), 1.0, true),
        cut(20000, 21000, QStringLiteral("filler:嗯"), 0.9, true),
        cut(30000, 35000, QStringLiteral("silence"), 0.845, false) };
    panel->pushEditList(QStringLiteral("删除文字"), planOf(cuts, 90000), 15000);
    QCOMPARE(list(panel.get())->count(), 4);
    QCOMPARE(list(panel.get())->currentRow(), 1);
    QCOMPARE(decided.size(), 1);
    const QString count = QStringLiteral("select count(*) from cut_decisions where decision_type='cut'");
    QCOMPARE(sqlite(db, count), QStringLiteral("4"));
    QTest::mouseClick(child<QPushButton>(panel.get(), "cutEditorUndoButton"), Qt::LeftButton);
    QCOMPARE(list(panel.get())->count(), 3);
    QCOMPARE(sqlite(db, count), QStringLiteral("3"));
    QTest::mouseClick(child<QPushButton>(panel.get(), "cutEditorRedoButton"), Qt::LeftButton);
    QCOMPARE(sqlite(db, count), QStringLiteral("4"));
}

void TestCutReviewPanel::emptyState()
{
    const int keepsOnly = storeReviewRecording(m_db->filePath(QStringLiteral("b.mp4")), 60000);
    QCOMPARE(CutDecision::replaceForRecording(keepsOnly, planOf({}, 60000)), 1);
    auto panel = shownPanel(keepsOnly, 60000);
    QVERIFY(panel);
    QListWidget* decisions = list(panel.get());
    QCOMPARE(decisions->count(), 1);
    QCOMPARE(decisions->item(0)->text(), QStringLiteral("（无剪辑点；先在「AI 剪辑」里点「生成方案」）"));
    QCOMPARE(decisions->item(0)->flags(), Qt::NoItemFlags);
    for (const char* name : { "cutEditorAcceptAllButton", "cutEditorRejectAllButton", "cutEditorAcceptSelectedButton",
             "cutEditorRejectSelectedButton", "cutEditorExportButton", "cutEditorSaveButton" }) {
        auto* button = child<QPushButton>(panel.get(), QString::fromLatin1(name));
        QVERIFY2(!button->isEnabled(), name);
        QCOMPARE(button->toolTip(), QStringLiteral("当前录制没有 AI 剪辑点，请先在「AI 剪辑」里点「生成方案」"));
    }
    QSignalSpy previews(panel.get(), &CutReviewPanel::previewSegmentRequested);
    decisions->setFocus();
    for (const Qt::Key key : { Qt::Key_Space, Qt::Key_N, Qt::Key_Delete, Qt::Key_Y, Qt::Key_Right })
        QTest::keyClick(decisions, key);
    QCOMPARE(previews.size(), 0);
    QCOMPARE(decisions->currentRow(), -1);
    QVERIFY(!child<QPushButton>(panel.get(), "cutEditorUndoButton")->isEnabled());
    QCOMPARE(labelText(panel.get(), "cutEditorPreviewBadge"), QStringLiteral("未选择"));
    QCOMPARE(labelText(panel.get(), "cutEditorPreviewRange"), QStringLiteral("--:-- → --:--"));
    QVERIFY(labelText(panel.get(), "cutEditorSeamMark").contains(QStringLiteral("未选中剪辑点")));
    QVERIFY(labelText(panel.get(), "cutEditorSeamBefore").isEmpty());
    QCOMPARE(labelText(panel.get(), "cutEditorDetailTitle"), QStringLiteral("未选择剪辑决策"));
    QVERIFY(!child<QPushButton>(panel.get(), "cutEditorAdjustBoundaryButton")->isEnabled());
    QCOMPARE(chipTexts(panel.get()), QStringList { QStringLiteral("全部 0") });
    QCOMPARE(labelText(panel.get(), "cutEditorFinalDuration"), QStringLiteral("01:00"));
    QCOMPARE(labelText(panel.get(), "cutEditorCompression"), QStringLiteral("0.0%"));
}

void TestCutReviewPanel::detailAndSeam()
{
    auto panel = shownPanel(m_recording, 90000);
    QVERIFY(panel);
    QListWidget* decisions = list(panel.get());
    decisions->setCurrentRow(1); // B: filler, 0.9, accepted
    const QString meta = labelText(panel.get(), "cutEditorDetailMeta");
    QVERIFY2(meta.contains(QStringLiteral("状态    将剪除")) && meta.contains(QStringLiteral("置信度  90%")),
        qPrintable(meta));
    QCOMPARE(labelText(panel.get(), "cutEditorPreviewBadge"), QStringLiteral("口癖"));
    QCOMPARE(labelText(panel.get(), "cutEditorPreviewRange"), QStringLiteral("00:20 → 00:21"));
    QCOMPARE(labelText(panel.get(), "cutEditorPreviewSource"), QStringLiteral("源文件：talk.mp4"));
    QCOMPARE(labelText(panel.get(), "cutEditorDetailTitle"), QStringLiteral("口癖 · 00:01"));
    QCOMPARE(labelText(panel.get(), "cutEditorDetailReason"), QStringLiteral("口癖词：嗯"));
    QVERIFY(labelText(panel.get(), "cutEditorDetailMetric").contains(QStringLiteral("实际指标  疑似重复段约 00:01")));
    QCOMPARE(
        child<QLabel>(panel.get(), "cutEditorPreviewBadge")->property("verdict").toString(), QStringLiteral("cut"));
    QTest::mouseClick(child<QPushButton>(panel.get(), "cutEditorRejectSelectedButton"), Qt::LeftButton);
    QVERIFY(labelText(panel.get(), "cutEditorDetailMeta").contains(QStringLiteral("已拒绝，保留原片")));
    QCOMPARE(
        child<QLabel>(panel.get(), "cutEditorPreviewBadge")->property("verdict").toString(), QStringLiteral("keep"));
    QCOMPARE(decisions->currentRow(), 1);

    // A: the sentence after it is 80 characters long: its first 57 and "...", then the
    // after-cut ellipsis; in the other mode without it.
    decisions->setCurrentRow(0);
    const QString elided = longLine().left(57) + QStringLiteral("...");
    QCOMPARE(labelText(panel.get(), "cutEditorSeamBefore"), QStringLiteral("…hello world,"));
    QCOMPARE(labelText(panel.get(), "cutEditorSeamAfter"), elided + QStringLiteral("…"));
    QVERIFY(labelText(panel.get(), "cutEditorSeamMark").contains(QStringLiteral("剪掉 00:02")));
    QTest::mouseClick(child<QPushButton>(panel.get(), "cutEditorSeamOriginalModeButton"), Qt::LeftButton);
    QCOMPARE(labelText(panel.get(), "cutEditorSeamAfter"), elided);
    QVERIFY(labelText(panel.get(), "cutEditorSeamMark").contains(QStringLiteral("〔NG 重录 · 00:02〕")));
    // A screen reader's toggle switches the mode as a click does; the chosen mode stays checked.
    auto* afterMode = child<QPushButton>(panel.get(), "cutEditorSeamAfterModeButton");
    QVERIFY(orvanta::test::toggleAccessibly(afterMode));
    QCOMPARE(labelText(panel.get(), "cutEditorSeamAfter"), elided + QStringLiteral("…"));
    QVERIFY(!child<QPushButton>(panel.get(), "cutEditorSeamOriginalModeButton")->isChecked());
    QVERIFY(orvanta::test::toggleAccessibly(afterMode));
    QVERIFY(afterMode->isChecked());
    QCOMPARE(labelText(panel.get(), "cutEditorSeamAfter"), elided + QStringLiteral("…"));
    // And the list or transcript view.
    auto* listStack = child<QStackedWidget>(panel.get(), "cutEditorListStack");
    auto* transcriptButton = child<QPushButton>(panel.get(), "cutEditorViewTranscriptButton");
    QVERIFY(orvanta::test::toggleAccessibly(transcriptButton));
    QCOMPARE(listStack->currentIndex(), 1);
    QVERIFY(!child<QPushButton>(panel.get(), "cutEditorViewListButton")->isChecked());
    QVERIFY(orvanta::test::toggleAccessibly(transcriptButton));
    QVERIFY(transcriptButton->isChecked());
    QCOMPARE(listStack->currentIndex(), 1);
    QCOMPARE(CutReviewPanel::elidePlainText(QStringLiteral(" a\t\tb \n c ")), QStringLiteral("a b c"));
}

void TestCutReviewPanel::timesUnderASecond_data()
{
    QTest::addColumn<qint64>("startMs");
    QTest::addColumn<qint64>("endMs");
    QTest::addColumn<QString>("span");
    QTest::addColumn<QString>("length");
    QTest::newRow("0.6 s filler") << qint64(21250) << qint64(21850) << "00:21.2 00:21.8" << "0.6 秒";
    QTest::newRow("across a second") << qint64(20900) << qint64(21300) << "00:20.9 00:21.3" << "0.4 秒";
    QTest::newRow("tenths cut down") << qint64(61999) << qint64(62960) << "01:01.9 01:02.9" << "1.0 秒";
    QTest::newRow("a few ms") << qint64(0) << qint64(40) << "00:00.0 00:00.0" << "0.1 秒";
    QTest::newRow("one second") << qint64(20000) << qint64(21000) << "00:20 00:21" << "00:01";
    QTest::newRow("long") << qint64(3599900) << qint64(3725000) << "59:59 62:05" << "02:05";
}

void TestCutReviewPanel::timesUnderASecond()
{
    QFETCH(qint64, startMs);
    QFETCH(qint64, endMs);
    QFETCH(QString, span);
    QFETCH(QString, length);
    const auto [start, end] = CutReviewPanel::fmtSpan(startMs, endMs);
    QCOMPARE(start + QLatin1Char(' ') + end, span);
    QCOMPARE(CutReviewPanel::fmtLength(endMs - startMs), length);
}

// A 0.6 s filler at 21.2 s reads in tenths on its row, its tooltip, the card, the detail and the seam.
void TestCutReviewPanel::subSecondCutOnThePanel()
{
    const int id = storeReviewRecording(m_db->filePath(QStringLiteral("short.mp4")), 60000);
    QCOMPARE(CutDecision::replaceForRecording(
                 id, planOf({ cut(21200, 21800, QStringLiteral("filler:嗯"), 0.9, true) }, 60000)),
        3);
    auto panel = shownPanel(id, 60000);
    QVERIFY(panel);
    list(panel.get())->setCurrentRow(0);
    QCOMPARE(child<QLabel>(rowWidget(panel.get(), 0), "cutDecisionRange")->text(), QStringLiteral("00:21.2 – 00:21.8"));
    QCOMPARE(child<QLabel>(rowWidget(panel.get(), 0), "cutDecisionDuration")->text(), QStringLiteral("-0.6 秒"));
    QVERIFY(list(panel.get())->item(0)->toolTip().startsWith(QStringLiteral("时间段：00:21.2 → 00:21.8\n时长：0.6 秒")));
    QCOMPARE(labelText(panel.get(), "cutEditorPreviewRange"), QStringLiteral("00:21.2 → 00:21.8"));
    QCOMPARE(labelText(panel.get(), "cutEditorDetailTitle"), QStringLiteral("口癖 · 0.6 秒"));
    QVERIFY(labelText(panel.get(), "cutEditorDetailMetric").contains(QStringLiteral("疑似重复段约 0.6 秒")));
    QVERIFY(labelText(panel.get(), "cutEditorSeamMark").contains(QStringLiteral("剪掉 0.6 秒")));
    // The range fits its column.
    auto* range = child<QLabel>(rowWidget(panel.get(), 0), "cutDecisionRange");
    QVERIFY(range->fontMetrics().horizontalAdvance(range->text()) <= range->width());
}

void TestCutReviewPanel::cutAtTheStart()
{
    // Reasons and lines from outside are plain text, also where the seam mark is rich text.
    const int other = storeReviewRecording(m_db->filePath(QStringLiteral("c.mp4")), 20000);
    QCOMPARE(CutDecision::replaceForRecording(
                 other, planOf({ cut(0, 2000, QStringLiteral("<b>pause</b>"), 1.0, true) }, 20000)),
        2);
    QVERIFY(database::Subtitle::replaceForRecording(
        other, { { 3000, 4000, QStringLiteral("<i>x</i> &amp;"), {} } }, QStringLiteral("mock"))
                .ok);
    auto panel = shownPanel(other, 20000);
    QVERIFY(panel);
    QCOMPARE(labelText(panel.get(), "cutEditorSeamBefore"), QStringLiteral("…（本段之前没有台词）"));
    QCOMPARE(labelText(panel.get(), "cutEditorSeamAfter"), QStringLiteral("<i>x</i> &amp;…"));
    QCOMPARE(child<QLabel>(panel.get(), "cutEditorSeamAfter")->textFormat(), Qt::PlainText);
    QCOMPARE(child<QLabel>(panel.get(), "cutEditorDetailReason")->textFormat(), Qt::PlainText);
    QCOMPARE(labelText(panel.get(), "cutEditorDetailReason"), QStringLiteral("<b>pause</b>"));
    // "<b>pause</b>" names no known detector: the stored type "cut" reads as 剪切.
    QCOMPARE(labelText(panel.get(), "cutEditorPreviewBadge"), QStringLiteral("剪切"));
    QCOMPARE(child<QLabel>(rowWidget(panel.get(), 0), "cutDecisionReason")->textFormat(), Qt::PlainText);
    QTest::mouseClick(child<QPushButton>(panel.get(), "cutEditorSeamOriginalModeButton"), Qt::LeftButton);
    QVERIFY(labelText(panel.get(), "cutEditorSeamMark").contains(QStringLiteral("〔剪切 · 00:02〕")));
}

// The planner's reason keys never show as they are stored: each reads as its type and a reason
// in words, in the row, its tooltip and the detail card.
void TestCutReviewPanel::plannerReasonsInWords_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("words");
    QTest::newRow("silence") << "silence" << "静音/停顿" << "静音";
    QTest::newRow("pause") << "pause" << "静音/停顿" << "长停顿";
    QTest::newRow("ng") << "ng:重来" << "NG 重录" << "NG 触发词：重来";
    QTest::newRow("filler") << "filler:嗯" << "口癖" << "口癖词：嗯";
    QTest::newRow("stutter") << "stutter:我我" << "口癖" << "重复：我我";
    QTest::newRow("retake") << "retake:第 2 遍更好" << "NG 重录" << "重录：第 2 遍更好";
    QTest::newRow("manual") << "手动标记：剪掉刚才" << "手动标记" << "手动标记：剪掉刚才";
    QTest::newRow("empty") << "" << "剪切" << "无额外说明";
    QTest::newRow("other text") << "<b>pause</b>" << "剪切" << "<b>pause</b>";
}

void TestCutReviewPanel::plannerReasonsInWords()
{
    QFETCH(QString, reason);
    QFETCH(QString, type);
    QFETCH(QString, words);
    const int id = storeReviewRecording(m_db->filePath(QStringLiteral("r.mp4")), 20000);
    QCOMPARE(CutDecision::replaceForRecording(id, planOf({ cut(2000, 4000, reason, 1.0, true) }, 20000)), 3);
    auto panel = shownPanel(id, 20000);
    QVERIFY(panel);
    QWidget* row = rowWidget(panel.get(), 0);
    QCOMPARE(child<QLabel>(row, "cutDecisionType")->text(), type);
    QCOMPARE(child<QLabel>(row, "cutDecisionReason")->toolTip(), words);
    QVERIFY(child<QListWidget>(panel.get(), "cutEditorDecisionList")->item(0)->toolTip().endsWith(
        QStringLiteral("理由：") + words));
    QCOMPARE(labelText(panel.get(), "cutEditorDetailReason"), words);
    // A mark made while recording names the key that makes it, as the recording controls have it.
    if (type == QStringLiteral("手动标记"))
        QVERIFY2(labelText(panel.get(), "cutEditorDetailMetric")
                     .contains(QStringLiteral("录制时按 %1「剪掉刚才」").arg(hudkeys::active(hudkeys::kCut))),
            qPrintable(labelText(panel.get(), "cutEditorDetailMetric")));
}

void TestCutReviewPanel::timeline()
{
    const int tenMinutes = storeReviewRecording(m_db->filePath(QStringLiteral("d.mp4")), 600000);
    QCOMPARE(
        CutReviewPanel::timelineLabels(600000), QStringList({ "00:00", "02:00", "04:00", "06:00", "08:00", "10:00" }));
    QCOMPARE(CutDecision::replaceForRecording(tenMinutes,
                 planOf({ cut(60000, 60010, QStringLiteral("silence"), 1.0, true),
                            cut(300000, 330000, QStringLiteral("ng:x"), 1.0, false) },
                     600000)),
        5);
    auto panel = shownPanel(tenMinutes, 600000);
    QVERIFY(panel);
    QSignalSpy seeks(panel.get(), &CutReviewPanel::previewSeekRequested);
    QWidget* track = child<QWidget>(panel.get(), "cutEditorTimelineTrack");
    const qint64 span = track->width() - 1;
    // A 10 ms cut is a 3 px block; a click one pixel right of its painted edge selects it.
    const int x1 = int(60000 * span / 600000);
    list(panel.get())->setCurrentRow(1);
    QTest::mouseClick(track, Qt::LeftButton, {}, QPoint(x1 + 3, 20));
    QCOMPARE(list(panel.get())->currentRow(), 0);
    // Between blocks it seeks.
    seeks.clear();
    const int between = int(span * 3 / 4);
    QTest::mouseClick(track, Qt::LeftButton, {}, QPoint(between, 20));
    QCOMPARE(seeks.size(), 1);
    QCOMPARE(seeks.at(0).at(0).toLongLong(), between * 600000LL / span);
    QCOMPARE(list(panel.get())->currentRow(), 0);

    // The playhead stands at the selected cut's start; its knob shows above the bar, left of
    // its line, where the bar's own green would be without the margin.
    list(panel.get())->setCurrentRow(1);
    const int playhead = int(300000 * span / 600000);
    const QImage picture = track->grab().toImage();
    const QColor ink = UiStyle::color(UiStyle::palette().ink);
    QCOMPARE(picture.pixelColor(picture.width() * (playhead - 3) / track->width(), picture.height() * 5 / track->height())
                 .name(),
        ink.name());

    auto* zoomIn = child<QPushButton>(panel.get(), "cutEditorTimelineZoomInButton");
    auto* scroll = child<QScrollArea>(panel.get(), "cutEditorTimelineScroll");
    for (int i = 0; i < 8; ++i)
        QTest::mouseClick(zoomIn, Qt::LeftButton);
    QCOMPARE(labelText(panel.get(), "cutEditorTimelineZoomLabel"), QStringLiteral("缩放：200%"));
    QCOMPARE(track->minimumWidth(), scroll->viewport()->width() * 2);
    for (int i = 0; i < 8; ++i)
        QTest::mouseClick(child<QPushButton>(panel.get(), "cutEditorTimelineZoomOutButton"), Qt::LeftButton);
    QCOMPARE(labelText(panel.get(), "cutEditorTimelineZoomLabel"), QStringLiteral("缩放：50%"));
}

void TestCutReviewPanel::filterChipsAndChecks()
{
    auto panel = shownPanel(m_recording, 90000);
    QVERIFY(panel);
    QListWidget* decisions = list(panel.get());
    decisions->setCurrentRow(2);
    // Hiding the rejected rows moves the selection to the first visible row.
    child<QCheckBox>(panel.get(), "cutEditorShowRejectedCheck")->click();
    QVERIFY(decisions->isRowHidden(2));
    QCOMPARE(decisions->currentRow(), 0);
    QCOMPARE(labelText(panel.get(), "cutEditorFilterCount"), QStringLiteral("显示 2 / 3 · 已接受 2"));
    child<QCheckBox>(panel.get(), "cutEditorShowRejectedCheck")->click();
    for (auto* chip : child<QWidget>(panel.get(), "cutEditorFilterChipBar")->findChildren<QPushButton*>()) {
        if (chip->text() == QStringLiteral("口癖 1")) {
            chip->click();
            break;
        }
    }
    QCOMPARE(labelText(panel.get(), "cutEditorFilterCount"), QStringLiteral("显示 1 / 3 · 已接受 1"));
    QCOMPARE(decisions->currentRow(), 1);
    // A screen reader's toggle chooses a chip as a click does.
    const auto chipNamed = [&panel](const QString& text) -> QPushButton* {
        for (auto* chip : child<QWidget>(panel.get(), "cutEditorFilterChipBar")->findChildren<QPushButton*>()) {
            if (chip->text() == text)
                return chip;
        }
        return nullptr;
    };
    QVERIFY(orvanta::test::toggleAccessibly(chipNamed(QStringLiteral("全部 3"))));
    QCOMPARE(labelText(panel.get(), "cutEditorFilterCount"), QStringLiteral("显示 3 / 3 · 已接受 2"));
    QVERIFY(orvanta::test::toggleAccessibly(chipNamed(QStringLiteral("口癖 1"))));
    QCOMPARE(labelText(panel.get(), "cutEditorFilterCount"), QStringLiteral("显示 1 / 3 · 已接受 1"));
    // The chosen chip toggled off is chosen again.
    QVERIFY(orvanta::test::toggleAccessibly(chipNamed(QStringLiteral("口癖 1"))));
    QVERIFY(chipNamed(QStringLiteral("口癖 1"))->isChecked());
    QCOMPARE(labelText(panel.get(), "cutEditorFilterCount"), QStringLiteral("显示 1 / 3 · 已接受 1"));
    // Right stays on the only visible row.
    decisions->setFocus();
    QTest::keyClick(decisions, Qt::Key_Right);
    QCOMPARE(decisions->currentRow(), 1);
}

void TestCutReviewPanel::themeRebuildOfTheHost()
{
    auto* panel = new CutReviewPanel();
    panel->warn = [this](const QString& title, const QString& text) { m_warnings << title + QLatin1Char('|') + text; };
    RebuildingHost host(panel);
    host.resize(1280, 900);
    panel->setRecording(m_recording, 90000, m_db->filePath(QStringLiteral("talk.mp4")));
    host.show();
    host.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&host));
    QListWidget* decisions = list(panel);
    decisions->setCurrentRow(0);
    QTest::keyClick(decisions, Qt::Key_Y);
    QTest::keyClick(decisions, Qt::Key_N); // B already accepted: moves on
    QTest::keyClick(decisions, Qt::Key_N); // C accepted
    QVERIFY(!checked(panel, 0) && checked(panel, 2));

    UiStyle::setMode(ThemeMode::Dark);
    QTRY_COMPARE(host.rebuilds, 1);
    QCOMPARE(panel->parentWidget(), &host);
    QTRY_VERIFY(panel->isVisible());
    host.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&host));
    QVERIFY(!checked(panel, 0) && checked(panel, 1) && checked(panel, 2));
    QCOMPARE(labelText(panel, "cutEditorPendingDecisions"), QStringLiteral("2 / 3"));
    // Restyled: the accepted cut button now wears the dark danger colour.
    QVERIFY(panel->styleSheet().contains(UiStyle::darkPalette().danger));
    // The history came along: two steps back.
    decisions->setFocus();
    QTest::keyClick(decisions, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!checked(panel, 2));
    QTest::keyClick(decisions, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(checked(panel, 0));
    QVERIFY(!child<QPushButton>(panel, "cutEditorUndoButton")->isEnabled());
    UiStyle::setMode(ThemeMode::Light);
    QTRY_COMPARE(host.rebuilds, 2);
}

void TestCutReviewPanel::exportSavesFirst()
{
    const QString video = m_db->filePath(QStringLiteral("talk90.mp4"));
    QString error;
    QVERIFY2(makeRecordingVideo(video, 90, &error), qPrintable(error));
    // A stand-in for the main window, with the panel inside a page of it.
    QWidget mainWindow;
    auto* page = new QWidget(&mainWindow);
    auto* layout = new QVBoxLayout(&mainWindow);
    layout->addWidget(page);
    auto* pageLayout = new QVBoxLayout(page);
    auto* panel = new CutReviewPanel(page);
    pageLayout->addWidget(panel);
    panel->setRecording(m_recording, 90000, video);
    mainWindow.resize(1280, 900);
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));

    QListWidget* decisions = list(panel);
    decisions->setCurrentRow(1);
    QTest::keyClick(decisions, Qt::Key_Y); // B kept on screen only
    QStringList whenDecided;
    connect(panel, &CutReviewPanel::editDecided, this, [&] {
        whenDecided << sqlite(m_db->filePath(QStringLiteral("orvanta.db")),
            QStringLiteral("select accepted from cut_decisions where start_ms=20000"));
        whenDecided << QString::number(mainWindow.findChildren<ExportDialog*>().size());
    });
    QTest::mouseClick(child<QPushButton>(panel, "cutEditorExportButton"), Qt::LeftButton);
    // Saved and announced before the dialog existed.
    QCOMPARE(whenDecided, QStringList({ QStringLiteral("0"), QStringLiteral("0") }));
    auto* dialog = mainWindow.findChild<ExportDialog*>();
    QVERIFY(dialog);
    QCOMPARE(dialog->parentWidget(), &mainWindow);
    QVERIFY(dialog->isVisible());
    // The kept segments follow the verdicts on screen: B stays, only A is cut.
    const QList<services::cut::KeepSegment> keep = dialog->effectiveKeepSegments();
    QCOMPARE(keep.size(), 2);
    QCOMPARE(keep.at(0).endMs, 10000);
    QCOMPARE(keep.at(1).startMs, 12000);
    QCOMPARE(keep.at(1).endMs, 90000);
    // The real ffmpeg probes the 90 s source: 88 s will be kept. Closing deletes the dialog.
    auto* estimate = dialog->findChild<QLabel*>(QStringLiteral("exportEstimateLabel"));
    QVERIFY(estimate);
    QTRY_VERIFY2_WITH_TIMEOUT(estimate->text().contains(QStringLiteral("01:28")), qPrintable(estimate->text()), 30000);
    dialog->reject();
    QTRY_VERIFY(mainWindow.findChildren<ExportDialog*>().isEmpty());
}

ORVANTA_XVFB_TEST_MAIN(TestCutReviewPanel)

#include "tst_cut_review_panel.moc"
