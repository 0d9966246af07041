#pragma once

#include "recorder/RecordingTypes.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class QThread;
class QTimer;

namespace orvanta::platform {
class IScreenCapture;
class IAudioCapture;
}  // namespace orvanta::platform

namespace orvanta::services {

namespace encode {
class FfmpegEncoder;
}
class PcmConverter;

// Steady clock in microseconds (CLOCK_MONOTONIC), the time base of the capturers' `started`.
qint64 steadyNowUs();

// Microseconds one pause adds to the paused total: the pause less one frame interval (so the
// first frame after it follows the last one before it by about one interval), never negative.
qint64 pauseCreditUs(qint64 pauseUs, int fps);

// Runs one recording at a time: Idle -> Starting -> (first frame, encoder opened) Recording
// <-> Paused -> Stopping -> Idle.
//
// Threads: lives on the GUI thread and is called only there. The capturers' signals arrive
// queued. The encoder runs on the service's thread "EncoderThread": frames, audio and padding
// are posted without waiting; the open at the first frame, the final padding with close at
// stop() and the move back at shutdownEncoderThread() are blocking calls.
//
// The components are not owned; they must outlive the service.
class RecordingService : public QObject {
    Q_OBJECT
public:
    RecordingService(platform::IScreenCapture* screen, platform::IAudioCapture* mic,
                     platform::IAudioCapture* loopback, encode::FfmpegEncoder* encoder,
                     QObject* parent = nullptr);
    ~RecordingService() override;

    // Recorded time in ms, paused time left out (also a pause under way).
    qint64 effectiveElapsedMs() const;
    // intervalMs 0 = no preview (negative counts as 0); maxWidth at least 64.
    void setPreviewInterval(int intervalMs, int maxWidth);

    RecordingState state() const { return m_state; }
    QString currentOutputPath() const { return m_currentOutputPath; }
    qint64 framesEncoded() const { return m_framesEncoded.load(); }
    QList<RecordedMark> marks() const { return m_marks; }
    qint64 pausedTotalUs() const { return m_pausedTotalUs; }
    encode::FfmpegEncoder* encoder() const { return m_encoder; }

    // Replaces the steady clock (µs) that drives recorded time, pauses and the preview.
    void setClock(std::function<qint64()> nowUs);

signals:
    void started(const QString& outputPath);
    void stopped(const QString& outputPath, qint64 durationMs);
    void aborted(const QString& reason);
    void stateChanged(orvanta::services::RecordingState state);
    void errorOccurred(QString message);
    void markAdded(qint64 offsetMs, int index);
    // Microphone audio while recording, for live subtitles: always 48 kHz stereo float.
    void micPcmForAsr(const QByteArray& pcm, qint64 timestampMs, int sampleRate, int channels, bool isFloat);
    // Downscaled BGRA preview, at most one per preview interval.
    void previewFrame(const QByteArray& pixels, orvanta::platform::FrameInfo info);

public slots:
    void start(const orvanta::services::RecordingSpec& spec);
    // Emits stateChanged(Stopping), stateChanged(Idle) and then stopped or aborted before it
    // returns. A stop entered while another is under way returns at once.
    void stop();
    void shutdownEncoderThread();
    void mark();
    void mark(orvanta::services::MarkKind kind);
    void pause();
    void resume();

private slots:
    void onVideoFrame(const QByteArray& pixels, orvanta::platform::FrameInfo info);
    void onMicPcm(const QByteArray& pcm, int frames, qint64 timestampUs);
    void onLoopbackPcm(const QByteArray& pcm, int frames, qint64 timestampUs);
    void onScreenError(QString message, int code);
    void onScreenStopped();
    void onAudioError(QString message, int code);
    void onVideoEncoded();
    void onEncoderError(QString message);
    void onPadHeartbeat();
    void onVideoPadded();

private:
    void transitionTo(RecordingState state);
    void wireCapturers();
    void unwireCapturers();
    bool openEncoderForFirstFrame(const platform::FrameInfo& info);
    void emitPreviewIfDue(const QByteArray& pixels, const platform::FrameInfo& info);
    void drainMixedAudio();
    // The capturer's block in 48 kHz stereo float, or empty when it cannot be read.
    QByteArray toRecordingFormat(platform::IAudioCapture* capturer, const platform::AudioCaptureSpec& asked,
                                 std::unique_ptr<PcmConverter>& converter, const QByteArray& pcm, int frames);
    void postAudio(const QByteArray& pcm, int frames, qint64 ptsUs);
    qint64 nowUs() const { return m_nowUs(); }
    qint64 elapsedMsSince(qint64 startUs) const { return startUs < 0 ? 0 : (nowUs() - startUs) / 1000; }

    platform::IScreenCapture* m_screen;
    platform::IAudioCapture* m_mic;
    platform::IAudioCapture* m_loopback;
    encode::FfmpegEncoder* m_encoder;
    QThread* m_encoderThread = nullptr;
    int m_inFlightFrames = 0;
    QTimer* m_padTimer = nullptr;
    bool m_padPending = false;
    RecordingState m_state = RecordingState::Idle;
    RecordingSpec m_spec;
    QString m_currentOutputPath;
    std::function<qint64()> m_nowUs;
    qint64 m_clockStartUs = -1;  // recording clock; -1 = not running
    qint64 m_captureStartUs = -1;
    qint64 m_firstFrameUs = -1;
    qint64 m_startUs = -1;
    qint64 m_firstFramePtsUs = 0;  // video time stamp of the first frame: the timeline's origin
    int m_previewIntervalMs = 0;
    int m_previewMaxWidth = 480;
    qint64 m_previewLastUs = -1;
    QList<QMetaObject::Connection> m_connections;
    bool m_encoderOpened = false;
    std::atomic<bool> m_stopping{false};
    QList<RecordedMark> m_marks;
    std::atomic<qint64> m_framesEncoded{0};
    QByteArray m_micBuffer;
    QByteArray m_loopbackBuffer;
    qint64 m_mixedPtsUs = 0;
    qint64 m_pauseStartUs = -1;  // -1 = not paused
    qint64 m_pausedTotalUs = 0;
    platform::AudioCaptureSpec m_micAsked;
    platform::AudioCaptureSpec m_loopbackAsked;
    std::unique_ptr<PcmConverter> m_micConverter;
    std::unique_ptr<PcmConverter> m_loopbackConverter;
    bool m_audioFormatWarned = false;
};

}  // namespace orvanta::services
