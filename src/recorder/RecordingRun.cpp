/*
 * Keeps the account of pauses that places capture stamps on a timeline without them: begin() and
 * end() bracket a pause, and offsetAt() sums the credits of those that ended before a stamp.
 */
#include "recorder/RecordingRun.h"

#include <QMutexLocker>

namespace orvanta::services
{

qint64 pauseCreditUs(qint64 pauseUs, int fps)
{
    // At 30 fps a frame lasts 33333 µs, so a pause of 1000000 µs credits 966667.
    const qint64 frameUs = fps >= 1 ? 1000000 / fps : 33333;
    const qint64 credit = pauseUs - frameUs;
    return credit > 0 ? credit : 0;
}

void PauseLedger::begin(qint64 atUs)
{
    QMutexLocker lock(&m_mutex);
    if (m_openSinceUs < 0)
        m_openSinceUs = atUs;
}

qint64 PauseLedger::end(qint64 atUs, int fps)
{
    QMutexLocker lock(&m_mutex);
    if (m_openSinceUs < 0)
        return 0;
    const qint64 credit = pauseCreditUs(atUs - m_openSinceUs, fps);
    m_pauses.append({ m_openSinceUs, atUs, credit });
    m_totalUs += credit;
    m_openSinceUs = -1;
    return credit;
}

std::optional<qint64> PauseLedger::offsetAt(qint64 atUs) const
{
    QMutexLocker lock(&m_mutex);
    if (m_openSinceUs >= 0 && atUs >= m_openSinceUs)
        return std::nullopt;
    qint64 offset = 0;
    for (const Pause& p : m_pauses) {
        // A stamp exactly at a pause's end counts as after it, one at its start as inside.
        if (atUs >= p.endUs)
            offset += p.creditUs;
        else if (atUs >= p.startUs)
            return std::nullopt;
    }
    return offset;
}

qint64 PauseLedger::totalUs() const
{
    QMutexLocker lock(&m_mutex);
    return m_totalUs;
}

bool PauseLedger::isPaused() const
{
    QMutexLocker lock(&m_mutex);
    return m_openSinceUs >= 0;
}

} // namespace orvanta::services
