/*
 * Carries out the recording tools that AI clients call, on top of the one recording engine that
 * the user shares. A start checks that the engine is free, validates its arguments, reserves the
 * engine, may have the main window minimized and then starts, at once or after a short delay; only
 * then is the client bound to the recording. Marking, pausing and stopping first pass a common
 * check that the caller may control the running recording, and they answer directly. Refusals
 * share a few reply builders, so clients get the same wording for a busy engine or an emergency
 * stop from whichever tool they call.
 */
#include "mcp/tools/RecordingTools.h"

#include "core/PeerText.h"
#include "mcp/protocol/ToolCatalog.h"
#include "mcp/server/McpBuiltinTools.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpToolDispatcher.h"
#include "mcp/tools/McpRecordingSession.h"
#include "mcp/tools/RecordingTarget.h"
#include "platform/capture/DisplayPipeline.h"
#include "recorder/RecordingFacade.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace orvanta::mcp
{

using services::FacadeMark;
using services::RecordingFacade;
using services::RecordingOwner;
using services::RecordingState;

namespace
{

constexpr int kMinimizedStartDelayMs = 350;
// Longest mark note, in UTF-16 units.
constexpr int kMaxMarkNoteUnits = 2000;

const QString kNoRecording = QStringLiteral("当前没有进行中的录制。先调 recording_start；不确定状态就调 get_status。");

// A declaration with neither description nor schema is taken as having no catalog entry; it is
// then marked as mutating and tied to the Record capability, so that the tool is not registered
// with bare defaults.
ToolDecl declFor(const QString& name)
{
    ToolDecl decl = builtinToolDecl(name);
    if (decl.description.isEmpty() && decl.inputSchema.isEmpty()) {
        decl.safety = ToolSafety::Mutating;
        decl.capability = Capability::Record;
    }
    return decl;
}

services::RecordingSpec::AudioSource audioFor(const QString& key)
{
    using Audio = services::RecordingSpec::AudioSource;
    if (key == QLatin1String("none"))
        return Audio::None;
    if (key == QLatin1String("mic"))
        return Audio::Microphone;
    if (key == QLatin1String("system"))
        return Audio::Loopback;
    // Any other text ends up as Mixed. Leaving the argument out does not lead here, because the
    // caller fills in "none" first.
    return Audio::Mixed;
}

// Meant for Starting and Stopping only: each state other than Starting is worded as stopping.
QString busyText(RecordingState state)
{
    return QStringLiteral("录制正在%1，稍后再试")
        .arg(state == RecordingState::Starting ? QStringLiteral("启动") : QStringLiteral("停止"));
}

// The start after the reservation: either at once or 350 ms after the main window went away.
void startReserved(McpRecordingSession& session, const CallContext& context, services::RecordingRequest request,
    const QJsonObject& data, const ToolReplyFn& reply)
{
    RecordingFacade* facade = session.deps().facade;
    // Checked again because an emergency stop may have come during the delay since the first
    // check. The reservation has to be given back on this path, or the engine would stay reserved
    // with no recording to follow.
    if (session.isEmergencyLatched()) {
        facade->releaseReservation(RecordingOwner::Ai);
        reply(emergencyDeniedReply(session));
        return;
    }
    const services::FacadeVerdict verdict = facade->start(request);
    if (verdict.code != 0) {
        facade->releaseReservation(RecordingOwner::Ai);
        // Code 1 means that someone else holds the engine, code 2 that the request was invalid;
        // the rest are reported as plain errors. If the facade is idle in the first case, the
        // holder has only a reservation, which the reply shows as a countdown.
        if (verdict.code == 1)
            reply(recordingBusyReply(session, verdict.owner, facade->state() == RecordingState::Idle));
        else
            reply(ToolReply::failure(verdict.code == 2 ? ErrorCode::Invalid : ErrorCode::Error, verdict.message));
        return;
    }
    const QString tutorialId = data.value(QStringLiteral("tutorial_id")).toString();
    session.bindAiClient(context.clientId, context.clientName, tutorialId);
    QJsonObject out = data;
    out.insert(QStringLiteral("recording_id"), session.recordingId());
    out.insert(QStringLiteral("output_path"), verdict.outputPath);
    // Success means accepted, not recording: the first frame is still to come, and a failure after
    // this point reaches the client as an event.
    out.insert(QStringLiteral("state"), QStringLiteral("starting"));
    out.insert(QStringLiteral("note"),
        QStringLiteral("已受理。首帧到达后发 recording_started 事件；采集 / 编码器打不开会发 recording_aborted。"));
    // The key is always present in data, so an empty one is taken out here rather than sent as an
    // empty string.
    if (tutorialId.isEmpty())
        out.remove(QStringLiteral("tutorial_id"));
    reply(ToolReply::success(out));
}

// Nothing is reserved until all arguments have been checked, so the early refusals have nothing to
// undo. The reply may be sent after this function has returned.
void recordingStart(
    McpRecordingSession& session, const CallContext& context, const QJsonObject& args, const ToolReplyFn& reply)
{
    const RecordingToolDeps& deps = session.deps();
    RecordingFacade* facade = deps.facade;
    if (const std::optional<ToolReply> refusal = checkRecorderFree(
            session, context.clientName, QStringLiteral("%1 想开始录制，当前正在手动录制").arg(shownClientName(context.clientName)))) {
        reply(*refusal);
        return;
    }

    services::RecordingRequest request;
    // Starting values that the target check overwrites where the mode calls for it. A plain "full"
    // target leaves monitorIndex at -1.
    request.mode = services::RecordingRequest::Mode::FullScreen;
    request.monitorIndex = -1;
    request.region = QRect();
    request.fps = deps.recordingFps ? deps.recordingFps() : 30;
    request.maxOutputSize = QSize(1920, 1080);
    request.owner = RecordingOwner::Ai;

    QRect captureRect;
    QJsonObject echo;
    if (std::optional<ToolReply> refusal = resolveRecordingTarget(
            session, args.value(QStringLiteral("target")).toObject(), &request, &captureRect, &echo)) {
        reply(*refusal);
        return;
    }
    const QString audio = args.value(QStringLiteral("audio")).toString(QStringLiteral("none"));
    request.audioSource = audioFor(audio);
    const QString sizeKey = args.value(QStringLiteral("output"))
                                .toObject()
                                .value(QStringLiteral("size"))
                                .toString(QStringLiteral("1080p"));
    const std::optional<QSize> size = outputSizeFor(sizeKey);
    if (!size) {
        reply(ToolReply::failure(
            ErrorCode::Invalid, QStringLiteral("output.size 只能是 1080p / 720p / 1440p / 2160p / source")));
        return;
    }
    request.maxOutputSize = *size;
    if (deps.recordingsDir)
        request.outputDir = deps.recordingsDir();
    const QString tutorialId = args.value(QStringLiteral("tutorial_id")).toString();

    // From here on the engine is held for the AI, through the delay as well; each later failure
    // must release it, which startReserved does.
    const services::FacadeVerdict reserved = facade->reserve(RecordingOwner::Ai);
    if (reserved.code == 1) {
        reply(recordingBusyReply(session, reserved.owner, facade->state() == RecordingState::Idle));
        return;
    }
    if (reserved.code != 0) {
        reply(ToolReply::failure(ErrorCode::Error, reserved.message));
        return;
    }

    bool minimized = false;
    // Comes after the reservation, so that a refused start doesn't disturb the user's window. With
    // a null rectangle it is unknown whether the window is in the way, and it is left alone.
    if (!captureRect.isNull() && deps.minimizeForRecording)
        minimized = deps.minimizeForRecording(captureRect, context.clientName);

    QJsonObject data { { QStringLiteral("target"), echo }, { QStringLiteral("audio"), audio },
        { QStringLiteral("output_size"), sizeKey }, { QStringLiteral("main_window_minimized"), minimized },
        { QStringLiteral("tutorial_id"), tutorialId } };
    if (!minimized) {
        startReserved(session, context, request, data, reply);
        return;
    }
    // Asked for before the wait, so that the preparation runs during the delay instead of adding
    // to it.
    platform::prewarmScreenCaptureAsync();
    QPointer<McpRecordingSession> guard(&session);
    // The lambda holds copies, since the locals of this call are gone when it runs. The delay lets
    // the minimized window leave the screen before the first frame. With the session as context
    // object, Qt drops the call if the session is destroyed first.
    QTimer::singleShot(kMinimizedStartDelayMs, &session, [guard, context, request, data, reply] {
        if (guard)
            startReserved(*guard, context, request, data, reply);
    });
}

ToolReply recordingMark(McpRecordingSession& session, const CallContext& context, const QJsonObject& args)
{
    if (std::optional<ToolReply> refusal = checkAiControl(session, context))
        return *refusal;
    RecordingFacade* facade = session.deps().facade;
    if (facade->state() == RecordingState::Starting)
        return ToolReply::failure(ErrorCode::Busy,
            QStringLiteral("录制还在启动（首帧未到），稍等再打点；可 events_wait 等 recording_started。"));
    const QString kind = args.value(QStringLiteral("kind")).toString(QStringLiteral("chapter"));
    // An unknown kind is not refused but becomes a chapter, the same as a missing one.
    const services::MarkKind markKind = kind == QLatin1String("cut") ? services::MarkKind::Cut
        : kind == QLatin1String("highlight")                         ? services::MarkKind::Highlight
                                                                     : services::MarkKind::Chapter;
    const QString note = args.value(QStringLiteral("note")).toString().trimmed();
    // Measured after trimming, so surrounding spaces don't count. Exactly 2000 units pass; a
    // character outside the basic plane, such as most emoji, takes two. A longer note is refused
    // whole rather than cut.
    if (note.size() > kMaxMarkNoteUnits)
        return ToolReply::failure(ErrorCode::Invalid,
            QStringLiteral("note 太长（%1 字符，上限 %2），没有打点；请精简").arg(note.size()).arg(kMaxMarkNoteUnits));
    // The facade has the last word: it can still decline when the state no longer allows a mark.
    const std::optional<FacadeMark> mark = facade->mark(markKind, note);
    if (!mark)
        return ToolReply::failure(ErrorCode::Error, QStringLiteral("打点失败（录制状态已变化，先 get_status）"));
    QJsonObject data = McpRecordingSession::markJson(*mark);
    data.insert(QStringLiteral("recording_id"), session.recordingId());
    return ToolReply::success(data);
}

// Asking for the state that already holds succeeds without touching the engine, so a client may
// repeat the call.
ToolReply recordingPause(McpRecordingSession& session, const CallContext& context, const QJsonObject& args)
{
    if (std::optional<ToolReply> refusal = checkAiControl(session, context))
        return *refusal;
    RecordingFacade* facade = session.deps().facade;
    // A missing or non-boolean value means false, which asks to resume.
    const bool paused = args.value(QStringLiteral("paused")).toBool(false);
    const RecordingState state = facade->state();
    RecordingState wanted;
    if (paused) {
        if (state == RecordingState::Starting || state == RecordingState::Stopping)
            return ToolReply::failure(ErrorCode::Busy, busyText(state));
        if (state == RecordingState::Recording) {
            // The flag is up only while pause() runs, so code called from inside it can tell a
            // pause by this tool from one by the user, the lock screen or an emergency stop.
            session.setPauseByAi(true);
            facade->pause();
            session.setPauseByAi(false);
        }
        wanted = RecordingState::Paused;
    } else {
        // The latch and the screen lock block resuming only; pausing stays possible under both.
        // They come before the state test, so the client hears the reason that lasts longer.
        if (session.isEmergencyLatched())
            return emergencyDeniedReply(session);
        if (session.isSessionLocked())
            return ToolReply::failure(ErrorCode::Busy,
                QStringLiteral("session_locked — 用户锁屏了，解锁前不能继续录制（会录进锁屏画面）。events_wait 等 "
                               "lock_screen_ended 后再调 recording_pause(false)。"));
        if (state == RecordingState::Starting || state == RecordingState::Stopping)
            return ToolReply::failure(ErrorCode::Busy, busyText(state));
        if (state == RecordingState::Paused)
            facade->resume();
        wanted = RecordingState::Recording;
    }
    // Success is judged by the state read back, not by the calls above, so a switch that did not
    // take effect is reported with the actual state.
    const RecordingState now = facade->state();
    const QString name = McpRecordingSession::stateName(now);
    if (now != wanted)
        return ToolReply::failure(ErrorCode::Error, QStringLiteral("切换失败，当前状态 %1").arg(name));
    return ToolReply::success({ { QStringLiteral("recording_id"), session.recordingId() },
        { QStringLiteral("phase"), phaseForState(name) }, { QStringLiteral("state"), name } });
}

ToolReply recordingStop(McpRecordingSession& session, const CallContext& context)
{
    if (std::optional<ToolReply> refusal = checkAiControl(session, context))
        return *refusal;
    RecordingFacade* facade = session.deps().facade;
    // Read before stop(), so that the reply names the recording being stopped whatever the session
    // does with its id meanwhile.
    const QString recordingId = session.recordingId();
    QString path;
    // Stays -1 unless the stopped signal arrives, which sets a recording that produced a file
    // apart from an aborted one; a duration of 0 still counts as a file.
    qint64 durationMs = -1;
    QList<FacadeMark> marks;
    QString abortReason;
    // The facade emits stopped or aborted inside stop(); these connections read them there.
    const auto onStopped = QObject::connect(
        facade, &RecordingFacade::stopped, &session, [&](const QString& p, qint64 d, const QList<FacadeMark>& m) {
            path = p;
            durationMs = d;
            marks = m;
        });
    const auto onAborted
        = QObject::connect(facade, &RecordingFacade::aborted, &session, [&](const QString& r) { abortReason = r; });
    // Has to be set before stop(), since code that runs on the facade's signals would otherwise
    // see it too late.
    session.setStopRequestedByTool(true);
    const bool stopped = facade->stop();
    // The lambdas write to locals by reference. Left connected, they would write to dead stack
    // memory when the next recording ends.
    QObject::disconnect(onStopped);
    QObject::disconnect(onAborted);
    if (!stopped)
        return ToolReply::failure(ErrorCode::Busy, QStringLiteral("录制已在停止中"));
    if (durationMs < 0)
        return ToolReply::failure(ErrorCode::Error,
            QStringLiteral("录制在首帧到达前就停止了，没有生成文件%1")
                .arg(abortReason.isEmpty() ? QString() : QStringLiteral("（%1）").arg(abortReason)));
    QJsonArray list;
    for (const FacadeMark& mark : marks)
        list.append(McpRecordingSession::markJson(mark));
    QJsonObject data { { QStringLiteral("recording_id"), recordingId }, { QStringLiteral("path"), path },
        { QStringLiteral("duration_ms"), durationMs }, { QStringLiteral("marks"), list } };
    // Optional in the reply: the key is left out when there is no lookup function or it knows no
    // id for the path.
    if (session.deps().workIdForPath) {
        if (const std::optional<int> workId = session.deps().workIdForPath(path))
            data.insert(QStringLiteral("work_id"), *workId);
    }
    return ToolReply::success(data);
}

} // namespace

// Empty means that the caller may go on. It only decides and does not rebind, so a client that
// takes over is not recorded as the new owner here.
std::optional<ToolReply> checkAiControl(const McpRecordingSession& session, const CallContext& context)
{
    RecordingFacade* facade = session.deps().facade;
    if (!facade || facade->state() == RecordingState::Idle)
        return ToolReply::failure(ErrorCode::Invalid, kNoRecording);
    const RecordingOwner owner = facade->status().owner;
    // A recording started by the user is off limits to each AI client, whichever one asks.
    if (owner != RecordingOwner::Ai)
        return recordingBusyReply(session, owner, false);
    const quint64 bound = session.clientId();
    McpClientRegistry* registry = session.deps().registry;
    // An unbound recording is open to any client, and so is one whose client has left. If client 4
    // started it, client 7 is told it is busy while 4 is connected, but may stop it once 4 is
    // gone; otherwise nobody on the AI side could end it.
    if (bound == 0 || bound == context.clientId || !registry)
        return std::nullopt;
    const QList<McpClientInfo> connected = registry->connectedClients();
    const bool boundConnected
        = std::any_of(connected.begin(), connected.end(), [bound](const McpClientInfo& c) { return c.id == bound; });
    if (boundConnected)
        return recordingBusyReply(session, RecordingOwner::Ai, false);
    return std::nullopt;
}

// Pass countdown as true when the engine is only reserved: its state is still idle then, which
// would contradict a busy reply, so "countdown" is shown instead. The elapsed time is given in
// seconds, 12500 ms as 12.5.
ToolReply recordingBusyReply(const McpRecordingSession& session, RecordingOwner owner, bool countdown)
{
    const services::RecordingStatus status
        = session.deps().facade ? session.deps().facade->status() : services::RecordingStatus();
    QJsonObject detail { { QStringLiteral("owner"), services::recordingOwnerName(owner) },
        { QStringLiteral("state"),
            countdown ? QStringLiteral("countdown") : McpRecordingSession::stateName(status.state) },
        { QStringLiteral("since_s"), double(status.elapsedMs) / 1000.0 } };
    QString who;
    // Every owner other than User takes the AI branch, with the client name the session holds.
    if (owner == RecordingOwner::User) {
        who = countdown ? QStringLiteral("用户正在准备手动录制（选区 / 倒计时）") : QStringLiteral("用户正在手动录制");
    } else {
        detail.insert(QStringLiteral("client"), session.clientName());
        who = QStringLiteral("AI 客户端「%1」正在录制").arg(session.clientName());
    }
    // QJsonDocument writes the keys of an object in alphabetical order.
    const QString text = QStringLiteral("recording_in_use %1 — %2。等 get_status 里 recording 为 null（或 events_wait "
                                        "收到 recording_released）再重试；别催用户、别反复重试。")
                             .arg(QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact)), who);
    return ToolReply::failure(ErrorCode::Busy, text);
}

