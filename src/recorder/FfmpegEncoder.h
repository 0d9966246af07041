#pragma once

#include "recorder/EncoderSpec.h"
#include "recorder/WrittenVideo.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace orvanta::services::encode {

// Counters of the constant-rate video timeline, for the status and the tests.
struct VideoTimelineStats {
    qint64 nextFrameIndex = 0;  // frames written so far, repeats included
    qint64 paddedFrames = 0;    // repeats of a held picture
    qint64 vfrJumps = 0;        // gaps of more than one second jumped over
    qint64 audioSamples = 0;    // sample frames handed to the AAC encoder
    qint64 silenceSamples = 0;  // sample frames of silence put into audio gaps
    qint64 trimmedSamples = 0;  // sample frames cut from overlapping audio
};

// H.264/H.265 + AAC encoder and muxer over the FFmpeg libraries.
//
// Threads: the recording service moves the object to its "EncoderThread" and calls everything
// there: open() and close() through blocking queued calls, the media operations through queued
// calls that do not wait. The media operations and close() each hold one mutex of the encoder.
// isOpen(), activeVideoEncoder(), activeEncoderName() and timelineStats() may be read from any
// thread.
//
// Video frames are 32-bit BGRA rows with irregular capture stamps; they are placed on a
// constant-rate timeline (repeats for gaps up to one second, a jump above, later frames of an
// already taken slot only replace the held picture). A frame whose size differs from the first
// one is placed top-left into a black frame of the first size, so the output size never changes.
// The file is fragmented MP4: its header is on disk at the open, a fragment is cut at each key
// frame and at least every 250 ms, and every packet is flushed, so a killed process leaves a
// playable file. The encoder order for a choice and the x264 settings (no look-ahead, frame
// threads) are in the .cpp file.
class FfmpegEncoder : public QObject {
    Q_OBJECT
public:
    explicit FfmpegEncoder(QObject* parent = nullptr);
    ~FfmpegEncoder() override;

    bool open(const EncoderSpec& spec, QString* error);
    bool isOpen() const { return m_open.load(); }
    // The chain's value of the encoder that opened (0 also for FFmpeg's default H.264 encoder).
    VideoEncoder activeVideoEncoder() const { return VideoEncoder(m_activeEncoder.load()); }
    // FFmpeg name of the encoder that really opened, for example "libx264"; empty before.
    QString activeEncoderName() const;
    // FFmpeg name of the encoder open() would open for `asked` on this machine: the first of its
    // chain that FFmpeg has and that opens, else FFmpeg's default H.264 encoder ("libx264" here);
    // empty when none opens. Trying a hardware encoder can take a while (its driver starts):
    // call it off the GUI thread. Kept for the life of the process; any thread.
    static QString chainEncoderName(VideoEncoder asked);
    // What chainEncoderName() found for `asked`, without waiting; nothing before it answered.
    static std::optional<QString> knownChainEncoderName(VideoEncoder asked);
    VideoTimelineStats timelineStats() const;
    // Height of the video the open encoder writes; 0 before the first open.
    int outputHeight() const { return m_outputHeight.load(); }
    // The video handed to the encoder since the last open; read without the media lock, so the
    // GUI never waits for an encode.
    WrittenVideo writtenVideo() const;

    bool pushVideoFrame(const QByteArray& bgra, int width, int height, int stride, qint64 timestampUs,
                        QString* error);
    // The same over memory the caller keeps alive for the call (a captured frame's pixels): the
    // scaler reads it in place.
    bool pushVideoFrame(const uchar* bgra, qsizetype byteCount, int width, int height, int stride,
                        qint64 timestampUs, QString* error);
    void encodeVideo(QByteArray bgra, int width, int height, int stride, qint64 timestampUs);
    bool padVideoUntil(qint64 timestampUs, QString* error);
    void finishVideoAt(qint64 timestampUs);
    // Once the video has its first picture, a block is placed by its time stamp on the video's
    // timeline by the sound's time rules (platform::AudioTimeline): a gap before it becomes
    // silence, an overlap is cut from its start (also audio from before the first picture), drift
    // is followed a few samples at a time. Before that, blocks follow each other.
    bool pushAudioFrame(const QByteArray& pcm, int frames, qint64 timestampUs, QString* error);
    // The next block starts anew where its stamp says (after a pause), however close that is.
    void breakAudio();
    // Silence up to timestampUs on the video's timeline, as padVideoUntil does for the picture.
    bool padAudioUntil(qint64 timestampUs, QString* error);
    void encodeAudio(QByteArray pcm, int frames, qint64 timestampUs);
    // Finishes the file; a second call returns true and does nothing. When a write failed (a full
    // disk), the file is cut back to its last fragment written whole, so that what it keeps plays
    // to its end; closedEmpty() then says whether nothing of use was left.
    bool close(QString* error);
    // The last close() left a file with no picture or sound in it: a write failed before the
    // first fragment was whole. The file is still there for its owner to remove.
    bool closedEmpty() const { return m_closedEmpty.load(); }
    // When the last close() cut the file back: how long what it kept lasts, in ms, as read back
    // from the file; -1 when it did not cut the file.
    qint64 keptLengthMs() const;

    struct Impl;

signals:
    void closed(QString path);
    void errorOccurred(QString message);
    void videoEncoded();
    void videoPadded();

private:
    bool sendVideo(qint64 index, QString* error);

    std::unique_ptr<Impl> d;
    std::atomic<bool> m_open{false};
    std::atomic<int> m_activeEncoder{0};
    std::atomic<int> m_outputHeight{0};
    std::atomic<bool> m_closedEmpty{false};
    mutable QMutex m_writtenLock;  // held only to copy m_written
    WrittenVideo m_written;
};

}  // namespace orvanta::services::encode
