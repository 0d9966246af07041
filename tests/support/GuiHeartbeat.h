#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace orvanta::test {

// A 10 ms timer on the calling (GUI) thread that records how late its worst beat came: how
// long the thread's event loop was kept from running. Tests that assert a bound on it are
// marked RUN_SERIAL, so that tests running beside them do not decide the figure.
class GuiHeartbeat : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 10;

    explicit GuiHeartbeat(QObject* parent = nullptr);

    // Starts anew: the worst delay goes back to 0.
    void start();
    void stop();
    // The longest time beyond the interval between two beats, in ms, up to now.
    qint64 worstDelayMs() const;

private:
    void beat();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastBeat = 0;
    qint64 m_worstDelay = 0;
};

} // namespace orvanta::test
