// The pages as a person meets them in the main window, at the window's own size and at its
// smallest. The cut review: a decision row in view on arrival, before anyone scrolls, and the
// decision list keeps at least three rows in view (whole at the window's own size; at the smallest
// the page scrolled to it, as high as the page is and as wide as it shows), and no control or text
// of the page is squeezed below the height it needs. Every page, in both themes: no two controls
// overlap, every control lies inside the window or, inside a scrolled area, within that area's
// width (a page scrolls up and down, never sideways), no button is narrower than its text, and a
// text cut short says so with "…" and has its whole text in its tooltip.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/Chapter.h"
#include "database/CutDecision.h"
#include "database/Subtitle.h"
#include "ui/kit/ElidingLabel.h"
#include "ui/kit/IconRail.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/LibraryView.h"
#include "ui/settings/SettingsView.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/main/MainWindow.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QHeaderView>
#include <QTextEdit>
#include <QToolButton>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>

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

// What a person sees and uses on a page: buttons, texts and pictures, fields, lists.
bool isControl(const QWidget* w)
{
    if (qobject_cast<const QScrollBar*>(w))
        return false;
    if (auto* label = qobject_cast<const QLabel*>(w))
        return !label->text().isEmpty() || !label->pixmap().isNull();
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w)
        || qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w)
        || qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QAbstractItemView*>(w)
        || qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w);
}

QString nameOf(const QWidget* w)
{
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(w))
        text = label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(w))
        text = button->text();
    return QStringLiteral("%1#%2「%3」").arg(QLatin1String(w->metaObject()->className()), w->objectName(), text.left(24));
}

QRect inWindow(const QWidget* w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

// The part of `w` that is on screen: inside every ancestor.
QRect shownPart(const QWidget* w)
{
    QRect shown = inWindow(w);
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        shown &= inWindow(p);
    return shown;
}

// The scrolled area that holds `w` (its viewport is an ancestor), or null.
const QAbstractScrollArea* scrolledIn(const QWidget* w)
{
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
            return area;
    }
    return nullptr;
}

// What is wrong with the shown page `page`: controls that overlap, controls outside the window or
// sideways out of their scrolled area, texts cut short without "…" and a tooltip.
QStringList misfits(QWidget* page)
{
    QList<QWidget*> controls;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (w->isVisible() && !w->size().isEmpty() && isControl(w))
            controls.append(w);
    }
    QStringList found;
    const QRect window = page->window()->rect();
    for (QWidget* w : std::as_const(controls)) {
        const QRect r = inWindow(w);
        const QAbstractScrollArea* area = scrolledIn(w);
        // Inside an item view or a text field the content is the field's own to scroll.
        const bool ownContent = area && (qobject_cast<const QAbstractItemView*>(area) || qobject_cast<const QTextEdit*>(area)
                                            || qobject_cast<const QPlainTextEdit*>(area));
        if (!area) {
            if (!window.adjusted(-1, -1, 1, 1).contains(r))
                found << QStringLiteral("outside the window: %1 at %2,%3 %4×%5")
                             .arg(nameOf(w))
                             .arg(r.x())
                             .arg(r.y())
                             .arg(r.width())
                             .arg(r.height());
        } else if (!ownContent) {
            const QRect view = inWindow(area->viewport());
            if (r.left() < view.left() - 1 || r.right() > view.right() + 1)
                found << QStringLiteral("sideways out of %1: %2 spans %3..%4 of %5..%6")
                             .arg(area->objectName(), nameOf(w))
                             .arg(r.left())
                             .arg(r.right())
                             .arg(view.left())
                             .arg(view.right());
        }
        // A table's columns wider than the table, with no way sideways to the rest.
        if (auto* table = qobject_cast<const QTableView*>(w); table && table->horizontalHeader()->isVisible()
            && table->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
            && table->horizontalHeader()->length() > table->viewport()->width() + 1)
            found << QStringLiteral("columns cut: %1 needs %2 px of %3")
                         .arg(nameOf(w))
                         .arg(table->horizontalHeader()->length())
                         .arg(table->viewport()->width());
        // A button narrower than its text and padding: squeezed by a row too short for it (a tool
        // button showing its icon only keeps its text for its name).
        const auto* tool = qobject_cast<const QToolButton*>(w);
        if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty() && !ownContent
            && !(tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
            && button->sizeHint().width() > button->width() + 1)
            found << QStringLiteral("squeezed: %1 %2 px of %3").arg(nameOf(w)).arg(button->width()).arg(button->sizeHint().width());
        // A text shown in part: cut with "…", its whole text in the tooltip (of the label or of the
        // card or button it stands on).
        if (auto* label = qobject_cast<QLabel*>(w); label && !ownContent && !label->wordWrap()
            && label->textFormat() != Qt::RichText && !Qt::mightBeRichText(label->text())
            && !label->text().contains(QLatin1Char('\n'))) {
            const auto* eliding = qobject_cast<ElidingLabel*>(label);
            const QString shown = eliding ? eliding->shownText() : label->text();
            const int needed = label->fontMetrics().horizontalAdvance(shown);
            const int room = label->contentsRect().width() - 2 * label->margin() - label->indent();
            bool tip = false;
            for (const QWidget* t = label; t && t != page && !tip; t = t->parentWidget())
                tip = !t->toolTip().isEmpty();
            if (needed > room + 2)
                found << QStringLiteral("text cut without \"…\": %1 needs %2 px of %3").arg(nameOf(w)).arg(needed).arg(room);
            else if (shown.contains(QChar(0x2026)) && !tip)
                found << QStringLiteral("shortened text without its whole text in a tooltip: %1").arg(nameOf(w));
        }
    }
    for (int i = 0; i < controls.size(); ++i) {
        const QRect a = shownPart(controls[i]);
        if (a.isEmpty())
            continue;
        for (int j = i + 1; j < controls.size(); ++j) {
            if (controls[i]->isAncestorOf(controls[j]) || controls[j]->isAncestorOf(controls[i]))
                continue;
            const QRect both = a & shownPart(controls[j]);
            if (both.width() > 2 && both.height() > 2)
                found << QStringLiteral("overlap %1×%2: %3 and %4")
                             .arg(both.width())
                             .arg(both.height())
                             .arg(nameOf(controls[i]), nameOf(controls[j]));
        }
    }
    return found;
}

} // namespace

