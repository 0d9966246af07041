// The cut review panel's decision rows: rows given their widgets (CutReviewRow) as they come into
// view, and the texts and states written into them.
#include "ui/cut/CutReviewPanel.h"

#include "ui/cut/CutReviewRow.h"
#include "ui/cut/DecisionList.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <functional>

namespace orvanta
{

namespace
{

// Gives decision rows their widgets as they are needed and keeps their texts current. The list
// reports placed rows to ensureRowWidgets, which walks the visible part, has installDecisionRow
// build a widget where one is missing, and lets refreshDecisionItem write into it. Item i of the
// list and decisions[i] belong together, so both must keep the same order. The item holds its own
// text, tooltip and height, and a row without a widget is therefore still complete for a screen
// reader.
CutReviewRow* rowWidget(QListWidget* list, QListWidgetItem* item)
{
    return item ? static_cast<CutReviewRow*>(list->itemWidget(item)) : nullptr;
}

} // namespace

QListWidget* CutReviewPanel::createDecisionList(QWidget* parent)
{
    auto* list = new cutui::DecisionList(parent);
    // setItemDelegate takes no ownership, so the list is made the delegate's parent and deletes
    // it.
    list->setItemDelegate(new CutReviewRowDelegate(list));
    list->onRowsPlaced = [this] { ensureRowWidgets(); };
    list->onDecide = [this](int row, bool cut) { decide(row, cut); };
    list->onPreview = [this](int row) { requestPreviewOfRow(row); };
    list->setAccessibleName(tr("剪辑点"));
    return list;
}

void CutReviewPanel::ensureRowWidgets()
{
    // A hidden list gets no widgets; DecisionList reports again from its showEvent.
    if (!decisionList || decisions.isEmpty() || !decisionList->isVisible())
        return;
    const QRect area = decisionList->viewport()->rect();
    const QModelIndex top = decisionList->indexAt(QPoint(area.left() + 1, area.top() + 1));
    // When no item lies at the corner the walk starts at row 0, which costs time but changes
    // nothing, as rows above the viewport are skipped below.
    for (int i = top.isValid() ? top.row() : 0; i < decisions.size(); ++i) {
        QListWidgetItem* item = decisionList->item(i);
        if (!item || item->isHidden())
            continue;
        const QRect r = decisionList->visualItemRect(item);
        // Rows follow each other downwards, so the first one that starts below the viewport ends
        // the walk.
        if (r.top() > area.bottom())
            break;
        // A row that has its widget is left alone, which keeps repeated calls while scrolling
        // cheap.
        if (r.bottom() < area.top() || decisionList->itemWidget(item))
            continue;
        installDecisionRow(i, item);
        refreshDecisionItem(i);
    }
}

void CutReviewPanel::setRowCompact(QWidget* row, bool compact)
{
    static_cast<CutReviewRow*>(row)->setCompact(compact, compact ? kCompactVerdictWidth : kVerdictWidth);
}

void CutReviewPanel::setRowIcons(QWidget* row)
{
    static_cast<CutReviewRow*>(row)->playButton->setIcon(
        IconFactory::make(IconFactory::PlayFilled, UiStyle::color(UiStyle::palette().muted), 13));
}

void CutReviewPanel::installDecisionRow(int row, QListWidgetItem* item)
{
    auto* widget = new CutReviewRow(decisionList);
    widget->build(kVerdictWidth);
    setRowIcons(widget);
    setRowCompact(widget, compactRows);
    const database::CutDecision& decision = decisions[row];
    // The callbacks keep the id and span by value and look the row up at the click, because a row
    // number or a reference into the decisions could be stale by then.
    const int id = decision.id;
    const qint64 startMs = decision.startMs;
    const qint64 endMs = decision.endMs;
    widget->onDecide = [this, id, startMs, endMs](bool cut) { decide(rowOfDecision(id, startMs, endMs), cut); };
    widget->onPreview = [this, id, startMs, endMs] { requestPreviewOfRow(rowOfDecision(id, startMs, endMs)); };
    item->setSizeHint(QSize(0, kDecisionRowHeight));
    // The list owns the widget from here on.
    decisionList->setItemWidget(item, widget);
}

void CutReviewPanel::refreshDecisionItem(int row)
{
    if (!decisionList || row < 0 || row >= decisions.size())
        return;
    QListWidgetItem* item = decisionList->item(row);
    if (!item)
        return;
    // Writing the item's texts is no verdict change.
    const bool wasUpdating = updatingRows;
    // The earlier value is put back at the end instead of false, so a call made inside another
    // guarded update does not lift that guard.
    updatingRows = true;
    const database::CutDecision& d = decisions[row];
    const bool accepted = isAccepted(row);
    const auto [start, end] = fmtSpan(d.startMs, d.endMs);
    const QString length = fmtLength(d.endMs - d.startMs);
    const QString type = decisionTypeLabel(d);
    // Rounded before it is compared: 0.846 gives 85 and the level "mid", 0.844 gives 84 and "low".
    // needsReview rounds alike, so the figure shown and the review filter agree.
    const int percent = qRound(d.confidence * 100);
    const QString reason = reasonText(d);
    item->setText(QStringLiteral("%1-%2  -%3  %4  %5%").arg(start, end, length, type).arg(percent));
    item->setSizeHint(QSize(0, kDecisionRowHeight));
    item->setToolTip(tr("时间段：%1 → %2\n时长：%3\n类型：%4\n置信度：%5%\n理由：%6")
                         .arg(start, end, length, type)
                         .arg(percent)
                         .arg(reason));
    // Null for a row that has not come into view yet; ensureRowWidgets refreshes it after building
    // its widget.
    if (auto* w = rowWidget(decisionList, item)) {
        w->rangeLabel->setText(QStringLiteral("%1 – %2").arg(start, end));
        setVariant(w->rangeLabel, "accepted", accepted);
        w->typeLabel->setText(type);
        setVariant(w->typeLabel, "tone", toneKey(type));
        w->durationLabel->setText(QStringLiteral("-") + length);
        setVariant(w->durationLabel, "accepted", accepted);
        w->reasonLabel->setFullText(reason);
        w->confidenceLabel->setText(QStringLiteral("%1%").arg(percent));
        setVariant(w->confidenceLabel, "level",
            percent >= 95 ? QStringLiteral("high") : (percent >= 85 ? QStringLiteral("mid") : QStringLiteral("low")));
        setVariant(w->cutButton, "on", accepted);
        setVariant(w->keepButton, "on", !accepted);
    }
    updatingRows = wasUpdating;
}

} // namespace orvanta