// Empty means that a new recording may begin. The facade must be set, as its status is read
// without a test. userNotice is shown only when there is no notifyBusy.
std::optional<ToolReply> checkRecorderFree(
    const McpRecordingSession& session, const QString& clientName, const QString& userNotice)
{
    // Comes first, so that after an emergency stop even an idle engine is refused, and as denied
    // rather than busy: waiting alone doesn't help, the user has to confirm.
    if (session.isEmergencyLatched())
        return emergencyDeniedReply(session);
    const RecordingToolDeps& deps = session.deps();
    const services::RecordingStatus status = deps.facade->status();
    // Idle is not enough: during a countdown or a delayed start the engine is idle but already
    // reserved.
    if (status.state == RecordingState::Idle && status.reservedBy == RecordingOwner::None)
        return std::nullopt;
    const bool idle = status.state == RecordingState::Idle;
    // While idle the holder is whoever made the reservation; the owner field counts once a
    // recording runs.
    const RecordingOwner owner = idle ? status.reservedBy : status.owner;
    // The user is told of the attempt only when their own recording is in the way, not when AI
    // clients compete with each other.
    if (owner == RecordingOwner::User) {
        if (deps.notifyBusy)
            deps.notifyBusy(clientName);
        else if (deps.notifyUser)
            deps.notifyUser(QStringLiteral("Orvanta"), userNotice);
    }
    return recordingBusyReply(session, owner, idle);
}

