/*
 * Presents a list widget's rows to assistive technology as child items. The list interface has the
 * subclass's makeItem build an item when its row is first requested, registers it with Qt and
 * keeps only the id, which the destructor later uses to free it. An item holds just a row number
 * and a guarded list pointer and looks the rest up when called, so it speaks for whatever now
 * stands in that row.
 */
#include "ui/kit/ListAccessible.h"

#include <QListWidget>

namespace orvanta
{

ListAccessible::ListAccessible(QListWidget* list)
    : QAccessibleWidget(list, QAccessible::List)
{
}

ListAccessible::~ListAccessible()
{
    for (const QAccessible::Id id : std::as_const(m_children)) {
        // An id of 0 marks a row that was not asked for, with nothing to free.
        if (id)
            QAccessible::deleteAccessibleInterface(id);
    }
}

QListWidget* ListAccessible::list() const
{
    return qobject_cast<QListWidget*>(widget());
}

int ListAccessible::childCount() const
{
    const QListWidget* l = list();
    return l ? l->count() : 0;
}

// New slots start as 0, meaning not made yet: asking for row 4 first gives five slots with only
// the last filled. Slots are not dropped when rows go; the check against the live count hides
// them.
QAccessibleInterface* ListAccessible::child(int index) const
{
    const QListWidget* l = list();
    if (!l || index < 0 || index >= l->count())
        return nullptr;
    if (m_children.size() < index + 1)
        m_children.resize(index + 1);
    if (!m_children[index])
        m_children[index] = QAccessible::registerAccessibleInterface(makeItem(index));
    return QAccessible::accessibleInterface(m_children[index]);
}

// Compares identity against the items already made, so an interface that child() did not hand out
// gives -1.
int ListAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    for (int i = 0; i < m_children.size(); ++i) {
        if (m_children[i] && QAccessible::accessibleInterface(m_children[i]) == child)
            return i;
    }
    return -1;
}

QAccessibleInterface* ListAccessible::childAt(int x, int y) const
{
    const QListWidget* l = list();
    if (!l)
        return nullptr;
    const QModelIndex index = l->indexAt(l->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
}

ListItemAccessible::ListItemAccessible(QListWidget* list, int row)
    : m_list(list)
    , m_row(row)
{
}

QListWidgetItem* ListItemAccessible::item() const
{
    return m_list ? m_list->item(m_row) : nullptr;
}

bool ListItemAccessible::isValid() const
{
    return m_list && m_row < m_list->count();
}

QObject* ListItemAccessible::object() const
{
    return nullptr;
}

QWindow* ListItemAccessible::window() const
{
    return m_list ? m_list->window()->windowHandle() : nullptr;
}

QVector<QPair<QAccessibleInterface*, QAccessible::Relation>> ListItemAccessible::relations(
    QAccessible::Relation) const
{
    return {};
}

QAccessibleInterface* ListItemAccessible::focusChild() const
{
    return nullptr;
}

QAccessibleInterface* ListItemAccessible::childAt(int, int) const
{
    return nullptr;
}

QAccessibleInterface* ListItemAccessible::parent() const
{
    return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
}

QAccessibleInterface* ListItemAccessible::child(int) const
{
    return nullptr;
}

int ListItemAccessible::childCount() const
{
    return 0;
}

int ListItemAccessible::indexOfChild(const QAccessibleInterface*) const
{
    return -1;
}

void ListItemAccessible::setText(QAccessible::Text, const QString&) { }

QRect ListItemAccessible::rect() const
{
    const QListWidgetItem* row = item();
    if (!row)
        return {};
    const QRect visual = m_list->visualItemRect(row);
    return QRect(m_list->viewport()->mapToGlobal(visual.topLeft()), visual.size());
}

QAccessible::Role ListItemAccessible::role() const
{
    return QAccessible::ListItem;
}

// The cast matters: the action base sits at another address than the start of the object, and a
// void pointer carries no type by which Qt could adjust it.
void* ListItemAccessible::interface_cast(QAccessible::InterfaceType type)
{
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

QStringList ListItemAccessible::keyBindingsForAction(const QString&) const
{
    return {};
}

} // namespace orvanta
