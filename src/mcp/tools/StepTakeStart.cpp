// step_record_begin: checks the step in tutorial.json, takes the recorder, books the step as
// recording and starts the take's recording; the answer goes at the first frame.

#include "core/Logger.h"
#include "core/PeerText.h"
#include "mcp/tools/McpRecordingSession.h"
#include "mcp/tools/RecordingTarget.h"
#include "mcp/tools/RecordingTools.h"
#include "mcp/tools/StepRecorder.h"
#include "platform/capture/DisplayPipeline.h"
#include "recorder/RecordingFacade.h"
#include "tutorial/StepTakes.h"
#include "tutorial/TutorialOrder.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <memory>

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

// Wait between minimizing windows and starting the recording; launchTake skips it when nothing was
// minimized.
constexpr int kMinimizedStepStartDelayMs = 350;
// Leftover take files booked at one begin at the most.
constexpr int kMaxOrphanTakes = 100;

} // namespace

// Makes the cheap checks at once, then reads the tutorial in its order and goes on in claimTake.
// Nothing is reserved yet, so a refusal here has nothing to undo.
void McpStepRecorder::begin(const CallContext& ctx, const QJsonObject& args, const ToolReplyFn& reply)
{
    McpRecordingSession* session = m_deps.session;
    if (m_life.phase() != StepTakePhase::Idle) {
        reply(takenReply());
        return;
    }
    if (!session || !session->deps().facade) {
        reply(ToolReply::failure(ErrorCode::Error, QStringLiteral("录制引擎不可用")));
        return;
    }
    if (const std::optional<ToolReply> refusal = checkRecorderFree(
            *session, ctx.clientName, QStringLiteral("%1 想开始录制教程步骤，当前正在手动录制").arg(shownClientName(ctx.clientName)))) {
        reply(*refusal);
        return;
    }
    const QString tutorialsRoot = root();
    if (tutorialsRoot.isEmpty()) {
        reply(ToolReply::failure(ErrorCode::Error, QStringLiteral("教程目录未设置")));
        return;
    }
    // The step is checked first; the recorder is taken only for a step that can be recorded.
    const BeginCall call { ctx, args, reply };
    // A dry run: with book false, planTake does not save its changes to the tutorial. root() and
    // keepTakes() are read now and captured, so the job works with the values of the moment of the
    // call.
    services::tutorial::runInTutorialOrder(this, args.value(QStringLiteral("tutorial_id")).toString(),
        [this, call, store = TutorialStore(tutorialsRoot), keep = keepTakes()]() -> std::function<void()> {
            auto plan = std::make_shared<TakePlan>(planTake(store, call.args, keep, false));
            return [this, call, plan] { claimTake(call, *plan); };
        });
}

// Runs twice for one begin: first with book false to find out whether the step can be recorded,
// then with book true once the recorder is held. Both passes do the same checks on a freshly
// loaded tutorial, since it may change between them. Only the second writes tutorial.json; a set
// refusal means the other fields are not to be used.
McpStepRecorder::TakePlan McpStepRecorder::planTake(
    const TutorialStore& store, const QJsonObject& args, int keep, bool book)
{
    const QString tutorialId = args.value(QStringLiteral("tutorial_id")).toString();
    const QString stepId = args.value(QStringLiteral("step")).toString();
    TakePlan plan;
    LoadError loadError = LoadError::None;
    QString message;
    std::optional<Tutorial> tutorial = store.load(tutorialId, &loadError, &message);
    if (!tutorial) {
        plan.refusal = ToolReply::failure(loadError == LoadError::NotFound ? ErrorCode::NotFound : ErrorCode::Error, message);
        return plan;
    }
    const int index = tutorial->indexOfStep(stepId);
    if (index < 0) {
        plan.refusal = ToolReply::failure(ErrorCode::NotFound, tutorial->unknownStepText(tutorialId, stepId));
        return plan;
    }
    TutorialStep& step = tutorial->steps[index];
    // The caller must ask for an unvoiced take outright; a missing or non-boolean allow_unvoiced
    // counts as false.
    if (!step.voice && !args.value(QStringLiteral("allow_unvoiced")).toBool(false)) {
        plan.refusal = ToolReply::failure(ErrorCode::Invalid,
            QStringLiteral("step_not_voiced — 步骤 %1 还没配音（status=%2）。先 step_tts "
                           "配音（进度条以配音时长为满、对齐要用它）；只是彩排或先录后配，传 allow_unvoiced=true")
                .arg(step.id, services::tutorial::stepStatusKey(step.status)));
        return plan;
    }
    // A status left at Recording belongs to a take that never finished (the program quit).
    plan.prevStatus = step.status == StepStatus::Recording ? services::tutorial::settledStatus(step) : step.status;

    const QString tutorialDir = store.dirFor(tutorialId);
    // Also succeeds when the folder is already there, so both passes can call it.
    if (!QDir().mkpath(tutorialDir + QStringLiteral("/takes"))) {
        plan.refusal = ToolReply::failure(ErrorCode::Error, QStringLiteral("建不了 takes 目录：%1").arg(tutorialDir));
        return plan;
    }
    // A take file without a record was left by a program that ended during its take: it is
    // booked as interrupted (it plays) and the new take is numbered after it.
    QStringList prunedOrphans;
    QString takeId = services::tutorial::nextTakeId(step);
    for (int booked = 0; !takeId.isEmpty() && booked < kMaxOrphanTakes; ++booked) {
        // exists() follows links and is false for a dangling one, so isSymLink() is needed to see
        // that the name is in use.
        const QFileInfo leftover(tutorialDir + QStringLiteral("/takes/%1.mp4").arg(takeId));
        if (!leftover.exists() && !leftover.isSymLink())
            break;
        // Booking the leftover gives its id a record, which lets nextTakeId move on to another.
        // Ids of takes pruned on the way are collected, and their files are deleted only after the
        // save.
        prunedOrphans += services::tutorial::bookOrphanTake(step, takeId, keep);
        // Logged in the booking pass alone, otherwise each leftover would be reported twice per
        // begin.
        if (book) {
            logWarning(QStringLiteral("StepRecord: %1/%2 的 %3 没有记录却有文件（上次录制中途退出），记为中断的 take")
                           .arg(tutorialId, step.id, takeId));
        }
        takeId = services::tutorial::nextTakeId(step);
    }
    // nextTakeId gives an empty id when there is none left, whether on the first call or after
    // booking leftovers; the loop stops on it as well.
    if (takeId.isEmpty()) {
        plan.refusal = ToolReply::failure(ErrorCode::Invalid,
            QStringLiteral("take_ids_exhausted — 步骤 %1 的 take 编号已用完（tutorial.json 里的 take_seq 被改得太大）。"
                           "请用户把这一步的 take_seq 改小后再录")
                .arg(step.id));
        return plan;
    }
    plan.takeId = takeId;
    plan.relPath = QStringLiteral("takes/%1.mp4").arg(takeId);
    // The recording never writes through a link planted in the tutorial folder.
    if (store.takeFilePath(tutorialId, plan.relPath, &message).isEmpty()) {
        plan.refusal = ToolReply::failure(ErrorCode::Error, message);
        return plan;
    }
    plan.absPath = tutorialDir + QLatin1Char('/') + plan.relPath;
    plan.unvoiced = !step.voice.has_value();
    // -1 marks a step without a voice, which is possible here only with allow_unvoiced.
    plan.targetMs = step.voice ? step.voice->durationMs : -1;
    plan.actionHint = step.actionHint;
    // The dry run ends here, and its changes to the loaded tutorial are dropped with it.
    if (!book)
        return plan;
    // Saved before the recording starts, so if the program quits during the take the file still
    // shows Recording, which the next begin settles through prevStatus.
    step.status = StepStatus::Recording;
    if (!store.save(*tutorial, &message)) {
        plan.refusal = ToolReply::failure(ErrorCode::Error, message);
        return plan;
    }
    // After the save, for the same reason as in bookTake: a failed save must not leave records
    // whose files are gone.
    store.removeTakeFiles(tutorialId, prunedOrphans);
    return plan;
}

// Continues begin after the dry run: repeats the checks that may have aged, resolves the target,
// reserves the facade and claims the life, then queues the booking pass.
void McpStepRecorder::claimTake(const BeginCall& call, const TakePlan& plan)
{
    if (plan.refusal) {
        call.reply(*plan.refusal);
        return;
    }
    // The recorder may have been taken while the step was checked.
    if (m_life.phase() != StepTakePhase::Idle) {
        call.reply(takenReply());
        return;
    }
    McpRecordingSession* session = m_deps.session;
    // Asked again because a manual recording can have started while the tutorial was being read.
    if (const std::optional<ToolReply> refusal = checkRecorderFree(*session, call.ctx.clientName,
            QStringLiteral("%1 想开始录制教程步骤，当前正在手动录制").arg(shownClientName(call.ctx.clientName)))) {
        call.reply(*refusal);
        return;
    }
    const RecordingToolDeps& deps = session->deps();
    services::RecordingRequest request;
    request.mode = services::RecordingRequest::Mode::FullScreen;
    request.monitorIndex = -1;
    request.audioSource = services::RecordingSpec::AudioSource::None; // takes are silent
    request.fps = deps.recordingFps ? deps.recordingFps() : 30;
    request.maxOutputSize = QSize(1920, 1080);
    request.owner = RecordingOwner::Ai;
    QRect captureRect;
    QJsonObject echo;
    // Done before reserve(), so a bad target can be refused without a reservation to give back.
    if (std::optional<ToolReply> refusal = resolveRecordingTarget(
            *session, call.args.value(QStringLiteral("target")).toObject(), &request, &captureRect, &echo)) {
        call.reply(*refusal);
        return;
    }
    // From a successful reserve on, each way out that does not start the recording has to release
    // the reservation, or the recorder stays blocked for others. The refusals just below got none
    // and release nothing.
    const services::FacadeVerdict reserved = deps.facade->reserve(RecordingOwner::Ai);
    if (reserved.code == 1) {
        call.reply(recordingBusyReply(*session, reserved.owner, deps.facade->state() == RecordingState::Idle));
        return;
    }
    if (reserved.code != 0) {
        call.reply(ToolReply::failure(ErrorCode::Error, reserved.message));
        return;
    }

    // The recorder is this call's from here: other begins are refused while the step is booked.
    StepTake claimed;
    claimed.tutorialId = call.args.value(QStringLiteral("tutorial_id")).toString();
    claimed.stepId = call.args.value(QStringLiteral("step")).toString();
    // Provisional: the booking pass may find another free id, and launchTake then overwrites it.
    claimed.takeId = plan.takeId;
    claimed.clientId = call.ctx.clientId;
    claimed.clientName = call.ctx.clientName;
    claimed.takeTimer.start();
    // Copied out first because claimed is moved into the life on the next line.
    const QString tutorialId = claimed.tutorialId;
    const quint64 number = m_life.claim(std::move(claimed));
    if (number == 0) {
        deps.facade->releaseReservation(RecordingOwner::Ai);
        call.reply(takenReply());
        return;
    }
    m_targetEcho = echo;
    // The second, booking pass. It carries the take's number and not a pointer, since the take may
    // be gone by the time launchTake runs.
    services::tutorial::runInTutorialOrder(this, tutorialId,
        [this, call, number, request, captureRect, store = TutorialStore(root()),
            keep = keepTakes()]() -> std::function<void()> {
            auto plan = std::make_shared<TakePlan>(planTake(store, call.args, keep, true));
            return [this, call, number, request, captureRect, plan] {
                launchTake(call, number, request, captureRect, *plan);
            };
        });
}

// Takes the result of the booking pass, fills in the claimed take and starts the recording, at
// once or after a short wait. It answers only failures; success is answered at the first frame
// through m_pendingReply.
void McpStepRecorder::launchTake(const BeginCall& call, quint64 number, services::RecordingRequest request,
    const QRect& captureRect, const TakePlan& plan)
{
    RecordingFacade* facade = m_deps.session->deps().facade;
    // Nothing was recorded, so freeing the slot and the reservation restores the state before
    // claimTake.
    if (plan.refusal) {
        m_life.cancelBooking(number);
        facade->releaseReservation(RecordingOwner::Ai);
        call.reply(*plan.refusal);
        return;
    }
    StepTake* launched = m_life.launch(number);
    if (!launched) {
        // Refused and logged: this call's take no longer holds the recorder (nor, when another
        // take does, the reservation).
        if (!m_life.take())
            facade->releaseReservation(RecordingOwner::Ai);
        call.reply(takenReply());
        return;
    }
    StepTake& take = *launched;
    take.takeId = plan.takeId;
    take.relPath = plan.relPath;
    take.absPath = plan.absPath;
    take.unvoiced = plan.unvoiced;
    take.targetMs = plan.targetMs;
    take.prevStatus = plan.prevStatus;
    // Set only now because the file name is fixed by the booking pass, after the request was
    // built.
    request.outputPath = take.absPath;

    // Presence decides, not content: an empty action_hint in the call replaces the step's own hint
    // with nothing.
    m_actionHint = call.args.contains(QStringLiteral("action_hint"))
        ? call.args.value(QStringLiteral("action_hint")).toString().trimmed()
        : plan.actionHint;
    // Stored before the start, because the start can end the take at once and the answer must be
    // in place by then.
    m_pendingReply = call.reply;
    m_lastError.clear();
    m_pendingFailReason.clear();
    m_pendingFailMessage.clear();

    const RecordingToolDeps& deps = m_deps.session->deps();
    bool minimized = false;
    // With a null capture rectangle nothing is minimized and the recording starts without delay.
    if (deps.minimizeForRecording && !captureRect.isNull())
        minimized = deps.minimizeForRecording(captureRect, call.ctx.clientName);
    if (!minimized) {
        startDeferred(number, request);
        return;
    }
    platform::prewarmScreenCaptureAsync();
    // The recorder is the timer's context object, so the callback is dropped if the recorder is
    // destroyed first. The number lets startDeferred notice that the take ended during the 350 ms.
    QTimer::singleShot(kMinimizedStepStartDelayMs, Qt::PreciseTimer, this,
        [this, number, request] { startDeferred(number, request); });
}

// Starts the facade for the take with this number. The take can vanish before the call, when it
// was delayed, or during facade->start(), so ownership is tested on both sides of it.
void McpStepRecorder::startDeferred(quint64 number, const services::RecordingRequest& request)
{
    McpRecordingSession* session = m_deps.session;
    RecordingFacade* facade = session->deps().facade;
    // Demands both the Starting phase and the number: a later take may be in the same phase.
    // takeIn() logs nothing, so asking is free of false warnings.
    const auto ours = [this, number] {
        const StepTake* take = m_life.takeIn(StepTakePhase::Starting);
        return take && take->number == number ? take : nullptr;
    };
    if (!ours()) {
        // The take went meanwhile and was answered; a take after it keeps its reservation.
        if (!m_life.take())
            facade->releaseReservation(RecordingOwner::Ai);
        return;
    }
    // Tested here and not just in begin, since an emergency stop may have come during the booking
    // or the wait.
    if (session->isEmergencyLatched()) {
        facade->releaseReservation(RecordingOwner::Ai);
        abandon(number, emergencyDeniedReply(*session));
        return;
    }
    const services::FacadeVerdict verdict = facade->start(request);
    // Code 1 becomes a busy reply naming the owner, 2 an invalid request, and other non-zero codes
    // a general error. The reservation is released before abandon() in each case.
    if (verdict.code != 0) {
        facade->releaseReservation(RecordingOwner::Ai);
        if (verdict.code == 1)
            abandon(number, recordingBusyReply(*session, verdict.owner, facade->state() == RecordingState::Idle));
        else
            abandon(number,
                ToolReply::failure(verdict.code == 2 ? ErrorCode::Invalid : ErrorCode::Error, verdict.message));
        return;
    }
    // Fetched anew because start() may have changed the life. Only the number is compared, not the
    // phase, as the first frame may already have moved the take to Recording.
    const StepTake* take = m_life.take();
    if (!take || take->number != number)
        return; // the start ended the take at once and answered it
    session->bindAiClient(take->clientId, take->clientName, take->tutorialId);
    // Created on first use and kept for later takes, so the timeout is connected once and cannot
    // fire twice for one start.
    if (!m_firstFrameTimer) {
        m_firstFrameTimer = new QTimer(this);
        m_firstFrameTimer->setSingleShot(true);
        connect(m_firstFrameTimer, &QTimer::timeout, this, &McpStepRecorder::onFirstFrameTimeout);
    }
    // If the first frame came during start(), the phase is no longer Starting and the timeout must
    // not be armed for a take that is already running.
    if (ours())
        m_firstFrameTimer->start(firstFrameTimeout());
}

} // namespace orvanta::mcp
