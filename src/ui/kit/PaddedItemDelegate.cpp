#include "ui/kit/PaddedItemDelegate.h"

#include <QApplication>
#include <QPainter>

namespace orvanta
{

PaddedItemDelegate::PaddedItemDelegate(int margin, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_margin(qMax(0, margin))
{
}

void PaddedItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem inner = option;
    inner.rect = option.rect.adjusted(m_margin, 0, -m_margin, 0);

    // The margins alone get the cell's panel here: painting it under the content as well would
    // deepen a translucent selection there.
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    painter->save();
    painter->setClipRegion(QRegion(option.rect).subtracted(QRegion(inner.rect)), Qt::IntersectClip);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);
    painter->restore();

    QStyledItemDelegate::paint(painter, inner, index);
}

QSize PaddedItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(option, index) + QSize(2 * m_margin, 0);
}

} // namespace orvanta
