/*
 * Asks a tray item over D-Bus for its properties and its menu, and unpacks the nested reply
 * structures by hand. Each request goes through call(), so all share the session connection and
 * one time limit. A property that cannot be read comes back as an invalid QVariant, from which the
 * title and the menu path take their fallbacks. To read a menu, pass what menuPath() returns to
 * visibleMenuEntries() or visibleMenuLabels().
 */
#include "support/SniItemReader.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>

namespace orvanta::test::sni {

QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // Slots and timers of the caller may run before this returns. No answer within 15000 ms gives
    // an error message, which the callers tell by its type.
    return QDBusConnection::sessionBus().call(message, QDBus::BlockWithGui, 15000);
}

QVariant itemProperty(const QString& service, const QString& name)
{
    const QDBusMessage reply =
        call(service, kItemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), { kItemInterface, name });
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps its answer in a variant whatever the property's type, so one layer has to be taken
    // off.
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

// The ToolTip property: (s a(iiay) s s).
QString toolTipTitle(const QString& service)
{
    const QVariant value = itemProperty(service, QStringLiteral("ToolTip"));
    // An invalid value, from an item that did not answer, ends here too.
    if (!value.canConvert<QDBusArgument>())
        return QStringLiteral("no ToolTip");
    // Must stay const: on a non-const argument, beginStructure() and beginArray() are the
    // overloads that write.
    const QDBusArgument arg = qvariant_cast<QDBusArgument>(value);
    QString iconName, title, subTitle;
    arg.beginStructure();
    arg >> iconName;
    arg.beginArray();
    // The fields can only be read in order, so the icon images are read and dropped to reach the
    // title behind them.
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
    }
    arg.endArray();
    arg >> title >> subTitle;
    arg.endStructure();
    return title;
}

QString menuPath(const QString& service)
{
    // An invalid property casts to a default QDBusObjectPath, whose path is empty.
    return qvariant_cast<QDBusObjectPath>(itemProperty(service, QStringLiteral("Menu"))).path();
}

// GetLayout answers (u (ia{sv}av)); the top level's children are read, their own children skipped.
QList<MenuEntry> visibleMenuEntries(const QString& service, const QString& menuPath)
{
    // Item 0 is the menu's root, depth -1 asks for the whole tree, and the empty list asks for all
    // properties.
    const QDBusMessage reply =
        call(service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"), { 0, -1, QStringList() });
    QList<MenuEntry> entries;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return entries;
    // Argument 0 is the layout's revision; the tree itself is argument 1.
    const QDBusArgument layout = qvariant_cast<QDBusArgument>(reply.arguments().at(1));
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        const QDBusArgument item = qvariant_cast<QDBusArgument>(child.variant());
        int childId = 0;
        QVariantMap childProperties;
        item.beginStructure();
        item >> childId >> childProperties;
        item.beginArray();
        while (!item.atEnd()) {
            QDBusVariant grandChild;
            item >> grandChild;
        }
        item.endArray();
        item.endStructure();
        // An item may leave out properties that have their default value, so a missing "visible"
        // or "enabled" counts as true.
        if (!childProperties.value(QStringLiteral("visible"), true).toBool())
            continue;
        MenuEntry entry;
        entry.label = childProperties.value(QStringLiteral("label")).toString();
        entry.type = childProperties.value(QStringLiteral("type")).toString();
        entry.enabled = childProperties.value(QStringLiteral("enabled"), true).toBool();
        entries << entry;
    }
    layout.endArray();
    layout.endStructure();
    return entries;
}

QStringList visibleMenuLabels(const QString& service, const QString& menuPath)
{
    QStringList labels;
    // Entries Open, a separator and Quit give "Open", "-", "Quit".
    for (const MenuEntry& e : visibleMenuEntries(service, menuPath))
        labels << (e.type == QLatin1String("separator") ? QStringLiteral("-") : e.label);
    return labels;
}

} // namespace orvanta::test::sni