ToolReply emergencyDeniedReply(const McpRecordingSession& session)
{
    const QString source = session.emergencySource().isEmpty() ? QStringLiteral("unknown") : session.emergencySource();
    return ToolReply::failure(ErrorCode::Denied,
        QStringLiteral(
            "paused_by_emergency_stop — 用户按了急停（来源 %1），进行中的 AI 录制已暂停 / "
            "即将开始的已取消；在用户确认之前，AI 不能恢复录制，也不能开新录制（recording_stop "
            "仍可用，录好的部分照常保存）。请告诉用户：要继续就在 Orvanta 首页 AI 一行点「继续」，或托盘菜单点"
            "「继续 AI 录制」（或在录制悬浮条上点继续）；用户确认后 events_wait 会收到 resumed_by_user。在那之前"
            "不要重试。")
            .arg(source));
}

// The handlers keep a plain pointer to the session, so it must outlive any call the dispatcher can
// still make.
void registerRecordingTools(McpToolDispatcher& dispatcher, McpRecordingSession& session)
{
    McpRecordingSession* s = &session;
    ToolSpec start;
    start.decl = declFor(QStringLiteral("recording_start"));
    // Asynchronous because a start may wait for the window to disappear; the other tools have
    // their result when the handler returns.
    start.asyncHandler = [s](const CallContext& ctx, const QJsonObject& args, ToolReplyFn reply) {
        recordingStart(*s, ctx, args, reply);
    };
    dispatcher.registerTool(start);
    ToolSpec mark;
    mark.decl = declFor(QStringLiteral("recording_mark"));
    mark.handler = [s](const CallContext& ctx, const QJsonObject& args) { return recordingMark(*s, ctx, args); };
    dispatcher.registerTool(mark);
    ToolSpec pause;
    pause.decl = declFor(QStringLiteral("recording_pause"));
    pause.handler = [s](const CallContext& ctx, const QJsonObject& args) { return recordingPause(*s, ctx, args); };
    dispatcher.registerTool(pause);
    ToolSpec stop;
    stop.decl = declFor(QStringLiteral("recording_stop"));
    stop.handler = [s](const CallContext& ctx, const QJsonObject&) { return recordingStop(*s, ctx); };
    dispatcher.registerTool(stop);
}

} // namespace orvanta::mcp
