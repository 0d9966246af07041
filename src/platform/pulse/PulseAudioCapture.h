#pragma once

#include "platform/capture/IAudioCapture.h"
#include "platform/capture/WorkerThread.h"

namespace orvanta::platform {



// Audio capturer over PulseAudio (libpulse; PipeWire serves the same protocol). Each start()
// makes a capture QThread ("PulseCaptureThread") with a PulseCaptureWorker on it. The server
// converts to the format of the AudioCaptureSpec, which deliveredFormat() reports.
// Lives on the thread that created it (the GUI thread): start(), stop() and the signals belong
// there; enumerateDevices() runs on the calling thread.
class PulseAudioCaptureBase : public IAudioCapture {
    Q_OBJECT
public:
    ~PulseAudioCaptureBase() override;

    QList<AudioDeviceInfo> enumerateDevices(AudioCaptureMode mode) const override;
    void start(const AudioCaptureSpec& spec) override;
    void stop() override;
    bool isCapturing() const override { return m_capturing; }
    std::optional<AudioCaptureSpec> deliveredFormat() const override { return m_delivered; }

protected:
    PulseAudioCaptureBase(AudioCaptureMode mode, QObject* parent);

private:
    const AudioCaptureMode m_mode;
    WorkerThread m_worker;
    bool m_capturing = false;
    std::optional<AudioCaptureSpec> m_delivered;
};

// The system sound: the monitor of the default sink, or of the sink named by the AudioCaptureSpec.
class PulseLoopbackCapture final : public PulseAudioCaptureBase {
    Q_OBJECT
public:
    explicit PulseLoopbackCapture(QObject* parent = nullptr);
    QString id() const override { return QStringLiteral("pulse-loopback"); }
    QString displayName() const override { return QStringLiteral("PulseAudio System Loopback"); }
};

// The microphone: the default source, or the source named by the AudioCaptureSpec.
class PulseMicrophoneCapture final : public PulseAudioCaptureBase {
    Q_OBJECT
public:
    explicit PulseMicrophoneCapture(QObject* parent = nullptr);
    QString id() const override { return QStringLiteral("pulse-microphone"); }
    QString displayName() const override { return QStringLiteral("PulseAudio Microphone"); }
};

}  // namespace orvanta::platform
