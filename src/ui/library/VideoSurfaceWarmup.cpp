#include "ui/library/VideoSurfaceWarmup.h"

#include <QOpenGLContext>
#include <QThreadPool>

namespace orvanta
{

VideoSurfaceWarmup* VideoSurfaceWarmup::instance()
{
    // Never deleted: the worker's report may still be on its way when the application ends.
    static VideoSurfaceWarmup* warmup = new VideoSurfaceWarmup;
    return warmup;
}

void VideoSurfaceWarmup::start()
{
    if (m_started)
        return;
    m_started = true;
    if (!QOpenGLContext::supportsThreadedOpenGL()) {
        // Without contexts on other threads the driver loads with the first surface, as before.
        m_ready = true;
        emit ready();
        return;
    }
    QThreadPool::globalInstance()->start([this] {
        {
            // Creating the context loads the platform's OpenGL integration and driver; nothing
            // is drawn, and the context goes with this thread's turn.
            QOpenGLContext context;
            context.create();
        }
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_ready = true;
                emit ready();
            },
            Qt::QueuedConnection);
    });
}

void VideoSurfaceWarmup::whenReady(QObject* context, std::function<void()> then)
{
    if (m_ready) {
        then();
        return;
    }
    start();
    connect(this, &VideoSurfaceWarmup::ready, context, std::move(then), Qt::SingleShotConnection);
}

} // namespace orvanta
