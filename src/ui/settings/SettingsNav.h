#pragma once

#include "ui/kit/ListAccessible.h"

#include <QStyledItemDelegate>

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

class NavListAccessible : public ListAccessible {
public:
    explicit NavListAccessible(QListWidget* list);

protected:
    QAccessibleInterface* makeItem(int row) const override;
};

class NavItemAccessible : public ListItemAccessible {
public:
    NavItemAccessible(QListWidget* list, int row);
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
};

QAccessibleInterface* navAccessibleFactory(const QString& className, QObject* object);

} // namespace orvanta::settingsui
