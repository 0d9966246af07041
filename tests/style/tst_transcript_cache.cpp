// The transcript cache: keys of video versions, entries written whole and read back, the size
// cap, least-recently-used eviction and misses that leave the folder alone.

#include "style/TranscriptCache.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace orvanta::services::style;

namespace
{

// Ends the whole run with qFatal rather than QVERIFY, because a failed QVERIFY in a helper would
// only return from the helper and let the test carry on. A short write counts as a failure too.
void writeCacheFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Moves only the modification time, which is the date the cache orders its entries by. ReadWrite
// matters here: WriteOnly alone would truncate the file and change its size as well as its age.
void setAge(const QString& path, int secondsAgo)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)
        || !file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime))
        qFatal("cannot age %s", qPrintable(path));
}

// Gives a key in the shape keyFor() produces, 32 lowercase hex digits padded with zeros: key(1) is
// 31 zeros and a 1, key(10) ends in "a".
QString key(int i)
{
    return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
}

} // namespace

// Each slot builds its own QTemporaryDir, so no test depends on files or dates left by an earlier
// one.
class TstTranscriptCache : public QObject
{
    Q_OBJECT

private slots:
    void keysOfVideoVersions();
    void roundTripAndEntryShape();
    void missesLeaveTheFolderAlone();
    void capRefusesOversizedEntry();
    void evictsLeastRecentlyUsed();
    void failedWriteKeepsOldEntry();
    void linkedFolderIsRefusedAndUntouched();
};

void TstTranscriptCache::keysOfVideoVersions()
{
    QTemporaryDir tmp;
    const QString video = tmp.path() + "/v.mp4";
    writeCacheFile(video, "abc");
    const QString first = TranscriptCache::keyFor(video);
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern("[0-9a-f]{32}")).match(first).hasMatch());
    QVERIFY(QDir().mkpath(tmp.path() + "/sub"));
    // The folder "sub" has to exist for "sub/.." to resolve on disk. A different spelling of the
    // same file must give the same key, or one video would be cached twice.
    QCOMPARE(TranscriptCache::keyFor(tmp.path() + "/./sub/../v.mp4"), first);
    // The bytes stay "abc" and only the date moves back 100 s, so a changed modification time
    // alone has to give a new key.
    setAge(video, 100);
    QVERIFY(TranscriptCache::keyFor(video) != first);
    // A folder and a missing file both give the empty key, which get() and put() refuse below.
    QCOMPARE(TranscriptCache::keyFor(tmp.path()), QString());
    QCOMPARE(TranscriptCache::keyFor(tmp.path() + "/missing.mp4"), QString());
}

void TstTranscriptCache::roundTripAndEntryShape()
{
    QTemporaryDir tmp;
    // The cap is 20 MiB (20 * 1024 * 1024). Neither "styles" nor "_cache" exists yet, so put() has
    // to create both levels.
    TranscriptCache cache(tmp.path() + "/styles/_cache", 20971520);
    const QList<Cue> cues { Cue { 0, 1500, QStringLiteral("大家好") }, Cue { 1600, 3000, "\"quoted\"" } };
    QString error;
    QVERIFY(cache.put(key(1), "/videos/a.mp4", cues, &error));
    QVERIFY(error.isEmpty());
    QFile file(cache.pathFor(key(1)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Compares raw bytes because parsing would lose the member order. QJsonObject sorts its keys,
    // so an entry written straight from one would begin with "created_at" and fail here.
    QVERIFY(bytes.startsWith("{\"video\":\"/videos/a.mp4\",\"created_at\":\""));
    QVERIFY(!bytes.contains('\n'));
    const QJsonObject entry = QJsonDocument::fromJson(bytes).object();
    // Seconds precision with no zone suffix. The pattern is anchored, so a trailing "Z" or
    // milliseconds would fail.
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"))
                .match(entry.value("created_at").toString())
                .hasMatch());
    // A cue is stored as a bare array of start, end and text, not as an object with named members.
    QCOMPARE(entry.value("cues").toArray().first().toArray(), (QJsonArray { 0, 1500, QStringLiteral("大家好") }));

    const auto got = cache.get(key(1));
    QVERIFY(got);
    QCOMPARE(got->size(), 2);
    QCOMPARE(got->at(1).text, QStringLiteral("\"quoted\""));
    QCOMPARE(got->at(1).startMs, 1600);
    QCOMPARE(cache.keys(), QStringList { key(1) });
    // With one entry in the folder the total must equal that file's length exactly, so nothing
    // else may be left beside it.
    QCOMPARE(cache.totalBytes(), bytes.size());
}

void TstTranscriptCache::missesLeaveTheFolderAlone()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/_cache";
    TranscriptCache cache(dir, 1000);
    // The folder does not exist at this point. These two reads and the two refused writes after
    // them must all leave it uncreated, which the exists() check then proves.
    QVERIFY(!cache.get(key(9)));
    QVERIFY(!cache.get(QString()));
    QVERIFY(!cache.put(QString(), "/v.mp4", { Cue { 0, 1, "x" } }));
    QVERIFY(!cache.put(key(1), "/v.mp4", {}));
    QVERIFY(!QFileInfo::exists(dir));

    QVERIFY(QDir().mkpath(dir));
    // Valid JSON whose "cues" holds an object and a string, so the parse succeeds and the miss has
    // to come from checking the elements.
    writeCacheFile(cache.pathFor(key(2)), R"({"cues":[{"a":1},"x"]})");
    writeCacheFile(cache.pathFor(key(3)), "not json");
    setAge(cache.pathFor(key(2)), 500);
    setAge(cache.pathFor(key(3)), 500);
    QVERIFY(!cache.get(key(2))); // elements that are no arrays
    QVERIFY(!cache.get(key(3))); // unparsable, but touched
    // The file was 500 s old before get(), so an age under 60 s shows that the read refreshed the
    // date even though the content was useless. The wide limit leaves room for a slow machine.
    QVERIFY(QFileInfo(cache.pathFor(key(3))).lastModified().secsTo(QDateTime::currentDateTime()) < 60);
    // A bad entry is a miss, not a reason to delete it: both files are still there.
    QCOMPARE(QDir(dir).entryList(QDir::Files).size(), 2);
}

