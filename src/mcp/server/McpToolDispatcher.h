#pragma once

#include "mcp/server/McpAuditStore.h"
#include "mcp/server/McpSettingsStore.h"
#include "mcp/server/McpToolTypes.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>

namespace orvanta::mcp
{

// Registry and executor of the MCP tools. For every call it gates the tool (master switch,
// capability switch, recording consent), validates the top-level arguments against the input
// schema, runs the handler, shapes the reply into an MCP tool result with "pending_events",
// and audits the finished call exactly once (in-memory list, audit sink, auditAppended()).
//
// GUI thread only: dispatch, the handlers, the reply functions and the consent answers all run
// there. Reply and consent continuations hold a guarded pointer to the dispatcher: an answer
// arriving after the dispatcher is gone is dropped.
class McpToolDispatcher : public QObject
{
    Q_OBJECT
public:
    using ResultCallback = std::function<void(const QJsonObject&)>;
    using ConsentAnswer = std::function<void(bool allow)>;
    using ConsentHandler = std::function<void(const CallContext&, const ToolDecl&, ConsentAnswer)>;
    // Milliseconds of a monotonic clock (never goes back when the wall clock is changed).
    using MonotonicClock = std::function<qint64()>;

    static constexpr qint64 kConsentWindowMs = 600000;
    static constexpr int kAuditListMax = 200;
    static constexpr int kAuditDetailMax = 200;

    explicit McpToolDispatcher(QObject* parent = nullptr);
    ~McpToolDispatcher() override;

    // Empty functions are ignored; the previous provider stays.
    void setCapabilitiesProvider(std::function<McpCapabilities()> provider);
    void setPendingEventsProvider(std::function<int(const CallContext&)> provider);
    // Not owned; null disables the sink.
    void setAuditSink(McpAuditSink* sink);
    // Asks the user whether a recording tool may run; must answer (once) sooner or later.
    void setConsentHandler(ConsentHandler handler);
    // Replaces the clock that ages consent grants and measures call durations (tests).
    void setMonotonicClock(MonotonicClock clock);

    // Adds a tool, or replaces the ToolSpec of a name registered before (keeping its position).
    void registerTool(ToolSpec spec);
    QList<ToolDecl> toolDecls() const;
    QJsonArray toolsList() const;

    // Runs one call; `callback` gets the MCP tool result at most once, now or later.
    void dispatch(const CallContext& ctx, const QString& tool, const QJsonObject& args, ResultCallback callback);

    // Newest first, at most 200.
    QList<McpAuditEntry> auditEntries() const { return m_auditLog; }

    // Master and capability switches; a successful reply when the tool may run.
    ToolReply gate(const ToolDecl& decl) const;
    // recording_start and step_record_begin of capability record: may open the consent dialog.
    static bool isConsentTrigger(const ToolDecl& decl);
    bool hasConsentGrant(quint64 clientId) const;
    QList<quint64> consentGrantClients() const;
    void revokeConsentGrant(quint64 clientId);
    void clearConsentGrants();
    // Whether a consent question of this connection waits for the user's answer.
    bool isAskingConsent(quint64 clientId) const { return m_consentQuestions.contains(clientId); }
    // Bridge connection `clientId` has gone: its grant ends, and the calls waiting for its consent
    // question are declined without running; consentWithdrawn() tells the asker to close it.
    void connectionClosed(quint64 clientId);

    // Checks "required" and the type, enum, minimum and maximum of each top-level argument.
    // Empty when the arguments pass, else the message of the first problem.
    static QString validateArgs(const QJsonObject& schema, const QJsonObject& args);

signals:
    void auditAppended(const orvanta::mcp::McpAuditEntry& entry);
    // The consent question of connection `clientId` no longer needs an answer (the connection
    // has gone); an answer given to it later is ignored.
    void consentWithdrawn(quint64 clientId);

private:
    // A call held until the user answers its connection's consent question.
    struct WaitingCall {
        CallContext ctx;
        QString tool;
        QJsonObject args;
        qint64 startMs = 0;
        ResultCallback callback;
    };
    // One question per connection: calls that arrive while it is open wait for the same answer.
    struct ConsentQuestion {
        quint64 serial = 0;
        QList<WaitingCall> calls;
    };

    qint64 now() const;
    void askConsent(const CallContext& ctx, const ToolDecl& decl, WaitingCall call);
    void answerConsent(quint64 clientId, quint64 serial, bool allow);
    void declineConsent(const WaitingCall& call);
    void runAfterGate(
        const CallContext& ctx, const QString& tool, const QJsonObject& args, qint64 startMs, ResultCallback callback);
    void finish(const CallContext& ctx, const QString& tool, const QJsonObject& args, qint64 startMs,
        const ToolReply& reply, const ResultCallback& callback);
    static QJsonObject toMcpResult(const ToolReply& reply, int pendingEvents);

    QHash<QString, ToolSpec> m_specs;
    QStringList m_toolOrder;
    std::function<McpCapabilities()> m_capabilitiesProvider;
    std::function<int(const CallContext&)> m_pendingEventsProvider;
    McpAuditSink* m_auditSink = nullptr;
    QList<McpAuditEntry> m_auditLog;
    ConsentHandler m_consentHandler;
    QHash<quint64, qint64> m_consentGrants; // client id -> grant time on the monotonic clock
    QHash<quint64, ConsentQuestion> m_consentQuestions; // client id -> its open question
    quint64 m_lastQuestionSerial = 0;
    MonotonicClock m_clock;
};

} // namespace orvanta::mcp
