#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

namespace orvanta::test {

// A 10 ms timer on the calling (GUI) thread that records how late its worst beat came: how
// long the thread's event loop was kept from running. Time the kernel kept the thread waiting
// for a CPU while it was ready to run (the run-queue wait of /proc/thread-self/schedstat) is not
// the program's doing and is left out, so that a machine busy with other work does not decide
// the figure; work done on the thread, and waits it blocks in, still count whole. Tests that
// assert a bound on it are declared with orvanta_timed_tests as well.
class GuiHeartbeat : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 10;

    explicit GuiHeartbeat(QObject* parent = nullptr);

    // Starts anew: the worst delay goes back to 0.
    void start();
    void stop();
    // The longest time beyond the interval between two beats, in ms, up to now, less the time
    // the thread waited for a CPU in between.
    qint64 worstDelayMs() const;
    // The most CPU time the thread itself spent between two beats, in ms, up to now: work done
    // on it, whatever the thread waited for. For tests about work kept off the thread, where a
    // busy machine's slow X server must not count.
    qint64 worstBusyMs() const;
    // Whether the thread was held within bounds: its own work between two beats under `busyMs`,
    // and any hold, waits included, under `holdMs`. Work kept off the thread is what the first
    // bound checks; a loaded machine's slow X server makes waits long, so the second one is for
    // blocking calls (a keyring's or a socket's time-out), not for tenths of a second.
    bool heldWithin(qint64 busyMs, qint64 holdMs) const;
    // "busy N ms, held M ms", for the message of a failed bound.
    QString figures() const;

private:
    void beat();
    qint64 delaySince(qint64 now, qint64 runQueueNow) const;

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastBeat = 0;
    qint64 m_lastRunQueueMs = 0;
    qint64 m_worstDelay = 0;
    qint64 m_lastCpuUs = 0;
    qint64 m_worstBusyUs = 0;
};

} // namespace orvanta::test
