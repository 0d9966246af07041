/*
 * Lays items out in equal columns while doing as little work per pass as it can. Size hints are
 * folded into one cell size, counted by m_weighed, and setGeometry() places items from m_placed
 * onwards unless the area, cell or column count differs from the last pass. Changes to the list or
 * columns reset just the counters they affect, then call the base invalidate() so that a new pass
 * follows.
 */
#include "ui/library/CardGridLayout.h"

#include <QWidget>

#include <algorithm>

namespace orvanta
{

CardGridLayout::CardGridLayout(QWidget* parent)
    : QLayout(parent)
{
}

CardGridLayout::~CardGridLayout()
{
    // The layout owns its items until takeAt() hands one to the caller.
    qDeleteAll(m_items);
}

void CardGridLayout::setColumns(int columns)
{
    columns = std::max(columns, 1);
    if (columns == m_columns)
        return;
    m_columns = columns;
    // The base version is called because the override would discard the weighed cell, which does
    // not depend on the column count.
    QLayout::invalidate();
}

void CardGridLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
    QLayout::invalidate(); // the items already weighed and placed stay as they are
}

QLayoutItem* CardGridLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* CardGridLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    // The items after it move up a cell, and the cell may shrink.
    m_weighed = 0;
    m_cell = QSize();
    // With 10 items placed, taking index 4 leaves 4 as placed, so the next pass moves the items
    // from there on.
    m_placed = std::min(m_placed, index);
    QLayout::invalidate();
    return item;
}

void CardGridLayout::invalidate()
{
    // m_placed stays: if weighing again gives the same cell, the items already placed need not
    // move.
    m_weighed = 0;
    m_cell = QSize();
    QLayout::invalidate();
}

bool CardGridLayout::weigh() const
{
    const QSize before = m_cell;
    for (; m_weighed < m_items.size(); ++m_weighed)
        m_cell = m_cell.expandedTo(m_items.at(m_weighed)->sizeHint());
    return m_cell != before;
}

QSize CardGridLayout::extent() const
{
    weigh();
    if (m_items.isEmpty())
        return QSize(0, 0);
    // Rounds up: 7 items in 3 columns give (7 + 2) / 3 = 3 rows.
    const int rows = int((m_items.size() + m_columns - 1) / m_columns);
    const int h = spacing() >= 0 ? spacing() : 0;
    const QMargins margins = contentsMargins();
    return QSize(m_columns * m_cell.width() + (m_columns - 1) * h + margins.left() + margins.right(),
        rows * m_cell.height() + (rows - 1) * h + margins.top() + margins.bottom());
}

QSize CardGridLayout::sizeHint() const
{
    return extent();
}

QSize CardGridLayout::minimumSize() const
{
    return extent();
}

void CardGridLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    weigh();
    const QRect area = rect.marginsRemoved(contentsMargins());
    // Compared after weigh(), because a newly added larger item changes the cell and so moves the
    // earlier rows too.
    const bool same = area == m_placedArea && m_cell == m_placedCell && m_columns == m_placedColumns;
    place(same ? m_placed : 0, area);
    m_placedArea = area;
    m_placedCell = m_cell;
    m_placedColumns = m_columns;
    m_placed = int(m_items.size());
}

void CardGridLayout::place(int from, const QRect& area)
{
    const int gap = spacing() >= 0 ? spacing() : 0;
    const int width = std::max(0, area.width() - (m_columns - 1) * gap);
    const int column = width / m_columns;
    // For example, 322 pixels with 3 columns and a gap of 10 leave 302: columns of 101, 101 and
    // 100, starting at 0, 111 and 222.
    const int extra = width % m_columns; // one pixel more for the first columns
    for (int i = from; i < m_items.size(); ++i) {
        const int c = i % m_columns;
        const int r = i / m_columns;
        const int x = area.x() + c * (column + gap) + std::min(c, extra);
        const int y = area.y() + r * (m_cell.height() + gap);
        m_items.at(i)->setGeometry(QRect(x, y, column + (c < extra ? 1 : 0), m_cell.height()));
    }
}

} // namespace orvanta
