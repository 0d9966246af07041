#include "platform/pulse/PulseAudioCapture.h"

#include "core/Logger.h"
#include "platform/capture/CaptureMetaTypes.h"
#include "platform/pulse/PulseCaptureWorker.h"
#include "platform/pulse/PulseSession.h"

#include <QCoreApplication>

namespace orvanta::platform {

namespace {
constexpr int kStopWaitMs = 3000;  // the worker's wait for the last blocks, and its teardown
}

PulseAudioCaptureBase::PulseAudioCaptureBase(AudioCaptureMode mode, QObject* parent)
    : IAudioCapture(parent), m_mode(mode), m_worker(this)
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

void PulseAudioCaptureBase::start(const AudioCaptureSpec& spec)
{
    if (m_capturing)
        return;
    m_capturing = true;
    AudioCaptureSpec copy = spec;
    copy.mode = m_mode;
    m_delivered = PulseCaptureWorker::negotiatedFormat(copy);

    auto* worker = new PulseCaptureWorker(m_mode, m_worker.newStopFlag());
    connect(worker, &PulseCaptureWorker::started, this, &IAudioCapture::started);
    connect(worker, &PulseCaptureWorker::pcmReady, this, &IAudioCapture::pcmReady);
    connect(worker, &PulseCaptureWorker::errorOccurred, this, &IAudioCapture::errorOccurred);
    connect(worker, &PulseCaptureWorker::sourceChanged, this, &IAudioCapture::sourceChanged);
    m_worker.start(worker, &PulseCaptureWorker::stopped, QStringLiteral("PulseCaptureThread"), [this](bool current) {
        if (current)
            m_capturing = false;
        emit stopped();
    });
    QMetaObject::invokeMethod(worker, "startWork", Qt::QueuedConnection,
                              Q_ARG(orvanta::platform::AudioCaptureSpec, copy));
}

void PulseAudioCaptureBase::stop()
{
    if (!m_worker.stop(kStopWaitMs))
        logWarning(QStringLiteral("PulseAudioCapture::stop wait 超时 %1ms").arg(kStopWaitMs));
    m_capturing = false;
    // The worker's last blocks wait in this thread's queue: they are passed on now, so that a
    // consumer finishing its file after stop() has all the sound up to the stop.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

}  // namespace orvanta::platform
