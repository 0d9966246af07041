/*
 * Turns one emergency request into a reply, an audit entry and a log line. The peer's trust value,
 * determined before the call, picks the road: an accepted request runs the stop callback and has
 * its outcome rendered twice, as short text for audit and log and as JSON flags for the reply. A
 * refused one does not reach the callback and gets a message instead. No state is kept here;
 * repeated stops are recognised by the callback, which reports them through `deduped`.
 */
#include "mcp/server/McpEmergency.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "mcp/server/McpAuditStore.h"
#include "mcp/server/McpEventBus.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace orvanta::mcp
{

namespace
{

constexpr int kEmergencyDetailMax = 500;

QString outcomeText(const EmergencyStopOutcome& outcome)
{
    // Tested first because a repeated stop carries the flags of the earlier one and would
    // otherwise read as a fresh pause or cancel.
    if (outcome.deduped)
        return QStringLiteral("deduped");
    if (!outcome.hadAiRecording)
        return QStringLiteral("no_ai_recording latched");
    if (outcome.cancelledStart)
        return QStringLiteral("cancelled_start");
    if (outcome.paused)
        return QStringLiteral("paused %1").arg(outcome.recordingId);
    if (outcome.alreadyPaused)
        return QStringLiteral("already_paused %1").arg(outcome.recordingId);
    if (outcome.pending)
        return QStringLiteral("pending %1").arg(outcome.recordingId);
    // Reached when there was an AI recording but none of the more specific flags is set.
    return QStringLiteral("latched %1").arg(outcome.recordingId);
}

QJsonObject replyData(const EmergencyStopOutcome& outcome, bool hasSession)
{
    QJsonObject data {
        { QStringLiteral("had_ai_recording"), outcome.hadAiRecording },
        { QStringLiteral("paused"), outcome.paused },
        { QStringLiteral("already_paused"), outcome.alreadyPaused },
        { QStringLiteral("pending"), outcome.pending },
        { QStringLiteral("cancelled_start"), outcome.cancelledStart },
        { QStringLiteral("latched"), hasSession },
        { QStringLiteral("deduped"), outcome.deduped },
        { QStringLiteral("step_aborted"), false },
    };
    // A start cancelled before it had an id leaves the key out instead of sending an empty string.
    if (outcome.hadAiRecording && !outcome.recordingId.isEmpty())
        data.insert(QStringLiteral("recording_id"), outcome.recordingId);
    return data;
}

} // namespace

EmergencyReply handleEmergencyStop(
    const EmergencyStopFn& stopRecording, McpAuditSink* audit, const EmergencyRequest& request)
{
    // Started before anything else, so the audited duration includes the stop callback but not the
    // audit write.
    QElapsedTimer timer;
    timer.start();
    EmergencyReply reply;

    McpAuditEntry entry;
    entry.at = McpEventBus::now();
    entry.source = QStringLiteral("emergency_stop");
    // Everything below that came from the peer is bounded before it reaches the audit or the log.
    const QString source = peerTextForLog(request.source);
    const QString reason = peerTextForLog(request.reason);
    const QString peerDetail = peerTextForLog(request.peerDetail);
    entry.clientName = boundedPeerText(request.clientName, kPeerTextAuditMax);
    entry.clientVersion = boundedPeerText(request.clientVersion, kPeerTextAuditMax);
    entry.tool = request.via == QLatin1String("emergency_stop") ? QStringLiteral("emergency_stop")
                                                                : QStringLiteral("recording_pause(emergency)");
    // The three values are substituted in one pass, so a "%2" inside the peer's source text stays
    // literal and is not replaced by the reason.
    entry.args = cutAtCodePoint(
        QStringLiteral("source=%1 reason=%2 peer=%3").arg(source, reason, platform::peerTrustName(request.peerTrust)),
        kPeerTextAuditMax);

    // Unknown is the default of the request, so a check that failed or was not run ends in
    // refusal.
    const bool trusted = request.peerTrust == platform::PeerTrust::SameUserSession
        || request.peerTrust == platform::PeerTrust::Unsupported;
    if (trusted) {
        // With no callback the default outcome is used: the reply is still ok, with
        // had_ai_recording and latched both false.
        const EmergencyStopOutcome outcome
            = stopRecording ? stopRecording(request.source, request.reason) : EmergencyStopOutcome();
        const QString text = outcomeText(outcome);
        reply.ok = true;
        reply.data = replyData(outcome, bool(stopRecording));
        entry.result = QStringLiteral("ok");
        entry.detail = text;
        entry.durationMs = timer.elapsed();
        if (audit)
            audit->append(entry);
        logInfo(QStringLiteral("McpEmergency · via=%1 source=%2 · %3 · %4").arg(request.via, source, text, peerDetail));
        return reply;
    }

    reply.message = QStringLiteral("emergency_stop 来源校验失败：只接受同一用户、同一登录会话里的发送方（%1）")
                        .arg(request.peerDetail);
    logWarning(QStringLiteral("McpEmergency · 拒绝 · via=%1 source=%2 · %3").arg(request.via, source, peerDetail));
    entry.result = QStringLiteral("[denied]");
    // On refusal the audit detail records what the peer check found, where an accepted request
    // records the outcome text.
    entry.detail = cutAtCodePoint(request.peerDetail, kEmergencyDetailMax);
    entry.durationMs = timer.elapsed();
    if (audit)
        audit->append(entry);
    return reply;
}

} // namespace orvanta::mcp
