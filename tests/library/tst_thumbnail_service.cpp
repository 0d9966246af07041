// Frame grabs of real videos made by the ffmpeg program: sizes, errors, the keyframe cache and
// its purge, and the library thumbnail stored in the recording's row.

#include "../database/DatabaseTestSupport.h"

#include "database/Recording.h"
#include "library/ThumbnailService.h"
#include "support/MediaFixture.h"
#include "support/ShapedVideos.h"
#include "support/TestEnv.h"

#include <QImageReader>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <utime.h>

using namespace orvanta;
using orvanta::services::history::ThumbnailService;

namespace
{

// An unreadable or missing file gives an invalid QSize, so a comparison with a real size fails
// without a separate check that the file is there.
QSize jpegSize(const QString& path)
{
    QImageReader reader(path, "jpg");
    return reader.size();
}

// Moves a file's modification time `seconds` into the past or the future.
void shiftMtime(const QString& path, int seconds)
{
    // The shift counts from the file's own time, not from now, and drops the fraction of a second
    // because utimbuf holds whole seconds.
    const qint64 t = QFileInfo(path).lastModified().toSecsSinceEpoch() + seconds;
    utimbuf times { time_t(t), time_t(t) };
    ::utime(QFile::encodeName(path).constData(), &times);
}

} // namespace

// The functions run in the order they are declared and share the clip, the folder and the
// thumbnail cache. Each cache test therefore uses a recording id of its own, and the clip stays
// dated 200 s ahead once keyframesAreCachedUntilTheVideoChanges has moved it.
class TestThumbnailService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void grabSizesAndErrors_data();
    void grabSizesAndErrors();
    void picturesAsShown_data();
    void picturesAsShown();
    void keyframesAreCachedUntilTheVideoChanges();
    void equalRequestsDecodeOnce();
    void badPositionFailsAsynchronously();
    void libraryThumbnailIsStoredInTheRow();
    void purgeRemovesOnlyThatIdsFiles();
    void unshapedPicturesAreDroppedOnce();

private:
    test::TestEnv m_env;
    QTemporaryDir m_dir;
    QString m_video; // 640x360, 2 s
};

void TestThumbnailService::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(test::openFreshDatabase(m_dir));
    m_video = m_dir.filePath("clip.mp4");
    QString error;
    QVERIFY2(test::makeMedia({ "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=2", "-pix_fmt", "yuv420p" },
                 m_video, &error),
        qPrintable(error));
    // A 2x2 colour source is scaled down to 1x1 and stored with the lossless ffv1 codec. It feeds
    // the "one pixel" row, where any scaling that rounds a side to zero would show.
    QVERIFY2(test::makeMedia({ "-f", "lavfi", "-i", "color=c=red:s=2x2:r=5:d=1", "-vf", "scale=1:1", "-c:v", "ffv1" },
                 m_dir.filePath("dot.mkv"), &error),
        qPrintable(error));
    QVERIFY(test::makeLavfiAudio("sine=frequency=440:duration=1", m_dir.filePath("tone.m4a")));
}

void TestThumbnailService::grabSizesAndErrors_data()
{
    QTest::addColumn<QString>("video");
    QTest::addColumn<qint64>("posMs");
    QTest::addColumn<int>("width");
    // Rows that expect an error leave this size empty, since grabSizesAndErrors compares sizes
    // only after a successful grab.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("error");
    // The width is an upper limit, not a target: 960 leaves the 640x360 clip as it is, while 320
    // gives a height of 360 * 320 / 640 = 180.
    QTest::newRow("never enlarged") << "clip.mp4" << qint64(500) << 960 << QSize(640, 360) << QString();
    QTest::newRow("scaled down") << "clip.mp4" << qint64(1500) << 320 << QSize(320, 180) << QString();
    QTest::newRow("past the end gives the last frame")
        << "clip.mp4" << qint64(60000) << 320 << QSize(320, 180) << QString();
    QTest::newRow("one pixel") << "dot.mkv" << qint64(0) << 960 << QSize(1, 1) << QString();
    // The messages are compared word for word, so a change of wording in the service needs the
    // same change here.
    QTest::newRow("no video stream") << "tone.m4a" << qint64(0) << 320 << QSize() << "文件无视频流";
    QTest::newRow("missing file") << "nothing.mp4" << qint64(0) << 320 << QSize() << "视频文件不存在";
}

