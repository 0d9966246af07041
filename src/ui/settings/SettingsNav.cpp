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
    painter->drawText(QRect(QPoint(r.left() + 40, r.top() + 6), QPoint(r.right() - 8, r.top() + 5 + h)),
        Qt::AlignLeft | Qt::AlignVCenter, title);
    if (!subtitle.isEmpty()) {
        QFont subFont = option.font;
        subFont.setPixelSize(12);
        subFont.setWeight(QFont::Normal);
        painter->setFont(subFont);
        painter->setPen(UiStyle::color(p.muted));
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
    size.setHeight(std::max({ size.height(), 46, lines }));
    return size;
}

NavListAccessible::NavListAccessible(QWidget* list) : QAccessibleWidget(list, QAccessible::List) {}

NavListAccessible::~NavListAccessible()
{
    for (QAccessible::Id id : std::as_const(m_children)) {
        if (id)
            QAccessible::deleteAccessibleInterface(id);
    }
}

QListWidget* NavListAccessible::list() const { return qobject_cast<QListWidget*>(widget()); }

int NavListAccessible::childCount() const
{
    QListWidget* l = list();
    return l ? l->count() : 0;
}

QAccessibleInterface* NavListAccessible::child(int index) const
{
    QListWidget* l = list();
    if (!l || index < 0 || index >= l->count())
        return nullptr;
    if (m_children.size() < index + 1)
        m_children.resize(index + 1);
    if (!m_children[index])
        m_children[index] = QAccessible::registerAccessibleInterface(new NavItemAccessible(l, index));
    return QAccessible::accessibleInterface(m_children[index]);
}

int NavListAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    for (int i = 0; i < m_children.size(); ++i) {
        if (m_children[i] && QAccessible::accessibleInterface(m_children[i]) == child)
            return i;
    }
    return -1;
}

QAccessibleInterface* NavListAccessible::childAt(int x, int y) const
{
    QListWidget* l = list();
    if (!l)
        return nullptr;
    const QModelIndex index = l->indexAt(l->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
}

NavItemAccessible::NavItemAccessible(QListWidget* list, int row) : m_list(list), m_row(row) {}

bool NavItemAccessible::isValid() const { return m_list && m_row < m_list->count(); }

QObject* NavItemAccessible::object() const { return nullptr; }

QWindow* NavItemAccessible::window() const
{
    return m_list ? m_list->window()->windowHandle() : nullptr;
}

QVector<QPair<QAccessibleInterface*, QAccessible::Relation>> NavItemAccessible::relations(QAccessible::Relation) const
{
    return {};
}

QAccessibleInterface* NavItemAccessible::focusChild() const { return nullptr; }
QAccessibleInterface* NavItemAccessible::childAt(int, int) const { return nullptr; }

QAccessibleInterface* NavItemAccessible::parent() const
{
    return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
}

QAccessibleInterface* NavItemAccessible::child(int) const { return nullptr; }
int NavItemAccessible::childCount() const { return 0; }
int NavItemAccessible::indexOfChild(const QAccessibleInterface*) const { return -1; }

QString NavItemAccessible::text(QAccessible::Text t) const
{
    QListWidgetItem* item = m_list ? m_list->item(m_row) : nullptr;
    if (!item)
        return {};
    if (t == QAccessible::Name)
        return item->data(Qt::DisplayRole).toString();
    if (t == QAccessible::Description)
        return item->data(Qt::ToolTipRole).toString();
    return {};
}

void NavItemAccessible::setText(QAccessible::Text, const QString&) {}

QRect NavItemAccessible::rect() const
{
    QListWidgetItem* item = m_list ? m_list->item(m_row) : nullptr;
    if (!item)
        return {};
    const QRect visual = m_list->visualItemRect(item);
    return QRect(m_list->viewport()->mapToGlobal(visual.topLeft()), visual.size());
}

QAccessible::Role NavItemAccessible::role() const { return QAccessible::ListItem; }

QAccessible::State NavItemAccessible::state() const
{
    QAccessible::State s;
    if (!m_list)
        return s;
    s.focusable = true;
    s.selectable = true;
    const bool selected = m_list->currentRow() == m_row;
    s.selected = selected;
    s.focused = selected && m_list->hasFocus();
    s.invisible = !m_list->isVisible();
    return s;
}

void* NavItemAccessible::interface_cast(QAccessible::InterfaceType type)
{
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

QStringList NavItemAccessible::actionNames() const
{
    return { pressAction(), toggleAction(), setFocusAction() };
}

void NavItemAccessible::doAction(const QString& actionName)
{
    if (!m_list || !actionNames().contains(actionName))
        return;
    m_list->setCurrentRow(m_row);
}

QStringList NavItemAccessible::keyBindingsForAction(const QString&) const { return {}; }

QAccessibleInterface* navAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("QListWidget") && object && object->objectName() == QLatin1String(kNavListName)) {
        if (auto* widget = qobject_cast<QWidget*>(object))
            return new NavListAccessible(widget);
    }
    return nullptr;
}

} // namespace orvanta::settingsui