void TstTranscriptCache::capRefusesOversizedEntry()
{
    QTemporaryDir tmp;
    const QList<Cue> cues { Cue { 0, 1, QString(100, 'x') } };
    // Find the exact entry size with a roomy cache, then use it as the cap and cap − 1.
    TranscriptCache probe(tmp.path() + "/probe", 1 << 20);
    QVERIFY(probe.put(key(1), "/v.mp4", cues));
    // The size can be reused as a cap because the entry's length does not vary between runs of
    // put(): the timestamp is 19 characters whatever the time, and video and cues are the same.
    const qint64 size = QFileInfo(probe.pathFor(key(1))).size();

    // The cap is inclusive: an entry of exactly that many bytes is stored and stays.
    TranscriptCache exact(tmp.path() + "/exact", size);
    QVERIFY(exact.put(key(1), "/v.mp4", cues));
    QCOMPARE(exact.keys(), QStringList { key(1) });

    TranscriptCache small(tmp.path() + "/small", size - 1);
    QVERIFY(QDir().mkpath(tmp.path() + "/small"));
    // A small entry already present shows that the oversized one is refused before anything is
    // evicted to make room for it.
    writeCacheFile(small.pathFor(key(7)), "{}");
    QString error;
    QVERIFY(!small.put(key(1), "/v.mp4", cues, &error));
    QCOMPARE(error, QStringLiteral("这段转写 %1 字节，超过缓存上限，不缓存").arg(size));
    QCOMPARE(small.keys(), QStringList { key(7) });
}

void TstTranscriptCache::evictsLeastRecentlyUsed()
{
    QTemporaryDir tmp;
    const QList<Cue> cues { Cue { 0, 1, QString(100, 'x') } };
    TranscriptCache roomy(tmp.path() + "/c", 1 << 20);
    for (int i = 1; i <= 3; ++i)
        QVERIFY(roomy.put(key(i), "/v.mp4", cues));
    // All four entries have this size, since they share video path and cues and the key is not
    // part of the content.
    const qint64 one = QFileInfo(roomy.pathFor(key(1))).size();
    // From oldest to newest the order is now 1, 2, 3. The read of key 1 below turns it into 2, 3,
    // 1.
    setAge(roomy.pathFor(key(1)), 300);
    setAge(roomy.pathFor(key(2)), 200);
    setAge(roomy.pathFor(key(3)), 100);
    QVERIFY(roomy.get(key(1))); // read now: the most recent of the three
    // Keeps the date of key 4 later than the one the read just gave key 1, so the order expected
    // from keys() does not hang on the clock's resolution.
    QThread::msleep(20);

    // Room for three entries: the fourth pushes out the least recently used, key 2.
    TranscriptCache cache(tmp.path() + "/c", 3 * one + one / 2);
    // A second cache object on the same folder has only the file dates to go by. Four entries
    // exceed 3.5 times the size and three fit, so exactly one has to go.
    QVERIFY(cache.put(key(4), "/v.mp4", cues));
    // keys() lists the most recently used first.
    QCOMPARE(cache.keys(), (QStringList { key(4), key(1), key(3) }));
    QVERIFY(cache.totalBytes() <= 3 * one + one / 2);
}

