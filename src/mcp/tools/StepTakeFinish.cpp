// step_record_end: stops the take's recording, measures the lead before the step's content and
// books the take with its alignment verdict in tutorial.json, in the tutorial's order.

#include "core/Logger.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/tools/McpRecordingSession.h"
#include "mcp/tools/StepRecorder.h"
#include "recorder/RecordingFacade.h"
#include "tutorial/JsonFile.h"
#include "tutorial/StepTakes.h"
#include "tutorial/TutorialOrder.h"
#include "tutorial/TutorialStore.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <memory>

namespace orvanta::mcp
{

using services::RecordingFacade;
using services::RecordingState;
using services::tutorial::StepStatus;
using services::tutorial::Tutorial;
using services::tutorial::TutorialStore;

namespace
{

// Largest content start taken as a number of milliseconds: beyond 2^53 a double no longer
// holds whole milliseconds (and no clock of this machine is there).
constexpr double kMaxEpochMs = 9007199254740992.0;

// Given both when refuseEnd finds no take and when finish() refuses because the take left the
// Ending phase before end() could collect it.
const QString kNothingRecording
    = QStringLiteral("当前没有在录的步骤。先 step_record_begin；不确定就调 get_status / tutorial_get");

// Its last words hold because refuseEnd checks the argument before stopTake runs, so the take goes
// on and the call can be repeated.
const QString kBadContentStart
    = QStringLiteral("content_start_epoch_ms 须是正整数（系统墙钟 Unix 毫秒，通常取 Tamsel routine_play 返回的 "
                     "started_at_epoch_ms）；不知道就别传。这一步仍在录");

// Absent or null: no content start. A number above 0: its whole milliseconds. Else refused.
bool readContentStart(const QJsonValue& value, std::optional<qint64>* contentStart)
{
    // The output stays empty here, and bookTake then uses a lead of 0 and stores no lead at all.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isDouble())
        return false;
    // The fraction is dropped, so 1700000000000.9 gives 1700000000000.
    const double ms = std::trunc(value.toDouble());
    // Written as a negated comparison so that NaN is refused too. The upper bound has to be tested
    // before the cast, because casting a double outside the range of qint64 is undefined
    // behaviour; 2^53 itself is already refused.
    if (!(value.toDouble() > 0) || ms >= kMaxEpochMs)
        return false;
    *contentStart = static_cast<qint64>(ms);
    return true;
}

} // namespace

// Runs in a fixed order: refuse, stop, take the StepTake out of m_life, book it, answer. Each path
// answers once, either here, in stopTake or in finishEnd.
void McpStepRecorder::end(const CallContext& ctx, const QJsonObject& args, const ToolReplyFn& reply)
{
    // Filled in stages: refuseEnd sets contentStart, stopTake sets path and videoMs, and bookTake
    // derives the rest from those three and the step's voice.
    BookedTake booked;
    if (std::optional<ToolReply> refusal = refuseEnd(ctx, args, &booked.contentStart)) {
        reply(*refusal);
        return;
    }
    // stopTake has already answered, or handed the answer to failActive, when it returns false; a
    // reply here would be a second one.
    if (!stopTake(booked, reply))
        return;
    // This puts the life back to Idle, so another begin can claim the recorder while this take
    // still waits to be booked. From here on the code must use its own copy and not m_life.take().
    std::optional<StepTake> finished = m_life.finish();
    if (!finished) {
        reply(ToolReply::failure(ErrorCode::Invalid, kNothingRecording));
        return;
    }
    const StepTake take = std::move(*finished);
    m_lastError.clear();
    // The recording has stopped; the take is booked in the tutorial's order and answered after.
    services::tutorial::runInTutorialOrder(this, take.tutorialId,
        [this, take, booked, reply, store = TutorialStore(root()), keep = keepTakes()]() mutable
        -> std::function<void()> {
            // bookTake writes lead, verdict, status and pruned ids into this closure's copy of
            // booked. It must run before the inner lambda is built, since that lambda copies
            // booked and finishEnd reads those fields from it.
            auto failure = std::make_shared<std::optional<ToolReply>>(bookTake(store, keep, take, booked));
            return [this, take, booked, reply, failure] {
                if (*failure)
                    reply(**failure);
                else
                    finishEnd(take, booked, reply);
            };
        });
}

// Reached only when the take was booked and saved; a booking failure is answered in end() and
// publishes no step_record_done.
void McpStepRecorder::finishEnd(const StepTake& take, const BookedTake& booked, const ToolReplyFn& reply)
{
    // The event carries the bare result. The notes, hints and warnings are added after publishing,
    // so they reach only the caller of step_record_end.
    QJsonObject result = endResult(take, booked);
    if (const RecordingToolDeps& deps = m_deps.session->deps(); deps.bus)
        deps.bus->publish(QStringLiteral("step_record_done"), result);
    addEndNotes(result, take, booked);
    logInfo(QStringLiteral("StepRecord: %1/%2 %3 完成 · video=%4ms lead=%5ms voice=%6ms")
                .arg(take.tutorialId, take.stepId, take.takeId)
                .arg(booked.videoMs)
                .arg(booked.leadMs)
                .arg(booked.voiceMs));
    reply(ToolReply::success(result));
}

// Decides whether the call may end the take, without touching the recording. The only thing it
// writes is contentStart, and every refusal leaves the take as it was.
std::optional<ToolReply> McpStepRecorder::refuseEnd(
    const CallContext& ctx, const QJsonObject& args, std::optional<qint64>* contentStart) const
{
    // A missing or non-string argument becomes an empty string, which then fails the comparison
    // with the running take's ids.
    const QString tutorialId = args.value(QStringLiteral("tutorial_id")).toString();
    const QString stepId = args.value(QStringLiteral("step")).toString();
    const StepTake* take = m_life.take();
    if (!take)
        return ToolReply::failure(ErrorCode::Invalid, kNothingRecording);
    if (take->tutorialId != tutorialId || take->stepId != stepId) {
        return ToolReply::failure(ErrorCode::Invalid,
            QStringLiteral("正在录的是教程 %1 的步骤 %2（%3），不是 %4 / %5")
                .arg(take->tutorialId, take->stepId, take->takeId, tutorialId, stepId));
    }
    const RecordingToolDeps& deps = m_deps.session->deps();
    // The take belongs to the client that began it, but only while that client is connected. If
    // client 3 began it and client 5 calls, the call is refused as long as 3 is listed; once 3 has
    // gone, 5 may finish the take. A clientId of 0 or a missing registry skips the check.
    if (take->clientId != 0 && take->clientId != ctx.clientId && deps.registry) {
        for (const McpClientInfo& client : deps.registry->connectedClients()) {
            if (client.id == take->clientId) {
                return ToolReply::failure(
                    ErrorCode::Busy, QStringLiteral("这一步是「%1」开始录的，只有它能结束").arg(take->clientName));
            }
        }
    }
    // Ending also counts as having a first frame, so a second end during a stop gets past this
    // point and is turned away by the facade's state below or by m_life.stop().
    if (!m_life.hasFirstFrame()) {
        return ToolReply::failure(
            ErrorCode::Busy, QStringLiteral("这一步还在启动（首帧未到），等 step_record_begin 返回后再结束"));
    }
    // Parsed before anything is stopped, so a bad value costs the caller an answer and not the
    // take.
    if (!readContentStart(args.value(QStringLiteral("content_start_epoch_ms")), contentStart))
        return ToolReply::failure(ErrorCode::Invalid, kBadContentStart);
    if (deps.facade->state() == RecordingState::Stopping)
        return ToolReply::failure(ErrorCode::Busy, QStringLiteral("录制正在停止，稍后再试"));
    return std::nullopt;
}

// Moves the take from Recording to Ending and stops the facade. On true the phase is still Ending,
// which finish() in end() requires, and booked holds the path and length. On false the caller has
// nothing left to do.
bool McpStepRecorder::stopTake(BookedTake& booked, const ToolReplyFn& reply)
{
    StepTake* take = m_life.stop();
    if (!take) {
        reply(ToolReply::failure(ErrorCode::Busy, QStringLiteral("录制正在停止，稍后再试")));
        return false;
    }
    QString* path = &booked.path;
    qint64* videoMs = &booked.videoMs;
    // A negative duration marks a pause still open at the end. It is closed with the time on
    // pauseTimer, so a pause running for 4200 ms is booked as 4200 and not counted as 0 by
    // endResult.
    if (!take->pauses.isEmpty() && take->pauses.last().durationMs < 0)
        take->pauses.last().durationMs = take->pauseTimer.elapsed();

    // The facade reports the end inside stop(); these connections exist only around it. The
    // recorder's own handlers stand aside while the take is Ending.
    RecordingFacade* facade = m_deps.session->deps().facade;
    *videoMs = -1;
    QString abortReason;
    // Both lambdas capture locals by reference, so the connections must be cut before this method
    // returns; a later signal would write to a dead stack frame. That is why the disconnects come
    // straight after stop(), ahead of the branches.
    const auto onStopped = connect(facade, &RecordingFacade::stopped, this, [&](const QString& p, qint64 d) {
        *path = p;
        *videoMs = d;
    });
    const auto onAborted
        = connect(facade, &RecordingFacade::aborted, this, [&](const QString& reason) { abortReason = reason; });
    // Set before stop(), because the facade's signals arrive during that call and whoever reads
    // the flag then must already see it.
    m_deps.session->setStopRequestedByTool(true);
    const bool stopping = facade->stop();
    disconnect(onStopped);
    disconnect(onAborted);
    // The facade did not accept the stop, so the phase goes back to Recording. Without that the
    // take would sit in Ending, where m_life.stop() refuses, and step_record_end could not be
    // tried again.
    if (!stopping) {
        m_life.keepRecording();
        reply(ToolReply::failure(ErrorCode::Busy, QStringLiteral("录制已在停止中")));
        return false;
    }
    // Still -1 means that stopped was not delivered during stop(), so there is no file to book.
    // The take is failed instead, with the reason from the aborted signal if one came.
    if (*videoMs < 0) {
        failActive(QStringLiteral("aborted"), QStringLiteral("录制在首帧前结束，没有生成文件（%1）").arg(abortReason),
            QString(), -1, [reply] {
                reply(ToolReply::failure(
                    ErrorCode::Error, QStringLiteral("step_record_failed aborted — 没有生成文件，请重录这一步")));
            });
        return false;
    }
    return true;
}

// Loads the tutorial, adds the take to its step, saves, then deletes pruned files. Returns nullopt
// once the take is booked. The recording already exists by now, so each failure text names its
// path to let the user find it.
std::optional<ToolReply> McpStepRecorder::bookTake(
    const TutorialStore& store, int keep, const StepTake& take, BookedTake& booked)
{
    QString message;
    std::optional<Tutorial> tutorial = store.load(take.tutorialId, nullptr, &message);
    if (!tutorial) {
        return ToolReply::failure(ErrorCode::Error,
            QStringLiteral("录好了（%1）但写不回教程：%2").arg(QDir::toNativeSeparators(booked.path), message));
    }
    // The tutorial is read afresh and the step may have been deleted since begin, so the index has
    // to be looked up again.
    const int index = tutorial->indexOfStep(take.stepId);
    if (index < 0) {
        return ToolReply::failure(ErrorCode::Error,
            QStringLiteral("录好了（%1）但步骤 %2 已不存在").arg(QDir::toNativeSeparators(booked.path), take.stepId));
    }
    // A reference into the loaded tutorial: what addTake and the status line change through it is
    // what save() writes.
    services::tutorial::TutorialStep& step = tutorial->steps[index];

    // A voice of 0 ms is no voice: nothing to align with, and no ratio to give.
    booked.voiced = step.voice && step.voice->durationMs > 0;
    booked.voiceMs = booked.voiced ? step.voice->durationMs : -1;
    // The lead is the stretch of video before the content starts. clampLeadMs gets the video
    // length as well, because a wrong start time could otherwise give a lead longer than the
    // video; addEndNotes compares the result with the raw difference to explain any change.
    booked.leadMs = booked.contentStart
        ? services::tutorial::clampLeadMs(*booked.contentStart, take.firstFrameEpochMs, booked.videoMs)
        : 0;
    // With a 12000 ms video and a lead of 2500 ms the content is 9500 ms; without a content start
    // it is the whole video. This length, not videoMs, is compared with the voice.
    booked.contentMs = booked.videoMs - booked.leadMs;

    QJsonObject stored { { QStringLiteral("take_id"), take.takeId }, { QStringLiteral("path"), take.relPath },
        { QStringLiteral("video_ms"), booked.videoMs }, { QStringLiteral("created_at"), services::tutorial::nowIso() },
        { QStringLiteral("active"), true } };
    // An unknown first frame is -1 in memory and is left out of the record instead of being stored
    // as a time.
    if (take.firstFrameEpochMs >= 0)
        stored.insert(QStringLiteral("first_frame_epoch_ms"), take.firstFrameEpochMs);
    // Stored only when the caller gave a start, so a lead_ms of 0 in the record differs from no
    // lead having been measured.
    if (booked.contentStart) {
        stored.insert(QStringLiteral("content_start_epoch_ms"), *booked.contentStart);
        stored.insert(QStringLiteral("lead_ms"), booked.leadMs);
    }
    // alignTake is also told whether the content start was given. Its pair is the verdict and what
    // it rests on, stored as aligned and aligned_by.
    if (booked.voiced) {
        booked.verdict
            = services::tutorial::alignTake(booked.contentMs, booked.voiceMs, booked.contentStart.has_value());
        stored.insert(QStringLiteral("voice_ms"), booked.voiceMs);
        stored.insert(QStringLiteral("aligned"), booked.verdict.first);
        stored.insert(QStringLiteral("aligned_by"), booked.verdict.second);
    } else {
        stored.insert(QStringLiteral("unvoiced"), true);
    }

    booked.pruned = services::tutorial::addTake(step, stored, keep);
    // Replaces the Recording status that begin saved. An unvoiced take does not complete the step,
    // which stays at NeedsVoice.
    step.status = booked.voiced ? StepStatus::Recorded : StepStatus::NeedsVoice;
    booked.status = step.status;
    // The pruned takes go only once tutorial.json no longer names them: a failed save keeps them.
    if (!store.save(*tutorial, &message)) {
        return ToolReply::failure(ErrorCode::Error,
            QStringLiteral("录好了（%1）但写不回教程：%2").arg(QDir::toNativeSeparators(booked.path), message));
    }
    store.removeTakeFiles(take.tutorialId, booked.pruned);
    return std::nullopt;
}

// Builds the part of the answer shared by the event and the reply. It reads booked after bookTake
// has filled it.
QJsonObject McpStepRecorder::endResult(const StepTake& take, const BookedTake& booked) const
{
    bool interrupted = false;
    qint64 pausedMs = 0;
    QJsonArray reasons;
    QJsonArray pauses;
    for (const StepTake::Pause& pause : take.pauses) {
        // One pause with a reason other than "ai" is enough. Pauses of 3000 ms by "ai" and 2000 ms
        // by "user" give interrupted true and paused_ms 5000.
        interrupted = interrupted || pause.reason != QLatin1String("ai");
        // A pause still marked open with -1 counts as 0, so it cannot lower the sum.
        const qint64 duration = std::max<qint64>(0, pause.durationMs);
        pausedMs += duration;
        reasons.append(pause.reason);
        pauses.append(QJsonObject { { QStringLiteral("reason"), pause.reason }, { QStringLiteral("at_ms"), pause.atMs },
            { QStringLiteral("duration_ms"), duration } });
    }
    const TutorialStore store(root());
    const qint64 firstFrame = take.firstFrameEpochMs;
    QJsonObject result = takeBase(take);
    result.insert(QStringLiteral("video_ms"), booked.videoMs);
    result.insert(QStringLiteral("lead_ms"), booked.leadMs);
    result.insert(QStringLiteral("content_ms"), booked.contentMs);
    // Unknown values go out as JSON null, not -1, so a client cannot take the marker for a time.
    result.insert(QStringLiteral("first_frame_epoch_ms"), firstFrame < 0 ? QJsonValue() : QJsonValue(firstFrame));
    result.insert(QStringLiteral("voice_ms"), booked.voiced ? QJsonValue(booked.voiceMs) : QJsonValue());
    // Null without a voice: false would say that the take was compared and did not fit.
    result.insert(QStringLiteral("aligned"), booked.voiced ? QJsonValue(booked.verdict.first) : QJsonValue());
    result.insert(QStringLiteral("aligned_by"), booked.voiced ? QJsonValue(booked.verdict.second) : QJsonValue());
    result.insert(QStringLiteral("path"),
        QDir::toNativeSeparators(store.dirFor(take.tutorialId) + QLatin1Char('/') + take.relPath));
    result.insert(QStringLiteral("status"), services::tutorial::stepStatusKey(booked.status));
    result.insert(QStringLiteral("status_label"), services::tutorial::stepStatusLabel(booked.status));
    result.insert(QStringLiteral("interrupted"), interrupted);
    result.insert(QStringLiteral("paused_ms"), pausedMs);
    result.insert(QStringLiteral("pause_reasons"), reasons);
    if (!pauses.isEmpty())
        result.insert(QStringLiteral("pauses"), pauses);
    return result;
}

// Adds explanations for the caller on top of endResult's values. It reads some of them back from
// result, so endResult must have run first.
void McpStepRecorder::addEndNotes(QJsonObject& result, const StepTake& take, const BookedTake& booked)
{
    if (!booked.pruned.isEmpty())
        result.insert(QStringLiteral("removed_takes"), QJsonArray::fromStringList(booked.pruned));
    const qint64 firstFrame = take.firstFrameEpochMs;
    if (booked.contentStart) {
        // Means something only when the first frame is known; with -1 it would be nearly the whole
        // epoch time. The test for an unknown first frame therefore has to stay ahead of the two
        // comparisons.
        const qint64 raw = *booked.contentStart - firstFrame;
        if (firstFrame < 0) {
            result.insert(QStringLiteral("lead_note"), QStringLiteral("首帧时刻未知，lead_ms 按 0 处理"));
        } else if (booked.leadMs < raw) {
            // A lead below the raw difference means the clamp cut it, as when a start 20000 ms
            // after the first frame meets a 12000 ms video.
            const QString text = QStringLiteral(
                "lead_clamped — content_start_epoch_ms − first_frame_epoch_ms = %1 ms，超过画面可裁的上限"
                "（video_ms %2 − 保留 %3 ms），已夹到 %4 ms。确认传的是本步回放的 started_at_epoch_ms"
                "（回放开始，不是结束；同一台机器的系统墙钟毫秒），不对就重录这一步")
                                     .arg(raw)
                                     .arg(booked.videoMs)
                                     .arg(services::tutorial::kLeadReserveMs)
                                     .arg(booked.leadMs);
            result.insert(QStringLiteral("lead_clamped"), true);
            result.insert(QStringLiteral("warnings"), QJsonArray { text });
            result.insert(QStringLiteral("lead_note"), text);
        } else if (booked.leadMs > raw) {
            // A lead above the raw difference means the start lies before the first frame: a
            // difference of -300 ms with a lead of 0.
            result.insert(QStringLiteral("lead_note"),
                QStringLiteral("content_start_epoch_ms − first_frame_epoch_ms = %1 ms，早于首帧，lead_ms 按 0 "
                               "处理。确认传的是本步回放的 started_at_epoch_ms（同一台机器的系统墙钟毫秒）")
                    .arg(raw));
        }
    }
    if (!booked.voiced) {
        result.insert(QStringLiteral("hint"),
            QStringLiteral("无配音录制：这一步仍是 needs_voice，配音后再按配音时长重录更易对齐"));
    } else if (!booked.verdict.first) {
        // Negative when the picture is shorter than the voice: 8500 ms of content against 10000 ms
        // of voice gives -1.5, shown as 1.5 seconds.
        const double d = double(booked.contentMs - booked.voiceMs) / 1000.0;
        if (d < 0) {
            result.insert(QStringLiteral("hint"),
                QStringLiteral(
                    "画面比配音短 %1 秒：合成时会冻结最后一帧补齐，定格超过 1 秒会显得卡住。想更自然就放慢操作，"
                    "重录这一步")
                    .arg(-d, 0, 'f', 1));
        } else {
            // 18000 ms of content over 10000 ms of voice is shown as 1.80. The division is sound
            // because voiced implies a voice longer than 0 ms.
            result.insert(QStringLiteral("hint"),
                QStringLiteral(
                    "画面是配音的 %1 倍：合成时先裁末尾静止画面，剩下的若仍超过 %2 倍就按原速合成、配音后留空档。"
                    "可以重录得紧凑些")
                    .arg(double(booked.contentMs) / double(booked.voiceMs), 0, 'f', 2)
                    .arg(1.5, 0, 'f', 1));
        }
    }
    if (result.value(QLatin1String("interrupted")).toBool()) {
        QStringList names;
        // One name per pause in recording order, so a reason that occurs twice is listed twice.
        for (const QJsonValue& r : result.value(QLatin1String("pause_reasons")).toArray())
            names << r.toString();
        result.insert(QStringLiteral("interrupted_note"),
            QStringLiteral(
                "这一步录制期间被用户叫停过（%1），画面里可能有多余操作或断点。先问用户，再决定是否重录这一步")
                .arg(names.join(QStringLiteral("、"))));
    }
}

} // namespace orvanta::mcp
