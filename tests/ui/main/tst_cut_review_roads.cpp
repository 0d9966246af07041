// The cut review as a person reaches it in the main window: its rows show their texts after every
// road back to the 剪辑 tab, the verdicts given there are still there (and stored) after leaving
// for another work and coming back, and the keyboard walks from the tab bar into the review up to
// 保存剪辑方案 without passing through the notes. The hint over the tabs says how the shown tab
// keeps its changes.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/CutDecision.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "ui/kit/IconRail.h"
#include "ui/library/LibraryView.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/ReviewView.h"
#include "ui/main/MainWindow.h"
#include "support/XvfbTestMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

using namespace orvanta;
using database::CutDecision;

namespace {

constexpr qint64 kRoadDurationMs = 120000;

// Eight cuts, every other one accepted, with kept spans between them.
QList<CutDecision::Item> roadPlan()
{
    QList<CutDecision::Item> items;
    qint64 at = 0;
    for (int i = 0; i < 8; ++i) {
        const qint64 start = 5000 + i * 12000;
        items.append({ 0, QStringLiteral("keep"), at, start, QStringLiteral("正文"), 1.0, true });
        items.append({ 0, QStringLiteral("cut"), start, start + 2000, QStringLiteral("silence"), 0.9, i % 2 == 0 });
        at = start + 2000;
    }
    items.append({ 0, QStringLiteral("keep"), at, kRoadDurationMs, QStringLiteral("正文"), 1.0, true });
    for (int i = 0; i < items.size(); ++i)
        items[i].seq = i;
    return items;
}

// The rows in view of `list` that show their texts; -1 when a row in view shows none.
int filledRowsInView(QListWidget* list)
{
    if (!list->isVisible())
        return -1;
    const QRect area = list->viewport()->rect();
    int filled = 0;
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        const QRect r = list->visualItemRect(item);
        if (item->isHidden() || !r.intersects(area))
            continue;
        QWidget* row = list->itemWidget(item);
        auto* range = row ? row->findChild<QLabel*>(QStringLiteral("cutDecisionRange")) : nullptr;
        if (!range || range->text().isEmpty() || !row->isVisible())
            return -1;
        ++filled;
    }
    return filled;
}

QString storedVerdicts(int recordingId)
{
    QString verdicts;
    for (const CutDecision& d : CutDecision::findByRecording(recordingId)) {
        if (d.decisionType == QLatin1String("cut"))
            verdicts += d.accepted ? QLatin1Char('1') : QLatin1Char('0');
    }
    return verdicts;
}

} // namespace

class TestCutReviewRoads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void rowsShowAfterEveryRoad();
    void verdictsStayAfterLeaving();
    void hintFollowsTheTab();
    void tabWalkReachesTheSaveButton();
    void smallestWindowScrollsOnlyDown();

private:
    int storeWork(const QString& title);

    QTemporaryDir m_dir;
    int m_first = 0;
    int m_second = 0;
};

int TestCutReviewRoads::storeWork(const QString& title)
{
    database::Recording row;
    row.filePath = m_dir.filePath(title + QStringLiteral(".mp4"));
    row.fileName = title + QStringLiteral(".mp4");
    row.title = title;
    row.durationMs = kRoadDurationMs;
    if (!row.store() || CutDecision::replaceForRecording(row.id, roadPlan()) != 17)
        return 0;
    return row.id;
}

void TestCutReviewRoads::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("roads.db")));
    m_first = storeWork(QStringLiteral("第一课"));
    m_second = storeWork(QStringLiteral("第二课"));
    QVERIFY(m_first > 0 && m_second > 0);
}

