/*
 * Answers false to every request, since X11 offers no means to hide a window from recordings.
 */
#include "platform/widgets/CaptureExclusion.h"

#include "core/Logger.h"

#include <QWidget>

namespace orvanta::platform {

bool setExcludedFromCapture(QWidget* widget, bool excluded)
{
    // The null test comes first, as winId() creates the native window if needed.
    if (!widget || widget->winId() == 0)
        return false;
    logWarning(QStringLiteral("setExcludedFromCapture: X11 没有窗口显示亲和性,无法隐身 · excluded=%1").arg(excluded ? 1 : 0));
    return false;
}

bool isExcludedFromCapture(const QWidget* widget)
{
    Q_UNUSED(widget);
    return false;
}

bool canExcludeFromCapture()
{
    return false;
}

} // namespace orvanta::platform
