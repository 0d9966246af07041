#include "mcp/server/McpEventBus.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <limits>

namespace orvanta::mcp
{

namespace
{

// The local offset from UTC at a moment, in seconds; INT_MIN when the C library cannot tell.
// Each QDateTime conversion to local time has the C library check the zone file again (a file
// status per call); here the zone is checked at most once a second, so a change of the system's
// zone shows within a second.
int localOffsetAt(qint64 msecs)
{
    constexpr qint64 kNever = std::numeric_limits<qint64>::min();
    static std::atomic<qint64> lastCheck { kNever };
    const qint64 nowMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count();
    const qint64 last = lastCheck.load(std::memory_order_relaxed);
    if (last == kNever || nowMs < last || nowMs - last >= 1000) {
        lastCheck.store(nowMs, std::memory_order_relaxed);
        tzset();
    }
    const time_t secs = time_t(msecs / 1000 - (msecs % 1000 < 0 ? 1 : 0));
    std::tm parts = {};
    if (!localtime_r(&secs, &parts))
        return INT_MIN;
    return int(parts.tm_gmtoff);
}

} // namespace

QJsonObject McpEvent::toJson() const
{
    QJsonObject obj;
    obj.insert(QStringLiteral("seq"), double(seq));
    obj.insert(QStringLiteral("type"), type);
    obj.insert(QStringLiteral("at"), McpEventBus::isoTime(at));
    obj.insert(QStringLiteral("detail"), detail);
    return obj;
}

McpEventBus::McpEventBus(QObject* parent)
    : QObject(parent)
{
}

qint64 McpEventBus::publish(const QString& type, const QJsonObject& detail)
{
    const qint64 seq = m_nextSeq++;
    m_events.push_back(McpEvent { seq, type, now(), detail });
    while (m_events.size() > size_t(kRetained))
        m_events.pop_front();
    emit published(seq);
    return seq;
}

qint64 McpEventBus::oldestRetainedSeq() const
{
    return m_events.empty() ? m_nextSeq : m_events.front().seq;
}

qint64 McpEventBus::countAfter(qint64 cursor) const
{
    const qint64 n = latestSeq() - std::max(cursor, oldestRetainedSeq() - 1);
    return n < 0 ? 0 : n;
}

qint64 McpEventBus::countAfter(qint64 cursor, const Filter& filter) const
{
    if (!filter)
        return countAfter(cursor);
    qint64 n = 0;
    for (const McpEvent& e : m_events) {
        if (e.seq > cursor && filter(e))
            ++n;
    }
    return n;
}

QList<McpEvent> McpEventBus::eventsAfter(qint64 cursor, int max, const Filter& filter, bool* more, qint64* missed) const
{
    QList<McpEvent> out;
    if (more)
        *more = false;
    const qint64 oldest = oldestRetainedSeq();
    if (missed)
        *missed = cursor < oldest ? oldest - cursor - 1 : 0;
    for (const McpEvent& e : m_events) {
        if (e.seq <= cursor || (filter && !filter(e)))
            continue;
        if (out.size() >= max) {
            if (more)
                *more = true;
            break;
        }
        out.append(e);
    }
    return out;
}

QString McpEventBus::isoTime(const QDateTime& time)
{
    // A time that already carries the local offset (now()) is formatted as it is.
    const Qt::TimeSpec spec = time.timeSpec();
    if ((spec == Qt::OffsetFromUTC || spec == Qt::UTC)
        && time.offsetFromUtc() == localOffsetAt(time.toMSecsSinceEpoch()))
        return time.toString(Qt::ISODateWithMs);
    const QDateTime local = time.toLocalTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QDateTime McpEventBus::now()
{
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    const int offset = localOffsetAt(msecs);
    if (offset == INT_MIN)
        return QDateTime::currentDateTime();
    // An offset of zero gives a UTC time, which isoTime writes with "Z" as before.
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, offset);
}

} // namespace orvanta::mcp
