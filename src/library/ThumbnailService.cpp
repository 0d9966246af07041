/*
 * Makes and caches still pictures of recordings and reports them by signals. A frame request
 * passes from extractFrameAtAsync, by way of the cache or a pool thread, to postFrame and then
 * deliverFrame, which ends it with one signal. The key put into m_inFlight at the start is
 * released only in deliverFrame, so every way out of an accepted request must go through
 * postFrame. Library thumbnails take a separate path that neither checks the cache nor merges
 * equal requests. The static cleaning functions recognise cached pictures by file name alone, so
 * they must follow any change to the naming.
 */
#include "library/ThumbnailService.h"

#include "core/AppIdentity.h"
#include "core/Logger.h"
#include "database/Recording.h"
#include "fs/AtomicFile.h"
#include "fs/PoolJob.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace orvanta::services::history
{

namespace
{

constexpr int kKeyframeWidth = 320;
constexpr int kThumbnailWidth = 960;
constexpr qint64 kThumbnailPosMs = 500;

QString kfDir()
{
    const QString dir = ThumbnailService::thumbnailDir() + QStringLiteral("/kf");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

ThumbnailService::ThumbnailService(QObject* parent)
    : QObject(parent)
{
    m_framePool.setMaxThreadCount(2);
}

ThumbnailService::~ThumbnailService()
{
    // Cleared first, or the wait would last until the whole queue had been decoded. The wait
    // itself is needed because the runnables call postFrame on this object.
    m_framePool.clear();
    m_framePool.waitForDone();
}

QString ThumbnailService::thumbnailDir()
{
    const QString dir = sharedDataPath() + QStringLiteral("/thumbnails");
    QDir().mkpath(dir);
    return dir;
}

QString ThumbnailService::thumbnailPathFor(int recordingId)
{
    return thumbnailDir() + QStringLiteral("/%1.jpg").arg(recordingId);
}

QString ThumbnailService::keyframePathFor(int recordingId, qint64 posMs)
{
    return kfDir() + QStringLiteral("/%1_%2.jpg").arg(recordingId).arg(posMs);
}

QString ThumbnailService::posterPathFor(int recordingId, qint64 posMs, int width)
{
    return kfDir() + QStringLiteral("/%1_%2_w%3.jpg").arg(recordingId).arg(posMs).arg(width);
}

QString ThumbnailService::extractFrameToJpg(const QString& videoPath, const QString& jpgPath, QString* error)
{
    return extractFrameToJpg(videoPath, kThumbnailPosMs, jpgPath, error, kThumbnailWidth);
}

int ThumbnailService::purgeCacheFor(int recordingId)
{
    if (recordingId < 1)
        return 0;
    // Built by hand instead of through thumbnailDir(), which would create the folder just to find
    // nothing in it.
    const QString dir = sharedDataPath() + QStringLiteral("/thumbnails");
    const QString id = QString::number(recordingId);
    int removed = 0;
    QStringList stuck;
    const QString thumb = dir + QLatin1Char('/') + id + QStringLiteral(".jpg");
    if (QFile::exists(thumb)) {
        if (QFile::remove(thumb))
            ++removed;
        else
            stuck.append(thumb);
    }
    const QDir kf(dir + QStringLiteral("/kf"));
    if (kf.exists()) {
        static const QRegularExpression middle(
            QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+(_w[0-9]+)?")));
        // The underscore is part of the prefix, so that purging recording 1 does not take
        // "12_500.jpg" along.
        const QString prefix = id + QLatin1Char('_');
        const QStringList names = kf.entryList(
            { prefix + QStringLiteral("*.jpg") }, QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QString& name : names) {
            if (!name.startsWith(prefix) || !name.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive))
                continue;
            // The 4 is the length of ".jpg". For recording 7, "7_500_w960.jpg" leaves "500_w960",
            // which matches, while "7_copy.jpg" leaves "copy" and is kept.
            const QString between = name.mid(prefix.size(), name.size() - prefix.size() - 4);
            if (!middle.match(between).hasMatch())
                continue;
            const QString path = kf.filePath(name);
            if (QFile::remove(path))
                ++removed;
            else
                stuck.append(path);
        }
    }
    // Files that could not be removed are gathered into one warning and do not count in the
    // result.
    if (!stuck.isEmpty()) {
        logWarning(QStringLiteral("ThumbnailService: 清理缓存有 %1 个文件删不掉（已忽略,仅占磁盘） · id=%2 · %3")
                       .arg(stuck.size())
                       .arg(recordingId)
                       .arg(stuck.join(QStringLiteral(", "))));
    }
    return removed;
}

int ThumbnailService::dropPicturesDrawnUnshaped()
{
    const QString dir = thumbnailDir();
    const QString mark = dir + QStringLiteral("/.drawn-as-shown");
    const QFileInfo markInfo(mark);
    // The link test stands beside exists() because exists() follows a link and is false for one
    // whose target is gone. In each of these cases nothing is deleted and no mark is written.
    if (QFileInfo(dir).isSymLink() || markInfo.isSymLink() || markInfo.exists())
        return 0;
    static const QRegularExpression thumbnail(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+\\.jpg")));
    static const QRegularExpression frame(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+_[0-9]+(_w[0-9]+)?\\.jpg")));
    int removed = 0;
    const auto drop = [&removed](const QString& folder, const QRegularExpression& name) {
        // The top folder was tested above; this test matters for "kf", which could be a link of
        // its own.
        if (QFileInfo(folder).isSymLink())
            return;
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
        for (const QFileInfo& file : files) {
            if (name.match(file.fileName()).hasMatch() && QFile::remove(file.filePath()))
                ++removed;
        }
    };
    drop(dir, thumbnail);
    drop(dir + QStringLiteral("/kf"), frame);
    QString message;
    // The mark is written after the deleting, so a run that is cut short leaves none and the next
    // call goes over the folders again.
    if (!fs::writeFileAtomic(mark, QByteArray(), &message))
        logWarning(QStringLiteral("ThumbnailService: 缓存标记写不进去，下次启动会再清一次 · %1").arg(message));
    return removed;
}

void ThumbnailService::dropPicturesDrawnUnshapedLater(QObject* context)
{
    fs::runOnPool(context, [] { return dropPicturesDrawnUnshaped(); }, [](int removed) {
        if (removed > 0)
            logInfo(QStringLiteral("ThumbnailService: 旧版画面缓存（未按显示方向绘制）已清除 %1 个，用到时重新生成").arg(removed));
    });
}

void ThumbnailService::extractAsync(int recordingId, const QString& videoPath)
{
    const QString target = thumbnailPathFor(recordingId);
    // The work captures copies and no `this`, since the destructor waits only for the frame pool
    // and this job may still be decoding when the service goes.
    fs::runOnPool(
        this,
        [videoPath, target] {
            QString error;
            const QString out = extractFrameToJpg(videoPath, kThumbnailPosMs, target, &error, kThumbnailWidth);
            if (out.isEmpty())
                logError(QStringLiteral("ThumbnailService 抽帧失败 · %1 · path=%2").arg(error, videoPath));
            return out;
        },
        [this, recordingId](const QString& result) {
            if (result.isEmpty()) {
                emit thumbnailFailed(recordingId, QStringLiteral("抽帧失败,见日志"));
                return;
            }
            database::Recording row;
            // The row is read after the decoding and not before, so it holds the values of this
            // moment, and a recording deleted meanwhile is noticed.
            if (row.fetch(recordingId)) {
                row.thumbnailPath = result;
                if (!row.store())
                    logWarning(QStringLiteral("ThumbnailService: 抽帧成功但更新 thumbnail_path 失败 · id=%1")
                                   .arg(recordingId));
            } else {
                logWarning(QStringLiteral("ThumbnailService: 抽帧成功但 recordings.id=%1 不存在").arg(recordingId));
            }
            // Emitted even when the row is gone or could not be stored, because the picture itself
            // exists by then.
            emit thumbnailReady(recordingId, result);
        });
}

void ThumbnailService::extractFrameAtAsync(int recordingId, const QString& videoPath, qint64 posMs, int width)
{
    // The key mirrors the file name: recording 7 at 500 ms is "7_500" at width 320 and
    // "7_500_w960" at 960. Requests that differ only in width therefore do not hold each other up.
    // The signals carry no width, so a receiver can tell them apart only by the path.
    const QString key = width == kKeyframeWidth ? QStringLiteral("%1_%2").arg(recordingId).arg(posMs)
                                                : QStringLiteral("%1_%2_w%3").arg(recordingId).arg(posMs).arg(width);
    if (m_inFlight.contains(key))
        return;
    // Entered before the early exits below, as they too end in deliverFrame, which takes the key
    // out. The set has no lock: it is touched only here and in deliverFrame, both on the service's
    // thread.
    m_inFlight.insert(key);
    if (posMs < 0) {
        postFrame(key, recordingId, posMs, {}, QStringLiteral("时间点非法 · %1 ms").arg(posMs));
        return;
    }
    const QString target
        = width == kKeyframeWidth ? keyframePathFor(recordingId, posMs) : posterPathFor(recordingId, posMs, width);
    const QFileInfo cached(target);
    const QFileInfo video(videoPath);
    // An empty file does not count as cached, and a picture older than the video is drawn again.
    // When the video is missing, the cached picture is not used either.
    if (cached.exists() && cached.size() > 0 && video.exists() && cached.lastModified() >= video.lastModified()) {
        postFrame(key, recordingId, posMs, target, {});
        return;
    }
    // The destructor waits for the pool, so the service outlives every runnable.
    m_framePool.start(
        [this, key, recordingId, videoPath, posMs, target, width] {
            QString error;
            const QString out = extractFrameToJpg(videoPath, posMs, target, &error, width);
            // deliverFrame takes an empty error as success, so a failure without a reason must be
            // given a text. For the same reason a successful result is posted with its error
            // cleared.
            if (out.isEmpty() && error.isEmpty())
                error = QStringLiteral("抽帧失败（未返回原因）");
            postFrame(key, recordingId, posMs, out, out.isEmpty() ? error : QString());
        },
        0);
}

// Always queued, also from the GUI thread: the signal never arrives inside the caller's call.
void ThumbnailService::postFrame(
    const QString& key, int recordingId, qint64 posMs, const QString& jpgPath, const QString& error)
{
    QMetaObject::invokeMethod(
        this,
        [this, key, recordingId, posMs, jpgPath, error] { deliverFrame(key, recordingId, posMs, jpgPath, error); },
        Qt::QueuedConnection);
}

void ThumbnailService::deliverFrame(
    const QString& key, int recordingId, qint64 posMs, const QString& jpgPath, const QString& error)
{
    // Released before the signal goes out, so a receiver may ask for the same frame again from
    // within its slot.
    m_inFlight.remove(key);
    if (error.isEmpty()) {
        emit frameReady(recordingId, posMs, jpgPath);
        return;
    }
    logWarning(QStringLiteral("ThumbnailService 按时间点抽帧失败 · id=%1 pos=%2ms · %3")
                   .arg(recordingId)
                   .arg(posMs)
                   .arg(error));
    emit frameFailed(recordingId, posMs, error);
}

} // namespace orvanta::services::history
