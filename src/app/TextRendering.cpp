/*
 * Picks the Qt platform through the process environment; a value already in QT_QPA_PLATFORM wins
 * over the xcb default.
 */
#include "app/TextRendering.h"

#include <QByteArray>
#include <QtGlobal>

namespace orvanta::platform {

bool clearTypeRequested() { return qgetenv("ORVANTA_FONT_AA").trimmed().toLower() == "cleartype"; }

bool preferGrayscaleTextRendering()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return false;
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

} // namespace orvanta::platform
