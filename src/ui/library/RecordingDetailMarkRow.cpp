// Painting of the marks list rows of the recording detail page.
#include "ui/library/RecordingDetailStyle.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/RecordingDetailWidgets.h"

#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

namespace orvanta::detailview
{

namespace
{
// Draws one row of the marks list: the style paints the background, then a coloured bar, the time,
// the kind's name, a note if there is one and a chevron go on top. The data comes from the item
// roles declared here, and kindLook turns the kind number into a name and a colour. The time and
// the name are measured first, because each text starts where the one before it ends. The size
// hint keeps a row tall enough for this layout.
constexpr int kOffsetRole = Qt::UserRole;
constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kLabelRole = Qt::UserRole + 2;

struct KindLook {
    QString name;
    QColor colour;
};

// Kinds the page never stores get no name and the muted colour.
KindLook kindLook(int kind)
{
    const Palette& p = UiStyle::palette();
    switch (kind) {
    case 0:
        return { RecordingDetailView::tr("章节点"), UiStyle::color(p.primary) };
    case 1:
        return { RecordingDetailView::tr("剪掉刚才"), UiStyle::color(p.danger) };
    case 2:
        return { RecordingDetailView::tr("精彩"), UiStyle::color(p.warning) };
    default:
        return { QString(), UiStyle::color(p.muted) };
    }
}
} // namespace

void MarkRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The test is for a missing value, not for zero: kind 0 is a real mark. A row without a kind
    // gets the standard drawing.
    const QVariant kindData = index.data(kKindRole);
    if (!kindData.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // initStyleOption fills in the item's text and icon. Without clearing them the style would
    // draw them underneath the custom text; the selection and hover background stays.
    background.text.clear();
    background.icon = QIcon();
    QStyle* style = background.widget ? background.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, background.widget);

    const KindLook look = kindLook(kindData.toInt());
    const Palette& p = UiStyle::palette();
    const QRect& r = option.rect;
    const int x = r.left();
    const int right = r.right();
    const int yc = (r.top() + r.bottom()) / 2;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(look.colour);
    painter->drawRoundedRect(QRectF(x + 10, yc - 6, 3, 12), 1.5, 1.5);

    QFont timeFont = option.font;
    timeFont.setFamilies({ QStringLiteral("JetBrains Mono"), QStringLiteral("Consolas") });
    timeFont.setPixelSize(12);
    const QFontMetrics timeMetrics(timeFont);
    const QString time = formatClockShort(index.data(kOffsetRole).toLongLong());
    // A short time still takes the width of "00:00", so that names line up from row to row. A
    // longer one pushes its own name to the right.
    const int timeWidth
        = std::max(timeMetrics.horizontalAdvance(time), timeMetrics.horizontalAdvance(QStringLiteral("00:00")));
    painter->setFont(timeFont);
    painter->setPen(UiStyle::color(p.muted));
    painter->drawText(QRect(x + 23, r.top(), timeWidth, r.height()), Qt::AlignLeft | Qt::AlignVCenter, time);

    QFont textFont = option.font;
    textFont.setPixelSize(13);
    const QFontMetrics textMetrics(textFont);
    const int nameLeft = x + 23 + timeWidth + 12;
    const int nameWidth = textMetrics.horizontalAdvance(look.name);
    painter->setFont(textFont);
    painter->setPen(look.colour);
    painter->drawText(QRect(nameLeft, r.top(), nameWidth, r.height()), Qt::AlignLeft | Qt::AlignVCenter, look.name);

    const QRect chevron(right - 22, yc - 7, 14, 14);
    IconFactory::make(IconFactory::ChevronRight, UiStyle::color(p.faint), 14)
        .paint(painter, chevron, Qt::AlignCenter, QIcon::Normal, QIcon::Off);

    const QString note = index.data(kLabelRole).toString();
    if (!note.isEmpty()) {
        const int noteLeft = nameLeft + nameWidth + 10;
        // The note ends 8 pixels before the chevron. With right = 299 and noteLeft = 150 the space
        // is 277 - 8 - 150 = 119 pixels; in a narrow list it can drop to zero or below, and the
        // note is left out.
        const int space = (right - 22) - 8 - noteLeft;
        if (space > 0) {
            painter->setPen(UiStyle::color(p.ink));
            painter->drawText(QRect(noteLeft, r.top(), space, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                textMetrics.elidedText(note, Qt::ElideRight, space));
        }
    }
    painter->restore();
}

QSize MarkRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), 32));
    return size;
}

} // namespace orvanta::detailview
