#pragma once

#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariant>

namespace orvanta::test {

// Reads a StatusNotifierItem over the session bus as a desktop's tray host does: its properties
// at /StatusNotifierItem and its com.canonical.dbusmenu menu. Every call lets the calling
// thread's event loop run meanwhile, so an item served by the same process can answer.
namespace sni {

inline const QString kItemPath = QStringLiteral("/StatusNotifierItem");
inline const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments);
// A property of the item; invalid when the item does not answer.
QVariant itemProperty(const QString& service, const QString& name);
// The title of the ToolTip property, "no ToolTip" when it is missing.
QString toolTipTitle(const QString& service);
// The object path of the item's menu, empty when it has none.
QString menuPath(const QString& service);

struct MenuEntry {
    QString label;
    QString type;
    bool enabled = true;
};
// The visible entries of the menu's top level, in order.
QList<MenuEntry> visibleMenuEntries(const QString& service, const QString& menuPath);
// Their labels, "-" for a separator.
QStringList visibleMenuLabels(const QString& service, const QString& menuPath);

} // namespace sni
} // namespace orvanta::test