class TestPageFit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cutReviewAtTheWindowsSizes_data();
    void cutReviewAtTheWindowsSizes();
    void everyPageFits_data();
    void everyPageFits();
    void everyPageSpeaksWords();

private:
    // Opens each page of `window` in turn and hands it to `look` once it has settled.
    void visitEveryPage(MainWindow& window, const std::function<void(const QString& name, QWidget* page)>& look);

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
    QList<database::Subtitle::Item> lines;
    for (int i = 0; i < 12; ++i)
        lines.append({ i * 5000, i * 5000 + 4000, QStringLiteral("第 %1 句：先打开终端，然后输入安装命令").arg(i + 1), {} });
    QCOMPARE(database::Subtitle::insertBatch(m_recording, lines, QStringLiteral("mock")), 12);
    QCOMPARE(database::Chapter::replaceForRecording(m_recording,
                 { { 0, 40000, QStringLiteral("准备工作") }, { 40000, 80000, QStringLiteral("安装 Git") },
                     { 80000, kDurationMs, QStringLiteral("检查版本") } },
                 QStringLiteral("mock")),
        3);
    for (const QString& title : { QStringLiteral("一个标题很长很长很长很长很长很长很长很长很长很长的作品"), QStringLiteral("回收站里的作品") }) {
        database::Recording other;
        other.filePath = m_dir.filePath(title + QStringLiteral(".mp4"));
        other.fileName = title + QStringLiteral(".mp4");
        other.title = title;
        other.durationMs = 65000;
        QVERIFY(other.store());
        if (title == QStringLiteral("回收站里的作品"))
            QVERIFY(other.remove());
    }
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
    auto* body = window.findChild<QScrollArea*>(QStringLiteral("cutEditorBodyScroll"));
    QVERIFY(body);
    // On arrival, before anyone scrolls: the first decisions are there to judge, not below the
    // header, the figures and the actions.
    QTRY_VERIFY2(rowsInView(list, !minimum) >= 1,
        qPrintable(QStringLiteral("no decision row in view on arrival; the list starts at y %1 of a %2 px window, "
                                  "the page's scrolled part spans y %3..%4")
                       .arg(list->mapTo(&window, QPoint(0, 0)).y())
                       .arg(window.height())
                       .arg(body->viewport()->mapTo(&window, QPoint(0, 0)).y())
                       .arg(body->viewport()->mapTo(&window, QPoint(0, body->viewport()->height())).y())));
    // Too short for the whole page at its smallest: it scrolls to the list as a person would, once
    // the page has settled.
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

