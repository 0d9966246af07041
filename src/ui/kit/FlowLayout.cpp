// Chips and buttons that wrap onto further lines instead of running out of their row.
#include "ui/kit/FlowLayout.h"

#include <algorithm>

namespace orvanta
{

FlowLayout::FlowLayout(QWidget* parent, int spacing)
    : QLayout(parent)
    , m_spacing(spacing)
{
}

// The layout owns its items, and takeAt(0) returns null once the list is empty, which ends the
// loop. The widgets themselves belong to their parent widget.
FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

// QLayout requires null for an index out of range: Qt walks a layout by counting up until it gets
// null.
QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

// Ownership of the item passes to the caller.
QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

// A dry run of the same walk that places the items, so the height reported and the height used
// cannot drift apart. The walk never reads the rectangle's height, hence the 0.
int FlowLayout::heightForWidth(int width) const
{
    return walk(QRect(0, 0, width, 0), false);
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    walk(rect, true);
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

// Room for the widest and the tallest single item, as each may end up on a line of its own. The
// height for several lines comes from heightForWidth().
QSize FlowLayout::minimumSize() const
{
    QSize size(-1, -1);
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::walk(const QRect& rect, bool place) const
{
    const QMargins m = contentsMargins();
    const int lineStart = rect.left() + m.left();
    const int rightLimit = rect.right() - m.right();
    int x = lineStart;
    int y = rect.top() + m.top();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        QSize s = item->sizeHint();
        // With 200 pixels, no margins, spacing 8 and items of 90 by 24, the second starts at 98
        // and ends within the limit of 199; the third would start at 196, so it wraps to y = 32
        // and the height is 56. The lineHeight test keeps an item wider than the whole line from
        // leaving an empty line above it.
        if (x + s.width() > rightLimit && lineHeight > 0) {
            x = lineStart;
            y += lineHeight + m_spacing;
            lineHeight = 0;
        }
        // The last item, the input, takes the rest of its line when it can grow.
        if (item == m_items.last() && (item->expandingDirections() & Qt::Horizontal))
            s.setWidth(std::max(s.width(), rightLimit - x + 1));
        if (place)
            item->setGeometry(QRect(QPoint(x, y), s));
        x += s.width() + m_spacing;
        lineHeight = std::max(lineHeight, s.height());
    }
    return y + lineHeight + m.bottom() - rect.top();
}

} // namespace orvanta
