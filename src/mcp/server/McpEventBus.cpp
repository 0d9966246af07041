#include "mcp/server/McpEventBus.h"

#include <algorithm>

namespace orvanta::mcp
{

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
    m_events.push_back(McpEvent { seq, type, QDateTime::currentDateTime(), detail });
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
    const QDateTime local = time.toLocalTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

} // namespace orvanta::mcp
