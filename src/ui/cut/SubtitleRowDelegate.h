#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QStyledItemDelegate>

class QTableWidget;

namespace orvanta
{

// Paints the subtitle table's rows: the time in column 0, the text in column 1 with the
// recognised text in small type above an edited one, the highlighted row marked. Reads the
// palette at every paint. Editing uses the base class's line editor.
class SubtitleRowDelegate : public QStyledItemDelegate
{
public:
    explicit SubtitleRowDelegate(QTableWidget* table);

    void setHighlightedRow(int row) { m_highlightedRow = row; }
    int highlightedRow() const { return m_highlightedRow; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QTableWidget* m_table;
    int m_highlightedRow = -1;
    // The metrics of the two text sizes, kept while the view's font stays.
    mutable QFont m_metricsFont;
    mutable QFontMetrics m_textMetrics { QFont() };
    mutable QFontMetrics m_rawMetrics { QFont() };
};

} // namespace orvanta
