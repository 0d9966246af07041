#pragma once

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
// moment. Created without a parent for every run, moved to the
// capture thread, deleted when that thread finishes. Only the stop flag is shared with the
// owner's thread.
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

private:
    struct Impl;
    bool setupClient(QString* error);
    void runCaptureLoop();
    void emitSilence(qint64 frames, qint64 ptsUs);
    qint64 framesToUs(qint64 frames) const;
    qint64 usToFrames(qint64 us) const; // 0 for a negative span

    AudioCaptureMode m_mode;
    std::shared_ptr<std::atomic<bool>> m_stop;
    AudioCaptureSpec m_spec;
    qint64 m_startUs = 0;
    int m_sampleRate = 48000;
    int m_bytesPerFrame = 8;
    std::unique_ptr<Impl> d;
};

}  // namespace orvanta::platform