void TestThumbnailService::grabSizesAndErrors()
{
    QFETCH(QString, video);
    QFETCH(qint64, posMs);
    QFETCH(int, width);
    QFETCH(QSize, size);
    QFETCH(QString, error);
    // The row's tag is part of the file name, so a picture left by an earlier row cannot satisfy
    // or upset the existence check below.
    const QString out = m_dir.filePath(QStringLiteral("grab_%1.jpg").arg(QTest::currentDataTag()));
    QString why;
    const QString result = ThumbnailService::extractFrameToJpg(m_dir.filePath(video), posMs, out, &why, width);
    // The message is compared first, so a failing grab reports its reason rather than just an
    // unexpected path. Successful rows need it to stay empty.
    QCOMPARE(why, error);
    QCOMPARE(result, error.isEmpty() ? out : QString());
    // A failed grab must also leave no file behind, not even an empty one.
    QCOMPARE(QFileInfo::exists(out), error.isEmpty());
    if (error.isEmpty())
        QCOMPARE(jpegSize(out), size);
}

void TestThumbnailService::picturesAsShown_data()
{
    QTest::addColumn<QString>("video");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<int>("red");
    QList<test::ShapedVideo> videos;
    QString error;
    // The rows are built from the list this call fills, so it has to succeed before the loop can
    // add any.
    QVERIFY2(test::makeShapedVideos(m_dir.path(), &videos, &error), qPrintable(error));
    for (const test::ShapedVideo& v : std::as_const(videos))
        QTest::newRow(qPrintable(v.name)) << v.path << v.shown << int(v.red);
}

// Thumbnails, keyframes and posters show the picture as a phone's player does: turned and
// flipped by the display matrix, stretched by the sample aspect ratio, never enlarged; a smaller
// width keeps the shown proportions.
void TestThumbnailService::picturesAsShown()
{
    QFETCH(QString, video);
    QFETCH(QSize, shown);
    QFETCH(int, red);
    for (const int width : { 960, 160 }) {
        // The width belongs to the name because both passes write into the same folder for the
        // same video.
        const QString out
            = m_dir.filePath(QStringLiteral("shown_%1_%2.jpg").arg(QFileInfo(video).baseName()).arg(width));
        QString why;
        QCOMPARE(ThumbnailService::extractFrameToJpg(video, 500, out, &why, width), out);
        const QImage image(out);
        // Integer division rounds the height down. A picture shown as 360x640 and asked for at
        // width 160 should be 640 * 160 / 360 = 284 pixels high.
        const QSize expected = width >= shown.width() ? shown : QSize(width, shown.height() * width / shown.width());
        QCOMPARE(image.size(), expected);
        // The size alone cannot tell a mirrored or upside-down picture from a correct one; the
        // place of the red corner can. Comparing names instead of numbers makes a failure
        // readable.
        QCOMPARE(test::cornerName(test::redCorner(image)), test::cornerName(test::Corner(red)));
    }
}