void TestPageFit::visitEveryPage(MainWindow& window, const std::function<void(const QString&, QWidget*)>& look)
{
    auto* stack = window.findChild<QStackedWidget*>(QStringLiteral("mainViewStack"));
    auto* rail = window.findChild<IconRail*>();
    auto* library = window.findChild<LibraryView*>();
    QVERIFY(stack && rail && library);

    struct Page {
        QString name;
        std::function<void()> open;
    };
    QList<Page> pages {
        { QStringLiteral("home"), [&] { emit rail->viewSelected(IconRail::Home); } },
        { QStringLiteral("library"), [&] { emit rail->viewSelected(IconRail::Library); } },
        { QStringLiteral("trash"), [&] { library->showTrash(true); } },
        { QStringLiteral("review"), [&] { window.showReview(m_recording, false); } },
        { QStringLiteral("detail subtitles"),
            [&] { window.showRecordingDetail(m_recording, false, RecordingDetailView::Tab::Subtitles); } },
        { QStringLiteral("detail summary"),
            [&] { window.showRecordingDetail(m_recording, false, RecordingDetailView::Tab::Summary); } },
        { QStringLiteral("advanced cut"), [&] { window.showRecordingDetail(m_recording, false, RecordingDetailView::Tab::Cut); } },
    };
    const QMetaEnum groups = QMetaEnum::fromType<SettingsView::Group>();
    for (int i = 0; i < groups.keyCount(); ++i) {
        const auto group = SettingsView::Group(groups.value(i));
        pages.append({ QStringLiteral("settings ") + QLatin1String(groups.key(i)), [&window, group] { window.showSettingsPage(group); } });
    }
    // The style page as it is with the MCP server up: its instructors and styles listed.
    window.settings()->setStylesRoot(m_dir.filePath(QStringLiteral("styles")));
    for (const Page& page : std::as_const(pages)) {
        page.open();
        QTRY_VERIFY(!library->slicesPending());
        // The page settles: deferred rows and the layouts' own passes, a few turns of the loop.
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        look(page.name, stack->currentWidget());
    }
}

void TestPageFit::everyPageFits_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("dark");
    QTest::newRow("1330x830 light") << QSize(1330, 830) << false;
    QTest::newRow("1330x830 dark") << QSize(1330, 830) << true;
    QTest::newRow("900x600 light") << QSize(900, 600) << false;
    QTest::newRow("900x600 dark") << QSize(900, 600) << true;
}

void TestPageFit::everyPageFits()
{
    QFETCH(QSize, size);
    QFETCH(bool, dark);
    UiStyle::setMode(dark ? ThemeMode::Dark : ThemeMode::Light);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(size);
    QTRY_COMPARE(window.size(), size);
    QStringList found;
    visitEveryPage(window, [&found](const QString& name, QWidget* page) {
        for (const QString& misfit : misfits(page))
            found << name + QStringLiteral(": ") + misfit;
    });
    UiStyle::setMode(ThemeMode::Light);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

// Every text the window shows on every page, its tooltips, accessible names and the rows of its
// lists and tables, is in the user's words: no planner key, no Windows or X11 call, no page that is
// not there.
void TestPageFit::everyPageSpeaksWords()
{
    const QRegularExpression keys(
        QStringLiteral("RegisterHotKey|SetWindowsHook|X error|Windows|隐私 & 安全|\\b(silence|pause|filler|ng):"));
    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStringList found;
    visitEveryPage(window, [&](const QString& name, QWidget*) {
        QStringList texts;
        for (QWidget* w : window.findChildren<QWidget*>()) {
            if (!w->isVisible())
                continue;
            texts << w->toolTip() << w->accessibleName() << w->accessibleDescription();
            if (auto* label = qobject_cast<QLabel*>(w))
                texts << label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                texts << button->text();
            else if (auto* edit = qobject_cast<QLineEdit*>(w))
                texts << edit->text() << edit->placeholderText();
            else if (auto* text = qobject_cast<QTextEdit*>(w))
                texts << text->toPlainText() << text->placeholderText();
            else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                for (int i = 0; i < combo->count(); ++i)
                    texts << combo->itemText(i);
            } else if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
                const QAbstractItemModel* model = view->model();
                for (int row = 0; row < std::min(model->rowCount(), 500); ++row) {
                    for (int column = 0; column < model->columnCount(); ++column) {
                        const QModelIndex index = model->index(row, column);
                        for (const int role : { int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole) })
                            texts << index.data(role).toString();
                    }
                }
            }
        }
        for (const QString& text : std::as_const(texts)) {
            if (keys.match(text).hasMatch())
                found << QStringLiteral("%1: %2").arg(name, text.left(160));
        }
    });
    found.removeDuplicates();
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestPageFit)
#include "tst_page_fit.moc"
