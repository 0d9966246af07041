#pragma once

#include <QStyledItemDelegate>

namespace orvanta
{

// An item delegate that keeps a margin at the left and right of every cell: the cell's content
// is drawn inside it and its size hint grows by it, so columns sized to their contents never run
// into each other. The margins still get the cell's background and selection. GUI thread only.
class PaddedItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit PaddedItemDelegate(int margin, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int m_margin;
};

} // namespace orvanta
