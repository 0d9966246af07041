// The works library page's card grid: cards pooled by work id and made in slices within a time
// budget per turn, laid out by hand, shown only near the viewport, and an emptied pool deleted a
// slice per turn.
#include "ui/library/LibraryView.h"

#include "ui/library/CardGridLayout.h"
#include "ui/library/WorkCard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace orvanta
{

using namespace services::library;

namespace
{

// Marks the grid's work as on the stack for as long as it lives.
class GridWork
{
public:
    explicit GridWork(int& depth)
        : m_depth(depth)
    {
        ++m_depth;
    }
    ~GridWork() { --m_depth; }
    GridWork(const GridWork&) = delete;
    GridWork& operator=(const GridWork&) = delete;

private:
    int& m_depth;
};

} // namespace

void LibraryView::rebuildGrid()
{
    const GridWork busy(m_gridBusy);
    QSet<int> wanted;
    wanted.reserve(m_visibleWorks.size());
    for (const WorkItem& work : m_visibleWorks)
        wanted.insert(work.id);
    // hide() may lead anywhere (the focus moves on, the scroll bar goes): walked on a copy, each
    // card looked at only while it lives.
    QList<QPointer<WorkCard>> leaving;
    for (auto it = m_cardsById.cbegin(); it != m_cardsById.cend(); ++it) {
        if (!wanted.contains(it.key()) && !it.value()->isHidden())
            leaving.append(it.value());
    }
    for (const QPointer<WorkCard>& card : std::as_const(leaving)) {
        if (card)
            card->hide();
    }
    m_shownCards.removeIf([&wanted](WorkCard* card) { return !wanted.contains(card->workId); });

    // The first slice now, before the page paints; the rest on the following turns.
    m_cards.clear();
    m_sliceTimer->stop();
    m_nextSliceWork = m_visibleWorks.isEmpty() ? -1 : 0;
    takeSlice();
    if (m_visibleWorks.isEmpty()) {
        const bool searching = !m_searchText.trimmed().isEmpty();
        if (searching)
            m_emptyLabel->setText(tr("没有匹配的作品"));
        else if (!m_works.isEmpty())
            m_emptyLabel->setText(tr("这一类还没有作品"));
        else
            m_emptyLabel->setText(tr("还没有作品，录一段或让 AI 客户端做一条教程"));
        m_clearSearch->setVisible(searching);
    }
    m_scroll->setVisible(!m_visibleWorks.isEmpty());
    m_empty->setVisible(m_visibleWorks.isEmpty());
    m_columns = 0;
    relayoutGrid();
    if (m_nextSliceWork >= 0)
        m_sliceTimer->start();
}

void LibraryView::buildNextSlice()
{
    if (m_nextSliceWork < 0)
        return;
    if (m_gridBusy > 0) { // not inside the grid's own work
        m_sliceTimer->start();
        return;
    }
    const GridWork busy(m_gridBusy);
    const int from = m_cards.size();
    takeSlice();
    if (m_columns > 0)
        placeCards(from);
    else
        relayoutGrid();
    if (m_nextSliceWork >= 0)
        m_sliceTimer->start();
}

// Appends the next visible works' cards to `cards`: pooled cards as they are, new ones until
// kCardsPerSlice are made or their making took kSliceBudgetMs. Leaves `m_nextSliceWork` at the
// first work left, -1 when none is.
void LibraryView::takeSlice()
{
    QElapsedTimer clock;
    clock.start();
    int created = 0;
    while (m_nextSliceWork >= 0 && m_nextSliceWork < m_visibleWorks.size()) {
        const WorkItem& work = m_visibleWorks.at(m_nextSliceWork);
        WorkCard* card = m_cardsById.value(work.id);
        if (!card) {
            if (created == kCardsPerSlice || (created > 0 && clock.elapsed() >= kSliceBudgetMs))
                return;
            card = createCard(work);
            card->ensurePolished(); // the dearest part of showing it, counted in the budget
            ++created;
        }
        m_cards.append(card);
        ++m_nextSliceWork;
    }
    m_nextSliceWork = -1;
}

WorkCard* LibraryView::createCard(const WorkItem& work)
{
    auto* card = new WorkCard(work, m_newWorkIds.contains(work.id), this, m_gridHost);
    // Shown only near the viewport (updateShownCards); a hidden card keeps its cell in the grid.
    QSizePolicy policy = card->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    card->setSizePolicy(policy);
    card->hide();
    card->onOpenFolder = [this](const QString& path) {
        revealPath(path);
        emit statusMessage(tr("已打开所在文件夹"));
    };
    card->onCopyPath = [this](const QString& path) {
        copyToClipboard(QDir::toNativeSeparators(path));
        emit statusMessage(tr("已复制路径，可粘给 AI 客户端"));
    };
    card->thumb->picture = thumbnailFor(work);
    card->thumb->update();
    m_cardsById.insert(work.id, card);
    return card;
}

// Appends the cards from index `from` on to the grid (reusing their layout items from `items`
// where there are any), lays the grid out once and shows the cards near the viewport.
void LibraryView::placeCards(int from, QHash<QWidget*, QLayoutItem*>* items)
{
    const GridWork busy(m_gridBusy);
    for (int i = from; i < m_cards.size(); ++i) {
        WorkCard* card = m_cards.at(i);
        if (QLayoutItem* item = items ? items->take(card) : nullptr)
            m_grid->addItem(item);
        else
            m_grid->addWidget(card);
    }
    layOutGrid();
}

// The host's column (the grid above a bottom margin and a stretch) is laid out by hand: activating
// it would visit every card, while the grid places only what changed.
void LibraryView::layOutGrid()
{
    const GridWork busy(m_gridBusy);
    QLayout* host = m_gridHost->layout();
    host->invalidate(); // its size follows the grid's
    const QRect area = m_gridHost->rect().marginsRemoved(host->contentsMargins());
    m_grid->setGeometry(QRect(area.topLeft(), QSize(area.width(), m_grid->sizeHint().height())));
    m_gridHost->updateGeometry();
    updateShownCards();
}

// Shows the cards that lie within the viewport or less than a viewport's height above or below
// it, and hides the others that were shown: a hidden card keeps its cell, costs nothing to lay
// out or to paint, and the grid never shows more than a few dozen cards. Cards are in grid order,
// so their rows come in order.
void LibraryView::updateShownCards()
{
    // Hiding or showing a card can come back here (the focus leaves a hidden card and the area
    // scrolls to the next, the scroll bar comes or goes and the viewport resizes): such a call is
    // done on a later turn, and this one walks copies of its lists, each card looked at only
    // while it lives.
    if (m_showingCards) {
        queueGridFix();
        return;
    }
    const QScopedValueRollback<bool> showing(m_showingCards, true);
    const GridWork busy(m_gridBusy);
    const int reach = m_scroll->viewport()->height();
    const int top = -m_gridHost->y() - reach;
    const int bottom = -m_gridHost->y() + 2 * reach;
    const auto first = std::partition_point(
        m_cards.cbegin(), m_cards.cend(), [top](const WorkCard* card) { return card->geometry().bottom() < top; });
    const auto last
        = std::partition_point(first, m_cards.cend(), [bottom](const WorkCard* card) { return card->y() <= bottom; });
    const QList<WorkCard*> wanted(first, last);
    // Two empty lists are equal without asking QList, whose compare hands memcmp null pointers.
    if (wanted.size() == m_shownCards.size() && (wanted.isEmpty() || wanted == m_shownCards))
        return;
    QList<QPointer<WorkCard>> leaving;
    for (WorkCard* card : std::as_const(m_shownCards)) {
        if (!wanted.contains(card))
            leaving.append(card);
    }
    QList<QPointer<WorkCard>> coming;
    coming.reserve(wanted.size());
    for (WorkCard* card : wanted)
        coming.append(card);
    m_shownCards = wanted; // before anything is called: a later call sees what this one shows
    // A card scrolled away with the focus in it hands the focus to the grid's scroll area: hidden
    // with it, the focus would move on to the next card shown and the area scroll back to it,
    // against the wheel.
    QWidget* focus = QApplication::focusWidget();
    for (const QPointer<WorkCard>& card : std::as_const(leaving)) {
        if (card && focus && card->isAncestorOf(focus)) {
            m_scroll->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    for (const QPointer<WorkCard>& card : std::as_const(leaving)) {
        if (card)
            card->hide();
    }
    for (const QPointer<WorkCard>& card : std::as_const(coming)) {
        if (card && card->isHidden())
            card->show();
    }
}

void LibraryView::queueGridFix()
{
    if (m_gridFixQueued)
        return;
    m_gridFixQueued = true;
    QMetaObject::invokeMethod(this, &LibraryView::fixGrid, Qt::QueuedConnection);
}

void LibraryView::fixGrid()
{
    m_gridFixQueued = false;
    if (m_gridBusy > 0) { // a nested event loop inside the grid's work: later still
        queueGridFix();
        return;
    }
    relayoutGrid();
    layOutGrid();
}

void LibraryView::relayoutGrid()
{
    const GridWork busy(m_gridBusy);
    const int columns = columnsForWidth(m_scroll->viewport()->width());
    if (columns == m_columns && m_grid->count() == m_cards.size())
        return;
    m_columns = columns;
    // The items are taken out and put back: adding a card that was laid out anew would search
    // the whole layout for it first.
    QHash<QWidget*, QLayoutItem*> items;
    for (int i = m_grid->count() - 1; i >= 0; --i) {
        QLayoutItem* item = m_grid->takeAt(i);
        if (item->widget())
            items.insert(item->widget(), item);
        else
            delete item;
    }
    m_grid->setColumns(columns); // which share the width equally
    placeCards(0, &items);
    qDeleteAll(items);
}

// The old cards leave the grid at once and are deleted a slice per turn: deleting a pool of
// thousands in one turn would hold the GUI thread.
void LibraryView::clearCardPool()
{
    const GridWork busy(m_gridBusy);
    m_sliceTimer->stop();
    m_nextSliceWork = -1;
    // Every list is emptied before a card is hidden, so nothing that hide() calls finds a card
    // that is on its way out.
    const QList<WorkCard*> shown = std::exchange(m_shownCards, {});
    m_retiredCards.append(m_cardsById.values());
    m_cardsById.clear();
    m_cards.clear();
    m_gridHost->setUpdatesEnabled(false);
    for (int i = m_grid->count() - 1; i >= 0; --i)
        delete m_grid->takeAt(i);
    for (const QPointer<WorkCard>& card : QList<QPointer<WorkCard>>(shown.cbegin(), shown.cend())) {
        if (card)
            card->hide();
    }
    m_gridHost->setUpdatesEnabled(true);
    if (!m_retiredCards.isEmpty())
        m_retireTimer->start();
}

void LibraryView::retireCards()
{
    // Hidden and out of the grid, a slice of retired cards is handed to deleteLater each turn: a
    // card whose own handler is still on the stack (a nested event loop under one of its
    // buttons) goes only once that handler has returned.
    for (int n = 0; n < kCardsPerSlice && !m_retiredCards.isEmpty(); ++n)
        m_retiredCards.takeLast()->deleteLater();
    if (!m_retiredCards.isEmpty())
        m_retireTimer->start();
}

bool LibraryView::eventFilter(QObject* watched, QEvent* event)
{
    // A resize that the grid's own work caused (a card hidden or shown made the scroll bar come
    // or go) is followed on a later turn, never inside that work.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        if (m_gridBusy > 0) {
            queueGridFix();
        } else {
            relayoutGrid();
            updateShownCards();
        }
    } else if (watched == m_gridHost && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        if (m_gridBusy > 0)
            queueGridFix();
        else
            layOutGrid();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvanta
