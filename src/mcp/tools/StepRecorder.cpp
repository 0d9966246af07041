/*
 * Follows the take held in m_life from its first frame to a failed or abandoned end, driven by the
 * recording facade's signals. The first frame moves the take to Recording and answers the waiting
 * begin call; state changes then fill its list of pauses. A stop or abort during Starting or
 * Recording leads to failActive, which removes the take from m_life, queues the tutorial.json work
 * and sends the event and reply from the function that job returns. m_lastError and the two
 * m_pendingFail strings carry causes from one handler to the next, and failActive clears them.
 */
#include "mcp/tools/StepRecorder.h"

#include "core/Logger.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/tools/McpRecordingSession.h"
#include "platform/capture/Clocks.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingService.h"
#include "tutorial/JsonFile.h"
#include "tutorial/StepTakes.h"
#include "tutorial/TutorialOrder.h"
#include "tutorial/TutorialStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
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
constexpr int kDefaultKeepTakes = 3;

} // namespace

McpStepRecorder::McpStepRecorder(StepRecordDeps deps, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    wire();
}

void McpStepRecorder::wire()
{
    // Without a session and facade nothing is connected. The signal handlers below rely on this
    // and use m_deps.session without a null check.
    McpRecordingSession* session = m_deps.session;
    if (!session || !session->deps().facade)
        return;
    // The session was wired first, so its handlers of the same signals run before these (the
    // first-frame handler reads the id the session gave the new recording).
    RecordingFacade* facade = session->deps().facade;
    connect(facade, &RecordingFacade::started, this, [this] { onFirstFrame(); });
    // An error does not fail the take by itself; it is only remembered until the recording stops,
    // where onStopped uses it as the cause. Errors that arrive with no active take belong to
    // another recording and are dropped.
    connect(facade, &RecordingFacade::error, this, [this](const QString& message) {
        if (m_life.take())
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

// The provider is asked on every call, so a changed setting counts from the next booking on.
// Out-of-range values are pulled to the nearer limit instead of being refused.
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

// An empty stepId matches whichever step of the tutorial is active, which lets a caller ask about
// the tutorial as a whole.
bool McpStepRecorder::isStepRecording(const QString& tutorialId, const QString& stepId) const
{
    const StepTake* take = m_life.take();
    return take && take->tutorialId == tutorialId && (stepId.isEmpty() || take->stepId == stepId);
}

// Leaves the snapshot's step fields untouched when there is no take or its first frame is still
// awaited, so the caller's defaults stand.
void McpStepRecorder::fillSnapshot(RecordingSnapshot& snapshot) const
{
    const StepTake* take = m_life.take();
    if (!take || !m_life.hasFirstFrame())
        return;
    snapshot.stepTutorialId = take->tutorialId;
    snapshot.step = take->stepId;
    snapshot.takeId = take->takeId;
    snapshot.targetMs = take->targetMs;
}

// If no take is active the ids in the text are simply empty.
ToolReply McpStepRecorder::takenReply() const
{
    const StepTake* take = m_life.take();
    return ToolReply::failure(ErrorCode::Busy,
        QStringLiteral("step_recording_in_progress — 教程 %1 的步骤 %2 正在录（%3）。同一时间只能录一步：先对它调 "
                       "step_record_end")
            .arg(take ? take->tutorialId : QString(), take ? take->stepId : QString(),
                take ? take->takeId : QString()));
}

QJsonObject McpStepRecorder::takeBase(const StepTake& take) const
{
    return { { QStringLiteral("tutorial_id"), take.tutorialId }, { QStringLiteral("step"), take.stepId },
        { QStringLiteral("take_id"), take.takeId } };
}

// A start that never happened: the step's status goes back, no event, nothing logged. The
// answer goes once the status is back.
void McpStepRecorder::abandon(quint64 number, const ToolReply& reply)
{
    // An empty result means there is no start to abandon under this number; the pending reply and
    // the step's status then stay as they are.
    std::optional<StepTake> left = m_life.abandonStart(number);
    if (!left)
        return;
    // Emptying the member before the job is queued ties this reply to the abandoned take. A begin
    // that follows can store its own reply without the two being mixed up.
    ToolReplyFn pending = std::exchange(m_pendingReply, {});
    const StepTake take = std::move(*left);
    services::tutorial::runInTutorialOrder(this, take.tutorialId,
        [take, pending, reply, store = TutorialStore(root())]() -> std::function<void()> {
            if (std::optional<Tutorial> tutorial = store.load(take.tutorialId)) {
                const int index = tutorial->indexOfStep(take.stepId);
                // The status goes back only if the step still says Recording. A status that
                // something else has set in the meantime is kept.
                if (index >= 0 && tutorial->steps[index].status == StepStatus::Recording) {
                    tutorial->steps[index].status = take.prevStatus;
                    store.save(*tutorial);
                }
            }
            return [pending, reply] {
                if (pending)
                    pending(reply);
            };
        });
}

// Turns the first frame into the answer begin has been holding back. The event and the reply share
// the take's ids, target length and recording id; the event adds the action hint, the reply the
// file path, the frame's wall-clock time and the note for the caller.
void McpStepRecorder::onFirstFrame()
{
    // Only a take that waits for its first frame: a recording of the recording tools starts too.
    if (!m_life.takeIn(StepTakePhase::Starting) || !m_pendingReply)
        return;
    StepTake* recording = m_life.recordFirstFrame();
    if (!recording)
        return;
    StepTake& take = *recording;
    // The frame came in time, so the time-out must not fire any more during this recording.
    if (m_firstFrameTimer)
        m_firstFrameTimer->stop();
    const qint64 firstMs = take.takeTimer.elapsed();
    const services::RecordingService* service = m_deps.session->deps().facade->service();
    // A negative value means no frame time is known. The current time then stands in, which is
    // slightly late because it is read when the signal is handled, not when the frame was
    // captured.
    const qint64 steadyUs = service ? service->firstFrameSteadyUs() : -1;
    take.firstFrameEpochMs = steadyUs >= 0 ? platform::steadyUsToEpochMs(steadyUs) : platform::preciseEpochMs();

    QJsonObject base = takeBase(take);
    // A negative target means that none is set and goes out as JSON null, so clients never see -1
    // as a length.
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
    // The member is cleared before the call, because the reply runs the caller's code, and a
    // second started signal must not find a reply to answer again.
    const ToolReplyFn pending = std::exchange(m_pendingReply, {});
    pending(ToolReply::success(data));
}

// Keeps the list of pauses, in which a duration of -1 marks a pause still open. For a pause 4000
// ms into the take that lasts 1500 ms, the entry is appended with start 4000 and duration -1, and
// the return to Recording sets its duration to 1500.
void McpStepRecorder::onStateChanged(RecordingState state)
{
    StepTake* take = m_life.takeIn(StepTakePhase::Recording);
    if (!take)
        return;
    // While a pause is open only a return to Recording has an effect. A repeated Paused does not
    // add a second entry or restart the pause's timer.
    if (!take->pauses.isEmpty() && take->pauses.last().durationMs < 0) {
        if (state == RecordingState::Recording)
            take->pauses.last().durationMs = take->pauseTimer.elapsed();
        return;
    }
    // The reason noted here is a first answer from who paused; onPublished may replace it while
    // the pause is open.
    if (state == RecordingState::Paused) {
        take->pauses.append({ m_deps.session->pauseByAi() ? QStringLiteral("ai") : QStringLiteral("user"),
            take->takeTimer.elapsed(), -1 });
        take->pauseTimer.restart();
    }
}

// A pause the session makes on a lock or an emergency stop is announced right after it with
// its reason.
void McpStepRecorder::onPublished(qint64 seq)
{
    // Only an open pause can get a new reason; once its duration is set, later announcements no
    // longer touch it.
    StepTake* take = m_life.take();
    if (!take || take->pauses.isEmpty() || take->pauses.last().durationMs >= 0)
        return;
    // Fetches just the event announced: for seq 42 it asks for one event after 41.
    const QList<McpEvent> events = m_deps.session->deps().bus->eventsAfter(seq - 1, 1, nullptr);
    if (events.isEmpty() || events.first().type != QLatin1String("paused_by_user"))
        return;
    const QJsonValue reason = events.first().detail.value(QStringLiteral("reason"));
    if (reason.isString() && !reason.toString().isEmpty())
        take->pauses.last().reason = reason.toString();
}

// A stop that arrives here was not made by step_record_end, so the take fails even if its file is
// whole. The cause is looked for in order: an error first, then a stop by the user, then a stop by
// another tool. The file's path and length are passed on so the part recorded can be kept.
void McpStepRecorder::onStopped(const QString& path, qint64 durationMs)
{
    // A take's own recording exists only from Starting; in Ending, end() handles the stop.
    if (m_life.phase() != StepTakePhase::Starting && m_life.phase() != StepTakePhase::Recording)
        return;
    // An error that ends a recording is reported after its stop; one that did not end it came
    // before.
    const QString error = m_deps.session->deps().facade->stopError();
    // The facade's own stop error is preferred in the message; the remembered one is used only
    // when that is empty.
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

// An abort leaves no file, so failActive gets an empty path and -1 as length, and the step only
// gets its earlier status back.
void McpStepRecorder::onAborted(const QString& reason)
{
    if (m_life.phase() != StepTakePhase::Starting && m_life.phase() != StepTakePhase::Recording)
        return;
    // An error (a full disk) can also end a recording without a file: nothing whole was written.
    const QString error = m_deps.session->deps().facade->stopError();
    // A reason set by the first-frame time-out goes first, since the abort is then only the result
    // of the stop made there.
    if (!m_pendingFailReason.isEmpty())
        failActive(m_pendingFailReason, m_pendingFailMessage, QString(), -1);
    else if (!error.isEmpty())
        failActive(QStringLiteral("error"), QStringLiteral("录制出错收尾：%1。%2").arg(error, reason), QString(), -1);
    else
        failActive(QStringLiteral("aborted"), QStringLiteral("录制在首帧前就结束了：%1").arg(reason), QString(), -1);
}

void McpStepRecorder::onFirstFrameTimeout()
{
    if (!m_life.takeIn(StepTakePhase::Starting))
        return;
    // Both strings must be set before the stop below, because onAborted reads them while stop() is
    // still running.
    m_pendingFailReason = QStringLiteral("first_frame_timeout");
    m_pendingFailMessage
        = QStringLiteral("%1 毫秒内没有收到第一帧（显示器睡眠 / 锁屏 / 远程会话断开时不出帧）。点亮显示器后重试")
              .arg(firstFrameTimeout());
    // The recorder asked for this stop, not the person at the desk.
    m_deps.session->setStopRequestedByTool(true);
    m_deps.session->deps().facade->stop(); // reports the abort before it returns
    // Normally onAborted has already failed the take by now and this finds nothing. If the stop
    // reported no end, the take is still in Starting and is failed here, so that begin gets its
    // answer and the recorder is free again.
    if (m_life.takeIn(StepTakePhase::Starting))
        failActive(m_pendingFailReason, m_pendingFailMessage, QString(), -1);
}

void McpStepRecorder::failActive(
    QString reason, QString message, const QString& path, qint64 videoMs, std::function<void()> then)
{
    // Taking the take out of m_life first makes this run once per take: a second report of the
    // same end finds nothing and returns.
    std::optional<StepTake> left = m_life.fail();
    if (!left)
        return;
    const StepTake take = std::move(*left);
    // Cleared here so that the next take does not inherit this one's cause of failure.
    m_pendingFailReason.clear();
    m_pendingFailMessage.clear();
    m_lastError.clear();
    if (m_firstFrameTimer)
        m_firstFrameTimer->stop();
    ToolReplyFn pending = std::exchange(m_pendingReply, {});
    // The folder and the keep count are read before the job is queued, so the job works with the
    // settings in force when the take failed.
    const QString tutorialsRoot = root();

    services::tutorial::runInTutorialOrder(this, take.tutorialId,
        [this, take, reason, message, path, videoMs, then, pending, tutorialsRoot,
            keep = keepTakes()]() -> std::function<void()> {
            // Without a tutorials folder nothing can be booked, but the event and the pending
            // reply still go out.
            const QString keptPath = tutorialsRoot.isEmpty()
                ? QString()
                : keepInterrupted(TutorialStore(tutorialsRoot), keep, take, reason, path, videoMs);
            // Runs when the job is done, so whoever reacts to the event or the reply finds
            // tutorial.json already updated. The order is the event, the log, the reply to a begin
            // still waiting, then the follow-up step.
            return [this, take, reason, message, keptPath, then, pending] {
                QJsonObject event = takeBase(take);
                event.insert(QStringLiteral("reason"), reason);
                event.insert(QStringLiteral("message"), message);
                if (!keptPath.isEmpty())
                    event.insert(QStringLiteral("kept_path"), keptPath);
                if (McpEventBus* bus = m_deps.session->deps().bus)
                    bus->publish(QStringLiteral("step_record_failed"), event);
                logWarning(QStringLiteral("StepRecord: %1/%2 %3 失败 · %4 · %5")
                               .arg(take.tutorialId, take.stepId, take.takeId, reason, message));
                if (pending) {
                    // A begin call is waiting only if the take failed before its first frame;
                    // later the event is what tells the client.
                    pending(ToolReply::failure(
                        ErrorCode::Error, QStringLiteral("step_record_failed %1 — %2").arg(reason, message)));
                }
                if (then)
                    then();
            };
        });
}

// Does both parts of the clean-up in one load and save: booking the partial file, if there is one,
// and restoring the step's status. An empty result means that no file was kept, whether because
// none was written, the tutorial or step is gone, the new take was pruned or the save failed.
QString McpStepRecorder::keepInterrupted(const TutorialStore& store, int keep, const StepTake& take,
    const QString& reason, const QString& path, qint64 videoMs)
{
    std::optional<Tutorial> tutorial = store.load(take.tutorialId);
    const int index = tutorial ? tutorial->indexOfStep(take.stepId) : -1;
    if (index < 0)
        return QString();
    TutorialStep& step = tutorial->steps[index];
    bool kept = false;
    QStringList pruned;
    // Aborted recordings come with an empty path and skip this block, so no take is booked for
    // them. A booked one is marked inactive, which keeps it from becoming the step's selected
    // take.
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        QJsonObject interrupted { { QStringLiteral("take_id"), take.takeId }, { QStringLiteral("path"), take.relPath },
            { QStringLiteral("video_ms"), videoMs }, { QStringLiteral("created_at"), services::tutorial::nowIso() },
            { QStringLiteral("active"), false }, { QStringLiteral("interrupted"), true },
            { QStringLiteral("reason"), reason } };
        if (take.unvoiced)
            interrupted.insert(QStringLiteral("unvoiced"), true);
        pruned = services::tutorial::addTake(step, interrupted, keep);
        // With a small keep count the new take itself can be the one pruned.
        kept = !pruned.contains(take.relPath);
    }
    // Only the Recording mark made for this take is undone; any other status found here was set
    // since and stays.
    if (step.status == StepStatus::Recording)
        step.status = take.prevStatus;
    QString saveMessage;
    // On a failed save the function leaves before any file is removed, since the tutorial.json on
    // disk may still list the pruned takes.
    if (!store.save(*tutorial, &saveMessage)) {
        logWarning(QStringLiteral("StepRecord: 回退步骤状态失败 · %1").arg(saveMessage));
        return QString();
    }
    // Only now that tutorial.json no longer names them.
    store.removeTakeFiles(take.tutorialId, pruned);
    // The path is reported only if the take stayed in the list and its file is still there after
    // the pruning.
    if (!kept || !QFileInfo::exists(path))
        return QString();
    return QDir::toNativeSeparators(store.dirFor(take.tutorialId) + QLatin1Char('/') + take.relPath);
}

} // namespace orvanta::mcp
