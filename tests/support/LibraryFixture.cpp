/*
 * Fills a thumbnail folder and the recordings table with made-up works. One gradient picture is
 * drawn and encoded as the first thumbnail, then each pass of the loop copies it under the work's
 * own name and inserts a row through one prepared statement. The rows become visible together at
 * the commit, while the image files are written outside the transaction and stay on disk whatever
 * happens to it.
 */
#include "support/LibraryFixture.h"

#include "core/Singleton.h"
#include "database/DatabaseManager.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QSqlError>
#include <QSqlQuery>

namespace orvanta::test
{

bool seedRecordingsWithThumbnails(const QString& thumbnailDir, int count, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!QDir().mkpath(thumbnailDir))
        return fail(QStringLiteral("cannot create %1").arg(thumbnailDir));
    QImage picture(960, 540, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 960, 540);
    gradient.setColorAt(0, QColor(0x2B, 0x6C, 0xB0));
    gradient.setColorAt(1, QColor(0x7B, 0x4F, 0xC9));
    painter.fillRect(picture.rect(), gradient);
    painter.fillRect(QRect(80, 80, 420, 60), Qt::white);
    // The painter has to let go of the image before it is saved.
    painter.end();
    // Named as the loop names work 0, so that work needs no copy. It is written even when count is
    // 0.
    const QString first = thumbnailDir + QStringLiteral("/thumb-0.jpg");
    if (!picture.save(first, "JPG", 85))
        return fail(QStringLiteral("cannot write %1").arg(first));

    QSqlDatabase db = Singleton<database::DatabaseManager>::instance().diskDatabase();
    if (!db.transaction())
        return fail(db.lastError().text());
    QSqlQuery insert(db);
    if (!insert.prepare(QStringLiteral(
            "INSERT INTO recordings (file_path, file_name, file_size, duration_ms, thumbnail_path, capture_mode, "
            "audio_source, video_encoder, container, title) VALUES (?, ?, ?, ?, ?, 'fullscreen', 'none', "
            "'openh264', 'mp4', ?)")))
        return fail(insert.lastError().text());
    for (int i = 0; i < count; ++i) {
        const QString thumbnail = thumbnailDir + QStringLiteral("/thumb-%1.jpg").arg(i);
        // QFile::copy does not overwrite, so a thumbnail already there from an earlier run is kept
        // as it is.
        if (i > 0 && !QFile::exists(thumbnail) && !QFile::copy(first, thumbnail))
            return fail(QStringLiteral("cannot write %1").arg(thumbnail));
        const QString video = thumbnailDir + QStringLiteral("/Orvanta_%1.mp4").arg(i);
        // Values bind by position, in the column order of the INSERT; the literals in the
        // statement take no value.
        insert.addBindValue(video);
        insert.addBindValue(QStringLiteral("Orvanta_%1.mp4").arg(i));
        insert.addBindValue(qint64(20 + i) * 1024 * 1024);
        // Sizes grow by 1 MiB per work from 20 MiB, while durations cycle: work 599 lasts 659000
        // ms and work 600 is back at 60000 ms.
        insert.addBindValue(qint64(60000 + 1000 * (i % 600)));
        insert.addBindValue(thumbnail);
        insert.addBindValue(QStringLiteral("录制 %1 · 周会与产品评审").arg(i));
        if (!insert.exec()) {
            // Drops the rows inserted so far, so a refused insert leaves no partial library.
            db.rollback();
            return fail(insert.lastError().text());
        }
    }
    if (!db.commit())
        return fail(db.lastError().text());
    return true;
}

} // namespace orvanta::test