void TestThumbnailService::keyframesAreCachedUntilTheVideoChanges()
{
    ThumbnailService service;
    QSignalSpy ready(&service, &ThumbnailService::frameReady);
    const QString keyframe = ThumbnailService::thumbnailDir() + "/kf/7_1500.jpg";
    const QString poster = ThumbnailService::thumbnailDir() + "/kf/7_1500_w960.jpg";
    // The path carries the recording id and the position in milliseconds. Only the poster adds its
    // width, so the two sizes of one frame never overwrite each other.
    QCOMPARE(ThumbnailService::keyframePathFor(7, 1500), keyframe);
    QCOMPARE(ThumbnailService::posterPathFor(7, 1500, 960), poster);

    // The same frame at two widths is two separate requests: each ends in its own signal and its
    // own file.
    service.extractFrameAtAsync(7, m_video, 1500, 320);
    service.extractFrameAtAsync(7, m_video, 1500, 960);
    QTRY_COMPARE(ready.size(), 2);
    QCOMPARE(jpegSize(keyframe), QSize(320, 180));
    QCOMPARE(jpegSize(poster), QSize(640, 360));

    // Served from the cache: the file is not written again.
    shiftMtime(keyframe, 100);
    // The keyframe is now dated 100 s ahead. A rewrite would set it back to the present, so it
    // shows even when it happens within the same second as the first write.
    const QDateTime cachedAt = QFileInfo(keyframe).lastModified();
    service.extractFrameAtAsync(7, m_video, 1500, 320);
    QTRY_COMPARE(ready.size(), 3);
    QCOMPARE(ready.last().at(2).toString(), keyframe);
    QCOMPARE(QFileInfo(keyframe).lastModified(), cachedAt);

    // A video newer than the cached frame is decoded again.
    shiftMtime(m_video, 200);
    // The video now lies 200 s after its creation and the keyframe only 100 s after its own, so
    // the video counts as newer as long as less than 100 s passed between making the two.
    service.extractFrameAtAsync(7, m_video, 1500, 320);
    QTRY_COMPARE(ready.size(), 4);
    // The test is for a different time, not a later one: the new file carries the present time,
    // which is before the shifted cachedAt.
    QVERIFY(QFileInfo(keyframe).lastModified() != cachedAt);

    // So is an empty cached file.
    QFile empty(keyframe);
    QVERIFY(empty.open(QIODevice::WriteOnly | QIODevice::Truncate));
    empty.close();
    // At 400 s ahead the empty file is newer than the video, so its age gives no reason to decode
    // again and only its size can.
    shiftMtime(keyframe, 400);
    service.extractFrameAtAsync(7, m_video, 1500, 320);
    QTRY_COMPARE(ready.size(), 5);
    QVERIFY(QFileInfo(keyframe).size() > 0);
}

void TestThumbnailService::equalRequestsDecodeOnce()
{
    ThumbnailService service;
    QSignalSpy ready(&service, &ThumbnailService::frameReady);
    QSignalSpy failed(&service, &ThumbnailService::frameFailed);
    // Id 8 has no cached frame yet, so neither request can be answered from the cache. Both are
    // made before the event loop runs again.
    service.extractFrameAtAsync(8, m_video, 700, 320);
    service.extractFrameAtAsync(8, m_video, 700, 320);
    QTRY_COMPARE(ready.size(), 1);
    // QTRY_COMPARE returns as soon as the first signal is there. The extra wait gives a second one
    // time to arrive and be counted.
    QTest::qWait(200);
    QCOMPARE(ready.size(), 1);
    QCOMPARE(failed.size(), 0);
}

void TestThumbnailService::badPositionFailsAsynchronously()
{
    ThumbnailService service;
    QSignalSpy failed(&service, &ThumbnailService::frameFailed);
    service.extractFrameAtAsync(9, m_video, -1, 320);
    QCOMPARE(failed.size(), 0); // never inside the call
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(2).toString(), QString("时间点非法 · -1 ms"));

    // A missing file takes the same route as a bad position: it is reported through frameFailed,
    // with the reason as the third argument.
    service.extractFrameAtAsync(9, m_dir.filePath("missing.mp4"), 0, 320);
    QTRY_COMPARE(failed.size(), 2);
    QCOMPARE(failed.last().at(2).toString(), QString("视频文件不存在"));
}

void TestThumbnailService::libraryThumbnailIsStoredInTheRow()
{
    database::Recording row;
    row.filePath = m_video;
    row.fileName = "clip.mp4";
    QVERIFY(row.store());

    ThumbnailService service;
    QSignalSpy ready(&service, &ThumbnailService::thumbnailReady);
    QSignalSpy failed(&service, &ThumbnailService::thumbnailFailed);
    service.extractAsync(row.id, m_video);
    QTRY_COMPARE(ready.size(), 1);
    const QString path = ThumbnailService::thumbnailPathFor(row.id);
    QCOMPARE(ready.first().at(1).toString(), path);
    // No width is passed here, and the 640x360 clip keeps its full size.
    QCOMPARE(jpegSize(path), QSize(640, 360));
    // The row is read again from the database, because the local object still holds what was
    // stored before the extraction.
    QCOMPARE(database::Recording::findById(row.id)->thumbnailPath, path);

    // A failed attempt for the same id must not clear the path that the earlier success stored.
    service.extractAsync(row.id, m_dir.filePath("gone.mp4"));
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(1).toString(), QString("抽帧失败,见日志"));
    QCOMPARE(database::Recording::findById(row.id)->thumbnailPath, path);
}

