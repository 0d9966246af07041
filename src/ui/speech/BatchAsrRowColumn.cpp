/*
 * Stacks rows by hand at fixed sizes, without a layout. rowChanged and setPartVisible only note
 * work and start a timer; measureChanged then applies the visibilities, measures the noted rows
 * and restacks from the first one that changed size. A new total height reaches the scroll area
 * through the size hints. Each row carries its position in m_rows as a property, which holds
 * because rows are only appended or cleared together.
 */
#include "ui/speech/BatchAsrRowColumn.h"

#include <QResizeEvent>

#include <algorithm>

namespace orvanta
{

namespace
{

constexpr char kRowIndex[] = "batchAsrRowIndex";
constexpr char kRowChanged[] = "batchAsrRowChanged";
constexpr char kPartVisible[] = "batchAsrPartVisible"; // the visibility a part gets with the next pass

} // namespace

BatchAsrRowColumn::BatchAsrRowColumn(QWidget* parent)
    : QWidget(parent)
{
    m_measureTimer.setSingleShot(true);
    // A zero interval fires on a later turn of the event loop, so a burst of changes ends in one
    // pass.
    m_measureTimer.setInterval(0);
    connect(&m_measureTimer, &QTimer::timeout, this, &BatchAsrRowColumn::measureChanged);
}

void BatchAsrRowColumn::appendRow(QWidget* row)
{
    if (row->parentWidget() != this)
        row->setParent(this);
    row->setProperty(kRowIndex, int(m_rows.size()));
    m_rows.append(row);
    fit(row);
    stackFrom(int(m_rows.size()) - 1);
    row->show();
}

void BatchAsrRowColumn::clear()
{
    for (QWidget* row : std::as_const(m_rows)) {
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    // Old indexes must go, or a pending pass would apply them to the next batch's rows.
    m_changed.clear();
    m_parts.clear();
    stackFrom(0);
}

void BatchAsrRowColumn::rowChanged(QWidget* row)
{
    // A row not yet appended has no index and reads as 0; the comparison with the stored pointer
    // then turns it away.
    const int index = row ? row->property(kRowIndex).toInt() : -1;
    if (index < 0 || index >= m_rows.size() || m_rows.at(index) != row || row->property(kRowChanged).toBool())
        return;
    row->setProperty(kRowChanged, true);
    m_changed.append(index);
    if (!m_measureTimer.isActive())
        m_measureTimer.start();
}

void BatchAsrRowColumn::setPartVisible(QWidget* row, QWidget* part, bool visible)
{
    if (!row->isVisible()) {
        // Drops a request still waiting, so the next pass cannot undo this one.
        part->setProperty(kPartVisible, QVariant());
        part->setVisible(visible);
    } else {
        // A valid property means the part is already listed; a later request just overwrites the
        // value.
        if (!part->property(kPartVisible).isValid())
            m_parts.append(part);
        part->setProperty(kPartVisible, visible);
    }
    rowChanged(row);
}

void BatchAsrRowColumn::measureChanged()
{
    // Visibility comes first, as the heights measured below depend on it.
    for (const QPointer<QWidget>& part : std::as_const(m_parts)) {
        if (!part)
            continue;
        const QVariant visible = part->property(kPartVisible);
        part->setProperty(kPartVisible, QVariant());
        if (visible.isValid())
            part->setVisible(visible.toBool());
    }
    m_parts.clear();
    int first = int(m_rows.size());
    for (int index : std::as_const(m_changed)) {
        if (index >= m_rows.size())
            continue;
        QWidget* row = m_rows.at(index);
        row->setProperty(kRowChanged, false);
        if (fit(row))
            first = std::min(first, index);
    }
    m_changed.clear();
    if (first < m_rows.size())
        stackFrom(first);
}

bool BatchAsrRowColumn::fit(QWidget* row)
{
    const int w = width();
    int h = row->hasHeightForWidth() ? row->heightForWidth(w) : -1;
    if (h < 0)
        h = row->sizeHint().height();
    h = std::max(h, 1);
    if (row->minimumSize() == QSize(w, h) && row->maximumSize() == QSize(w, h))
        return false;
    row->setFixedSize(w, h);
    return true;
}

void BatchAsrRowColumn::stackFrom(int first)
{
    int y = 0;
    if (first > 0 && first <= m_rows.size()) {
        const QWidget* above = m_rows.at(first - 1);
        y = above->y() + above->height() + kSpacing;
    }
    for (int i = std::max(first, 0); i < m_rows.size(); ++i) {
        QWidget* row = m_rows.at(i);
        if (row->pos() != QPoint(0, y))
            row->move(0, y);
        y += row->height() + kSpacing;
    }
    // Rows of 40 and 60 sit at 0 and 48; y ends at 116, less the last gap 108.
    const int total = m_rows.isEmpty() ? 0 : y - kSpacing;
    if (total != m_totalHeight) {
        m_totalHeight = total;
        updateGeometry();
    }
}

QSize BatchAsrRowColumn::sizeHint() const
{
    return QSize(0, m_totalHeight);
}

QSize BatchAsrRowColumn::minimumSizeHint() const
{
    return QSize(0, m_totalHeight);
}

void BatchAsrRowColumn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Height changes come from stacking itself and alter no wrapping.
    if (event->size().width() == event->oldSize().width())
        return;
    // Every row wraps anew at the new width.
    for (QWidget* row : std::as_const(m_rows))
        fit(row);
    stackFrom(0);
}

} // namespace orvanta
