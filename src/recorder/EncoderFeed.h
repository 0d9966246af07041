#pragma once

#include "platform/capture/CapturedFrame.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>

class QTimer;

namespace orvanta::services
{

namespace encode
{
class FfmpegEncoder;
}
class RecordingService;
struct RecordingRun;

// What a finished run left on disk: nothing (the encoder never opened for it), the recording (cut
// back to its last whole fragment when a write failed), or a file with nothing of use in it (a
// write failed before the first fragment was whole).
enum class RunFile { None, Recorded, Empty };

// The media side of a recording, on "EncoderThread": frames come here straight from the capture
// thread and audio from the recording service, each call carrying its run. It opens the encoder
// at the run's first frame, places frames and audio on the timeline by their capture stamps with
// the run's pause accounting, scales previews at their own interval, keeps the padding
// heartbeat, and finishes the file when the service stops. Results (opened, failures, previews)
// go back to the service as queued calls that carry the run, so nothing of an ended run reaches
// the next one.
//
// Threads: created on the GUI thread and moved to the encoder thread with the encoder; every
// member function except setPreview runs there.
class EncoderFeed : public QObject
{
    Q_OBJECT
public:
    EncoderFeed(encode::FfmpegEncoder* encoder, RecordingService* service);
    ~EncoderFeed() override;

    // From now on media of `run` is taken; anything else is dropped.
    void beginRun(const std::shared_ptr<RecordingRun>& run);
    // Ends the run: pads the video to `durationMs` of recorded time and closes the file.
    RunFile finishRun(const std::shared_ptr<RecordingRun>& run, qint64 durationMs, bool onEncoderThread);

    void onScreenStarted(const std::shared_ptr<RecordingRun>& run, qint64 originUs);
    void onFrame(const std::shared_ptr<RecordingRun>& run, const platform::CapturedFrame& frame);
    // PCM in the encoder's format (48 kHz stereo float); captureUs on the steady clock.
    void onAudio(const std::shared_ptr<RecordingRun>& run, const QByteArray& pcm, int frames, qint64 captureUs);

    // Any thread. intervalMs 0 = no preview.
    void setPreview(int intervalMs, int maxWidth);

private:
    bool openFor(const platform::CapturedFrame& frame);
    void previewIfDue(const platform::CapturedFrame& frame);
    void onPadHeartbeat();
    qint64 screenOrigin() const;

    encode::FfmpegEncoder* m_encoder;
    QPointer<RecordingService> m_service;
    std::shared_ptr<RecordingRun> m_run;
    bool m_openFailed = false;
    QTimer* m_padTimer = nullptr;
    std::atomic<int> m_previewIntervalMs { 0 };
    std::atomic<int> m_previewMaxWidth { 480 };
    std::atomic<bool> m_previewReset { false };
    qint64 m_previewLastUs = -1;
    qint64 m_audioPausedUs = 0;  // paused time before the last audio block taken
    struct HeldAudio {
        QByteArray pcm;
        int frames = 0;
        qint64 captureUs = 0;
    };
    QList<HeldAudio> m_heldAudio;  // sound that came before the first picture was in
    qint64 m_heldFrames = 0;
};

// A nearest-neighbour BGRA preview of at most maxWidth pixels per row, full opacity; pixel
// format 1 (red first) is swapped to blue first. Empty for a frame it cannot read.
QByteArray scalePreview(const uchar* bits, qsizetype bytes, const platform::FrameInfo& info, int maxWidth,
    platform::FrameInfo* previewInfo);

} // namespace orvanta::services
