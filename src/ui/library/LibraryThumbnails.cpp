// The library page's thumbnails: the in-memory cache, one extraction request per work, and the
// decoding of thumbnail files at card size on the page's own pool.
#include "ui/library/LibraryView.h"

#include "library/ThumbnailService.h"
#include "ui/kit/PictureFile.h"
#include "ui/library/WorkCard.h"

#include <QFileInfo>
#include <QScreen>

namespace orvanta
{

using services::history::ThumbnailService;
using services::library::WorkItem;

namespace
{

// Pictures are decoded to cover a card's picture area at its usual width; the card crops them.
const QSize kCardPicture(264, 140);

// Runs on the decode pool.
QImage readAtCardSize(const QString& path, qreal ratio)
{
    return picture::readPictureFile(path, kCardPicture * ratio, Qt::KeepAspectRatioByExpanding);
}

} // namespace

void LibraryView::setThumbnailService(ThumbnailService* service)
{
    if (service == m_thumbnails)
        return;
    if (m_thumbnails)
        disconnect(m_thumbnails, nullptr, this, nullptr);
    m_thumbnails = service;
    if (service)
        connect(service, &ThumbnailService::thumbnailReady, this, &LibraryView::onThumbnailReady);
}

QPixmap LibraryView::thumbnailFor(const WorkItem& work)
{
    if (const auto it = m_thumbCache.constFind(work.id); it != m_thumbCache.cend())
        return it.value();
    if (!work.thumbnailPath.isEmpty() && QFileInfo(work.thumbnailPath).isFile()) {
        decodeThumbnail(work.id, work.thumbnailPath, false);
        return {};
    }
    if (m_thumbnails && work.fileExists && !m_requestedThumbIds.contains(work.id)) {
        m_requestedThumbIds.insert(work.id);
        m_thumbnails->extractAsync(work.id, work.filePath);
    }
    return {};
}

void LibraryView::onThumbnailReady(int workId, const QString& jpgPath)
{
    decodeThumbnail(workId, jpgPath, true);
}

void LibraryView::decodeThumbnail(int workId, const QString& path, bool fromService)
{
    // A file found on disk is decoded once; a fresh one from the service always.
    if (!fromService && m_decodingIds.contains(workId))
        return;
    m_decodingIds.insert(workId);
    const qreal ratio = qMax<qreal>(1, devicePixelRatioF());
    m_decodePool.start([this, workId, path, fromService, ratio] {
        const QImage image = readAtCardSize(path, ratio);
        // The destructor waits for the pool, so the page outlives this call.
        QMetaObject::invokeMethod(
            this, [this, workId, path, fromService, image] { onThumbnailDecoded(workId, path, fromService, image); },
            Qt::QueuedConnection);
    });
}

void LibraryView::onThumbnailDecoded(int workId, const QString& path, bool fromService, const QImage& image)
{
    // Every decode ends its mark: a card built later (after a restore) decodes the file again.
    m_decodingIds.remove(workId);
    if (image.isNull())
        return;
    const QPixmap picture = QPixmap::fromImage(image);
    m_thumbCache.insert(workId, picture);
    if (fromService) {
        for (WorkItem& work : m_works) {
            if (work.id == workId)
                work.thumbnailPath = path;
        }
    }
    showPicture(workId, picture);
}

void LibraryView::showPicture(int workId, const QPixmap& picture)
{
    if (WorkCard* card = m_cardsById.value(workId)) {
        card->thumb->picture = picture;
        card->thumb->update();
    }
}

} // namespace orvanta
