#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>

namespace orvanta::test
{

// Works a checkable button as a screen reader does: through its accessibility interface's own
// action, "Toggle", which flips the checked state without a click. False when the button offers
// no such action.
inline bool toggleAccessibly(QAbstractButton* button)
{
    QAccessibleInterface* iface = button ? QAccessible::queryAccessibleInterface(button) : nullptr;
    QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
    const QString toggle = QAccessibleActionInterface::toggleAction();
    if (!actions || !actions->actionNames().contains(toggle))
        return false;
    actions->doAction(toggle);
    return true;
}

} // namespace orvanta::test
