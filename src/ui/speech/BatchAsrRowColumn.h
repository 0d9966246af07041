#pragma once

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace orvanta
{

// The column of the batch progress panel's rows, inside its scroll area: the rows stacked top
// to bottom, 8 px apart, each as wide as the column and as tall as its own layout asks for at
// that width. Every row has a fixed size, so what changes inside one row (a text, a shown
// button) stays in that row instead of laying out the whole batch again: the column measures a
// row again only when told (`rowChanged`, gathered into one pass per turn of the event loop)
// and moves the rows below it only when its height changed. A batch of a thousand rows costs
// an update no more than a batch of ten. Parts of a row are shown and hidden with that pass
// too (`setPartVisible`): showing a widget under the pointer's window asks the X server where
// the pointer is, which an update must not wait for. GUI thread only.
class BatchAsrRowColumn : public QWidget
{
    Q_OBJECT

public:
    explicit BatchAsrRowColumn(QWidget* parent = nullptr);

    // Takes `row` (made a child of the column) as the last row.
    void appendRow(QWidget* row);
    // Empties the column; the rows are hidden and deleted later.
    void clear();
    // The row's height may have changed: it is measured again on the next turn.
    void rowChanged(QWidget* row);
    // Shows or hides `part`, a widget inside `row`, with the row's next measuring (at once while
    // the row is not on screen).
    void setPartVisible(QWidget* row, QWidget* part, bool visible);
    int rowCount() const { return m_rows.size(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int kSpacing = 8;

    void measureChanged();
    // Sizes the row for the column's width; true when its size changed.
    bool fit(QWidget* row);
    // Places the rows from `first` on below their predecessor, and announces a new total height.
    void stackFrom(int first);

    QList<QWidget*> m_rows;
    QList<int> m_changed; // indexes of the rows to measure again, each once
    QList<QPointer<QWidget>> m_parts; // parts whose visibility changes with the next pass, each once
    QTimer m_measureTimer;
    int m_totalHeight = 0;
};

} // namespace orvanta