void TestThumbnailService::purgeRemovesOnlyThatIdsFiles()
{
    const QString dir = ThumbnailService::thumbnailDir();
    QDir().mkpath(dir + "/kf");
    // These are the three name forms that belong to an id: the library thumbnail, the keyframe and
    // the poster with its width.
    const QStringList gone { "12.jpg", "kf/12_500.jpg", "kf/12_500_w960.jpg" };
    // Each name misses the pattern for id 12 by one detail: a longer id that starts with 12, a
    // position that is no number, a width without digits, another suffix, or another id.
    const QStringList kept { "120.jpg", "kf/12_abc.jpg", "kf/120_5.jpg", "kf/12_5_w.jpg", "kf/12_5_w9.png",
        "kf/13_500.jpg" };
    for (const QString& name : gone + kept) {
        QFile f(dir + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Id 0 matches no recording's files, so nothing may be removed and the count is 0.
    QCOMPARE(ThumbnailService::purgeCacheFor(0), 0);
    QCOMPARE(ThumbnailService::purgeCacheFor(12), 3);
    for (const QString& name : gone)
        QVERIFY2(!QFile::exists(dir + "/" + name), qPrintable(name));
    for (const QString& name : kept)
        QVERIFY2(QFile::exists(dir + "/" + name), qPrintable(name));
}

// Pictures an earlier version cached on their side go once, and only the cache's own files.
void TestThumbnailService::unshapedPicturesAreDroppedOnce()
{
    QVERIFY(QDir(ThumbnailService::thumbnailDir()).removeRecursively()); // what earlier functions cached
    const QString dir = ThumbnailService::thumbnailDir();
    QDir().mkpath(dir + "/kf");
    // The link target lives outside the cache, so the test can tell whether the clean-up reaches
    // through a link.
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString target = outside.filePath("mine.jpg");
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("mine") == 4);
    }
    const QStringList gone { "31.jpg", "kf/31_500.jpg", "kf/31_500_w960.jpg" };
    const QStringList kept { "notes.txt", "31.png", "kf/31_abc.jpg", "kf/x_1.jpg" };
    for (const QString& name : gone + kept) {
        QFile f(dir + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Both links have names that fit the cache's pattern. They must survive all the same, so a
    // matching name is not enough to be dropped.
    QVERIFY(QFile::link(target, dir + "/32.jpg"));
    QVERIFY(QFile::link(target, dir + "/kf/32_500.jpg"));

    QCOMPARE(ThumbnailService::dropPicturesDrawnUnshaped(), 3);
    for (const QString& name : gone)
        QVERIFY2(!QFile::exists(dir + "/" + name), qPrintable(name));
    // exists() follows a link while isSymLink() looks at the link itself, so a link counts as kept
    // whatever its target's state. The target is checked separately below.
    for (const QString& name : kept + QStringList { "32.jpg", "kf/32_500.jpg" })
        QVERIFY2(QFileInfo(dir + "/" + name).exists() || QFileInfo(dir + "/" + name).isSymLink(), qPrintable(name));
    QFile mine(target);
    QVERIFY(mine.open(QIODevice::ReadOnly));
    QCOMPARE(mine.readAll(), QByteArray("mine"));

    // Marked: what is made from now on is drawn as shown and stays.
    {
        QFile f(dir + "/33.jpg");
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The name 33.jpg has the same form as the dropped 31.jpg. It stays only because the clean-up
    // has already run once.
    QCOMPARE(ThumbnailService::dropPicturesDrawnUnshaped(), 0);
    QVERIFY(QFile::exists(dir + "/33.jpg"));
}

QTEST_GUILESS_MAIN(TestThumbnailService)
#include "tst_thumbnail_service.moc"