void TestCutReviewRoads::rowsShowAfterEveryRoad()
{
    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* stack = window.findChild<QStackedWidget*>(QStringLiteral("mainViewStack"));
    auto* library = window.findChild<LibraryView*>(QStringLiteral("libraryView"));
    auto* review = window.findChild<ReviewView*>(QStringLiteral("reviewView"));
    RecordingDetailView* detail = window.recordingDetail();
    QVERIFY(stack && library && review && detail);
    const auto click = [&](const char* name) {
        auto* button = window.findChild<QAbstractButton*>(QString::fromLatin1(name));
        QVERIFY2(button && button->isVisible(), name);
        QTest::mouseClick(button, Qt::LeftButton);
    };
    // The work's 审片 page, then 高级剪辑.
    emit library->reviewRequested(m_first, false);
    QTRY_COMPARE(stack->currentWidget(), review);
    click("reviewAdvancedCut");
    QTRY_COMPARE(stack->currentWidget(), detail);
    auto* list = window.findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));
    QVERIFY(list);
    QTRY_VERIFY2(filledRowsInView(list) >= 3, qPrintable(QString::number(filledRowsInView(list))));

    // Each road reloads the rows while the tab is hidden; the list lays them out before it shows.
    const auto settle = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };
    // 返回审片 → 高级剪辑 → 剪辑.
    click("recordingDetailBackButton");
    QTRY_COMPARE(stack->currentWidget(), review);
    click("reviewAdvancedCut");
    QTRY_COMPARE(stack->currentWidget(), detail);
    click("recordingDetailTabSubtitle");
    settle();
    click("recordingDetailTabCut");
    QTRY_VERIFY2(filledRowsInView(list) >= 3, qPrintable(QString::number(filledRowsInView(list))));

    // 字幕 → 剪辑.
    click("recordingDetailTabSubtitle");
    settle();
    click("recordingDetailTabCut");
    QTRY_VERIFY2(filledRowsInView(list) >= 3, qPrintable(QString::number(filledRowsInView(list))));

    // Another work and back.
    window.showRecordingDetail(m_second, false, RecordingDetailView::Tab::Subtitles);
    window.showRecordingDetail(m_first, false, RecordingDetailView::Tab::Subtitles);
    settle();
    click("recordingDetailTabCut");
    QTRY_VERIFY2(filledRowsInView(list) >= 3, qPrintable(QString::number(filledRowsInView(list))));
}

// Two rows turned to 留 (Y), then 首页, another work and back: the rows still say 留, and the
// database has it.
void TestCutReviewRoads::verdictsStayAfterLeaving()
{
    QCOMPARE(storedVerdicts(m_first), QStringLiteral("10101010"));
    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showRecordingDetail(m_first, false, RecordingDetailView::Tab::Cut);
    auto* list = window.findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));
    QVERIFY(list);
    QTRY_VERIFY(list->isVisible() && list->count() == 8);
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Y);
    list->setCurrentRow(2);
    QTest::keyClick(list, Qt::Key_Y);
    QCOMPARE(list->item(0)->checkState(), Qt::Unchecked);
    QCOMPARE(list->item(2)->checkState(), Qt::Unchecked);

    auto* rail = window.findChild<IconRail*>();
    QVERIFY(rail);
    emit rail->viewSelected(IconRail::Home);
    window.showRecordingDetail(m_second, false, RecordingDetailView::Tab::Cut);
    window.showRecordingDetail(m_first, false, RecordingDetailView::Tab::Cut);
    QCOMPARE(storedVerdicts(m_first), QStringLiteral("00001010"));
    QTRY_VERIFY(list->isVisible() && list->count() == 8);
    for (int row = 0; row < 8; ++row)
        QCOMPARE(list->item(row)->checkState(), row % 2 == 0 && row > 2 ? Qt::Checked : Qt::Unchecked);
    QCOMPARE(storedVerdicts(m_second), QStringLiteral("10101010"));
}

// Verdicts are stored as they are given, subtitle edits wait for 保存修改, the summary has nothing
// to edit: the hint over the tabs says so for the tab shown, by every way of showing it.
void TestCutReviewRoads::hintFollowsTheTab()
{
    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showRecordingDetail(m_first, false, RecordingDetailView::Tab::Cut);
    auto* hint = window.findChild<QLabel*>(QStringLiteral("recordingDetailAutoSaveHint"));
    QVERIFY(hint);
    const QString instant = QStringLiteral("改动即时保存，无需点确定");
    const QString needsSave = QStringLiteral("字幕改动需点「保存修改」");
    QTRY_VERIFY(hint->isVisible());
    QCOMPARE(hint->text(), instant);
    const auto click = [&](const char* name) {
        auto* button = window.findChild<QAbstractButton*>(QString::fromLatin1(name));
        QVERIFY2(button && button->isVisible(), name);
        QTest::mouseClick(button, Qt::LeftButton);
    };
    click("recordingDetailTabSubtitle");
    QTRY_COMPARE(hint->text(), needsSave);
    QVERIFY(window.findChild<QPushButton*>(QStringLiteral("subtitleReviewSaveButton")));
    click("recordingDetailTabSummary");
    QTRY_VERIFY(hint->text().isEmpty());
    click("recordingDetailTabCut");
    QTRY_COMPARE(hint->text(), instant);
    // Another work opens on its subtitles.
    window.showRecordingDetail(m_second, false, RecordingDetailView::Tab::Subtitles);
    QTRY_COMPARE(hint->text(), needsSave);
}

