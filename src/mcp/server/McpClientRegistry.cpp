/*
 * Keeps one record per client id in a list and answers from it: the client listing as JSON, and
 * which events a client has already received. The listing is built from a per-record cache that
 * toJson fills on demand, so code that changes a listed value has to drop or patch that record's
 * cached object before changed() goes out. Delivery is tracked as a cursor plus a set of seqs
 * above it; markConsumed adds to the set and compactCursor folds it back into the cursor. Cursor
 * moves emit nothing and leave the cache alone, because the listing shows no cursor.
 */
#include "mcp/server/McpClientRegistry.h"

#include "core/PeerText.h"
#include "mcp/server/McpEventBus.h"

#include <QJsonObject>

#include <algorithm>

namespace orvanta::mcp
{

namespace
{

// The two optional times are left out rather than written as empty values. A field added here
// needs matching cache handling in each method that changes it.
QJsonObject clientJson(const McpClientInfo& c)
{
    QJsonObject obj;
    obj.insert(QStringLiteral("name"), c.name);
    obj.insert(QStringLiteral("version"), c.version);
    obj.insert(QStringLiteral("connected"), c.connected);
    obj.insert(QStringLiteral("connected_at"), McpEventBus::isoTime(c.connectedAt));
    obj.insert(QStringLiteral("calls"), c.calls);
    if (c.lastCallAt.isValid())
        obj.insert(QStringLiteral("last_call_at"), McpEventBus::isoTime(c.lastCallAt));
    if (!c.connected && c.disconnectedAt.isValid())
        obj.insert(QStringLiteral("disconnected_at"), McpEventBus::isoTime(c.disconnectedAt));
    return obj;
}

} // namespace

McpClientRegistry::McpClientRegistry(QObject* parent)
    : QObject(parent)
{
}

// The pointer leads into m_clients, so an append or erase on the list can invalidate it.
McpClientInfo* McpClientRegistry::findMutable(quint64 id)
{
    for (McpClientInfo& c : m_clients) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

const McpClientInfo* McpClientRegistry::findConst(quint64 id) const
{
    for (const McpClientInfo& c : m_clients) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

std::optional<McpClientInfo> McpClientRegistry::find(quint64 id) const
{
    if (const McpClientInfo* c = findConst(id))
        return *c;
    return std::nullopt;
}

bool McpClientRegistry::contains(quint64 id) const
{
    return findConst(id) != nullptr;
}

qint64 McpClientRegistry::ackedSeq(quint64 id) const
{
    const McpClientInfo* c = findConst(id);
    return c ? c->ackedSeq : 0;
}

bool McpClientRegistry::isConsumed(quint64 id, qint64 seq) const
{
    const McpClientInfo* c = findConst(id);
    if (!c)
        return false;
    return seq <= c->ackedSeq || c->consumed.contains(seq);
}

// Counts only seqs held in the out-of-order set: with consumed {13, 15} and seq 14 the result is
// 1. Seqs covered by the cursor are not counted, since setAckedSeq erases them from the set.
int McpClientRegistry::consumedCountFrom(quint64 id, qint64 seq) const
{
    const McpClientInfo* c = findConst(id);
    if (!c)
        return 0;
    return int(std::count_if(c->consumed.cbegin(), c->consumed.cend(), [seq](qint64 s) { return s >= seq; }));
}

QList<McpClientInfo> McpClientRegistry::connectedClients() const
{
    QList<McpClientInfo> out;
    for (const McpClientInfo& c : m_clients) {
        if (c.connected)
            out.append(c);
    }
    return out;
}

QJsonArray McpClientRegistry::toJson() const
{
    const auto json = [this](const McpClientInfo& c) {
        auto it = m_json.find(c.id);
        if (it == m_json.end())
            it = m_json.insert(c.id, clientJson(c));
        return *it;
    };
    QJsonArray arr;
    for (const McpClientInfo& c : m_clients) {
        if (c.connected)
            arr.append(json(c));
    }
    for (const McpClientInfo& c : m_clients) {
        if (!c.connected)
            arr.append(json(c));
    }
    return arr;
}

void McpClientRegistry::touch(
    quint64 id, const QString& name, const QString& rawVersion, const QString& rawProtocolVersion, qint64 startCursor)
{
    // What a client says about itself is kept within bounds: it is listed to every client.
    const QString trimmed = cutAtCodePoint(name.trimmed(), kPeerTextAuditMax);
    const QString version = cutAtCodePoint(rawVersion, kPeerTextAuditMax);
    const QString protocolVersion = cutAtCodePoint(rawProtocolVersion, kPeerTextAuditMax);
    // A known id keeps its connected flag, call count and cursor. Only a real difference sets
    // `stored`, so a repeated touch with the same or empty texts neither rebuilds JSON nor emits
    // changed().
    if (McpClientInfo* c = findMutable(id)) {
        bool stored = false;
        if (!trimmed.isEmpty() && trimmed != c->name) {
            c->name = trimmed;
            stored = true;
        }
        if (!version.isEmpty() && version != c->version) {
            c->version = version;
            stored = true;
        }
        if (!protocolVersion.isEmpty() && protocolVersion != c->protocolVersion) {
            c->protocolVersion = protocolVersion;
            stored = true;
        }
        if (stored) {
            m_json.remove(id);
            emit changed();
        }
        return;
    }
    McpClientInfo info;
    info.id = id;
    info.name = trimmed.isEmpty() ? QStringLiteral("(unknown)") : trimmed;
    info.version = version;
    info.protocolVersion = protocolVersion;
    info.connectedAt = McpEventBus::now();
    // Events up to startCursor count as delivered, so a new client does not see them as pending.
    info.ackedSeq = startCursor;
    m_clients.append(info);
    emit changed();
}

void McpClientRegistry::noteCall(quint64 id)
{
    McpClientInfo* c = findMutable(id);
    if (!c)
        return;
    c->lastCallAt = McpEventBus::now();
    ++c->calls;
    // Two values of the listing change with every call: its cached object is updated in place.
    const auto it = m_json.find(id);
    // Without a cached object there is nothing to patch; the next toJson builds it from the
    // updated record.
    if (it != m_json.end()) {
        it->insert(QStringLiteral("calls"), c->calls);
        it->insert(QStringLiteral("last_call_at"), McpEventBus::isoTime(c->lastCallAt));
    }
    emit changed();
}

void McpClientRegistry::markDisconnected(quint64 id)
{
    McpClientInfo* c = findMutable(id);
    if (!c || !c->connected)
        return;
    c->connected = false;
    c->disconnectedAt = McpEventBus::now();
    m_json.remove(id);
    // May erase the record just marked, so `c` must not be used after this call.
    trimDisconnected();
    emit changed();
}

void McpClientRegistry::trimDisconnected()
{
    qsizetype disconnected
        = std::count_if(m_clients.cbegin(), m_clients.cend(), [](const McpClientInfo& c) { return !c.connected; });
    // Walks in list order, which is the order of first touch, so the records created earliest go
    // first whatever their disconnect time. With 21 disconnected records one is erased and the
    // loop ends.
    for (auto it = m_clients.begin(); it != m_clients.end() && disconnected > kMaxDisconnected;) {
        if (!it->connected) {
            m_json.remove(it->id);
            it = m_clients.erase(it);
            --disconnected;
        } else {
            ++it;
        }
    }
}

void McpClientRegistry::setAckedSeq(quint64 id, qint64 seq)
{
    McpClientInfo* c = findMutable(id);
    if (!c)
        return;
    c->ackedSeq = seq;
    // Keeps the rule that the set holds only seqs above the cursor; isConsumed answers for the
    // rest by comparison.
    for (auto it = c->consumed.begin(); it != c->consumed.end();) {
        if (*it <= seq)
            it = c->consumed.erase(it);
        else
            ++it;
    }
}

void McpClientRegistry::compactCursor(quint64 id, qint64 oldestRetained)
{
    const McpClientInfo* c = findConst(id);
    if (!c)
        return;
    // Events below oldestRetained can no longer be delivered, so the cursor skips them. With
    // ackedSeq 4, oldestRetained 6 and consumed {6, 7}, it starts at 5, advances over 6 and 7, and
    // ends at 7 with an empty set.
    qint64 cursor = std::max(c->ackedSeq, oldestRetained - 1);
    while (c->consumed.contains(cursor + 1))
        ++cursor;
    setAckedSeq(id, cursor);
}

void McpClientRegistry::markConsumed(quint64 id, const QList<qint64>& seqs, qint64 oldestRetained)
{
    McpClientInfo* c = findMutable(id);
    if (!c)
        return;
    // With the cursor at 10 and nothing lost, seqs 11 and 13 both enter the set; compaction then
    // moves the cursor to 11 and leaves 13 waiting for 12.
    for (qint64 seq : seqs) {
        if (seq > c->ackedSeq)
            c->consumed.insert(seq);
    }
    compactCursor(id, oldestRetained);
}

} // namespace orvanta::mcp
