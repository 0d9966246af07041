#pragma once

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QVector>

class QListWidget;

// The settings window's navigation list: a delegate that paints each entry's title and muted
// second line, and accessibility interfaces that expose each entry as a list item named by its
// title. GUI thread only.
namespace orvanta::settingsui {

// Item data role of an entry's second line.
inline constexpr int kNavSubtitleRole = Qt::UserRole + 1;
// The object name the accessibility factory recognises.
inline constexpr char kNavListName[] = "settingsNavList";

class NavItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class NavListAccessible : public QAccessibleWidget {
public:
    explicit NavListAccessible(QWidget* list);
    ~NavListAccessible() override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

private:
    QListWidget* list() const;
    mutable QVector<QAccessible::Id> m_children;
};

class NavItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    NavItemAccessible(QListWidget* list, int row);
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
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    QPointer<QListWidget> m_list;
    int m_row;
};

QAccessibleInterface* navAccessibleFactory(const QString& className, QObject* object);

} // namespace orvanta::settingsui
