/*
 * Prepares the files and rows that the pages show: a data folder with pictures, a fresh database
 * per state, library works and a cut plan. Rows go to the process-wide database, so
 * openStateDatabase has to succeed before seedLibraryWork is called for that state. Failures come
 * back as an empty string with a reason, as false or as 0, and files already written stay. The cut
 * plan is built in memory and touches neither disk nor database.
 */
#include "SeededData.h"

#include "core/AppIdentity.h"
#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "database/Recording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace orvanta::pageshots {

QString seededThumbnail(const QString& dataDir, int id)
{
    return QStringLiteral("%1/thumbs/a b (c)/work-%2.png").arg(dataDir).arg(id);
}

QString seedDataFolder(QString* error)
{
    const QString dataDir = sharedDataPath();
    if (!ensurePrivateDir(dataDir, error))
        return {};
    // Id 0 serves only to get the folder from the path; no picture is written for it.
    if (!QDir().mkpath(QFileInfo(seededThumbnail(dataDir, 0)).path())) {
        *error = QStringLiteral("cannot create the thumbnail folder in %1").arg(dataDir);
        return {};
    }
    // Distinct, plainly visible pictures: a test looks for their colours on the cards.
    const QList<QPair<int, QColor>> thumbs { { 12, QColor(0x2E, 0x9E, 0x5B) }, { 13, QColor(0x7B, 0x4F, 0xC9) } };
    for (const auto& [id, colour] : thumbs) {
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(colour);
        QPainter painter(&image);
        painter.fillRect(QRect(20, 20, 120, 60), colour.lighter(150));
        painter.end();
        if (!image.save(seededThumbnail(dataDir, id))) {
            *error = QStringLiteral("cannot write %1").arg(seededThumbnail(dataDir, id));
            return {};
        }
    }
    return dataDir;
}

bool openStateDatabase(const QString& root, const QString& state)
{
    auto& manager = Singleton<database::DatabaseManager>::instance();
    // Closed first, because the file removed below may be the one that is open when a state is
    // built again.
    manager.shutdown();
    const QString path = root + QStringLiteral("/%1.db").arg(state);
    // The result is ignored, since on a first run there is no file to remove.
    QFile::remove(path);
    return QDir().mkpath(root) && manager.initialize(path) && database::MigrationRunner::run(manager.diskDatabase());
}

int seedLibraryWork(const QString& root, const QString& videoPath, const QString& title, const QColor& colour,
                    qint64 durationMs, const QString& captureMode, const QString& tags)
{
    QDir().mkpath(QFileInfo(videoPath).path());
    QFile video(videoPath);
    // Resizing gives the file its length without writing content. The row's fileSize below repeats
    // the same number.
    if (!video.open(QIODevice::WriteOnly) || !video.resize(1048576))
        return 0;
    QImage picture(960, 540, QImage::Format_RGB32);
    QLinearGradient gradient(0, 0, 960, 540);
    gradient.setColorAt(0, colour);
    gradient.setColorAt(1, colour.darker(160));
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), gradient);
    painter.fillRect(QRect(80, 80, 420, 60), colour.lighter(170));
    painter.fillRect(QRect(80, 170, 640, 24), colour.lighter(140));
    painter.fillRect(QRect(80, 214, 540, 24), colour.lighter(140));
    painter.end();
    // Named after the video without its last suffix, so "a.b.mp4" gives "a.b.jpg". Two videos with
    // the same base name under one root would share a thumbnail.
    const QString thumbnail = QStringLiteral("%1/thumbs/%2.jpg").arg(root, QFileInfo(videoPath).completeBaseName());
    QDir().mkpath(QFileInfo(thumbnail).path());
    if (!picture.save(thumbnail, "JPG", 90))
        return 0;
    database::Recording row;
    row.filePath = videoPath;
    row.fileName = QFileInfo(videoPath).fileName();
    row.fileSize = 1048576;
    row.durationMs = durationMs;
    row.title = title;
    row.captureMode = captureMode;
    row.tags = tags;
    row.thumbnailPath = thumbnail;
    return row.store() ? row.id : 0;
}

QList<database::CutDecision::Item> seededCutPlan(qint64 durationMs)
{
    using database::CutDecision;
    // Must stay in ascending order without overlaps: each kept span runs from the end of one cut
    // to the start of the next.
    const QList<CutDecision::Item> cuts {
        { 0, QStringLiteral("cut"), 3000, 5500, QStringLiteral("silence"), 0.97, true },
        { 0, QStringLiteral("cut"), 12000, 14000, QStringLiteral("ng:重来"), 1.0, true },
        { 0, QStringLiteral("cut"), 21000, 21800, QStringLiteral("filler:嗯"), 0.9, true },
        { 0, QStringLiteral("cut"), 30000, 31500, QStringLiteral("stutter:我我"), 0.8, false },
        { 0, QStringLiteral("cut"), 42000, 47000, QStringLiteral("手动标记：剪掉刚才"), 1.0, true },
        { 0, QStringLiteral("cut"), 60000, 62000, QStringLiteral("pause"), 0.84, false },
        { 0, QStringLiteral("cut"), 80000, 81000, QStringLiteral("filler:那个"), 0.88, false },
        { 0, QStringLiteral("cut"), 100000, 104000, QStringLiteral("silence"), 0.95, true },
    };
    QList<CutDecision::Item> items;
    qint64 at = 0;
    for (const CutDecision::Item& cut : cuts) {
        // Stops at the first cut that ends too late. With 50000 ms, the cut ending at 47000 is the
        // last one taken, and the closing span is 47000 to 50000. A cut ending exactly at the
        // duration is taken and leaves an empty closing span.
        if (cut.endMs > durationMs)
            break;
        items.append({ 0, QStringLiteral("keep"), at, cut.startMs,
            at == 0 ? QStringLiteral("开场") : QStringLiteral("正文"), 1.0, true });
        items.append(cut);
        at = cut.endMs;
    }
    items.append({ 0, QStringLiteral("keep"), at, durationMs, QStringLiteral("正文"), 1.0, true });
    // Numbered last, so that keeps and cuts share one sequence. With 50000 ms there are five cuts
    // and six keeps, numbered 0 to 10.
    for (int i = 0; i < items.size(); ++i)
        items[i].seq = i;
    return items;
}

} // namespace orvanta::pageshots
