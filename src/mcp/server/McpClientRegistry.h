#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace orvanta::mcp
{

// One AI client, keyed by its bridge connection id.
struct McpClientInfo {
    quint64 id = 0;
    QString name; // trimmed; "(unknown)" when the client gave none
    QString version;
    QString protocolVersion;
    QDateTime connectedAt;
    QDateTime lastCallAt; // invalid before the first call
    int calls = 0;
    bool connected = true;
    QDateTime disconnectedAt; // invalid while connected
    qint64 ackedSeq = 0; // every event up to this seq counts as delivered
    QSet<qint64> consumed; // seqs above ackedSeq already delivered out of order
};

// Remembers every AI client of the bridge: what it said about itself, its calls, whether it is
// still connected, and its event cursor. Keeps the connected clients and at most 20
// disconnected ones. Nothing is persisted.
// GUI thread only; changed() is delivered synchronously.
class McpClientRegistry : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxDisconnected = 20;

    explicit McpClientRegistry(QObject* parent = nullptr);

    std::optional<McpClientInfo> find(quint64 id) const;
    bool contains(quint64 id) const;
    qint64 ackedSeq(quint64 id) const;
    bool isConsumed(quint64 id, qint64 seq) const;
    int consumedCountFrom(quint64 id, qint64 seq) const;
    QList<McpClientInfo> connectedClients() const;
    QList<McpClientInfo> clients() const { return m_clients; }
    // The "clients" array of get_status: connected records first, then disconnected ones.
    QJsonArray toJson() const;

    // Creates a connected record starting at `startCursor`, or refreshes the non-empty fields
    // of an existing one (its cursor and state stay). Texts are cut to 200 units.
    void touch(
        quint64 id, const QString& name, const QString& version, const QString& protocolVersion, qint64 startCursor);
    void noteCall(quint64 id);
    void markDisconnected(quint64 id);
    void setAckedSeq(quint64 id, qint64 seq);
    // Records the seqs as delivered, then compacts the cursor.
    void markConsumed(quint64 id, const QList<qint64>& seqs, qint64 oldestRetained);
    // Moves the cursor past lost events and over consumed seqs that directly follow it.
    void compactCursor(quint64 id, qint64 oldestRetained);
    // Removes the earliest disconnected records while more than 20 exist.
    void trimDisconnected();

signals:
    void changed();

private:
    McpClientInfo* findMutable(quint64 id);
    const McpClientInfo* findConst(quint64 id) const;

    QList<McpClientInfo> m_clients;
    // Each record's JSON, made when the record changes rather than on every get_status: local
    // time formatting costs system calls, and the list holds up to 20 departed clients.
    mutable QHash<quint64, QJsonObject> m_json;
};

} // namespace orvanta::mcp
