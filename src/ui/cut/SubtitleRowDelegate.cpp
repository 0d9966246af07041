/*
 * Draws a two-column table row and measures its height. Both jobs read the same item roles: the
 * display role holds the shown text, and the user role holds the recognised text, which goes above
 * it when it differs. The paddings, gap and pixel sizes used for painting are repeated in the
 * measuring code, so a change to one needs the same change in the other or rows clip their text.
 */
#include "ui/cut/SubtitleRowDelegate.h"

#include "ui/kit/UiStyle.h"

#include <QPainter>
#include <QTableWidget>

namespace orvanta
{

namespace
{

QFont pixelFont(const QFont& base, int pixels, const QString& family = QString())
{
    QFont font(base);
    if (!family.isEmpty())
        font.setFamily(family);
    font.setPixelSize(pixels);
    return font;
}

constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// The recognised text is drawn above the shown one only when they differ.
QString recognisedAbove(const QModelIndex& index)
{
    const QString raw = index.data(Qt::UserRole).toString();
    // An empty result tells both callers to leave out the small line, whether the role is unset or
    // the two texts are equal.
    return !raw.isEmpty() && raw != index.data(Qt::DisplayRole).toString() ? raw : QString();
}

} // namespace

SubtitleRowDelegate::SubtitleRowDelegate(QTableWidget* table)
    : QStyledItemDelegate(table)
    , m_table(table)
{
}

void SubtitleRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Palette& p = UiStyle::palette();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool highlighted = index.row() == m_highlightedRow;
    if ((option.state & QStyle::State_Selected) || highlighted) {
        painter->fillRect(option.rect, UiStyle::color(p.primarySoft));
        if (highlighted && index.column() == 0)
            painter->fillRect(
                QRect(option.rect.left(), option.rect.top(), 3, option.rect.height()), UiStyle::color(p.primary));
    } else if (option.state & QStyle::State_MouseOver) {
        painter->fillRect(option.rect, UiStyle::color(p.surface2));
    }
    QRect content = option.rect.adjusted(10, 8, -10, -8);
    const QString shown = index.data(Qt::DisplayRole).toString();
    if (index.column() == 0) {
        painter->setFont(pixelFont(option.font, 12, QStringLiteral("Consolas")));
        painter->setPen(UiStyle::color(highlighted ? p.primary : p.faint));
        painter->drawText(content, Qt::AlignLeft | Qt::AlignTop, shown);
    } else {
        const QString raw = recognisedAbove(index);
        if (!raw.isEmpty()) {
            painter->setFont(pixelFont(option.font, 12));
            painter->setPen(UiStyle::color(p.faint));
            QRect drawn;
            painter->drawText(content, kTextFlags, raw, &drawn);
            // QRect::bottom() is the last row inside the rectangle, so 1 steps past it and 3 is
            // the gap that sizeHint also adds.
            content.setTop(drawn.bottom() + 1 + 3);
        }
        painter->setFont(pixelFont(option.font, 13));
        painter->setPen(UiStyle::color(p.ink));
        painter->drawText(content, kTextFlags, shown);
    }
    painter->restore();
}

QSize SubtitleRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.column() == 0)
        return QSize(64, 36);
    // Metrics are rebuilt only when the view's font changes, because this runs for each row being
    // fitted.
    if (m_metricsFont != option.font) {
        m_metricsFont = option.font;
        m_textMetrics = QFontMetrics(pixelFont(option.font, 13));
        m_rawMetrics = QFontMetrics(pixelFont(option.font, 12));
    }
    // The 20 is the 10 px padding on both sides, and 16 below is the 8 px at top and bottom. A 300
    // px column wraps at 280, and an 18 px text gives a height of 34.
    const int w = qMax(120, m_table->columnWidth(1) - 20);
    const QRect bounds(0, 0, w, 100000);
    int h = 16 + m_textMetrics.boundingRect(bounds, kTextFlags, index.data(Qt::DisplayRole).toString()).height();
    const QString raw = recognisedAbove(index);
    if (!raw.isEmpty())
        h += m_rawMetrics.boundingRect(bounds, kTextFlags, raw).height() + 3;
    return QSize(w + 20, h);
}

} // namespace orvanta
