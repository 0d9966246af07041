#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

namespace orvanta::services::history
{

// Still images of recordings in the cache folder "thumbnails" of the data folder: the library
// thumbnail {id}.jpg (frame at 500 ms, at most 960 wide), keyframes kf/{id}_{ms}.jpg (320 wide)
// and poster frames kf/{id}_{ms}_w{width}.jpg. Every image is one decoded frame, scaled down and
// encoded as JPEG in process (FFmpeg), written whole through an atomic save.
//
// Threads: the service lives on the GUI thread and emits there. Library thumbnails decode on the
// global thread pool, keyframes and posters on the service's own pool of at most 2 threads;
// results come back by a future watcher or a queued call and are dropped once the service is gone.
class ThumbnailService : public QObject
{
    Q_OBJECT
public:
    explicit ThumbnailService(QObject* parent = nullptr);
    // Drops queued frame requests (they get no signal) and waits for the running ones.
    ~ThumbnailService() override;

    // The data folder + "/thumbnails", created when missing.
    static QString thumbnailDir();
    static QString thumbnailPathFor(int recordingId);
    static QString keyframePathFor(int recordingId, qint64 posMs);
    static QString posterPathFor(int recordingId, qint64 posMs, int width);

    // Decodes the frame at `posMs` and writes it as JPEG at most `width` wide (never enlarged).
    // Returns `jpgPath`, or an empty text with the reason in `error`. Blocks: worker threads.
    static QString extractFrameToJpg(
        const QString& videoPath, qint64 posMs, const QString& jpgPath, QString* error, int width);
    static QString extractFrameToJpg(const QString& videoPath, const QString& jpgPath, QString* error);

    // Deletes the cached files of one recording ({id}.jpg, kf/{id}_{ms}.jpg, kf/{id}_{ms}_w{w}.jpg);
    // returns how many went.
    static int purgeCacheFor(int recordingId);

    // Pictures cached by a version that drew them without their display matrix and sample aspect
    // (a phone video on its side) are dropped once: while the cache folder holds no mark
    // ".drawn-as-shown", its thumbnails and kf/ frames of the names above (regular files only,
    // never through a link) are removed and the mark is written. The pages make them again when
    // they ask. Returns how many went. Synchronous; any thread.
    static int dropPicturesDrawnUnshaped();
    // The same on the thread pool, told in the log; returns at once.
    static void dropPicturesDrawnUnshapedLater(QObject* context);

    // The library thumbnail: always decoded afresh; on success stored in the row's thumbnail_path.
    void extractAsync(int recordingId, const QString& videoPath);
    // A keyframe (width 320) or poster frame; an equal request under way answers for both, and a
    // cached file not older than the video is served without decoding.
    void extractFrameAtAsync(int recordingId, const QString& videoPath, qint64 posMs, int width);

signals:
    void thumbnailReady(int recordingId, const QString& thumbnailPath);
    void thumbnailFailed(int recordingId, const QString& reason);
    void frameReady(int recordingId, qint64 posMs, const QString& jpgPath);
    void frameFailed(int recordingId, qint64 posMs, const QString& reason);

private:
    void deliverFrame(const QString& key, int recordingId, qint64 posMs, const QString& jpgPath, const QString& error);
    void postFrame(const QString& key, int recordingId, qint64 posMs, const QString& jpgPath, const QString& error);

    QSet<QString> m_inFlight;
    QThreadPool m_framePool;
};

} // namespace orvanta::services::history
