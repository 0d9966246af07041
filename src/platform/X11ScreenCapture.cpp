#include "platform/X11ScreenCapture.h"

#include "core/Logger.h"
#include "platform/CaptureMetaTypes.h"
#include "platform/X11CaptureWorker.h"
#include "platform/X11Monitors.h"

#include <QDeadlineTimer>
#include <QThread>

namespace orvanta::platform {

namespace {
constexpr int kStopWaitMs = 2000;
}

X11ScreenCapture::X11ScreenCapture(QObject* parent) : IScreenCapture(parent)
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
    m_stopFlag = std::make_shared<std::atomic<bool>>(false);
    auto* thread = new QThread(this);
    thread->setObjectName(QStringLiteral("X11CaptureThread"));
    MonitorSource monitors = m_monitorSource ? m_monitorSource : MonitorSource(&enumerateX11Monitors);
    auto* worker = new X11CaptureWorker(m_stopFlag, std::move(monitors));
    worker->moveToThread(thread);
    m_thread = thread;

    connect(worker, &X11CaptureWorker::started, this, &IScreenCapture::started);
    connect(worker, &X11CaptureWorker::frameReady, this, &IScreenCapture::frameReady);
    connect(worker, &X11CaptureWorker::errorOccurred, this, &IScreenCapture::errorOccurred);
    connect(worker, &X11CaptureWorker::backendChanged, this, [this](const QString& backend) {
        m_backend = backend;
        emit backendChanged(backend);
    });
    connect(worker, &X11CaptureWorker::stopped, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, thread] {
        // A later run may already own m_thread: only forget what belongs to this one.
        if (m_thread == thread) {
            m_thread = nullptr;
            m_capturing = false;
        }
        emit stopped();
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);

    thread->start(QThread::InheritPriority);
    QMetaObject::invokeMethod(worker, "startWork", Qt::QueuedConnection,
                              Q_ARG(orvanta::platform::ScreenCaptureSpec, spec));
}

void X11ScreenCapture::stop()
{
    if (!m_thread)
        return;
    if (m_stopFlag)
        m_stopFlag->store(true);
    QThread* thread = m_thread;
    if (thread->isRunning()) {
        thread->quit();
        if (!thread->wait(QDeadlineTimer(kStopWaitMs, Qt::CoarseTimer))) {
            logWarning(QStringLiteral("X11ScreenCapture::stop wait 超时 %1ms — 让线程游离自然清理").arg(kStopWaitMs));
            // It must outlive this capturer: it deletes itself once it finishes.
            thread->setParent(nullptr);
        }
    }
    m_thread = nullptr;
    m_capturing = false;
}

}  // namespace orvanta::platform
