#include "ui/library/DeferredSeek.h"

#include <QMediaPlayer>
#include <QTimer>

#include <utility>

namespace orvanta {

DeferredSeek::DeferredSeek(QMediaPlayer* player)
    : QObject(player)
    , m_player(player)
{
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        const bool ready = status == QMediaPlayer::BufferedMedia
            || (status == QMediaPlayer::LoadedMedia && m_player->playbackState() != QMediaPlayer::PlayingState);
        if (m_pendingMs >= 0 && ready) {
            QTimer::singleShot(0, this, [this] {
                if (m_pendingMs >= 0)
                    m_player->setPosition(std::exchange(m_pendingMs, -1));
            });
        }
    });
}

void DeferredSeek::seek(qint64 ms)
{
    const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
    if (status == QMediaPlayer::NoMedia || status == QMediaPlayer::LoadingMedia) {
        m_pendingMs = ms;
        return;
    }
    m_pendingMs = -1;
    m_player->setPosition(ms);
}

} // namespace orvanta
