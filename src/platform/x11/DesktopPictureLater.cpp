/*
 * Runs desktop grabs on a worker pool, hands the pictures to a callback, and works out which
 * physical rectangle a screen covers.
 */
#include "platform/x11/DesktopPictureLater.h"

#include "fs/PoolJob.h"
#include "platform/x11/DesktopPicture.h"

#include <QScreen>

namespace orvanta::platform {

void grabDesktopLater(QObject* context, const QList<QRect>& areas, const QSize& fit,
    std::function<void(const QList<QImage>& pictures, const QString& error)> done)
{
    struct Grabbed {
        QList<QImage> pictures;
        QString error;
    };
    // The areas and the size are copied into the job, as the caller's references may be gone when
    // it runs.
    fs::runOnPool(
        context,
        [areas, fit] {
            Grabbed grabbed;
            for (const QRect& area : areas) {
                QString message;
                grabbed.pictures.append(grabDesktopScaled(area, fit, &message));
                // A failure does not stop the loop; its null picture keeps the list in step with
                // the areas.
                if (grabbed.pictures.last().isNull() && grabbed.error.isEmpty())
                    grabbed.error = message.isEmpty() ? QStringLiteral("the desktop could not be read") : message;
            }
            return grabbed;
        },
        [done = std::move(done)](const Grabbed& grabbed) { done(grabbed.pictures, grabbed.error); });
}

QRect desktopAreaOf(const QScreen* screen)
{
    if (!screen)
        return QRect();
    const qreal ratio = screen->devicePixelRatio();
    const QRect logical = screen->geometry();
    // At ratio 1.5, a 1280x720 screen at (1280,0) becomes 1920x1080 at (1920,0).
    return QRect(QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio)),
        (QSizeF(logical.size()) * ratio).toSize());
}

} // namespace orvanta::platform