// From the 剪辑 tab, Tab goes on into the shown tab: the review's controls come before the page's
// left column, and 保存剪辑方案 is reached without a stop in the notes (where a Tab would be typed).
void TestCutReviewRoads::tabWalkReachesTheSaveButton()
{
    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.showRecordingDetail(m_second, false, RecordingDetailView::Tab::Cut);
    auto* list = window.findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));
    QVERIFY(list);
    QTRY_VERIFY(list->isVisible() && list->count() == 8);
    auto* save = window.findChild<QPushButton*>(QStringLiteral("cutEditorSaveButton"));
    auto* notes = window.findChild<QTextEdit*>(QStringLiteral("recordingDetailNotesEdit"));
    auto* cutTab = window.findChild<QPushButton*>(QStringLiteral("recordingDetailTabCut"));
    QVERIFY(save && notes && cutTab);
    const QString notesBefore = notes->toPlainText();
    cutTab->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), cutTab);
    QStringList walk;
    for (int i = 0; i < 200 && QApplication::focusWidget() != save; ++i) {
        QWidget* at = QApplication::focusWidget();
        QVERIFY(at);
        QVERIFY2(at != notes, qPrintable(walk.join(QStringLiteral(" → "))));
        walk << at->objectName();
        QTest::keyClick(at, Qt::Key_Tab);
    }
    QVERIFY2(QApplication::focusWidget() == save, qPrintable(walk.join(QStringLiteral(" → "))));
    QCOMPARE(notes->toPlainText(), notesBefore);
}

// At the window's smallest size the review scrolls only down: nothing of it lies beyond its
// width, the decision rows show whole once scrolled to, and a reason too long for its column
// ends in "…" with the whole text in its tooltip.
void TestCutReviewRoads::smallestWindowScrollsOnlyDown()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(window.minimumSize());
    QTRY_COMPARE(window.size(), window.minimumSize());
    window.showRecordingDetail(m_first, false, RecordingDetailView::Tab::Cut);
    auto* list = window.findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));
    auto* body = window.findChild<QScrollArea*>(QStringLiteral("cutEditorBodyScroll"));
    QVERIFY(list && body);
    QTRY_VERIFY(list->isVisible() && filledRowsInView(list) >= 1);
    QCoreApplication::processEvents();
    QCOMPARE(body->horizontalScrollBar()->maximum(), 0);
    QVERIFY2(body->widget()->width() <= body->viewport()->width(),
        qPrintable(QStringLiteral("%1 > %2").arg(body->widget()->width()).arg(body->viewport()->width())));
    const QRect r(list->mapTo(body->widget(), QPoint(0, 0)), list->size());
    body->ensureVisible(r.center().x(), r.center().y(), r.width() / 2, r.height() / 2);
    const QRect shown(body->viewport()->mapTo(&window, QPoint(0, 0)), body->viewport()->size());
    const QRect rowRect = list->visualItemRect(list->item(0)).translated(list->viewport()->mapTo(&window, QPoint(0, 0)));
    QVERIFY2(shown.left() <= rowRect.left() && rowRect.right() <= shown.right(),
        qPrintable(QStringLiteral("row %1..%2, shown %3..%4").arg(rowRect.left()).arg(rowRect.right()).arg(shown.left()).arg(shown.right())));
    QWidget* row = list->itemWidget(list->item(0));
    QVERIFY(row);
    auto* reason = row->findChild<QLabel*>(QStringLiteral("cutDecisionReason"));
    QVERIFY(reason && reason->width() > 0);
    QVERIFY2(reason->toolTip() == reason->text() || reason->text().endsWith(QStringLiteral("…")),
        qPrintable(reason->text() + QStringLiteral(" / ") + reason->toolTip()));
}

// On a private 1920×1080 screen: the window's least size is its own there (on a screen smaller
// than that it gives way to the screen).
ORVANTA_XVFB_TEST_MAIN(TestCutReviewRoads)
#include "tst_cut_review_roads.moc"
