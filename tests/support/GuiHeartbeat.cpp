/*
 * Measures how long a thread's event loop was held up, from a repeating precise timer. Each beat
 * compares the clock, the thread's run-queue wait and its CPU time with the values stored at the
 * previous beat, keeps the two maxima and then moves the baselines on. The figures can be read
 * while the timer runs, in which case the unfinished gap counts too. Both kernel figures belong to
 * the calling thread, so start, stop and reads must happen on the thread being measured.
 */
#include "support/GuiHeartbeat.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>

#include <time.h>

namespace orvanta::test {

namespace {

// How long this thread has waited on a run queue, in ms; 0 where the kernel does not say.
qint64 runQueueWaitMs()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = file.read(128).trimmed().split(' ');
    if (fields.size() < 2)
        return 0;
    bool ok = false;
    // The second field is in nanoseconds: 7500000 gives 7 ms.
    const qint64 waitNs = fields.at(1).toLongLong(&ok);
    return ok && waitNs >= 0 ? waitNs / 1000000 : 0;
}

// CPU time this thread has used, in µs.
qint64 threadCpuUs()
{
    timespec now {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0;
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace

GuiHeartbeat::GuiHeartbeat(QObject* parent)
    : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &GuiHeartbeat::beat);
}

void GuiHeartbeat::start()
{
    m_worstDelay = 0;
    m_worstBusyUs = 0;
    // Beats are timed relative to m_clock, which restarts below, so the first gap is counted from
    // 0.
    m_lastBeat = 0;
    m_lastCpuUs = threadCpuUs();
    m_lastRunQueueMs = runQueueWaitMs();
    m_clock.start();
    m_timer.start();
}

void GuiHeartbeat::stop()
{
    if (!m_timer.isActive())
        return;
    // Must come before the timer stops: afterwards the getters return just the stored maxima.
    beat(); // the time since the last beat counts too
    m_timer.stop();
}

qint64 GuiHeartbeat::worstDelayMs() const
{
    if (!m_timer.isActive())
        return m_worstDelay;
    // A beat that is overdue right now is a delay already.
    return std::max(m_worstDelay, delaySince(m_clock.elapsed(), runQueueWaitMs()));
}

qint64 GuiHeartbeat::worstBusyMs() const
{
    const qint64 sinceLastBeat = m_timer.isActive() ? threadCpuUs() - m_lastCpuUs : 0;
    return std::max(m_worstBusyUs, sinceLastBeat) / 1000;
}

bool GuiHeartbeat::heldWithin(qint64 busyMs, qint64 holdMs) const
{
    return worstBusyMs() < busyMs && worstDelayMs() < holdMs;
}

QString GuiHeartbeat::figures() const
{
    return QStringLiteral("busy %1 ms, held %2 ms").arg(worstBusyMs()).arg(worstDelayMs());
}

qint64 GuiHeartbeat::delaySince(qint64 now, qint64 runQueueNow) const
{
    const qint64 waited = std::max<qint64>(0, runQueueNow - m_lastRunQueueMs);
    // A beat at 35 ms after one at 0, with 5 ms spent queued for a CPU, gives 35 - 0 - 10 - 5 =
    // 20. An early beat gives a negative number, which the maxima, starting at 0, discard.
    return now - m_lastBeat - kIntervalMs - waited;
}

void GuiHeartbeat::beat()
{
    const qint64 now = m_clock.elapsed();
    const qint64 runQueue = runQueueWaitMs();
    m_worstDelay = std::max(m_worstDelay, delaySince(now, runQueue));
    const qint64 cpu = threadCpuUs();
    m_worstBusyUs = std::max(m_worstBusyUs, cpu - m_lastCpuUs);
    m_lastBeat = now;
    m_lastRunQueueMs = runQueue;
    m_lastCpuUs = cpu;
}

} // namespace orvanta::test
