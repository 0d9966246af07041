/*
 * Turns the recorder's signals into bus events and keeps an emergency latch over AI recordings. At
 * Starting, onStateChanged() gives the recording an id and resets the per-recording fields, from
 * which base() builds the common part of its events; at Idle it announces the release. An
 * emergency stop raises the latch and then pauses the recording, cancels a reserved start or
 * postpones the pause until frames are recorded. The latch comes down through
 * resumeAfterEmergencyByUser(), a resume at the recording controls or a recording the user starts.
 * A session lock pauses an AI recording too, but leaves the latch alone.
 */
#include "mcp/tools/McpRecordingSession.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "mcp/server/McpEventBus.h"
#include "recorder/RecordingFacade.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimer>

namespace orvanta::mcp
{

using services::FacadeMark;
using services::MarkKind;
using services::RecordingOwner;
using services::RecordingState;

namespace
{

const QString kReason = QStringLiteral("reason");
const QString kEmergency = QStringLiteral("emergency_stop");
const QString kError = QStringLiteral("error");

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

McpRecordingSession::McpRecordingSession(RecordingToolDeps deps, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    wire();
}

// These names go out in events and snapshots and are what phaseForState() receives; a state not
// listed counts as idle.
QString McpRecordingSession::stateName(RecordingState state)
{
    switch (state) {
    case RecordingState::Starting:
        return QStringLiteral("starting");
    case RecordingState::Recording:
        return QStringLiteral("recording");
    case RecordingState::Paused:
        return QStringLiteral("paused");
    case RecordingState::Stopping:
        return QStringLiteral("stopping");
    default:
        return QStringLiteral("idle");
    }
}

// Kinds other than Cut and Highlight are reported as "chapter", and an empty label leaves "note"
// out.
QJsonObject McpRecordingSession::markJson(const FacadeMark& mark)
{
    QJsonObject o { { QStringLiteral("index"), mark.index }, { QStringLiteral("at_ms"), mark.offsetMs },
        { QStringLiteral("kind"),
            mark.kind == MarkKind::Cut             ? QStringLiteral("cut")
                : mark.kind == MarkKind::Highlight ? QStringLiteral("highlight")
                                                   : QStringLiteral("chapter") } };
    if (!mark.label.isEmpty())
        o.insert(QStringLiteral("note"), mark.label);
    return o;
}

// Without a facade or a bus nothing is connected, so no recording gets an id or an owner here. It
// follows that the slots may use the facade without testing it.
void McpRecordingSession::wire()
{
    services::RecordingFacade* facade = m_deps.facade;
    if (!facade || !m_deps.bus)
        return;
    connect(facade, &services::RecordingFacade::stateChanged, this, &McpRecordingSession::onStateChanged);
    connect(facade, &services::RecordingFacade::started, this, [this](const QString& path, RecordingOwner) {
        QJsonObject d = base();
        d.insert(QStringLiteral("output_path"), path);
        publish(QStringLiteral("recording_started"), d);
    });
    connect(facade, &services::RecordingFacade::stopped, this,
        [this](const QString& path, qint64 durationMs, const QList<FacadeMark>& marks) {
            QJsonArray list;
            for (const FacadeMark& mark : marks)
                list.append(markJson(mark));
            QJsonObject d = base();
            d.insert(QStringLiteral("output_path"), path);
            d.insert(QStringLiteral("duration_ms"), durationMs);
            d.insert(QStringLiteral("marks"), list);
            // Decided in onStateChanged() at Idle, so that state change has to arrive before this
            // signal for the value to belong to this recording.
            d.insert(QStringLiteral("stopped_by_user"), m_stoppedByUser);
            noteEndingError(&d);
            publish(QStringLiteral("recording_stopped"), d);
            // A separate event for AI recordings only, so a client can watch for the user's stop
            // without reading each recording_stopped.
            if (m_owner == RecordingOwner::Ai && m_stoppedByUser) {
                QJsonObject u = base();
                u.insert(QStringLiteral("output_path"), path);
                u.insert(QStringLiteral("duration_ms"), durationMs);
                publish(QStringLiteral("stopped_by_user"), u);
            }
        });
    connect(facade, &services::RecordingFacade::aborted, this, [this](const QString& reason) {
        QJsonObject d = base();
        d.insert(kReason, reason);
        d.insert(QStringLiteral("stopped_by_user"), m_stoppedByUser);
        // Ended by an error before its first frame: the error is why, not the early stop.
        if (noteEndingError(&d))
            d.insert(kReason, m_lastError);
        publish(QStringLiteral("recording_aborted"), d);
        if (m_owner == RecordingOwner::Ai && m_stoppedByUser)
            publish(QStringLiteral("stopped_by_user"), base());
    });
    // The flag lives until control is back in the event loop: a stop in the same turn as the error
    // is put down to the error, a later one is judged by stopError() alone.
    connect(facade, &services::RecordingFacade::error, this, [this](const QString&) {
        m_errorPending = true;
        QTimer::singleShot(0, this, [this] { m_errorPending = false; });
    });
    connect(facade, &services::RecordingFacade::markAdded, this, [this](const FacadeMark& mark) {
        QJsonObject d = base();
        // The mark's keys are merged flat into the event, beside recording_id and owner, not
        // nested under a key of their own.
        const QJsonObject m = markJson(mark);
        for (auto it = m.begin(); it != m.end(); ++it)
            d.insert(it.key(), it.value());
        publish(QStringLiteral("mark_added"), d);
    });
    connect(facade, &services::RecordingFacade::reservationChanged, this, &McpRecordingSession::onReservationChanged);
}

// Also keeps the error in m_lastError, from where snapshot() reports it after the recording has
// ended. Without an error, detail stays as it was.
bool McpRecordingSession::noteEndingError(QJsonObject* detail)
{
    // Read at the end of this recording, from the recorder: an error reported while it was
    // paused and the one that stopped it are both its own, and nothing of an earlier one is.
    m_lastError = m_deps.facade->stopError();
    if (m_lastError.isEmpty())
        return false;
    detail->insert(kError, m_lastError);
    return true;
}

void McpRecordingSession::publish(const QString& type, const QJsonObject& detail)
{
    if (m_deps.bus)
        m_deps.bus->publish(type, detail);
}

void McpRecordingSession::notify(const QString& title, const QString& text) const
{
    if (m_deps.notifyUser)
        m_deps.notifyUser(title, text);
}

// Call it after Starting has reached onStateChanged(), which clears these three fields; a binding
// made earlier would be lost.
void McpRecordingSession::bindAiClient(quint64 clientId, const QString& clientName, const QString& tutorialId)
{
    m_clientId = clientId;
    m_clientName = clientName;
    m_tutorialId = tutorialId;
}

// The client is named only when the recording belongs to the AI, while a bound tutorial id is
// added for either owner.
QJsonObject McpRecordingSession::base() const
{
    QJsonObject o { { QStringLiteral("recording_id"), m_recordingId },
        { QStringLiteral("owner"), services::recordingOwnerName(m_owner) } };
    if (m_owner == RecordingOwner::Ai && !m_clientName.isEmpty())
        o.insert(QStringLiteral("client"), m_clientName);
    if (!m_tutorialId.isEmpty())
        o.insert(QStringLiteral("tutorial_id"), m_tutorialId);
    return o;
}

// The order matters: a new recording resets its fields first, Idle settles who stopped it, and
// only then do events go out that read both. The emergency latch is handled after state_changed,
// the release last.
void McpRecordingSession::onStateChanged(RecordingState state, RecordingOwner owner)
{
    // m_recordingActive stays set until Idle, so a repeated Starting does not give the same
    // recording a second id.
    if (state == RecordingState::Starting && !m_recordingActive) {
        m_recordingActive = true;
        // The counter keeps ids apart when two recordings start within one second or the wall
        // clock is set back: an id ending in 140709_3 is followed by 140709_4.
        m_recordingId = QStringLiteral("rec_%1_%2")
                            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")))
                            .arg(++m_recordingCounter);
        m_clientId = 0;
        m_owner = owner;
        m_clientName.clear();
        m_tutorialId.clear();
        m_stopRequestedByTool = false;
        m_stoppedByUser = false;
        m_lastError.clear();
        // A recording the user starts by hand counts as the confirmation the latch waits for.
        // Nothing paused is continued by it, hence recording_resumed is false.
        if (owner == RecordingOwner::User && m_emergencyLatched) {
            setEmergencyLatched(false);
            QJsonObject d = base();
            d.insert(kReason, kEmergency);
            d.insert(QStringLiteral("via"), QStringLiteral("manual_recording"));
            d.insert(QStringLiteral("recording_resumed"), false);
            publish(QStringLiteral("resumed_by_user"), d);
        }
    }
    // Found by elimination: no tool asked for the stop, no error came in this event loop turn and
    // the recorder names none, so the user ended it.
    if (state == RecordingState::Idle)
        m_stoppedByUser = !m_stopRequestedByTool && !m_errorPending && m_deps.facade->stopError().isEmpty();

    // Kept before it is overwritten, because the latch handling below has to tell Paused to
    // Recording from Starting to Recording.
    const RecordingState previous = m_lastState;
    m_lastState = state;
    const QString name = stateName(state);
    QJsonObject changed = base();
    changed.insert(QStringLiteral("state"), name);
    changed.insert(QStringLiteral("phase"), phaseForState(name));
    publish(QStringLiteral("state_changed"), changed);

    if (state == RecordingState::Recording && m_emergencyLatched) {
        // The emergency stop came during Starting; now that the recorder is running, the postponed
        // pause is due.
        if (m_emergencyPausePending) {
            m_emergencyPausePending = false;
            // Pauses from the event loop, not from within the recorder's own state signal. By then
            // the latch may be down or the recording over, so everything is tested again.
            QTimer::singleShot(0, this, [this] {
                services::RecordingFacade* facade = m_deps.facade;
                if (m_emergencyLatched && facade && facade->status().owner == RecordingOwner::Ai
                    && facade->state() == RecordingState::Recording && facade->pause())
                    publishEmergencyPaused(false);
            });
        } else if (previous == RecordingState::Paused) {
            // A latched recording that goes from Paused back to Recording is taken as resumed by
            // the user, so the latch comes down. resumeAfterEmergencyByUser() lowers it beforehand
            // and does not get here.
            setEmergencyLatched(false);
            QJsonObject d = base();
            d.insert(kReason, kEmergency);
            d.insert(QStringLiteral("via"), QStringLiteral("recording_controls"));
            publish(QStringLiteral("resumed_by_user"), d);
        }
    }

    if (state == RecordingState::Idle) {
        QJsonObject d = base();
        d.insert(QStringLiteral("previous_owner"), services::recordingOwnerName(owner));
        d.insert(kReason, QStringLiteral("recording_ended"));
        d.insert(QStringLiteral("stopped_by_user"), m_stoppedByUser);
        publish(QStringLiteral("recording_released"), d);
        m_recordingActive = false;
        m_emergencyPausePending = false;
    }
}

void McpRecordingSession::onReservationChanged(RecordingOwner owner, bool consumedByStart)
{
    if (owner != RecordingOwner::None) {
        // The later signal with None does not say who held the reservation, so the owner is
        // remembered for recording_released.
        m_lastReservationOwner = owner;
        publish(
            QStringLiteral("recording_reserved"), { { QStringLiteral("owner"), services::recordingOwnerName(owner) } });
        return;
    }
    // The reservation became a recording, whose release is announced at Idle; announcing one here
    // would tell clients too early that the recorder is free.
    if (consumedByStart)
        return;
    m_emergencyPausePending = false;
    publish(QStringLiteral("recording_released"),
        { { QStringLiteral("previous_owner"), services::recordingOwnerName(m_lastReservationOwner) },
            { kReason, QStringLiteral("reservation_cancelled") } });
}

RecordingSnapshot McpRecordingSession::snapshot() const
{
    RecordingSnapshot snap;
    if (!m_deps.facade)
        return snap;
    const services::RecordingStatus status = m_deps.facade->status();
    snap.state = stateName(status.state);
    snap.owner = services::recordingOwnerName(status.owner);
    snap.elapsedMs = status.elapsedMs;
    snap.marks = status.markCount;
    snap.outputPath = status.outputPath;
    snap.captureBackend = status.captureBackend;
    snap.videoEncoder = status.encoderName;
    snap.sessionLocked = m_sessionLocked;
    // m_recordingId and m_lastError both last until the next Starting resets them, so the pair
    // still belongs together while the recorder is idle.
    if (!m_lastError.isEmpty()) {
        snap.lastErrorRecordingId = m_recordingId;
        snap.lastError = m_lastError;
    }
    if (status.state == RecordingState::Idle) {
        // A reservation on an idle recorder is shown as "countdown" with the reserving owner.
        // recordingId stays unset, as the id is made only at Starting.
        if (status.reservedBy != RecordingOwner::None) {
            snap.state = QStringLiteral("countdown");
            snap.owner = services::recordingOwnerName(status.reservedBy);
        }
        return snap;
    }
    snap.recordingId = m_recordingId;
    if (status.owner == RecordingOwner::Ai) {
        snap.client = m_clientName;
        snap.tutorialId = m_tutorialId;
    }
    return snap;
}

// Signals only a real change. Lowering drops a postponed pause even when the latch is already
// down, and clears source and reason before listeners are told.
void McpRecordingSession::setEmergencyLatched(bool latched)
{
    if (latched) {
        if (m_emergencyLatched)
            return;
        m_emergencyLatched = true;
        emit emergencyLatchChanged(true);
        return;
    }
    m_emergencyPausePending = false;
    if (!m_emergencyLatched)
        return;
    m_emergencySource.clear();
    m_emergencySourcePlain.clear();
    m_emergencyReason.clear();
    m_emergencyLatched = false;
    emit emergencyLatchChanged(false);
}

void McpRecordingSession::publishEmergencyPaused(bool alreadyPaused)
{
    if (m_deps.bus) {
        QJsonObject d = base();
        d.insert(kReason, kEmergency);
        d.insert(QStringLiteral("source"), m_emergencySource);
        if (alreadyPaused)
            d.insert(QStringLiteral("already_paused"), true);
        d.insert(QStringLiteral("resume_requires_user"), true);
        publish(QStringLiteral("paused_by_user"), d);
    }
    // The source is the peer's word: made plain (from what it sent, not from the log's escaped
    // form) and set apart, so that it cannot reorder the notice around it.
    const QString shownSource = shownPeerName(m_emergencySourcePlain);
    notify(QStringLiteral("已因急停暂停 AI 录制"),
        QStringLiteral("来源：%1。AI 不能自行恢复；要继续请在首页点「继续」或托盘菜单点「继续 AI 录制」。")
            .arg(shownSource.isEmpty() ? QStringLiteral("急停") : shownSource));
}

// Raises the latch whatever the recorder is doing, then acts only on a recording or reservation of
// the AI. A recording of the user goes on untouched; the outcome tells the caller which case
// applied.
EmergencyStopOutcome McpRecordingSession::emergencyStop(const QString& source, const QString& reason)
{
    EmergencyStopOutcome outcome;
    outcome.recordingId = m_recordingId;
    services::RecordingFacade* facade = m_deps.facade;
    if (!facade)
        return outcome;
    const services::RecordingStatus status = facade->status();
    // While idle, a start reserved by the AI counts too, so a stop pulled during the countdown
    // still cancels it.
    outcome.hadAiRecording = status.state == RecordingState::Idle ? status.reservedBy == RecordingOwner::Ai
                                                                  : status.owner == RecordingOwner::Ai;
    // While the latch is up, a repeated stop returns the first outcome marked deduped, without
    // pausing or notifying again. That outcome is not refreshed: pending stays true even if the
    // pause has happened since.
    if (m_emergencyLatched) {
        EmergencyStopOutcome again = m_lastEmergencyOutcome;
        again.deduped = true;
        return again;
    }
    // Both come from the peer that pulled the stop and ride in the log, the event and every
    // later refusal: bounded and escaped once here.
    m_emergencySource = source.isEmpty() ? QStringLiteral("unknown") : boundedPeerText(source, kPeerTextAuditMax);
    m_emergencySourcePlain = plainPeerText(source, kPeerTextAuditMax);
    m_emergencyReason = boundedPeerText(reason, kPeerTextAuditMax);
    // Source and reason are set before this, so listeners to the signal can read them. The latch
    // is up before the recorder is touched and stays up even if pause() fails.
    setEmergencyLatched(true);

    if (outcome.hadAiRecording) {
        switch (status.state) {
        case RecordingState::Idle:
            facade->releaseReservation(RecordingOwner::Ai);
            outcome.cancelledStart = true;
            // m_recordingId still names an earlier recording, if there was one; the cancelled
            // start never received an id.
            outcome.recordingId.clear();
            notify(QStringLiteral("已急停"),
                QStringLiteral("已急停，取消了 AI 即将开始的录制；AI "
                               "录制需你确认后继续（首页点「继续」或托盘菜单「继续 AI 录制」）。"));
            break;
        case RecordingState::Starting:
            // Left to onStateChanged(), which pauses once Recording is reached.
            m_emergencyPausePending = true;
            outcome.pending = true;
            break;
        case RecordingState::Recording:
            outcome.paused = facade->pause();
            if (outcome.paused)
                publishEmergencyPaused(false);
            break;
        case RecordingState::Paused:
            outcome.alreadyPaused = true;
            publishEmergencyPaused(true);
            break;
        // The recording is already ending, so the latch alone is enough.
        case RecordingState::Stopping:
            break;
        }
        logInfo(
            QStringLiteral("McpRecording: 急停 · source=%1 reason=%2 · %3 · state=%4 paused=%5 pending=%6 cancelled=%7")
                .arg(m_emergencySource, m_emergencyReason, outcome.recordingId, stateName(status.state),
                    flag(outcome.paused), flag(outcome.pending), flag(outcome.cancelledStart)));
    } else {
        notify(QStringLiteral("已急停"),
            QStringLiteral("已急停，AI 录制需你确认后继续（首页点「继续」或托盘菜单「继续 AI 录制」）。"));
        logInfo(QStringLiteral("McpRecording: 急停（无 AI 录制，仅上锁）· source=%1 reason=%2")
                    .arg(m_emergencySource, m_emergencyReason));
    }
    m_lastEmergencyOutcome = outcome;
    return outcome;
}

bool McpRecordingSession::resumeAfterEmergencyByUser()
{
    if (!m_emergencyLatched)
        return false;
    // Lowered before resume(): with the latch still up, the change from Paused to Recording would
    // make onStateChanged() publish a second resumed_by_user, via "recording_controls".
    m_emergencyLatched = false;
    m_emergencyPausePending = false;
    m_emergencySource.clear();
    m_emergencySourcePlain.clear();
    m_emergencyReason.clear();
    emit emergencyLatchChanged(false);
    bool resumed = false;
    services::RecordingFacade* facade = m_deps.facade;
    if (facade && facade->status().owner == RecordingOwner::Ai) {
        if (facade->state() == RecordingState::Paused)
            facade->resume();
        // Reads the state instead of the result of resume(), so it is also true for an AI
        // recording that was never paused, and false while the recorder has not yet reached
        // Recording.
        resumed = facade->status().owner == RecordingOwner::Ai && facade->state() == RecordingState::Recording;
    }
    if (m_deps.bus) {
        QJsonObject d = base();
        d.insert(kReason, kEmergency);
        d.insert(QStringLiteral("via"), QStringLiteral("tray"));
        d.insert(QStringLiteral("recording_resumed"), resumed);
        publish(QStringLiteral("resumed_by_user"), d);
    }
    logInfo(QStringLiteral("McpRecording: 用户确认继续 AI 录制（急停后）· %1 · resumed=%2")
                .arg(m_recordingId, flag(resumed)));
    return resumed;
}

// The flag is set even with no recording running, since snapshot() reports it; a repeated lock
// signal is ignored. Only an AI recording in progress is paused.
void McpRecordingSession::onSessionLocked()
{
    if (m_sessionLocked)
        return;
    m_sessionLocked = true;
    services::RecordingFacade* facade = m_deps.facade;
    if (!facade || facade->status().owner != RecordingOwner::Ai || facade->state() != RecordingState::Recording)
        return;
    const bool ok = facade->pause();
    logInfo(QStringLiteral("McpRecording: 会话锁定，自动暂停 AI 录制 · %1 · ok=%2").arg(m_recordingId, flag(ok)));
    // Published only after a successful pause, so clients are not told of one that did not happen.
    if (ok && m_deps.bus) {
        QJsonObject d = base();
        d.insert(kReason, QStringLiteral("lock_screen"));
        publish(QStringLiteral("paused_by_user"), d);
    }
}

// Does not resume anything: it only tells clients that the lock is over and the AI recording is
// still paused. One paused before the lock is reported as well, as only the present state is
// looked at.
void McpRecordingSession::onSessionUnlocked()
{
    if (!m_sessionLocked)
        return;
    m_sessionLocked = false;
    services::RecordingFacade* facade = m_deps.facade;
    if (!m_deps.bus || !facade || facade->status().owner != RecordingOwner::Ai
        || facade->state() != RecordingState::Paused)
        return;
    QJsonObject d = base();
    d.insert(kReason, QStringLiteral("lock_screen"));
    d.insert(QStringLiteral("recording_paused"), true);
    publish(QStringLiteral("lock_screen_ended"), d);
}

} // namespace orvanta::mcp
