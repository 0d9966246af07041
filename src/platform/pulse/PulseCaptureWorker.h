#pragma once

#include "platform/capture/AudioTimeline.h"
#include "platform/capture/IAudioCapture.h"

#include <QObject>

#include <atomic>
#include <memory>

namespace orvanta::platform {

// One audio capture run on its own thread: connects to the PulseAudio (or PipeWire) server,
// records the chosen source in the format of its AudioCaptureSpec (the server converts), and emits the
// blocks stamped in µs since `started` with the end of what each holds, taken from the stream's
// own clock (a block read late or in a burst keeps the time it was captured); what was captured
// before `started` is dropped. At the stop flag it goes on reading until the blocks captured up to
// the moment it saw the flag have come (for 2.5 s at most) and cuts what follows that
// moment. A source that changes or goes does not end the run: recording the default device,
// the worker follows a new default at once; a device that went (or a server that went) is
// tried again every half second while silence fills the time; each change is told through
// sourceChanged. A source that sends nothing without going away (an idle sink, a suspended or
// stalled microphone) has silence stand in for it, up to where none of its sound can still come
// (its own latency behind now); a microphone's long silence is told once through sourceChanged.
// What it hands on stays on the run's clock (AudioTimeline), stamped by the samples counted: the
// first blocks of a new device, which may hold time already handed on as silence, lose what
// overlaps it, a gap is silence, and a device clock that drifts is followed a few samples at a
// time, so that the sound stays with the picture through any number of changes. Created
// without a parent for every run, moved to the capture thread, deleted when that thread
// finishes. Only the stop flag is shared with the owner's thread.
class PulseCaptureWorker : public QObject {
    Q_OBJECT
public:
    PulseCaptureWorker(AudioCaptureMode mode, std::shared_ptr<std::atomic<bool>> stopFlag);
    ~PulseCaptureWorker() override;

    // The layout asked of the server for `spec`: float32 when sampleFormat is 1, else s16;
    // channels 1..8 (else 2); rate 8000..192000 Hz (else 48000). Pure.
    static AudioCaptureSpec negotiatedFormat(const AudioCaptureSpec& spec);

public slots:
    void startWork(orvanta::platform::AudioCaptureSpec spec);

signals:
    void started(qint64 startedAtUs);
    void pcmReady(const QByteArray& pcm, int frameCount, qint64 ptsUs);
    void stopped();
    void errorOccurred(QString msg, int code);
    void sourceChanged(const QString& note);

private:
    struct Impl;
    enum class LoopEnd { Stopped, SourceLost };
    bool setupClient(int timeoutMs, QString* error);
    LoopEnd runCaptureLoop();
    // After the source was lost: silence until a source records again (true) or the stop (false).
    bool resumeCapture();
    // Silence of `frames` frames where the stream stands, in blocks of at most 1 s.
    void emitSilence(qint64 frames);
    void emitBlock(const QByteArray& pcm, int frames);
    // Silence for a source that sends nothing, up to untilUs (steady clock); a long one is told
    // once through sourceChanged.
    void fillSilence(qint64 untilUs, bool suspended);
    // "麦克风" or "系统声音".
    QString deviceKind() const;
    qint64 framesToUs(qint64 frames) const;
    qint64 usToFrames(qint64 us) const; // 0 for a negative span

    AudioCaptureMode m_mode;
    std::shared_ptr<std::atomic<bool>> m_stop;
    AudioCaptureSpec m_spec;
    qint64 m_startUs = 0;
    int m_sampleRate = 48000;
    int m_bytesPerFrame = 8;
    AudioTimeline m_timeline{48000};  // the sound handed on in this run, on its clock
    qint64 m_silentSinceUs = -1;      // silence has stood in for the source since then
    bool m_toldSilent = false;
    std::unique_ptr<Impl> d;
};

}  // namespace orvanta::platform
