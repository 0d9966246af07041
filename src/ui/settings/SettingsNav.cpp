/*
 * Paints each navigation entry in two lines and describes the entries to assistive technology. The
 * delegate has the style draw the row without text, then draws title and subtitle itself; paint
 * and sizeHint share the same pixel sizes and gaps, so they must change together. The
 * accessibility items keep no state of their own: text and state are read from the list at each
 * call.
 */
#include "ui/settings/SettingsNav.h"

#include "ui/kit/UiStyle.h"

#include <QListWidget>
#include <QPainter>

#include <algorithm>

namespace orvanta::settingsui {

void NavItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString title = opt.text;
    const QString subtitle = index.model() ? index.data(kNavSubtitleRole).toString() : QString();
    // With the text cleared the style draws only the rest of the row; otherwise the title would
    // appear twice.
    opt.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    if (style)
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const auto& p = UiStyle::palette();
    const QRect r = option.rect;
    painter->save();
    QFont titleFont = option.font;
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::Normal);
    painter->setFont(titleFont);
    painter->setPen(UiStyle::color(option.state.testFlag(QStyle::State_Selected) ? p.primary : p.ink));
    const int h = QFontMetrics(titleFont).height();
    // A QRect built from two points includes both corners, so a line height of 17 covers offsets 6
    // to 22, exactly 17 pixels.
    painter->drawText(QRect(QPoint(r.left() + 40, r.top() + 6), QPoint(r.right() - 8, r.top() + 5 + h)),
        Qt::AlignLeft | Qt::AlignVCenter, title);
    if (!subtitle.isEmpty()) {
        QFont subFont = option.font;
        subFont.setPixelSize(12);
        subFont.setWeight(QFont::Normal);
        painter->setFont(subFont);
        painter->setPen(UiStyle::color(p.muted));
        // The 48 is the left inset of 40 plus the right inset of 8, the exact width of the
        // rectangle drawn into below.
        const QString elided = QFontMetrics(subFont).elidedText(subtitle, Qt::ElideRight, r.width() - 48);
        painter->drawText(QRect(QPoint(r.left() + 40, r.top() + 6 + h + 1), QPoint(r.right() - 8, r.bottom() - 6)),
            Qt::AlignLeft | Qt::AlignTop, elided);
    }
    painter->restore();
}

QSize NavItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Tall enough for both lines in the font of the moment (CJK fonts have tall lines).
    QFont title = option.font;
    title.setPixelSize(13);
    QFont subtitle = option.font;
    subtitle.setPixelSize(12);
    const int lines = 6 + QFontMetrics(title).height() + 1 + QFontMetrics(subtitle).height() + 6;
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Line heights of 17 and 15 give 45, so the minimum of 46 wins; 20 and 18 give 51 and the row
    // grows.
    size.setHeight(std::max({ size.height(), 46, lines }));
    return size;
}

NavListAccessible::NavListAccessible(QListWidget* list) : ListAccessible(list) {}

QAccessibleInterface* NavListAccessible::makeItem(int row) const { return new NavItemAccessible(list(), row); }

NavItemAccessible::NavItemAccessible(QListWidget* list, int row) : ListItemAccessible(list, row) {}

QString NavItemAccessible::text(QAccessible::Text t) const
{
    const QListWidgetItem* entry = item();
    if (!entry)
        return {};
    if (t == QAccessible::Name)
        return entry->data(Qt::DisplayRole).toString();
    if (t == QAccessible::Description)
        return entry->data(Qt::ToolTipRole).toString();
    return {};
}

QAccessible::State NavItemAccessible::state() const
{
    QAccessible::State s;
    const QListWidget* l = list();
    if (!l)
        return s;
    s.focusable = true;
    s.selectable = true;
    // Selection follows the current row, so at most one entry reports itself selected, and only
    // that one can report focus.
    const bool selected = l->currentRow() == row();
    s.selected = selected;
    s.focused = selected && l->hasFocus();
    s.invisible = !l->isVisible();
    return s;
}

QStringList NavItemAccessible::actionNames() const
{
    return { pressAction(), toggleAction(), setFocusAction() };
}

void NavItemAccessible::doAction(const QString& actionName)
{
    QListWidget* l = list();
    if (!l || !actionNames().contains(actionName))
        return;
    // Every accepted action does the same thing: it makes this row current.
    l->setCurrentRow(row());
}

QAccessibleInterface* navAccessibleFactory(const QString& className, QObject* object)
{
    // Both class and object name must match; a null result leaves other objects to Qt's remaining
    // accessibility factories.
    if (className == QLatin1String("QListWidget") && object && object->objectName() == QLatin1String(kNavListName)) {
        if (auto* list = qobject_cast<QListWidget*>(object))
            return new NavListAccessible(list);
    }
    return nullptr;
}

} // namespace orvanta::settingsui
