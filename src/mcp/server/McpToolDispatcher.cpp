/*
 * Takes a tool call from dispatch() through the switches, a possible consent question and argument
 * validation to its handler, and ends it in finish(), which audits it and hands the result to the
 * caller. Calls that need consent are parked per connection in m_consentQuestions until
 * answerConsent() or connectionClosed() takes them out; an agreement leaves a timed grant in
 * m_consentGrants that later recording calls use and renew. Foreign code can re-enter the
 * dispatcher from handlers and callbacks, so shared state is updated before they are called.
 */
#include "mcp/server/McpToolDispatcher.h"

#include "core/PeerText.h"
#include "core/SensitiveText.h"
#include "mcp/protocol/McpProtocol.h"
#include "mcp/server/McpEventBus.h"

#include <QJsonDocument>
#include <QPointer>

#include <chrono>
#include <memory>

namespace orvanta::mcp
{

namespace
{

qint64 steadyClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString compactJson(const QJsonObject& obj)
{
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

} // namespace

McpToolDispatcher::McpToolDispatcher(QObject* parent)
    : QObject(parent)
    , m_capabilitiesProvider([] { return McpCapabilities(); })
    , m_pendingEventsProvider([](const CallContext&) { return 0; })
    , m_clock(steadyClockMs)
{
    // Lets McpAuditEntry travel through queued signal connections.
    qRegisterMetaType<McpAuditEntry>();
}

McpToolDispatcher::~McpToolDispatcher() = default;

void McpToolDispatcher::setCapabilitiesProvider(std::function<McpCapabilities()> provider)
{
    if (provider)
        m_capabilitiesProvider = std::move(provider);
}

void McpToolDispatcher::setPendingEventsProvider(std::function<int(const CallContext&)> provider)
{
    if (provider)
        m_pendingEventsProvider = std::move(provider);
}

void McpToolDispatcher::setAuditSink(McpAuditSink* sink)
{
    m_auditSink = sink;
}

void McpToolDispatcher::setConsentHandler(ConsentHandler handler)
{
    m_consentHandler = std::move(handler);
}

void McpToolDispatcher::setMonotonicClock(MonotonicClock clock)
{
    // An empty function brings the steady clock back, so now() has something to call.
    m_clock = clock ? std::move(clock) : steadyClockMs;
}

qint64 McpToolDispatcher::now() const
{
    return m_clock();
}

void McpToolDispatcher::registerTool(ToolSpec spec)
{
    // Taken first, because spec is moved from in the insert below.
    const QString name = spec.decl.name;
    if (!m_specs.contains(name))
        m_toolOrder.append(name);
    m_specs.insert(name, std::move(spec));
}

QList<ToolDecl> McpToolDispatcher::toolDecls() const
{
    QList<ToolDecl> out;
    out.reserve(m_toolOrder.size());
    for (const QString& name : m_toolOrder)
        out.append(m_specs.value(name).decl);
    return out;
}

QJsonArray McpToolDispatcher::toolsList() const
{
    return toolDeclsToJson(toolDecls());
}

ToolReply McpToolDispatcher::gate(const ToolDecl& decl) const
{
    // Asked anew for every call, so a switch the user flips counts from the next call on.
    const McpCapabilities caps = m_capabilitiesProvider();
    if (!caps.mcpEnabled) {
        return ToolReply::failure(ErrorCode::Denied,
            QStringLiteral("mcp_disabled — 用户已关闭 Orvanta 的 MCP 接入（「%1」）。请转告用户，不要重试。")
                .arg(masterSwitchName()));
    }
    if (caps.allows(decl.capability))
        return ToolReply::success();
    // The three texts go into one arg() call, which replaces all markers in a single pass; a
    // percent sign inside a name is therefore not taken for a marker.
    return ToolReply::failure(ErrorCode::Denied,
        QStringLiteral("%1_not_allowed — %2 "
                       "需要的能力已被用户关闭（「%3」）。请把这个开关名转告用户，由用户决定是否打开；不要重试。")
            .arg(capabilityKey(decl.capability), decl.name, capabilitySwitchName(decl.capability)));
}

bool McpToolDispatcher::isConsentTrigger(const ToolDecl& decl)
{
    return decl.capability == Capability::Record
        && (decl.name == QLatin1String("recording_start") || decl.name == QLatin1String("step_record_begin"));
}

// The grant ends exactly at the window's length: given at 1000, it holds at 600999 and is gone at
// 601000.
bool McpToolDispatcher::hasConsentGrant(quint64 clientId) const
{
    const auto it = m_consentGrants.constFind(clientId);
    return it != m_consentGrants.cend() && now() - it.value() < kConsentWindowMs;
}

QList<quint64> McpToolDispatcher::consentGrantClients() const
{
    return m_consentGrants.keys();
}

void McpToolDispatcher::revokeConsentGrant(quint64 clientId)
{
    m_consentGrants.remove(clientId);
}

void McpToolDispatcher::clearConsentGrants()
{
    m_consentGrants.clear();
}

void McpToolDispatcher::dispatch(
    const CallContext& ctx, const QString& tool, const QJsonObject& args, ResultCallback callback)
{
    const qint64 startMs = now();
    const auto it = m_specs.constFind(tool);
    if (it == m_specs.cend()) {
        finish(ctx, tool, args, startMs,
            ToolReply::failure(ErrorCode::NotFound,
                QStringLiteral("没有名为 %1 的工具。可用工具：%2")
                    .arg(boundedPeerText(tool, kPeerTextAuditMax), m_toolOrder.join(QStringLiteral(", ")))),
            callback);
        return;
    }
    // A copy, since the consent handler gets it by reference and may register tools, which can
    // invalidate the iterator.
    const ToolDecl decl = it->decl;
    const ToolReply gateReply = gate(decl);
    if (gateReply.ok) {
        runAfterGate(ctx, tool, args, startMs, std::move(callback));
        return;
    }

    // Consent: a recording tool whose switch is off may still run when the user agrees.
    if (decl.capability != Capability::Record || !m_consentHandler || !m_capabilitiesProvider().mcpEnabled) {
        finish(ctx, tool, args, startMs, gateReply, callback);
        return;
    }
    if (hasConsentGrant(ctx.clientId)) {
        // Each use restarts the window, so a grant runs out only after 600000 ms without a
        // recording call that needed it.
        m_consentGrants.insert(ctx.clientId, now());
        runAfterGate(ctx, tool, args, startMs, std::move(callback));
        return;
    }
    // Without a grant, other recording tools are refused at once; only the two that begin a
    // recording may put a question to the user.
    if (!isConsentTrigger(decl)) {
        finish(ctx, tool, args, startMs, gateReply, callback);
        return;
    }

    askConsent(ctx, decl, WaitingCall { ctx, tool, args, startMs, std::move(callback) });
}

void McpToolDispatcher::askConsent(const CallContext& ctx, const ToolDecl& decl, WaitingCall call)
{
    const auto open = m_consentQuestions.find(ctx.clientId);
    if (open != m_consentQuestions.end()) {
        open->calls.append(std::move(call));
        return;
    }
    const quint64 serial = ++m_lastQuestionSerial;
    // Stored before the handler runs, because the handler may answer at once and answerConsent()
    // has to find the question.
    m_consentQuestions.insert(ctx.clientId, ConsentQuestion { serial, { std::move(call) } });
    QPointer<McpToolDispatcher> self(this);
    const quint64 clientId = ctx.clientId;
    ConsentAnswer answer = [self, clientId, serial](bool allow) {
        if (self)
            self->answerConsent(clientId, serial, allow);
    };
    // A copy, so a handler that replaces itself while it runs stays alive until it returns.
    const ConsentHandler handler = m_consentHandler;
    handler(ctx, decl, std::move(answer));
}

void McpToolDispatcher::answerConsent(quint64 clientId, quint64 serial, bool allow)
{
    // A second answer, or one to a question withdrawn with its connection, finds nothing.
    const auto it = m_consentQuestions.constFind(clientId);
    // The serial tells this question from a later one of the same connection, so a late answer to
    // question 4 cannot settle question 5.
    if (it == m_consentQuestions.cend() || it->serial != serial)
        return;
    // Taken out of the hash before any call runs: a tool or callback may dispatch again and change
    // the hash, and a second answer must not run the calls twice.
    const QList<WaitingCall> calls = m_consentQuestions.take(clientId).calls;
    if (allow)
        m_consentGrants.insert(clientId, now());
    for (const WaitingCall& call : calls) {
        if (allow)
            runAfterGate(call.ctx, call.tool, call.args, call.startMs, call.callback);
        else
            declineConsent(call);
    }
}

void McpToolDispatcher::declineConsent(const WaitingCall& call)
{
    finish(call.ctx, call.tool, call.args, call.startMs,
        ToolReply::failure(ErrorCode::Denied,
            QStringLiteral("user_declined — 用户在确认弹窗里拒绝了这次录屏（「%1」仍是关闭状态）。请转告用户，不要重试。")
                .arg(capabilitySwitchName(Capability::Record))),
        call.callback);
}

void McpToolDispatcher::connectionClosed(quint64 clientId)
{
    m_consentGrants.remove(clientId);
    if (!m_consentQuestions.contains(clientId))
        return;
    // The question is removed first and the signal comes last, so an answer the asker gives while
    // closing its dialog finds nothing to settle.
    const QList<WaitingCall> calls = m_consentQuestions.take(clientId).calls;
    for (const WaitingCall& call : calls)
        declineConsent(call);
    emit consentWithdrawn(clientId);
}

void McpToolDispatcher::runAfterGate(
    const CallContext& ctx, const QString& tool, const QJsonObject& args, qint64 startMs, ResultCallback callback)
{
    // Looked up again rather than passed in: a parked call gets here long after dispatch() and the
    // registry may have changed.
    const auto it = m_specs.constFind(tool);
    if (it == m_specs.cend()) {
        finish(ctx, tool, args, startMs,
            ToolReply::failure(ErrorCode::NotFound,
                QStringLiteral("没有名为 %1 的工具").arg(boundedPeerText(tool, kPeerTextAuditMax))),
            callback);
        return;
    }
    // Comes after the switches and consent, so a refused call reports the refusal and not a fault
    // in its arguments.
    const QString problem = validateArgs(it->decl.inputSchema, args);
    if (!problem.isEmpty()) {
        finish(ctx, tool, args, startMs, ToolReply::failure(ErrorCode::Invalid, problem), callback);
        return;
    }
    // Copies: a handler may register tools, which would replace the ToolSpec it runs from.
    if (const AsyncToolHandler asyncHandler = it->asyncHandler) {
        // Shared by all copies of the reply function, so whichever copy answers first wins. The
        // flag is set before finish(), which keeps a callback that replies again from finishing
        // the call twice.
        auto replied = std::make_shared<bool>(false);
        QPointer<McpToolDispatcher> self(this);
        ToolReplyFn reply = [self, ctx, tool, args, startMs, callback, replied](const ToolReply& r) {
            if (*replied)
                return;
            *replied = true;
            if (self)
                self->finish(ctx, tool, args, startMs, r, callback);
        };
        asyncHandler(ctx, args, std::move(reply));
        return;
    }
    if (const SyncToolHandler handler = it->handler) {
        finish(ctx, tool, args, startMs, handler(ctx, args), callback);
        return;
    }
    finish(ctx, tool, args, startMs, ToolReply::failure(ErrorCode::Error, QStringLiteral("工具 %1 没有实现").arg(tool)),
        callback);
}

void McpToolDispatcher::finish(const CallContext& ctx, const QString& tool, const QJsonObject& args, qint64 startMs,
    const ToolReply& reply, const ResultCallback& callback)
{
    // Counted when the call ends, so events that arrived while the tool ran are included.
    const int pending = m_pendingEventsProvider(ctx);
    const QJsonObject result = toMcpResult(reply, pending);

    McpAuditEntry entry;
    entry.at = McpEventBus::now();
    entry.source = ctx.source;
    // Peer texts are bounded here, so neither the list below nor the database grows with them.
    entry.clientName = boundedPeerText(ctx.clientName, kPeerTextAuditMax);
    entry.clientVersion = boundedPeerText(ctx.clientVersion, kPeerTextAuditMax);
    entry.tool = boundedPeerText(tool, kPeerTextAuditMax);
    entry.args = summarizeArgs(args);
    entry.result = reply.ok ? QStringLiteral("ok") : errorPrefix(reply.code);
    // Scrubbed before it is cut: cutting first could leave part of a sensitive text that its
    // pattern no longer matches.
    entry.detail
        = reply.ok ? QString() : cutAtCodePoint(services::asr::scrubSensitivePatterns(reply.text), kAuditDetailMax);
    // Counts from dispatch(), so time spent waiting for the user's consent is part of it.
    entry.durationMs = now() - startMs;

    m_auditLog.prepend(entry);
    while (m_auditLog.size() > kAuditListMax)
        m_auditLog.removeLast();
    if (m_auditSink)
        m_auditSink->append(entry);
    emit auditAppended(entry);
    // Last, so the call is already in the audit list when the caller reacts, even if it dispatches
    // again from here.
    if (callback)
        callback(result);
}

QJsonObject McpToolDispatcher::toMcpResult(const ToolReply& reply, int pendingEvents)
{
    if (reply.ok) {
        QJsonObject data = reply.data;
        // A handler that supplies its own count keeps it.
        if (!data.contains(QLatin1String("pending_events")))
            data.insert(QStringLiteral("pending_events"), pendingEvents);
        return makeJsonResult(data);
    }
    QJsonObject result = makeError(reply.code, reply.text);
    QJsonArray content = result.value(QLatin1String("content")).toArray();
    // An error carries its message as text, so the count follows as a separate text item: 2
    // pending events add {"pending_events":2}.
    QJsonObject pendingObj { { QStringLiteral("pending_events"), pendingEvents } };
    content.append(QJsonObject {
        { QStringLiteral("type"), QStringLiteral("text") }, { QStringLiteral("text"), compactJson(pendingObj) } });
    // toArray() returned a copy, so the extended array has to be put back.
    result.insert(QStringLiteral("content"), content);
    return result;
}

} // namespace orvanta::mcp
