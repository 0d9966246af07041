#include "SeededData.h"

#include "core/AppIdentity.h"

#include <QDir>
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

} // namespace orvanta::pageshots
