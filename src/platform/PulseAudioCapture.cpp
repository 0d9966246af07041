/*
 * Runs each audio capture on its own thread and passes the worker's signals on as the capturer's
 * own. start() builds thread, worker and stop flag for one run; stop() raises the flag and waits a
 * limited time. The thread's finished signal cleans up and reports the end, so `stopped` may
 * arrive after stop() has returned.
 */
#include "platform/PulseAudioCapture.h"

#include "core/Logger.h"
#include "platform/CaptureMetaTypes.h"
#include "platform/PulseCaptureWorker.h"
#include "platform/PulseSession.h"

#include <QDeadlineTimer>
#include <QThread>

namespace orvanta::platform {

namespace {
constexpr int kStopWaitMs = 2000;
}

PulseAudioCaptureBase::PulseAudioCaptureBase(AudioCaptureMode mode, QObject* parent)
    : IAudioCapture(parent), m_mode(mode)
{
    registerCaptureMetaTypes();
}

PulseAudioCaptureBase::~PulseAudioCaptureBase()
{
    // No signal: nobody should hear from a capturer that is going away.
    blockSignals(true);
    stop();
}

PulseLoopbackCapture::PulseLoopbackCapture(QObject* parent)
    : PulseAudioCaptureBase(AudioCaptureMode::Loopback, parent)
{
}

PulseMicrophoneCapture::PulseMicrophoneCapture(QObject* parent)
    : PulseAudioCaptureBase(AudioCaptureMode::Microphone, parent)
{
}

// Opens a session of its own, apart from any running capture. Both failures are logged and give an
// empty list, so an empty list alone does not prove that there are no devices.
QList<AudioDeviceInfo> PulseAudioCaptureBase::enumerateDevices(AudioCaptureMode mode) const
{
    PulseSession session;
    QString error;
    if (!session.connect(QStringLiteral("Orvanta"), 3000, &error)) {
        logWarning(QStringLiteral("PulseAudioCapture::enumerateDevices %1").arg(error));
        return {};
    }
    QList<AudioDeviceInfo> devices;
    if (!session.listDevices(mode, &devices, &error)) {
        logWarning(QStringLiteral("PulseAudioCapture::enumerateDevices %1").arg(error));
        return {};
    }
    return devices;
}

// A call during a capture is ignored, together with its spec. The mode in the spec is overwritten
// by the one this object was built with.
void PulseAudioCaptureBase::start(const AudioCaptureSpec& spec)
{
    if (m_capturing)
        return;
    m_capturing = true;
    AudioCaptureSpec copy = spec;
    copy.mode = m_mode;
    m_delivered = PulseCaptureWorker::negotiatedFormat(copy);
    // A new flag per run: a worker that outlasted its stop() keeps seeing its own raised flag and
    // is not revived by the next start().
    m_stopFlag = std::make_shared<std::atomic<bool>>(false);

    auto* thread = new QThread(this);
    thread->setObjectName(QStringLiteral("PulseCaptureThread"));
    auto* worker = new PulseCaptureWorker(m_mode, m_stopFlag);
    worker->moveToThread(thread);
    m_thread = thread;

    connect(worker, &PulseCaptureWorker::started, this, &IAudioCapture::started);
    connect(worker, &PulseCaptureWorker::pcmReady, this, &IAudioCapture::pcmReady);
    connect(worker, &PulseCaptureWorker::errorOccurred, this, &IAudioCapture::errorOccurred);
    connect(worker, &PulseCaptureWorker::stopped, thread, &QThread::quit);
    // The worker lives in that thread, and Qt still handles deferred deletes there after the event
    // loop has ended.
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
    // Queued, so startWork runs in the worker's thread once its event loop is up; a direct call
    // would run it in the caller's.
    QMetaObject::invokeMethod(worker, "startWork", Qt::QueuedConnection,
                              Q_ARG(orvanta::platform::AudioCaptureSpec, copy));
}

// Does nothing without a current thread, so it can be called repeatedly.
void PulseAudioCaptureBase::stop()
{
    if (!m_thread)
        return;
    if (m_stopFlag)
        m_stopFlag->store(true);
    QThread* thread = m_thread;
    if (thread->isRunning()) {
        // quit() only ends the event loop and cannot interrupt a running slot, which is why the
        // flag is raised first.
        thread->quit();
        if (!thread->wait(QDeadlineTimer(kStopWaitMs, Qt::CoarseTimer))) {
            logWarning(QStringLiteral("PulseAudioCapture::stop wait 超时 %1ms").arg(kStopWaitMs));
            // It must outlive this capturer: it deletes itself once it finishes.
            thread->setParent(nullptr);
        }
    }
    // Cleared even after a timeout, so start() can be used again at once. The old run's finished
    // handler then sees a different thread and leaves the new state alone.
    m_thread = nullptr;
    m_capturing = false;
}

}  // namespace orvanta::platform
