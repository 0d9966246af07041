#include "platform/fs/UserFileLater.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace orvanta::platform
{

void runOffGuiThread(QObject* context, std::function<std::function<void()>()> job)
{
    // The answer goes through the application object, which outlives the pool's jobs; the guard
    // is only looked at back on the GUI thread.
    QObject* gui = QCoreApplication::instance();
    const QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([gui, guard, job = std::move(job)] {
        std::function<void()> deliver = job();
        QMetaObject::invokeMethod(
            gui,
            [guard, deliver = std::move(deliver)] {
                if (guard)
                    deliver();
            },
            Qt::QueuedConnection);
    });
}

} // namespace orvanta::platform
