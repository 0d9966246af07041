#include "platform/x11/DesktopPictureLater.h"

#include "platform/x11/DesktopPicture.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScreen>
#include <QThreadPool>

#include <memory>

namespace orvanta::platform {

void grabDesktopLater(QObject* context, const QList<QRect>& areas, const QSize& fit,
    std::function<void(const QList<QImage>& pictures, const QString& error)> done)
{
    // The answer goes through the application object, which outlives the pool's jobs; the guard is
    // only looked at back on the GUI thread.
    QObject* gui = QCoreApplication::instance();
    const QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([gui, guard, areas, fit, done = std::move(done)] {
        auto pictures = std::make_shared<QList<QImage>>();
        auto error = std::make_shared<QString>();
        for (const QRect& area : areas) {
            QString message;
            pictures->append(grabDesktopScaled(area, fit, &message));
            if (pictures->last().isNull() && error->isEmpty())
                *error = message.isEmpty() ? QStringLiteral("the desktop could not be read") : message;
        }
        QMetaObject::invokeMethod(
            gui,
            [guard, done, pictures, error] {
                if (guard)
                    done(*pictures, *error);
            },
            Qt::QueuedConnection);
    });
}

QRect desktopAreaOf(const QScreen* screen)
{
    if (!screen)
        return QRect();
    const qreal ratio = screen->devicePixelRatio();
    const QRect logical = screen->geometry();
    return QRect(QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio)),
        (QSizeF(logical.size()) * ratio).toSize());
}

} // namespace orvanta::platform
