#pragma once

#include "recorder/RecordingRun.h"
#include "recorder/RecordingTypes.h"
#include "recorder/SoundMix.h"
#include "recorder/WrittenVideo.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class QThread;

namespace orvanta::platform {
class IScreenCapture;
class IAudioCapture;
}  // namespace orvanta::platform

namespace orvanta::services {

namespace encode {
class FfmpegEncoder;
}
class EncoderFeed;
class PcmConverter;

// Steady clock in microseconds (CLOCK_MONOTONIC), the time base of the capturers' `started`.
qint64 steadyNowUs();

// Runs one recording at a time: Idle -> Starting -> (first frame, encoder opened) Recording
// <-> Paused -> Stopping -> Idle.
//
// Threads: lives on the GUI thread and is called only there; it keeps the state machine and
// receives counts, previews and errors, not frames. Frames go from the capture thread straight
// to the EncoderFeed on the service's thread "EncoderThread", which opens the encoder at the
// first frame; audio passes here (conversion, mixing, the copy for live subtitles) and goes on
// to the feed without waiting. stop() waits for the feed to finish the file, and
// shutdownEncoderThread() for the encoder's move back. A stalled GUI thread costs no frames.
//
// Each start makes a RecordingRun; everything posted for a run carries it and is dropped once
// the run ended, so nothing of one recording reaches the next.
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
    qint64 framesEncoded() const { return m_run ? m_run->framesEncoded.load() : m_lastFramesEncoded; }
    // The video in the file so far (its frames, a held picture's repeats included, and the length
    // of the timeline they cover) and its height; both of the running recording, 0 before its
    // first frame.
    encode::WrittenVideo writtenVideo() const;
    int outputHeight() const;
    QList<RecordedMark> marks() const { return m_marks; }
    // The spec of the current or last recording; readable after stopped until the next start.
    const RecordingSpec& spec() const { return m_spec; }
    qint64 pausedTotalUs() const { return m_run ? m_run->pauses.totalUs() : 0; }
    // Steady-clock capture instant (µs) of the running recording's first frame; -1 before it.
    qint64 firstFrameSteadyUs() const { return m_run ? m_run->firstFrameUs.load() : -1; }
    encode::FfmpegEncoder* encoder() const { return m_encoder; }
    // The error that ends the current recording, or ended the last one: set before its stop
    // begins, so that the receivers of the stop's own signals can tell it from a stop someone
    // asked for; empty for such a stop; cleared by the next start.
    QString stopError() const { return m_stopError; }

    // Replaces the steady clock (µs) that drives recorded time, pauses and the preview.
    void setClock(std::function<qint64()> nowUs);

signals:
    void started(const QString& outputPath);
    // The recording ended with a file in the library's hands.
    void stopped(const QString& outputPath, qint64 durationMs);
    // The recording ended without a file: stopped before its first frame, or a write failed (a
    // full disk) before anything whole reached the disk. The empty file is removed.
    void aborted(const QString& reason);
    void stateChanged(orvanta::services::RecordingState state);
    // A start was refused, or an error ended the recording. An error is reported after the stop
    // it caused has finished (stopped or aborted came first), and once per recording: what
    // follows it in the same recording adds nothing.
    void errorOccurred(QString message);
    // The sound of the running recording changed and the recording goes on: its device changed
    // or went (silence stands in for it). `note` says so in the user's words.
    void audioInterrupted(const QString& note);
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
    void mark(orvanta::services::MarkKind kind, const QString& label = {});
    void pause();
    void resume();

private slots:
    void onScreenError(QString message, int code);
    void onScreenStopped();

private:
    friend class EncoderFeed;
    using RunPtr = std::shared_ptr<RecordingRun>;

