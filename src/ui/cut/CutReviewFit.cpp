// The cut review panel fitted to its size: side by side or stacked, compact rows on a narrow page,
// the short page's layout with its first decisions in view, and the list header over the rows.
#include "ui/cut/CutReviewPanel.h"

#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvanta
{

void CutReviewPanel::syncDecisionHeaderIndent()
{
    if (!decisionList || decisionList->count() == 0)
        return;
    auto* header = findChild<QFrame*>(QStringLiteral("cutEditorListHeader"));
    if (!header || !header->layout())
        return;
    QWidget* row = decisionList->itemWidget(decisionList->item(0));
    QWidget* reference = header->parentWidget();
    if (!row || !reference)
        return;
    const int rowLeft = row->mapTo(reference, QPoint(0, 0)).x();
    const int rowRight = rowLeft + row->width() - 1;
    const int headerLeft = header->mapTo(reference, QPoint(0, 0)).x();
    const int headerRight = headerLeft + header->width() - 1;
    // The row's own margin, as its layout has it now.
    const int inset = row->layout() ? row->layout()->contentsMargins().left() : 10;
    const int left = rowLeft - headerLeft < 0 ? inset : rowLeft - headerLeft + inset;
    const int right = headerRight - rowRight < 0 ? inset : headerRight - rowRight + inset;
    const QMargins margins = header->layout()->contentsMargins();
    if (margins.left() == left && margins.right() == right)
        return;
    header->layout()->setContentsMargins(left, margins.top(), right, margins.bottom());
}

// Side by side while the list keeps room for every column beside the detail area; else the
// detail area goes below the list at its full height, and the page scrolls.
void CutReviewPanel::fitMainRow()
{
    setShortPage(height() < kShortPageHeight);
    const int room = bodyScroll->viewport()->width();
    const bool sideBySide = room >= kSideBySideWidth;
    const auto direction = sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (mainRow->direction() != direction)
        mainRow->setDirection(direction);
    detailScroll->setMaximumWidth(sideBySide ? 320 : QWIDGETSIZE_MAX);
    detailScroll->setMinimumHeight(sideBySide ? 0 : detailScroll->widget()->minimumSizeHint().height());
    // Narrower than a row with every column: the parts stack and the rows keep their main
    // columns, so the page never scrolls sideways.
    const bool narrow = room < kWideListWidth + 60;
    const auto stacked = narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    for (QBoxLayout* row : { filterRow, strategyRow }) {
        if (row->direction() != stacked)
            row->setDirection(stacked);
    }
    // On a short page the header and the figures keep to one line wherever it holds them.
    for (QBoxLayout* row : { headerRow, metricsRow }) {
        const auto direction
            = narrow && !(shortPage && oneLineWidth(row) <= room) ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        if (row->direction() != direction)
            row->setDirection(direction);
    }
    // The actions on one line while it holds them all (the saved hint included once shown).
    const int oneLine = verdictActions->sizeHint().width() + actionsRow->spacing() + historyActions->sizeHint().width()
        + savedHintLabel->fontMetrics().horizontalAdvance(tr("已保存"));
    const QMargins margins = layout()->contentsMargins();
    const auto actionsDirection
        = width() - margins.left() - margins.right() < oneLine ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    const auto lineWidth = [this](std::initializer_list<QWidget*> parts, int extra) {
        int sum = extra + int(parts.size() - 1) * verdictActions->spacing();
        for (QWidget* part : parts)
            sum += part->sizeHint().width();
        return sum;
    };
    const int widestLine = std::max(lineWidth({ acceptAllButton, rejectAllButton, reanalyzeButton }, 0),
        lineWidth(
            { undoButton, redoButton, saveButton }, savedHintLabel->fontMetrics().horizontalAdvance(tr("已保存"))));
    if (QWidget* host = actionsRow->parentWidget(); host && host->minimumWidth() != widestLine)
        host->setMinimumWidth(widestLine);
    if (actionsRow->direction() != actionsDirection) {
        actionsRow->setDirection(actionsDirection);
        // Stacked, the re-analysis goes with the verdicts, so that neither line outgrows the panel.
        const bool stackedActions = actionsDirection == QBoxLayout::TopToBottom;
        (stackedActions ? historyActions : verdictActions)->removeWidget(reanalyzeButton);
        if (stackedActions)
            verdictActions->insertWidget(2, reanalyzeButton);
        else
            historyActions->insertWidget(1, reanalyzeButton);
    }
    setCompactRows(narrow);
}

// The width `row` needs with its shown parts side by side.
int CutReviewPanel::oneLineWidth(QBoxLayout* row)
{
    const QMargins margins = row->contentsMargins();
    int width = margins.left() + margins.right();
    int parts = 0;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem* item = row->itemAt(i);
        if (item->isEmpty())
            continue;
        width += item->sizeHint().width();
        ++parts;
    }
    return width + std::max(0, parts - 1) * row->spacing();
}