void TstTranscriptCache::failedWriteKeepsOldEntry()
{
    QTemporaryDir tmp;
    TranscriptCache cache(tmp.path() + "/c", 1 << 20);
    QVERIFY(cache.put(key(1), "/v.mp4", { Cue { 0, 1, "old" } }));
    // A folder in place of the cache folder's parent cannot be created: the file is in the way.
    writeCacheFile(tmp.path() + "/blocked", "x");
    TranscriptCache blocked(tmp.path() + "/blocked/c", 1 << 20, tmp.path());
    QString error;
    QVERIFY(!blocked.put(key(1), "/v.mp4", { Cue { 0, 1, "new" } }, &error));
    QCOMPARE(error, QStringLiteral("建不了缓存目录 %1").arg(tmp.path() + "/blocked/c"));

    // A folder where the entry file should be: the write fails, nothing else changes.
    QVERIFY(QDir().mkpath(cache.pathFor(key(2))));
    QVERIFY(!cache.put(key(2), "/v.mp4", { Cue { 0, 1, "new" } }, &error));
    QCOMPARE(error, QStringLiteral("写不了缓存 %1").arg(cache.pathFor(key(2))));
    QCOMPARE(cache.get(key(1))->first().text, QStringLiteral("old"));
}

void TstTranscriptCache::linkedFolderIsRefusedAndUntouched()
{
    QTemporaryDir tmp;
    // Two big "*.json" files outside the data folder, and the cache folder (or the styles folder
    // above it) replaced by a link to theirs.
    const QString outside = tmp.path() + "/outside";
    QVERIFY(QDir().mkpath(outside));
    // 2 MiB against a cap of 1024 bytes: an eviction that followed the link would have to delete
    // this file.
    const QByteArray big(2 << 20, 'x');
    // A valid entry under the name of key 1, so a get() that followed the link would succeed and
    // fail the test.
    writeCacheFile(outside + "/" + key(1) + ".json", "{\"cues\":[[0,1,\"secret\"]]}");
    writeCacheFile(outside + "/other.json", big);
    // Hidden files are included so that a temporary file left by a write through the link would
    // show up as a difference.
    const auto snapshot = [&] {
        QMap<QString, QByteArray> files;
        for (const QFileInfo& info : QDir(outside).entryInfoList(QDir::Files | QDir::Hidden)) {
            QFile file(info.filePath());
            file.open(QIODevice::ReadOnly);
            files.insert(info.fileName(), file.readAll());
        }
        return files;
    };
    const QMap<QString, QByteArray> before = snapshot();

    const QString data = tmp.path() + "/data";
    QVERIFY(QDir().mkpath(data + "/styles"));
    QVERIFY(QFile::link(outside, data + "/styles/_cache"));
    QVERIFY(QDir().mkpath(data + "/other"));
    QVERIFY(QFile::link(outside, data + "/other/_cache"));
    // Here the link sits higher up: "linked-styles" leads to "other", inside which "_cache" is a
    // link as well.
    QVERIFY(QFile::link(data + "/other", data + "/linked-styles"));
    for (const QString& dir : { data + "/styles/_cache", data + "/linked-styles/_cache" }) {
        TranscriptCache cache(dir, 1024, data);
        QVERIFY(!cache.get(key(1)));
        QString error;
        QVERIFY(!cache.put(key(2), "/v.mp4", { Cue { 0, 1, "new" } }, &error));
        QVERIFY2(error.startsWith("unsafe_path — "), qPrintable(error));
        // Called directly because the refused put() may never have reached eviction. The outside
        // files must not be counted either, hence the empty list and the zero total.
        cache.evict();
        QCOMPARE(cache.keys(), QStringList());
        QCOMPARE(cache.totalBytes(), 0);
    }
    // Without a trusted root the cache folder itself is checked.
    TranscriptCache plain(data + "/styles/_cache", 1024);
    QVERIFY(!plain.put(key(2), "/v.mp4", { Cue { 0, 1, "new" } }));
    plain.evict();
    QCOMPARE(snapshot(), before);

    // An entry that is a link is neither read nor replaced.
    const QString real = data + "/styles/real";
    TranscriptCache cache(real, 1 << 20, data);
    QVERIFY(cache.put(key(3), "/v.mp4", { Cue { 0, 1, "mine" } }));
    // The folder is genuine this time and only the entry is a link. Its target parses, so the miss
    // below comes from the link and not from bad content.
    QVERIFY(QFile::link(outside + "/" + key(1) + ".json", cache.pathFor(key(1))));
    QVERIFY(!cache.get(key(1)));
    QVERIFY(!cache.put(key(1), "/v.mp4", { Cue { 0, 1, "new" } }));
    QCOMPARE(snapshot(), before);
}

QTEST_GUILESS_MAIN(TstTranscriptCache)
#include "tst_transcript_cache.moc"
