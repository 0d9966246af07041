#include "ui/main/DesktopSnapshot.h"

#include "core/Logger.h"
#include "platform/x11/DesktopPictureLater.h"

namespace orvanta {

DesktopSnapshot::DesktopSnapshot(QObject* parent)
    : QObject(parent)
{
}

bool DesktopSnapshot::request(const QRect& area, const QSize& fit)
{
    if (m_running)
        return false;
    m_running = true;
    // A grab is short and holds nothing of ours: once this object has gone it finishes and its
    // picture goes nowhere.
    platform::grabDesktopLater(this, { area }, fit, [this](const QList<QImage>& pictures, const QString& error) {
        m_running = false;
        const QImage picture = pictures.value(0);
        if (picture.isNull()) {
            logWarning(QStringLiteral("DesktopSnapshot: 桌面截图失败 · ") + error.left(200));
            return;
        }
        emit taken(picture);
    });
    return true;
}

} // namespace orvanta
