#include "mcp/tools/StepRecorder.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/tools/McpRecordingSession.h"
#include "mcp/tools/RecordingTarget.h"
#include "mcp/tools/RecordingTools.h"
#include "platform/capture/Clocks.h"
#include "platform/capture/DisplayPipeline.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingService.h"
#include "tutorial/JsonFile.h"
#include "tutorial/StepTakes.h"
#include "tutorial/TutorialStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace orvanta::mcp
{

using services::RecordingFacade;
using services::RecordingOwner;
using services::RecordingState;
using services::tutorial::LoadError;
using services::tutorial::StepStatus;
using services::tutorial::Tutorial;
using services::tutorial::TutorialStep;
using services::tutorial::TutorialStore;

namespace
{

constexpr int kDefaultFirstFrameTimeoutMs = 10000;
constexpr int kMinimizedStepStartDelayMs = 350;
constexpr int kDefaultKeepTakes = 3;
// Leftover take files booked at one begin at the most.
constexpr int kMaxOrphanTakes = 100;

} // namespace

McpStepRecorder::McpStepRecorder(StepRecordDeps deps, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    wire();
}

void McpStepRecorder::wire()
{
    McpRecordingSession* session = m_deps.session;
    if (!session || !session->deps().facade)
        return;
    // The session was wired first, so its handlers of the same signals run before these (the
    // first-frame handler reads the id the session gave the new recording).
    RecordingFacade* facade = session->deps().facade;
    connect(facade, &RecordingFacade::started, this, [this] { onFirstFrame(); });
    connect(facade, &RecordingFacade::error, this, [this](const QString& message) {
        if (m_active)
            m_lastError = message;
    });
    connect(facade, &RecordingFacade::stateChanged, this,
        [this](RecordingState state, RecordingOwner) { onStateChanged(state); });
    if (McpEventBus* bus = session->deps().bus)
        connect(bus, &McpEventBus::published, this, &McpStepRecorder::onPublished);
    connect(facade, &RecordingFacade::stopped, this,
        [this](const QString& path, qint64 durationMs) { onStopped(path, durationMs); });
    connect(facade, &RecordingFacade::aborted, this, &McpStepRecorder::onAborted);
}

int McpStepRecorder::keepTakes() const
{
    if (!m_deps.keepTakes)
        return kDefaultKeepTakes;
    return std::clamp(m_deps.keepTakes(), services::tutorial::kMinKeepTakes, services::tutorial::kMaxKeepTakes);
}

QString McpStepRecorder::root() const
{
    return m_deps.tutorialsRoot ? m_deps.tutorialsRoot() : QString();
}

int McpStepRecorder::firstFrameTimeout() const
{
    return m_deps.firstFrameTimeoutMs > 0 ? m_deps.firstFrameTimeoutMs : kDefaultFirstFrameTimeoutMs;
}

bool McpStepRecorder::isStepRecording(const QString& tutorialId, const QString& stepId) const
{
    return m_active && m_active->tutorialId == tutorialId && (stepId.isEmpty() || m_active->stepId == stepId);
}

void McpStepRecorder::fillSnapshot(RecordingSnapshot& snapshot) const
{
    if (!m_active || !m_active->firstFrameSeen)
        return;
    snapshot.stepTutorialId = m_active->tutorialId;
    snapshot.step = m_active->stepId;
    snapshot.takeId = m_active->takeId;
    snapshot.targetMs = m_active->targetMs;
}

QJsonObject McpStepRecorder::takeBase(const Active& take) const
{
    return { { QStringLiteral("tutorial_id"), take.tutorialId }, { QStringLiteral("step"), take.stepId },
        { QStringLiteral("take_id"), take.takeId } };
}

void McpStepRecorder::begin(const CallContext& ctx, const QJsonObject& args, const ToolReplyFn& reply)
{
    McpRecordingSession* session = m_deps.session;
    const QString tutorialId = args.value(QStringLiteral("tutorial_id")).toString();
    const QString stepId = args.value(QStringLiteral("step")).toString();
    if (m_active) {
        reply(ToolReply::failure(ErrorCode::Busy,
            QStringLiteral("step_recording_in_progress — 教程 %1 的步骤 %2 正在录（%3）。同一时间只能录一步：先对它调 "
                           "step_record_end")
                .arg(m_active->tutorialId, m_active->stepId, m_active->takeId)));
        return;
    }
    if (!session || !session->deps().facade) {
        reply(ToolReply::failure(ErrorCode::Error, QStringLiteral("录制引擎不可用")));
        return;
    }
    const RecordingToolDeps& deps = session->deps();
    RecordingFacade* facade = deps.facade;
    if (const std::optional<ToolReply> refusal = checkRecorderFree(
            *session, ctx.clientName, QStringLiteral("%1 想开始录制教程步骤，当前正在手动录制").arg(shownClientName(ctx.clientName)))) {
        reply(*refusal);
        return;
    }

    const TutorialStore store(root());
    LoadError loadError = LoadError::None;
    QString message;
    std::optional<Tutorial> tutorial = root().isEmpty() ? std::nullopt : store.load(tutorialId, &loadError, &message);
    if (!tutorial) {
        if (root().isEmpty())
            message = QStringLiteral("教程目录未设置");
        reply(ToolReply::failure(loadError == LoadError::NotFound ? ErrorCode::NotFound : ErrorCode::Error, message));
        return;
    }
    const int index = tutorial->indexOfStep(stepId);
    if (index < 0) {
        reply(ToolReply::failure(ErrorCode::NotFound,
            tutorial->unknownStepText(tutorialId, stepId)));
        return;
    }
    TutorialStep& step = tutorial->steps[index];
    const bool allowUnvoiced = args.value(QStringLiteral("allow_unvoiced")).toBool(false);
    if (!step.voice && !allowUnvoiced) {
        reply(ToolReply::failure(ErrorCode::Invalid,
            QStringLiteral("step_not_voiced — 步骤 %1 还没配音（status=%2）。先 step_tts "
                           "配音（进度条以配音时长为满、对齐要用它）；只是彩排或先录后配，传 allow_unvoiced=true")
                .arg(step.id, services::tutorial::stepStatusKey(step.status))));
        return;
    }
    // A status left at Recording belongs to a take that never finished (the program quit).
    const StepStatus prevStatus
        = step.status == StepStatus::Recording ? services::tutorial::settledStatus(step) : step.status;

    services::RecordingRequest request;
    request.mode = services::RecordingRequest::Mode::FullScreen;
    request.monitorIndex = -1;
    request.audioSource = services::RecordingSpec::AudioSource::None; // takes are silent
    request.fps = deps.recordingFps ? deps.recordingFps() : 30;
    request.maxOutputSize = QSize(1920, 1080);
    request.owner = RecordingOwner::Ai;
    QRect captureRect;
    QJsonObject echo;
    if (std::optional<ToolReply> refusal = resolveRecordingTarget(
            *session, args.value(QStringLiteral("target")).toObject(), &request, &captureRect, &echo)) {
        reply(*refusal);
        return;
    }

    const QString tutorialDir = store.dirFor(tutorialId);
    if (!QDir().mkpath(tutorialDir + QStringLiteral("/takes"))) {
        reply(ToolReply::failure(ErrorCode::Error, QStringLiteral("建不了 takes 目录：%1").arg(tutorialDir)));
        return;
    }
    // A take file without a record was left by a program that ended during its take: it is
    // booked as interrupted (it plays) and the new take is numbered after it.
    QStringList prunedOrphans;
    QString takeId = services::tutorial::nextTakeId(step);
    for (int booked = 0; !takeId.isEmpty() && booked < kMaxOrphanTakes; ++booked) {
        const QFileInfo leftover(tutorialDir + QStringLiteral("/takes/%1.mp4").arg(takeId));
        if (!leftover.exists() && !leftover.isSymLink())
            break;
        prunedOrphans += services::tutorial::bookOrphanTake(step, takeId, keepTakes());
        logWarning(QStringLiteral("StepRecord: %1/%2 的 %3 没有记录却有文件（上次录制中途退出），记为中断的 take")
                       .arg(tutorialId, step.id, takeId));
        takeId = services::tutorial::nextTakeId(step);
    }
    if (takeId.isEmpty()) {
        reply(ToolReply::failure(ErrorCode::Invalid,
            QStringLiteral("take_ids_exhausted — 步骤 %1 的 take 编号已用完（tutorial.json 里的 take_seq 被改得太大）。"
                           "请用户把这一步的 take_seq 改小后再录")
                .arg(step.id)));
        return;
    }
    Active take;
    take.tutorialId = tutorialId;
    take.stepId = step.id;
    take.takeId = takeId;
    take.relPath = QStringLiteral("takes/%1.mp4").arg(take.takeId);
    // The recording never writes through a link planted in the tutorial folder.
    if (store.takeFilePath(tutorialId, take.relPath, &message).isEmpty()) {
        reply(ToolReply::failure(ErrorCode::Error, message));
        return;
    }
    take.absPath = tutorialDir + QLatin1Char('/') + take.relPath;
    take.unvoiced = !step.voice.has_value();
    take.targetMs = step.voice ? step.voice->durationMs : -1;
    take.prevStatus = prevStatus;
    take.clientId = ctx.clientId;
    take.clientName = ctx.clientName;
    take.takeTimer.start();
    request.outputPath = take.absPath;

    const services::FacadeVerdict reserved = facade->reserve(RecordingOwner::Ai);
    if (reserved.code == 1) {
        reply(recordingBusyReply(*session, reserved.owner, facade->state() == RecordingState::Idle));
        return;
    }
    if (reserved.code != 0) {
        reply(ToolReply::failure(ErrorCode::Error, reserved.message));
        return;
    }
    step.status = StepStatus::Recording;
    if (!store.save(*tutorial, &message)) {
        facade->releaseReservation(RecordingOwner::Ai);
        reply(ToolReply::failure(ErrorCode::Error, message));
        return;
    }
    store.removeTakeFiles(tutorialId, prunedOrphans);

    m_actionHint = args.contains(QStringLiteral("action_hint"))
        ? args.value(QStringLiteral("action_hint")).toString().trimmed()
        : step.actionHint;
    m_active = std::move(take);
    m_pendingReply = reply;
    m_lastError.clear();
    m_pendingFailReason.clear();
    m_pendingFailMessage.clear();
    m_targetEcho = echo;

    bool minimized = false;
    if (deps.minimizeForRecording && !captureRect.isNull())
        minimized = deps.minimizeForRecording(captureRect, ctx.clientName);
    if (!minimized) {
        startDeferred(request);
        return;
    }
    platform::prewarmScreenCaptureAsync();
    QTimer::singleShot(kMinimizedStepStartDelayMs, Qt::PreciseTimer, this, [this, request] { startDeferred(request); });
}

void McpStepRecorder::startDeferred(const services::RecordingRequest& request)
{
    McpRecordingSession* session = m_deps.session;
    RecordingFacade* facade = session->deps().facade;
    if (!m_active) {
        facade->releaseReservation(RecordingOwner::Ai);
        return;
    }
    if (session->isEmergencyLatched()) {
        facade->releaseReservation(RecordingOwner::Ai);
        abandon(emergencyDeniedReply(*session));
        return;
    }
    const services::FacadeVerdict verdict = facade->start(request);
    if (verdict.code != 0) {
        facade->releaseReservation(RecordingOwner::Ai);
        if (verdict.code == 1)
            abandon(recordingBusyReply(*session, verdict.owner, facade->state() == RecordingState::Idle));
        else
            abandon(ToolReply::failure(verdict.code == 2 ? ErrorCode::Invalid : ErrorCode::Error, verdict.message));
        return;
    }
    if (!m_active)
        return; // the start ended the take at once and answered it
    session->bindAiClient(m_active->clientId, m_active->clientName, m_active->tutorialId);
    if (!m_firstFrameTimer) {
        m_firstFrameTimer = new QTimer(this);
        m_firstFrameTimer->setSingleShot(true);
        connect(m_firstFrameTimer, &QTimer::timeout, this, &McpStepRecorder::onFirstFrameTimeout);
    }
    if (m_active && !m_active->firstFrameSeen)
        m_firstFrameTimer->start(firstFrameTimeout());
}

// A start that never happened: the step's status goes back, no event, nothing logged.
void McpStepRecorder::abandon(const ToolReply& reply)
{
    if (!m_active)
        return;
    ToolReplyFn pending = std::exchange(m_pendingReply, {});
    const Active take = std::move(*m_active);
    m_active.reset();
    const TutorialStore store(root());
    if (std::optional<Tutorial> tutorial = store.load(take.tutorialId)) {
        const int index = tutorial->indexOfStep(take.stepId);
        if (index >= 0 && tutorial->steps[index].status == StepStatus::Recording) {
            tutorial->steps[index].status = take.prevStatus;
            store.save(*tutorial);
        }
    }
    if (pending)
        pending(reply);
}

void McpStepRecorder::onFirstFrame()
{
    if (!m_active || m_active->firstFrameSeen || !m_pendingReply)
        return;
    Active& take = *m_active;
    take.firstFrameSeen = true;
    if (m_firstFrameTimer)
        m_firstFrameTimer->stop();
    const qint64 firstMs = take.takeTimer.elapsed();
    const services::RecordingService* service = m_deps.session->deps().facade->service();
    const qint64 steadyUs = service ? service->firstFrameSteadyUs() : -1;
    take.firstFrameEpochMs = steadyUs >= 0 ? platform::steadyUsToEpochMs(steadyUs) : platform::preciseEpochMs();

    QJsonObject base = takeBase(take);
    base.insert(QStringLiteral("target_ms"), take.targetMs < 0 ? QJsonValue() : QJsonValue(take.targetMs));
    base.insert(QStringLiteral("recording_id"), m_deps.session->recordingId());
    QJsonObject event = base;
    event.insert(QStringLiteral("action_hint"), m_actionHint);
    event.insert(QStringLiteral("first_frame_ms"), firstMs);
    if (McpEventBus* bus = m_deps.session->deps().bus)
        bus->publish(QStringLiteral("step_record_started"), event);

    QJsonObject data = base;
    data.insert(QStringLiteral("path"), QDir::toNativeSeparators(take.absPath));
    data.insert(QStringLiteral("first_frame_ms"), firstMs);
    data.insert(QStringLiteral("first_frame_epoch_ms"), take.firstFrameEpochMs);
    data.insert(QStringLiteral("unvoiced"), take.unvoiced);
    data.insert(QStringLiteral("target"), m_targetEcho);
    data.insert(QStringLiteral("note"),
        QStringLiteral("首帧已到，现在开始操作即可（之后的画面都会录进去）。做完这一步调 step_record_end。"));
    logInfo(QStringLiteral("StepRecord: %1/%2 %3 首帧到达 · %4ms")
                .arg(take.tutorialId, take.stepId, take.takeId)
                .arg(firstMs));
    const ToolReplyFn pending = std::exchange(m_pendingReply, {});
    pending(ToolReply::success(data));
}

void McpStepRecorder::onStateChanged(RecordingState state)
{
    if (!m_active || !m_active->firstFrameSeen || m_active->ending)
        return;
    Active& take = *m_active;
    if (!take.pauses.isEmpty() && take.pauses.last().durationMs < 0) {
        if (state == RecordingState::Recording)
            take.pauses.last().durationMs = take.pauseTimer.elapsed();
        return;
    }
    if (state == RecordingState::Paused) {
        take.pauses.append({ m_deps.session->pauseByAi() ? QStringLiteral("ai") : QStringLiteral("user"),
            take.takeTimer.elapsed(), -1 });
        take.pauseTimer.restart();
    }
}

// A pause the session makes on a lock or an emergency stop is announced right after it with
// its reason.
void McpStepRecorder::onPublished(qint64 seq)
{
    if (!m_active || m_active->pauses.isEmpty() || m_active->pauses.last().durationMs >= 0)
        return;
    const QList<McpEvent> events = m_deps.session->deps().bus->eventsAfter(seq - 1, 1, nullptr);
    if (events.isEmpty() || events.first().type != QLatin1String("paused_by_user"))
        return;
    const QJsonValue reason = events.first().detail.value(QStringLiteral("reason"));
    if (reason.isString() && !reason.toString().isEmpty())
        m_active->pauses.last().reason = reason.toString();
}

void McpStepRecorder::onStopped(const QString& path, qint64 durationMs)
{
    if (!m_active || m_active->ending)
        return;
    // An error that ends a recording is reported after its stop; one that did not end it came
    // before.
    const QString error = m_deps.session->deps().facade->stopError();
    if (!error.isEmpty() || !m_lastError.isEmpty()) {
        failActive(QStringLiteral("error"), QStringLiteral("录制出错收尾：%1").arg(error.isEmpty() ? m_lastError : error),
            path, durationMs);
    } else if (m_deps.session->stoppedByUser()) {
        failActive(QStringLiteral("stopped_by_user"),
            QStringLiteral("用户在界面上停止了录制。已录部分保留为中断的 take（不选用）；问清用户后再从这一步重录"),
            path, durationMs);
    } else {
        failActive(QStringLiteral("recording_stopped"),
            QStringLiteral("录制被 recording_stop 停止。逐步录制请用 step_record_end 结束每一步"), path, durationMs);
    }
}

void McpStepRecorder::onAborted(const QString& reason)
{
    if (!m_active || m_active->ending)
        return;
    if (!m_pendingFailReason.isEmpty())
        failActive(m_pendingFailReason, m_pendingFailMessage, QString(), -1);
    else
        failActive(QStringLiteral("aborted"), QStringLiteral("录制在首帧前就结束了：%1").arg(reason), QString(), -1);
}

void McpStepRecorder::onFirstFrameTimeout()
{
    if (!m_active || m_active->firstFrameSeen)
        return;
    m_pendingFailReason = QStringLiteral("first_frame_timeout");
    m_pendingFailMessage
        = QStringLiteral("%1 毫秒内没有收到第一帧（显示器睡眠 / 锁屏 / 远程会话断开时不出帧）。点亮显示器后重试")
              .arg(firstFrameTimeout());
    // The recorder asked for this stop, not the person at the desk.
    m_deps.session->setStopRequestedByTool(true);
    m_deps.session->deps().facade->stop(); // reports the abort before it returns
    if (m_active)
        failActive(m_pendingFailReason, m_pendingFailMessage, QString(), -1);
}

void McpStepRecorder::failActive(QString reason, QString message, const QString& path, qint64 videoMs)
{
    if (!m_active)
        return;
    const Active take = std::move(*m_active);
    m_active.reset();
    m_pendingFailReason.clear();
    m_pendingFailMessage.clear();
    m_lastError.clear();
    if (m_firstFrameTimer)
        m_firstFrameTimer->stop();

    QString keptPath;
    const TutorialStore store(root());
    std::optional<Tutorial> tutorial = root().isEmpty() ? std::nullopt : store.load(take.tutorialId);
    const int index = tutorial ? tutorial->indexOfStep(take.stepId) : -1;
    if (index >= 0) {
        TutorialStep& step = tutorial->steps[index];
        bool kept = false;
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            QJsonObject interrupted { { QStringLiteral("take_id"), take.takeId },
                { QStringLiteral("path"), take.relPath }, { QStringLiteral("video_ms"), videoMs },
                { QStringLiteral("created_at"), services::tutorial::nowIso() }, { QStringLiteral("active"), false },
                { QStringLiteral("interrupted"), true }, { QStringLiteral("reason"), reason } };
            if (take.unvoiced)
                interrupted.insert(QStringLiteral("unvoiced"), true);
            const QStringList pruned = services::tutorial::addTake(step, interrupted, keepTakes());
            store.removeTakeFiles(take.tutorialId, pruned);
            // With a small keep count the new take itself can be the one pruned.
            kept = !pruned.contains(take.relPath);
        }
        if (step.status == StepStatus::Recording)
            step.status = take.prevStatus;
        QString saveMessage;
        if (!store.save(*tutorial, &saveMessage))
            logWarning(QStringLiteral("StepRecord: 回退步骤状态失败 · %1").arg(saveMessage));
        else if (kept && QFileInfo::exists(path))
            keptPath = QDir::toNativeSeparators(store.dirFor(take.tutorialId) + QLatin1Char('/') + take.relPath);
    }

    QJsonObject event = takeBase(take);
    event.insert(QStringLiteral("reason"), reason);
    event.insert(QStringLiteral("message"), message);
    if (!keptPath.isEmpty())
        event.insert(QStringLiteral("kept_path"), keptPath);
    if (McpEventBus* bus = m_deps.session->deps().bus)
        bus->publish(QStringLiteral("step_record_failed"), event);
    logWarning(QStringLiteral("StepRecord: %1/%2 %3 失败 · %4 · %5")
                   .arg(take.tutorialId, take.stepId, take.takeId, reason, message));
    if (ToolReplyFn pending = std::exchange(m_pendingReply, {}))
        pending(
            ToolReply::failure(ErrorCode::Error, QStringLiteral("step_record_failed %1 — %2").arg(reason, message)));
}

} // namespace orvanta::mcp
