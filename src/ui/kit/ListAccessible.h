#pragma once

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QPointer>
#include <QVector>

class QListWidget;
class QListWidgetItem;

// A list widget as a screen reader sees it when its rows are painted or carry widgets of their
// own: one list item per row, made on first ask and kept while the list interface lives. The
// subclass makes the items; each item says its own texts, state and actions. GUI thread only.
namespace orvanta
{

class ListAccessible : public QAccessibleWidget
{
public:
    explicit ListAccessible(QListWidget* list);
    ~ListAccessible() override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

protected:
    QListWidget* list() const;
    // A new, unregistered interface for row `row`.
    virtual QAccessibleInterface* makeItem(int row) const = 0;

private:
    mutable QVector<QAccessible::Id> m_children;
};

// One row: a leaf list item over the list's window, placed where the row is drawn. Subclasses
// give text(), state(), actionNames() and doAction().
class ListItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    ListItemAccessible(QListWidget* list, int row);
    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override;
    QVector<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override;
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    void setText(QAccessible::Text t, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

protected:
    // Null once the list is gone.
    QListWidget* list() const { return m_list.data(); }
    int row() const { return m_row; }
    // Null once the list or the row is gone.
    QListWidgetItem* item() const;

private:
    QPointer<QListWidget> m_list;
    int m_row;
};

} // namespace orvanta
