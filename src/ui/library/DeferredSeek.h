#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QMediaPlayer;

namespace orvanta
{

// Seeks a media player and sees that the seek lands. A position asked for while the file is
// still loading is kept until it has loaded: the playback back-end drops a seek on media that is
// not ready. On a busy machine it also now and then drops a seek made while the pipeline is
// still changing state (prerolling for a pause or a play); such a seek is made again until the
// player reports the position asked for, or a bounded number of tries has passed.
class DeferredSeek : public QObject
{
    Q_OBJECT
public:
    explicit DeferredSeek(QMediaPlayer* player);

    void seek(qint64 ms);
    // Forgets a position not taken yet (the player stops or gets another file).
    void cancel();
    // True from a seek until the player has been seen at the position asked for (or the seek
    // was given up): until then the position the player reports may still be the old one.
    bool inFlight() const { return m_pendingMs >= 0 || m_targetMs >= 0; }
    // The position asked for while in flight, otherwise -1.
    qint64 target() const { return m_pendingMs >= 0 ? m_pendingMs : m_targetMs; }

signals:
    // The seek landed, or was given up after its tries (not when it was cancelled).
    void settled();

private:
    bool readyToSeek() const;
    void issue(qint64 ms);
    void checkLanded();

    QMediaPlayer* m_player;
    qint64 m_pendingMs = -1; // asked for while loading, not issued yet
    qint64 m_targetMs = -1; // issued, not yet seen landed
    int m_tries = 0;
    QElapsedTimer m_issued;
    QTimer m_check;
};

} // namespace orvanta
