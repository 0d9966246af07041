#pragma once

#include <QObject>

class QMediaPlayer;

namespace orvanta {

// Seeks a media player, keeping a position asked for while the file is still loading until it
// has loaded: the playback back-end drops a seek on media that is not ready.
class DeferredSeek : public QObject {
    Q_OBJECT
public:
    explicit DeferredSeek(QMediaPlayer* player);

    void seek(qint64 ms);
    // Forgets a position not taken yet (the player stops or gets another file).
    void cancel() { m_pendingMs = -1; }

private:
    QMediaPlayer* m_player;
    qint64 m_pendingMs = -1;
};

} // namespace orvanta
