#include "support/GuiHeartbeat.h"

#include <algorithm>

namespace orvanta::test {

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
    m_lastBeat = 0;
    m_clock.start();
    m_timer.start();
}

void GuiHeartbeat::stop()
{
    if (!m_timer.isActive())
        return;
    beat(); // the time since the last beat counts too
    m_timer.stop();
}

qint64 GuiHeartbeat::worstDelayMs() const
{
    if (!m_timer.isActive())
        return m_worstDelay;
    // A beat that is overdue right now is a delay already.
    return std::max(m_worstDelay, m_clock.elapsed() - m_lastBeat - kIntervalMs);
}

void GuiHeartbeat::beat()
{
    const qint64 now = m_clock.elapsed();
    m_worstDelay = std::max(m_worstDelay, now - m_lastBeat - kIntervalMs);
    m_lastBeat = now;
}

} // namespace orvanta::test
