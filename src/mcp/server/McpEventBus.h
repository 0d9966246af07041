#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

namespace orvanta::mcp
{

// One published event. seq counts from 1 per process.
struct McpEvent {
    qint64 seq = 0;
    QString type;
    QDateTime at;
    QJsonObject detail;

    // {"seq", "type", "at" (isoTime), "detail"}.
    QJsonObject toJson() const;
};

// The sequenced in-memory event log of the MCP server: keeps the newest 1000 events and
// announces each through published(). Nothing is persisted.
// GUI thread only; published() is delivered synchronously inside publish().
class McpEventBus : public QObject
{
    Q_OBJECT
public:
    using Filter = std::function<bool(const McpEvent&)>;

    static constexpr int kRetained = 1000;

    explicit McpEventBus(QObject* parent = nullptr);

    // Appends {next seq, type, now, detail}, drops the oldest beyond 1000, emits published(seq)
    // and returns seq.
    qint64 publish(const QString& type, const QJsonObject& detail = {});

    // Seq of the newest event, 0 before the first.
    qint64 latestSeq() const { return m_nextSeq - 1; }
    // Seq of the oldest retained event, or the next seq while nothing was published.
    qint64 oldestRetainedSeq() const;

    // Retained events with a seq above `cursor` (and passing `filter` when it holds a callable).
    qint64 countAfter(qint64 cursor) const;
    qint64 countAfter(qint64 cursor, const Filter& filter) const;

    // Up to `max` matching events above `cursor`, oldest first. `more` tells whether a further
    // match exists; `missed` counts the events after the cursor that are no longer retained.
    QList<McpEvent> eventsAfter(
        qint64 cursor, int max, const Filter& filter = {}, bool* more = nullptr, qint64* missed = nullptr) const;
    QList<McpEvent> eventsAfter(qint64 cursor, int max, bool* more, qint64* missed = nullptr) const
    {
        return eventsAfter(cursor, max, Filter(), more, missed);
    }

    // The one time format of the MCP server's JSON and audit rows: local time with its UTC
    // offset and milliseconds, e.g. 2025-03-01T14:05:09.123+08:00 ("Z" at offset zero).
    static QString isoTime(const QDateTime& time);
    // The current local time as the MCP server stamps calls, clients and events: it carries its
    // offset from UTC, so isoTime() formats it without looking the time zone up again.
    static QDateTime now();

signals:
    void published(qint64 seq);

private:
    std::deque<McpEvent> m_events;
    qint64 m_nextSeq = 1;
};

} // namespace orvanta::mcp
