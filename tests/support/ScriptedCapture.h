#pragma once

#include "platform/capture/IAudioCapture.h"
#include "platform/capture/IScreenCapture.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSize>
#include <QTimer>

#include <optional>

namespace orvanta::test {

// Steady clock in microseconds, the time base of `started`.
qint64 scriptedNowUs();

// A screen capturer driven by the test: frames on demand (emitFrame) or in real time at a fixed
// rate (setAutoFrames), errors and self-stops on demand. Signals follow the real capturers'
// order: backendChanged, started (both from the event loop after start), frames, stopped (from
// the event loop after stop, or at once for stopByItself/failAndStop). GUI thread only.
class ScriptedScreenCapture : public platform::IScreenCapture {
    Q_OBJECT
public:
    explicit ScriptedScreenCapture(QObject* parent = nullptr);

    QString id() const override { return QStringLiteral("scripted"); }
    QString displayName() const override { return QStringLiteral("Scripted screen capture"); }
    QList<platform::MonitorInfo> enumerateMonitors() const override { return m_monitors; }
    void start(const platform::ScreenCaptureSpec& spec) override;
    void stop() override;
    bool isCapturing() const override { return m_capturing; }

    void setMonitors(const QList<platform::MonitorInfo>& monitors) { m_monitors = monitors; }
    // From `started` on, one frame of `size` every 1/fps s, stamped with the real time.
    void setAutoFrames(QSize size, int fps);
    // With `silent`, start() announces nothing and sends no frames (a capturer that hangs).
    void setSilentStart(bool silent) { m_silent = silent; }

    // Sends one frame now; the content changes with `seed`.
    void emitFrame(QSize size, qint64 timestampUs, int seed = 0);
    // Time since `started`, µs.
    qint64 sinceStartUs() const { return scriptedNowUs() - m_startedAtUs; }
    void failAndStop(const QString& message);
    void stopByItself();

    platform::ScreenCaptureSpec lastSpec() const { return m_lastSpec; }
    int startCount() const { return m_startCount; }

    // A BGRA frame with a moving pattern; frames are cached per (size, seed % 16).
    QByteArray frameFor(QSize size, int seed);

private:
    void finishRun();

    QList<platform::MonitorInfo> m_monitors;
    platform::ScreenCaptureSpec m_lastSpec;
    bool m_capturing = false;
    bool m_silent = false;
    int m_run = 0;
    int m_startCount = 0;
    qint64 m_startedAtUs = 0;
    QSize m_autoSize;
    int m_autoFps = 0;
    int m_autoSeed = 0;
    QTimer m_timer;
    QHash<quint64, QByteArray> m_frames;
};

// An audio capturer driven by the test: a sine wave in real time (setAutoPcm) or blocks on
// demand. It can deliver another layout than asked (setDeliveredFormat), which it then reports
// through deliveredFormat(). GUI thread only.
class ScriptedAudioCapture : public platform::IAudioCapture {
    Q_OBJECT
public:
    explicit ScriptedAudioCapture(platform::AudioCaptureMode mode, QObject* parent = nullptr);

    QString id() const override;
    QString displayName() const override { return QStringLiteral("Scripted audio capture"); }
    QList<platform::AudioDeviceInfo> enumerateDevices(platform::AudioCaptureMode mode) const override;
    void start(const platform::AudioCaptureSpec& spec) override;
    void stop() override;
    bool isCapturing() const override { return m_capturing; }
    std::optional<platform::AudioCaptureSpec> deliveredFormat() const override { return m_delivered; }

    void setDeliveredFormat(const platform::AudioCaptureSpec& format) { m_delivered = format; }
    void setAutoPcm(double frequencyHz) { m_frequency = frequencyHz; }
    void emitPcm(const QByteArray& pcm, int frames, qint64 ptsUs) { emit pcmReady(pcm, frames, ptsUs); }

    platform::AudioCaptureSpec lastSpec() const { return m_asked; }
    int startCount() const { return m_startCount; }

    // `frames` frames of a sine of `frequencyHz` in `format`, continuing from frame `first`.
    static QByteArray sine(const platform::AudioCaptureSpec& format, qint64 first, int frames, double frequencyHz);

private:
    void tick();

    platform::AudioCaptureMode m_mode;
    platform::AudioCaptureSpec m_asked;
    std::optional<platform::AudioCaptureSpec> m_delivered;
    bool m_capturing = false;
    int m_run = 0;
    int m_startCount = 0;
    double m_frequency = 0;
    qint64 m_startedAtUs = 0;
    qint64 m_emittedFrames = 0;
    QTimer m_timer;
};

}  // namespace orvanta::test
