/*
 * Looks up an object's accessible interface and deletes it by its unique id, ignoring a null
 * object.
 */
#include "ui/kit/AccessibleFactory.h"

#include <QAccessible>

namespace orvanta
{

void dropEarlyAccessible(QObject* object)
{
    if (!object)
        return;
    if (QAccessibleInterface* early = QAccessible::queryAccessibleInterface(object))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(early));
}

} // namespace orvanta
