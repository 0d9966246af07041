/*
 * Runs one capture worker at a time on a thread of its own and passes its signals on. Starting
 * makes a fresh worker and stop flag, connects the signals, starts the thread and only then queues
 * the work with its spec. Stopping waits a bounded time, so an old thread may still be winding
 * down when the next capture starts.
 */
#include "platform/x11/X11ScreenCapture.h"

#include "core/Logger.h"
#include "platform/capture/CaptureMetaTypes.h"
#include "platform/x11/X11CaptureWorker.h"
#include "platform/x11/X11Monitors.h"

namespace orvanta::platform {

namespace {
constexpr int kStopWaitMs = 2000;
}

X11ScreenCapture::X11ScreenCapture(QObject* parent) : IScreenCapture(parent), m_worker(this)
{
    registerCaptureMetaTypes();
}

X11ScreenCapture::~X11ScreenCapture() { stop(); }

QList<MonitorInfo> X11ScreenCapture::enumerateMonitors() const
{
    return m_monitorSource ? m_monitorSource() : enumerateX11Monitors();
}

void X11ScreenCapture::setMonitorSource(MonitorSource source) { m_monitorSource = std::move(source); }

void X11ScreenCapture::start(const ScreenCaptureSpec& spec)
{
    if (m_capturing)
        return;
    m_capturing = true;
    MonitorSource monitors = m_monitorSource ? m_monitorSource : MonitorSource(&enumerateX11Monitors);
    auto* worker = new X11CaptureWorker(m_worker.newStopFlag(), std::move(monitors));
    // The start and the frames leave on the capture thread, straight to whoever consumes them:
    // a consumer that places frames by the start's instant hears of it before the first frame,
    // however busy this object's thread is.
    connect(worker, &X11CaptureWorker::started, this, &IScreenCapture::started, Qt::DirectConnection);
    connect(worker, &X11CaptureWorker::frameReady, this, &IScreenCapture::frameReady, Qt::DirectConnection);
    connect(worker, &X11CaptureWorker::errorOccurred, this, &IScreenCapture::errorOccurred);
    // With this object as context the lambda runs on its thread, so m_backend is not written from
    // the capture thread.
    connect(worker, &X11CaptureWorker::backendChanged, this, [this](const QString& backend) {
        m_backend = backend;
        emit backendChanged(backend);
    });
    m_worker.start(worker, &X11CaptureWorker::stopped, QStringLiteral("X11CaptureThread"), [this](bool current) {
        // A run that outlived its stop may end after a new start, and must not clear the new run's
        // flag.
        if (current)
            m_capturing = false;
        emit stopped();
    });
    // Queued so that the work runs on the worker's thread; the spec crosses as a registered meta
    // type.
    QMetaObject::invokeMethod(worker, "startWork", Qt::QueuedConnection,
                              Q_ARG(orvanta::platform::ScreenCaptureSpec, spec));
}

void X11ScreenCapture::stop()
{
    if (!m_worker.stop(kStopWaitMs))
        logWarning(QStringLiteral("X11ScreenCapture::stop wait 超时 %1ms — 让线程游离自然清理").arg(kStopWaitMs));
    // Cleared after a timeout too, so a new start is not refused.
    m_capturing = false;
}

}  // namespace orvanta::platform