    // Results of the feed, queued to the GUI thread; ignored unless `run` is the current one.
    void onEncoderOpened(const RunPtr& run, const platform::FrameInfo& info, qint64 arrivalUs, qint64 openedUs);
    void onEncoderOpenFailed(const RunPtr& run, const QString& error);
    void onEncoderError(const RunPtr& run, const QString& message);
    // Stops the recording for `message` and reports it then, once per recording.
    void stopForError(const QString& message);
    // An audio capturer ended: its part of a mixed track is silence from now on.
    void onAudioLost(bool mic, const QString& message, int code);
    void onPreview(const RunPtr& run, const QByteArray& pixels, const platform::FrameInfo& info);

    void onMicPcm(const RunPtr& run, const QByteArray& pcm, int frames, qint64 timestampUs);
    void onLoopbackPcm(const RunPtr& run, const QByteArray& pcm, int frames, qint64 timestampUs);

    void transitionTo(RecordingState state);
    void wireCapturers(const RunPtr& run);
    void unwireCapturers();
    // One audio stream on the steady clock: its capturer's start and the time rules.
    struct StreamClock {
        qint64 originUs = -1;
        platform::AudioTimeline timeline{48000};
    };
    // The converted block placed on the stream's clock (see placeBlock); *startUs its start.
    QByteArray placeOnClock(StreamClock& clock, qint64 originUs, const QByteArray& block, qint64 timestampUs,
                            qint64* startUs);
    // Posts what the mix can give now; at the stop (flush) everything it holds.
    void drainMixedAudio(bool flush = false);
    // The capturer's block in 48 kHz stereo float, or empty when it cannot be read.
    QByteArray toRecordingFormat(platform::IAudioCapture* capturer, const platform::AudioCaptureSpec& asked,
                                 std::unique_ptr<PcmConverter>& converter, const QByteArray& pcm, int frames);
    void postAudio(const QByteArray& pcm, int frames, qint64 captureUs);
    bool createOutputFile(const QString& path, QString* error);
    // `path` still names the very file createOutputFile made (same device and inode).
    bool isCreatedOutput(const QString& path) const;
    qint64 nowUs() const { return m_nowUs(); }
    qint64 elapsedMsSince(qint64 startUs) const { return startUs < 0 ? 0 : (nowUs() - startUs) / 1000; }

    platform::IScreenCapture* m_screen;
    platform::IAudioCapture* m_mic;
    platform::IAudioCapture* m_loopback;
    encode::FfmpegEncoder* m_encoder;
    QThread* m_encoderThread = nullptr;
    EncoderFeed* m_feed = nullptr;
    RunPtr m_run;
    quint64 m_generation = 0;
    qint64 m_lastFramesEncoded = 0;
    RecordingState m_state = RecordingState::Idle;
    RecordingSpec m_spec;
    QString m_currentOutputPath;
    bool m_createdOutput = false;  // start() created the (empty) output file
    std::pair<quint64, quint64> m_createdOutputId{0, 0};  // its device and inode
    std::function<qint64()> m_nowUs;
    qint64 m_clockStartUs = -1;  // recording clock; -1 = not running
    qint64 m_startUs = -1;
    qint64 m_captureStartUs = -1;
    qint64 m_micOriginUs = -1;
    qint64 m_loopbackOriginUs = -1;
    QList<QMetaObject::Connection> m_connections;
    bool m_encoderOpened = false;  // the GUI side saw the encoder open in this run
    std::atomic<bool> m_stopping{false};
    QList<RecordedMark> m_marks;
    SoundMix m_mix;
    bool m_mixPadWarned = false;
    qint64 m_pauseSinceUs = -1;
    StreamClock m_micClock;
    StreamClock m_loopbackClock;
    platform::AudioCaptureSpec m_micAsked;
    platform::AudioCaptureSpec m_loopbackAsked;
    std::unique_ptr<PcmConverter> m_micConverter;
    std::unique_ptr<PcmConverter> m_loopbackConverter;
    bool m_audioFormatWarned = false;
    QString m_stopError;
    bool m_errorReported = false;  // this recording's error has been reported
};

}  // namespace orvanta::services