// A page too short for its header, figures, list and actions one over the other: the header goes
// without its title and description (the tab names the page), the figures take less room, and the
// actions scroll with the page right under the list, so the first decisions are in view on arrival.
void CutReviewPanel::setShortPage(bool shortNow)
{
    if (shortPage == shortNow)
        return;
    shortPage = shortNow;
    headerTexts->setVisible(!shortPage);
    layout()->setContentsMargins(shortPage ? QMargins(12, 8, 12, 8) : QMargins(16, 16, 16, 12));
    bodyLayout->setSpacing(shortPage ? 8 : 12);
    metricsRow->setContentsMargins(shortPage ? QMargins(12, 4, 12, 4) : QMargins(16, 8, 16, 8));
    auto* root = static_cast<QVBoxLayout*>(layout());
    if (shortPage) {
        root->removeWidget(actionsHost);
        bodyLayout->insertWidget(bodyLayout->indexOf(mainRow) + 1, actionsHost);
    } else {
        bodyLayout->removeWidget(actionsHost);
        root->addWidget(actionsHost);
    }
}

void CutReviewPanel::revealFirstRows()
{
    if (!revealPending || !shortPage || !isVisible() || listStack->currentIndex() != 0)
        return;
    QWidget* body = bodyScroll->widget();
    for (int i = 0; i < decisionList->count(); ++i) {
        QListWidgetItem* item = decisionList->item(i);
        if (item->isHidden())
            continue;
        const QRect row
            = decisionList->visualItemRect(item).translated(decisionList->viewport()->mapTo(body, QPoint(0, 0)));
        QScrollBar* bar = bodyScroll->verticalScrollBar();
        const int shownBottom = bar->value() + bodyScroll->viewport()->height() - 1;
        if (row.bottom() > shownBottom) {
            revealing = true;
            bar->setValue(bar->value() + row.bottom() - shownBottom + listPanelLayout->contentsMargins().bottom());
            revealing = false;
        }
        return;
    }
}

void CutReviewPanel::setCompactRows(bool compact)
{
    if (compactRows == compact)
        return;
    compactRows = compact;
    decisionList->setMinimumWidth(compact ? 0 : kWideListWidth);
    const int margin = compact ? 6 : 10;
    listPanelLayout->setContentsMargins(margin, margin, margin, margin);
    if (auto* header = findChild<QFrame*>(QStringLiteral("cutEditorListHeader"))) {
        header->layout()->setSpacing(compact ? 6 : 10);
        for (QLabel* label : header->findChildren<QLabel*>()) {
            if (label->property("wideOnly").toBool())
                label->setVisible(!compact);
            if (label->text() == tr("决定")) {
                label->setFixedWidth(compact ? kCompactVerdictWidth : kVerdictWidth);
                // A label keeps the size hint of its old least width until its text is set again.
                label->clear();
                label->setText(tr("决定"));
            }
        }
    }
    for (int i = 0; i < decisionList->count(); ++i) {
        if (QWidget* row = decisionList->itemWidget(decisionList->item(i)))
            setRowCompact(row, compact);
    }
    syncDecisionHeaderIndent();
}

void CutReviewPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitMainRow();
    syncDecisionHeaderIndent();
    updateTimeline();
    if (revealPending)
        QTimer::singleShot(0, this, &CutReviewPanel::revealFirstRows);
}

void CutReviewPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitMainRow();
    syncDecisionHeaderIndent();
    if (revealPending)
        QTimer::singleShot(0, this, &CutReviewPanel::revealFirstRows);
}

} // namespace orvanta
