// The cut review page as a person meets it in the main window, at the window's own size and at
// its smallest: the decision list keeps at least three rows in view (whole at the window's own
// size; at the smallest the page scrolled to it, as high as the page is and as wide as it shows),
// and no control or text of the page is squeezed below the height it needs.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/CutDecision.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/main/MainWindow.h"

#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace orvanta;
using database::CutDecision;

namespace {

constexpr qint64 kDurationMs = 120000;

// Eight cuts with kept spans between them, as the planner stores a plan.
QList<CutDecision::Item> plan()
{
    QList<CutDecision::Item> items;
    qint64 at = 0;
    const QStringList reasons { QStringLiteral("silence"), QStringLiteral("ng:重来"), QStringLiteral("filler:嗯"),
        QStringLiteral("stutter:我我"), QStringLiteral("手动标记：剪掉刚才"), QStringLiteral("pause"),
        QStringLiteral("filler:那个"), QStringLiteral("retake:第二遍") };
    for (int i = 0; i < reasons.size(); ++i) {
        const qint64 start = 5000 + i * 12000;
        items.append({ 0, QStringLiteral("keep"), at, start, QStringLiteral("正文"), 1.0, true });
        items.append({ 0, QStringLiteral("cut"), start, start + 2000, reasons[i], 0.8 + i * 0.02, i % 2 == 0 });
        at = start + 2000;
    }
    items.append({ 0, QStringLiteral("keep"), at, kDurationMs, QStringLiteral("正文"), 1.0, true });
    for (int i = 0; i < items.size(); ++i)
        items[i].seq = i;
    return items;
}

// The rows of `list` in view in its window, inside the list's viewport and inside every ancestor
// that clips it (the scrolled page): wholly, or with `wholeWidth` off their whole height over the
// width in view (a window too narrow for a row scrolls sideways).
int rowsInView(QListWidget* list, bool wholeWidth)
{
    QWidget* window = list->window();
    const auto inWindow = [window](QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
    QRect shown = inWindow(list->viewport());
    for (QWidget* p = list->viewport()->parentWidget(); p && p != window; p = p->parentWidget())
        shown &= inWindow(p);
    shown &= window->rect();
    int whole = 0;
    for (int i = 0; i < list->count(); ++i) {
        const QRect r = list->visualItemRect(list->item(i)).translated(list->viewport()->mapTo(window, QPoint(0, 0)));
        const bool inView = wholeWidth ? shown.contains(r)
                                       : r.top() >= shown.top() && r.bottom() <= shown.bottom()
                && (r & shown).width() >= std::min(r.width(), shown.width()) - 1;
        whole += !list->isRowHidden(i) && !r.isEmpty() && inView;
    }
    return whole;
}

} // namespace

class TestPageFit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cutReviewAtTheWindowsSizes_data();
    void cutReviewAtTheWindowsSizes();

private:
    QTemporaryDir m_dir;
    int m_recording = 0;
};

void TestPageFit::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("fit.db")));
    database::Recording row;
    row.filePath = m_dir.filePath(QStringLiteral("talk.mp4"));
    row.fileName = QStringLiteral("talk.mp4");
    row.title = QStringLiteral("Git 安装教程");
    row.durationMs = kDurationMs;
    QVERIFY(row.store());
    m_recording = row.id;
    QCOMPARE(CutDecision::replaceForRecording(m_recording, plan()), 17);
}

void TestPageFit::cutReviewAtTheWindowsSizes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("minimum");
    QTest::newRow("default 1330x830") << QSize(1330, 830) << false;
    QTest::newRow("minimum") << QSize() << true;
}

void TestPageFit::cutReviewAtTheWindowsSizes()
{
    QFETCH(QSize, size);
    QFETCH(bool, minimum);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(minimum ? window.minimumSize() : size);
    QTRY_COMPARE(window.size(), minimum ? window.minimumSize() : size);
    window.showRecordingDetail(m_recording, false, RecordingDetailView::Tab::Cut);
    auto* list = window.findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));
    QVERIFY(list);
    QTRY_VERIFY(list->isVisible() && list->count() == 8);
    QCoreApplication::processEvents();
    // Too short for the whole page at its smallest: it scrolls to the list as a person would, once
    // the page has settled.
    auto* body = window.findChild<QScrollArea*>(QStringLiteral("cutEditorBodyScroll"));
    QVERIFY(body);
    const auto rowsShown = [&] {
        if (minimum) {
            const QRect r(list->mapTo(body->widget(), QPoint(0, 0)), list->size());
            body->ensureVisible(r.center().x(), r.center().y(), r.width() / 2, r.height() / 2);
        }
        return rowsInView(list, !minimum);
    };
    QTRY_VERIFY2(rowsShown() >= 3, qPrintable(QStringLiteral("%1 rows in view").arg(rowsShown())));

    // Nothing of the page squeezed below its height: the chips, the hint, the detail card's
    // texts, the strategy's values.
    QWidget* panel = window.findChild<QWidget*>(QStringLiteral("recordingDetailCutReview"));
    QVERIFY(panel);
    QStringList squeezed;
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        if (!w->isVisible() || (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w)))
            continue;
        if (auto* label = qobject_cast<QLabel*>(w); label && label->text().isEmpty())
            continue;
        const int needed = w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->minimumSizeHint().height();
        if (w->height() + 1 < needed)
            squeezed << QStringLiteral("%1 \"%2\" %3 px of %4").arg(w->objectName(),
                qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text().left(20)
                                         : qobject_cast<QAbstractButton*>(w)->text())
                            .arg(w->height())
                            .arg(needed);
    }
    QVERIFY2(squeezed.isEmpty(), qPrintable(squeezed.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestPageFit)
#include "tst_page_fit.moc"
