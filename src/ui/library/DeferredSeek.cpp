#include "ui/library/DeferredSeek.h"

#include <QMediaPlayer>

#include <cstdlib>
#include <utility>

namespace orvanta
{

namespace
{

// How often a seek is checked, how far off the position may be and still count as landed,
// how long a seek may take before it is made again, and how often it is made at most.
constexpr int kCheckMs = 100;
constexpr qint64 kToleranceMs = 150;
constexpr qint64 kReissueAfterMs = 1000;
constexpr int kMaxTries = 8;

bool loading(QMediaPlayer::MediaStatus status)
{
    return status == QMediaPlayer::NoMedia || status == QMediaPlayer::LoadingMedia;
}

} // namespace

DeferredSeek::DeferredSeek(QMediaPlayer* player)
    : QObject(player)
    , m_player(player)
{
    m_check.setInterval(kCheckMs);
    connect(&m_check, &QTimer::timeout, this, &DeferredSeek::checkLanded);
    // Looked at again when the queued turn comes: the file may have been changed for another
    // (or opened anew) in between, and a seek made while that one loads is dropped.
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this] {
        if (m_pendingMs >= 0 && readyToSeek()) {
            QTimer::singleShot(0, this, [this] {
                if (m_pendingMs >= 0 && readyToSeek())
                    issue(std::exchange(m_pendingMs, -1));
            });
        }
    });
    // Another file, or none: what was asked for the old one no longer holds.
    connect(player, &QMediaPlayer::sourceChanged, this, &DeferredSeek::cancel);
}

bool DeferredSeek::readyToSeek() const
{
    const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
    return status == QMediaPlayer::BufferedMedia
        || (status == QMediaPlayer::LoadedMedia && m_player->playbackState() != QMediaPlayer::PlayingState);
}

void DeferredSeek::seek(qint64 ms)
{
    m_targetMs = -1;
    m_check.stop();
    if (loading(m_player->mediaStatus())) {
        m_pendingMs = ms;
        return;
    }
    m_pendingMs = -1;
    m_tries = 0;
    issue(ms);
}

void DeferredSeek::cancel()
{
    m_pendingMs = -1;
    m_targetMs = -1;
    m_check.stop();
}

void DeferredSeek::issue(qint64 ms)
{
    ++m_tries;
    m_targetMs = ms;
    m_issued.start();
    m_player->setPosition(ms);
    m_check.start();
}

// A seek has landed when the position is where it was asked for; while playing, the position
// may have moved on since by as long as the seek is old.
void DeferredSeek::checkLanded()
{
    if (m_targetMs < 0 || loading(m_player->mediaStatus()) || m_player->playbackState() == QMediaPlayer::StoppedState) {
        cancel();
        return;
    }
    const qint64 position = m_player->position();
    const qint64 ahead = m_player->playbackState() == QMediaPlayer::PlayingState ? m_issued.elapsed() : 0;
    if (position >= m_targetMs - kToleranceMs && position <= m_targetMs + ahead + kToleranceMs) {
        cancel();
        emit settled();
        return;
    }
    if (m_issued.elapsed() < kReissueAfterMs * m_tries)
        return;
    if (m_tries >= kMaxTries) {
        cancel();
        emit settled();
        return;
    }
    issue(m_targetMs);
}

} // namespace orvanta
