#pragma once

#include <QLayout>
#include <QList>

namespace orvanta
{

// The library's card grid: items in reading order, `columns` to a row, the columns sharing the
// width equally and every row as tall as the tallest item, `spacing` apart both ways. Where
// QGridLayout weighs every item again on each pass, this one keeps the largest item size it has
// seen and, while its rectangle, column count and cell stay the same, places only the items
// added since its last pass: a grid of thousands of cards that grows by a slice costs that
// slice. `invalidate()` (a child's size or the theme changed) weighs every item again on the
// next pass, from their cached hints. Hidden items keep their cells. GUI thread only.
class CardGridLayout : public QLayout
{
public:
    explicit CardGridLayout(QWidget* parent = nullptr);
    ~CardGridLayout() override;

    void setColumns(int columns);
    int columns() const { return m_columns; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    // Weighs the items not weighed yet into m_cell; true when the cell grew.
    bool weigh() const;
    QSize extent() const;
    void place(int from, const QRect& area);

    QList<QLayoutItem*> m_items;
    int m_columns = 1;
    mutable QSize m_cell; // the largest size hint of the items weighed
    mutable int m_weighed = 0;
    QRect m_placedArea; // the rectangle and cell of the last pass, and how many items it placed
    QSize m_placedCell;
    int m_placedColumns = 0;
    int m_placed = 0;
};

} // namespace orvanta
