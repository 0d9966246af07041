/*
 * Judges the session from the process environment, read afresh on each call.
 */
#include "platform/capture/SessionType.h"

#include <QByteArray>
#include <QtGlobal>

namespace orvanta::platform {

bool isWaylandSession()
{
    if (qgetenv("XDG_SESSION_TYPE").trimmed().toLower() == "wayland")
        return true;
    // Decides even when the type says "x11"; an empty value counts as unset.
    return !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

} // namespace orvanta::platform
