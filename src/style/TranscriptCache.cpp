/*
 * Keeps transcripts of videos on disk, one JSON file per key, within a total byte cap. A caller
 * derives the key from the video file, asks get() and stores a fresh transcript with put(). The
 * files' modification times serve as last-use times: get() renews them and put() ends by evicting
 * the entries unused for longest. No index is held in memory, so listing, summing and evicting
 * read the folder anew, after the path check against the root.
 */
#include "style/TranscriptCache.h"
#include "fs/AtomicFile.h"

#include "fs/SafeRemove.h"
#include "fs/UserFiles.h"
#include "style/StyleStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace orvanta::services::style
{
namespace
{

// QDir::Time sorts newest first, an order that evict() relies on to find the oldest entry at the
// end of the list.
QFileInfoList entryFiles(const QString& dir)
{
    return QDir(dir).entryInfoList({ QStringLiteral("*.json") }, QDir::Files | QDir::NoSymLinks, QDir::Time);
}

// The whole entry file, opened without following a link and read up to `maxBytes`, its
// modification time set to now; empty when it is no regular file or larger than `maxBytes`.
std::optional<QByteArray> readAndTouch(const QString& path, qint64 maxBytes)
{
    fs::UserFile file;
    if (file.open(path, fs::LinkPolicy::Refuse) != fs::UserFile::Status::Ok)
        return std::nullopt;
    QByteArray bytes;
    bool tooLarge = false;
    if (!file.readAll(maxBytes, &bytes, &tooLarge))
        return std::nullopt;
    ::futimens(file.descriptor(), nullptr);
    // The touch goes through the open descriptor and so reaches the very file that was read. Its
    // result is ignored: a failed touch only makes the entry look older to evict().
    return bytes;
}

} // namespace

// Without a trusted root, the parent of the cache folder is used, so the folder itself is among
// the checked components. root_ reads dir_ because the parameter has been moved from; dir_ must
// therefore be declared before root_.
TranscriptCache::TranscriptCache(QString dir, qint64 capBytes, QString trustedRoot)
    : dir_(std::move(dir))
    , capBytes_(capBytes)
    , root_(trustedRoot.isEmpty() ? QFileInfo(dir_).absolutePath() : QFileInfo(trustedRoot).absoluteFilePath())
{
}

fs::UnsafeComponent TranscriptCache::unsafe(const QString& path) const
{
    return fs::findUnsafeComponent(root_, QFileInfo(path).absoluteFilePath());
}

// The key covers path, size and modification time, so a changed or moved video gets a new key and
// its old entry simply ages out. It is the first 32 of the hash's 64 hex digits. A missing video
// or a folder gives an empty key, which get() and put() both refuse.
QString TranscriptCache::keyFor(const QString& videoPath)
{
    const QFileInfo info(videoPath);
    if (!info.exists() || !info.isFile())
        return {};
    const QString material = QDir::cleanPath(info.absoluteFilePath()) + QLatin1Char('|') + QString::number(info.size())
        + QLatin1Char('|') + QString::number(info.lastModified().toMSecsSinceEpoch());
    return QString::fromLatin1(
        QCryptographicHash::hash(material.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

QString TranscriptCache::pathFor(const QString& key) const
{
    return dir_ + QLatin1Char('/') + key + QLatin1String(".json");
}

// Every failure is an ordinary miss. Broken JSON turns into an empty object and so into no cues,
// and since put() never stores an empty list, no cues means no usable entry.
std::optional<QList<Cue>> TranscriptCache::get(const QString& key) const
{
    if (key.isEmpty())
        return std::nullopt;
    const QString path = pathFor(key);
    if (!unsafe(path).isSafe())
        return std::nullopt;
    const std::optional<QByteArray> bytes = readAndTouch(path, capBytes_);
    if (!bytes)
        return std::nullopt;
    const QJsonObject entry = QJsonDocument::fromJson(*bytes).object();
    QList<Cue> cues;
    for (const QJsonValue& value : entry.value("cues").toArray()) {
        if (!value.isArray())
            continue;
        const QJsonArray cue = value.toArray();
        // Missing or mistyped members do not fail: times fall back to 0 and text to an empty
        // string.
        cues.append(Cue { cue.at(0).toInteger(), cue.at(1).toInteger(), cue.at(2).toString() });
    }
    if (cues.isEmpty())
        return std::nullopt;
    return cues;
}

bool TranscriptCache::put(const QString& key, const QString& videoPath, const QList<Cue>& cues, QString* error)
{
    // The one refusal that leaves `error` untouched; the later ones set a message.
    if (key.isEmpty() || cues.isEmpty())
        return false;
    const auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    // A plain file in the way is no danger: making the folder fails below.
    if (const fs::UnsafeComponent bad = unsafe(dir_); !bad.isSafe() && !(QFileInfo(bad.path).isFile() && !QFileInfo(bad.path).isSymLink()))
        return fail(unsafeText(bad));
    if (!QDir().mkpath(dir_))
        return fail(QStringLiteral("建不了缓存目录 %1").arg(QDir::toNativeSeparators(dir_)));
    // Each cue is stored as a short array, such as [1500,3000,"Hi"], the positions get() reads
    // back. The video path below is wrapped in a one-element array to have it escaped as JSON, and
    // the brackets are then cut off.
    QJsonArray list;
    for (const Cue& cue : cues)
        list.append(QJsonArray { cue.startMs, cue.endMs, cue.text });
    // QJsonObject sorts its keys, and "video" < "created_at" does not hold: write the members in
    // their fixed order by hand.
    const QByteArray json = QByteArrayLiteral("{\"video\":")
        + QJsonDocument(QJsonArray { QDir::toNativeSeparators(videoPath) })
              .toJson(QJsonDocument::Compact)
              .mid(1)
              .chopped(1)
        + QByteArrayLiteral(",\"created_at\":\"") + QDateTime::currentDateTime().toString(Qt::ISODate).left(19).toUtf8()
        + QByteArrayLiteral("\",\"cues\":") + QJsonDocument(list).toJson(QJsonDocument::Compact) + '}';
    // An entry above the cap could never stay: evict() would delete the other entries and then
    // this one.
    if (json.size() > capBytes_)
        return fail(QStringLiteral("这段转写 %1 字节，超过缓存上限，不缓存").arg(json.size()));
    const QString path = pathFor(key);
    // Checked again after the folder was made (a link in the folder's place is refused); a link
    // at the entry's name is replaced by the entry.
    if (const fs::UnsafeComponent bad = unsafe(path); !bad.isSafe())
        return fail(unsafeText(bad));
    if (!fs::writeFileAtomic(path, json))
        return fail(QStringLiteral("写不了缓存 %1").arg(QDir::toNativeSeparators(path)));
    evict();
    return true;
}

QStringList TranscriptCache::keys() const
{
    QStringList out;
    if (!unsafe(dir_).isSafe())
        return out;
    // Removes only the final ".json", the reverse of pathFor(), with the most recently used key
    // first.
    for (const QFileInfo& info : entryFiles(dir_))
        out.append(info.completeBaseName());
    return out;
}

qint64 TranscriptCache::totalBytes() const
{
    qint64 sum = 0;
    if (!unsafe(dir_).isSafe())
        return sum;
    for (const QFileInfo& info : entryFiles(dir_))
        sum += info.size();
    return sum;
}

void TranscriptCache::evict() const
{
    if (!unsafe(dir_).isSafe())
        return;
    QFileInfoList files = entryFiles(dir_);
    qint64 sum = 0;
    for (const QFileInfo& info : files)
        sum += info.size();
    // With a cap of 100 and sizes 50, 40 and 30 from newest to oldest, the sum of 120 drops to 90
    // after one removal and the loop stops. Each pass takes a file off the list even when it
    // cannot be deleted; the sum then stays as it was, the next older file is tried, and the loop
    // still ends.
    while (sum > capBytes_ && !files.isEmpty()) {
        const QFileInfo oldest = files.takeLast();
        if (unsafe(oldest.filePath()).isSafe() && QFile::remove(oldest.filePath()))
            sum -= oldest.size();
    }
}

} // namespace orvanta::services::style
