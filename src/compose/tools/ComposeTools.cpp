/*
 * Connects the compose service to MCP clients: tool handlers start, cancel and await jobs, while
 * signal handlers turn the service's progress and endings into bus events. They share one state
 * block, in which a job is looked up as finished, as listed by the service, or as completing. A
 * waiting call sleeps on the bus and looks for its job's outcome whenever an event is published,
 * so an outcome has to be remembered before its event goes out. The review notes tool stands
 * apart: it reads a tutorial's files on the thread pool and touches no job state.
 */
#include "compose/tools/ComposeTools.h"

#include "compose/ComposeService.h"
#include "compose/tools/ComposeToolsShared.h"
#include "compose/tools/ReviewNotes.h"
#include "database/Recording.h"
#include "mcp/protocol/ToolCatalog.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"
#include "mcp/tools/WorksTools.h"
#include "tutorial/TutorialOrder.h"
#include "tutorial/TutorialStore.h"

#include <QJsonArray>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace orvanta::mcp
{
namespace
{
namespace compose = services::compose;
namespace tutorial = services::tutorial;
using composetools::invalid;
using composetools::Shared;

// Two minutes when the caller names no timeout, ten at most; the maximum also keeps the value
// within the int that QTimer::start takes.
constexpr qint64 kWaitDefaultMs = 120000;
constexpr qint64 kWaitMaxMs = 600000;
constexpr int kConsumeMax = 1000;

// A missing job_id becomes an empty string and goes to the service as it is. The outcome for a
// later compose_wait is not written here: the failed handler records it when the service reports
// the reason "cancelled".
ToolReply composeCancel(Shared& shared, const QJsonObject& args)
{
    const QString jobId = args.value(QStringLiteral("job_id")).toString();
    if (shared.service->cancel(jobId))
        return ToolReply::success({ { QStringLiteral("job_id"), jobId }, { QStringLiteral("cancelled"), true } });
    return ToolReply::failure(
        ErrorCode::NotFound, QStringLiteral("没有进行中的合成任务 %1（可能已完成或已取消）").arg(jobId));
}

// Answers from the present state without waiting. A remembered outcome wins over a running entry,
// and only an id found in none of the three places gives NotFound. `timedOut` shows up in running
// replies alone; an ended job says false even when the timer asked.
ToolReply composeWaitResult(Shared& shared, const QString& jobId, bool timedOut)
{
    const auto remembered = shared.finished.constFind(jobId);
    if (remembered != shared.finished.constEnd()) {
        QJsonObject data = remembered->payload;
        data.insert(QStringLiteral("status"), remembered->status);
        data.insert(QStringLiteral("timed_out"), false);
        QStringList warnings;
        // Drops repeated warnings and keeps the order of first appearance: a, b, a becomes a, b. A
        // payload without warnings still gets an empty array, as running replies do. Only the copy
        // in `data` changes, not the remembered payload.
        for (const QJsonValue& warning : data.value(QStringLiteral("warnings")).toArray())
            if (!warnings.contains(warning.toString()))
                warnings << warning.toString();
        data.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
        return ToolReply::success(data);
    }
    const auto running = [&](const QString& tutorialId, const QString& stage, int percent) {
        return ToolReply::success({ { QStringLiteral("job_id"), jobId }, { QStringLiteral("tutorial_id"), tutorialId },
            { QStringLiteral("status"), QStringLiteral("running") }, { QStringLiteral("timed_out"), timedOut },
            { QStringLiteral("stage"), stage }, { QStringLiteral("percent"), percent },
            { QStringLiteral("warnings"), QJsonArray() } });
    };
    for (const compose::ComposeJobInfo& job : shared.service->jobs())
        if (job.jobId == jobId)
            return running(job.tutorialId, job.stage, job.percent);
    // Ended, its work and build record on their way: what its last progress event will say.
    const auto completing = shared.completing.constFind(jobId);
    if (completing != shared.completing.constEnd())
        return running(*completing, QStringLiteral("done"), 100);
    return ToolReply::failure(ErrorCode::NotFound,
        QStringLiteral("没有合成任务 %1（job_id 写错了，或是 Orvanta 重启前的任务）。get_status 的 compose_jobs "
                       "列出进行中的任务")
            .arg(jobId));
}

// Marks the job's compose events as taken by this client, so that events_wait and the
// "pending_events" count no longer offer them.
void consumeJobEvents(const Shared& shared, const CallContext& ctx, const QString& jobId)
{
    if (!shared.registry || ctx.clientId == 0)
        return;
    // Starts after what the client has acknowledged and picks this job's compose events alone, so
    // events of other jobs stay available to the client.
    const QList<McpEvent> events = shared.bus->eventsAfter(
        shared.registry->ackedSeq(ctx.clientId), kConsumeMax, [&jobId](const McpEvent& event) {
            return event.type.startsWith(QLatin1String("compose_"))
                && event.detail.value(QStringLiteral("job_id")).toString() == jobId;
        });
    QList<qint64> seqs;
    for (const McpEvent& event : events)
        seqs << event.seq;
    shared.registry->markConsumed(ctx.clientId, seqs, shared.bus->oldestRetainedSeq());
}

// A running reply is ok too, so a wait that times out also takes the progress events published so
// far. A NotFound reply takes nothing.
void answerWait(const std::shared_ptr<Shared>& shared, const CallContext& ctx, const QString& jobId, bool timedOut,
    const ToolReplyFn& reply)
{
    const ToolReply result = composeWaitResult(*shared, jobId, timedOut);
    if (result.ok)
        consumeJobEvents(*shared, ctx, jobId);
    reply(result);
}

// Replies at once for an ended job, an unknown job or a zero timeout; otherwise leaves a waiter
// behind and returns. Each path calls `reply` once.
void composeWait(
    const std::shared_ptr<Shared>& shared, const CallContext& ctx, const QJsonObject& args, ToolReplyFn reply)
{
    const QString jobId = args.value(QStringLiteral("job_id")).toString().trimmed();
    if (jobId.isEmpty()) {
        reply(invalid(QStringLiteral("缺少 job_id（compose 的返回里有）")));
        return;
    }
    qint64 timeoutMs = kWaitDefaultMs;
    // The fraction is cut off and the result clamped: 1500.9 gives 1500, -5 gives 0 and 900000
    // gives 600000. A value that is not a number reads as 0, an immediate answer, and not as the
    // default.
    if (args.contains(QStringLiteral("timeout_ms")))
        timeoutMs = std::clamp<qint64>(
            static_cast<qint64>(std::trunc(args.value(QStringLiteral("timeout_ms")).toDouble(0))), 0, kWaitMaxMs);

    // The service no longer lists a job whose work and build record are being written, so
    // `completing` has to be asked as well; otherwise such a job would be answered without waiting
    // for its outcome.
    bool running = shared->completing.contains(jobId);
    for (const compose::ComposeJobInfo& job : shared->service->jobs())
        running = running || job.jobId == jobId;
    // An unknown id gets its NotFound now instead of holding the client until the timeout.
    if (shared->finished.contains(jobId) || !running) {
        answerWait(shared, ctx, jobId, false, reply);
        return;
    }
    // Zero makes the call a poll: the running state comes back with timed_out true, and no timer
    // is created.
    if (timeoutMs == 0) {
        answerWait(shared, ctx, jobId, true, reply);
        return;
    }

    // Context of both connections and parent of the timer, so deleting this one object ends the
    // whole wait. As a child of the bus it also goes when the bus does.
    auto* waiter = new QObject(shared->bus);
    auto* timer = new QTimer(waiter);
    timer->setSingleShot(true);
    // Wakes on every published event, whatever its type or job, and goes back to sleep unless this
    // job's outcome is there. The lambda copies what it uses because composeWait has returned by
    // then.
    QObject::connect(shared->bus, &McpEventBus::published, waiter, [=] {
        if (!shared->finished.contains(jobId))
            return;
        timer->stop();
        // Cut off before answering, so that an event published during the reply cannot answer a
        // second time. The waiter is deleted later because its own handler is still running.
        QObject::disconnect(shared->bus, nullptr, waiter, nullptr);
        answerWait(shared, ctx, jobId, false, reply);
        waiter->deleteLater();
    });
    // The state is looked up afresh, so an outcome remembered by now is still returned, with
    // timed_out false.
    QObject::connect(timer, &QTimer::timeout, waiter, [=] {
        QObject::disconnect(shared->bus, nullptr, waiter, nullptr);
        answerWait(shared, ctx, jobId, true, reply);
        waiter->deleteLater();
    });
    timer->start(static_cast<int>(timeoutMs));
}

// The library row is looked up here; tutorial.json and review.json (up to 32 MiB each) are read
// and parsed in the tutorial's order on the thread pool, after any write queued before, and the
// call answered when they are.
void reviewNotesGet(const std::shared_ptr<Shared>& shared, const QJsonObject& args, ToolReplyFn done)
{
    const int workId = args.value(QStringLiteral("id")).toInt(0);
    const std::optional<database::Recording> row = database::Recording::findById(workId);
    if (!row)
        return done(ToolReply::failure(ErrorCode::NotFound, QStringLiteral("没有 id=%1 的作品。先调 works_list。").arg(workId)));
    const QString tutorialId = tutorialIdForWorkPath(row->filePath);
    // The work exists, so a wrong kind of work is Invalid and not NotFound.
    if (row->captureMode != QLatin1String("tutorial") || tutorialId.isEmpty())
        return done(
            invalid(QStringLiteral("作品 %1 不是教程成片，没有审片意见（审片标记只针对 compose 出来的教程）").arg(workId)));
    // The tutorials root is asked for here, on the calling thread, and the job captures copies, so
    // the pool thread never touches the shared state. The function it returns delivers the reply.
    tutorial::runInTutorialOrder(shared->bus, tutorialId,
        [store = tutorial::TutorialStore(shared->tutorialsRoot()), tutorialId, workId,
            done = std::move(done)]() -> std::function<void()> {
            tutorial::LoadError loadError = tutorial::LoadError::None;
            QString message;
            const std::optional<tutorial::Tutorial> loaded = store.load(tutorialId, &loadError, &message);
            auto reply = std::make_shared<ToolReply>(loaded
                    ? ToolReply::success(compose::reviewNotesJson(*loaded, compose::loadReviewNotes(store.dirFor(tutorialId), workId)))
                    : ToolReply::failure(
                        loadError == tutorial::LoadError::NotFound ? ErrorCode::NotFound : ErrorCode::Error, message));
            return [done, reply] { done(*reply); };
        });
}

} // namespace

void registerComposeTools(McpToolDispatcher& dispatcher, ComposeToolDeps deps)
{
    // The handlers keep this block alive. Bus, registry and service are plain pointers in it, so
    // the host has to keep them for as long as the tools can be called.
    auto shared = std::make_shared<Shared>();
    shared->bus = deps.bus;
    shared->registry = deps.registry;
    shared->tutorialsRoot = std::move(deps.tutorialsRoot);
    shared->service = deps.service;
    shared->stepRecordingBusy = std::move(deps.stepRecordingBusy);

    compose::ComposeService* service = shared->service;
    McpEventBus* bus = shared->bus;
    QObject::connect(service, &compose::ComposeService::progress, bus,
        [bus](const QString& jobId, const QString& tutorialId, const QString& stage, int percent) {
            bus->publish(QStringLiteral("compose_progress"),
                { { QStringLiteral("job_id"), jobId }, { QStringLiteral("tutorial_id"), tutorialId },
                    { QStringLiteral("stage"), stage }, { QStringLiteral("percent"), percent } });
        });
    QObject::connect(service, &compose::ComposeService::finished, bus,
        [shared](const QString& jobId, const QString& tutorialId, const compose::ComposeResult& result) {
            composetools::onFinished(shared, jobId, tutorialId, result);
        });
    QObject::connect(service, &compose::ComposeService::failed, bus,
        [shared](const QString& jobId, const QString& tutorialId, const QString& reason, const QString& message) {
            const QJsonObject payload { { QStringLiteral("job_id"), jobId },
                { QStringLiteral("tutorial_id"), tutorialId }, { QStringLiteral("reason"), reason },
                { QStringLiteral("message"), message } };
            // Remembered before the event is published: the publish wakes waiting calls, which
            // would find no outcome and sleep on if the order were reversed.
            composetools::rememberFinished(*shared, jobId,
                reason == QLatin1String("cancelled") ? QStringLiteral("cancelled") : QStringLiteral("failed"), payload);
            // A cancelled job goes out as compose_failed as well; the reason in the payload tells
            // it apart.
            shared->bus->publish(QStringLiteral("compose_failed"), payload);
        });

    // A tool fills one of two handler slots: compose_cancel returns its reply directly, the others
    // get a reply function to call when they are done.
    dispatcher.registerTool(ToolSpec { builtinToolDecl(QStringLiteral("compose")), {},
        [shared](const CallContext&, const QJsonObject& args, ToolReplyFn reply) {
            composetools::compose(shared, args, std::move(reply));
        } });
    dispatcher.registerTool(ToolSpec { builtinToolDecl(QStringLiteral("compose_cancel")),
        [shared](const CallContext&, const QJsonObject& args) { return composeCancel(*shared, args); }, {} });
    dispatcher.registerTool(ToolSpec { builtinToolDecl(QStringLiteral("compose_wait")), {},
        [shared](const CallContext& ctx, const QJsonObject& args, ToolReplyFn reply) {
            composeWait(shared, ctx, args, std::move(reply));
        } });
    dispatcher.registerTool(ToolSpec { builtinToolDecl(QStringLiteral("review_notes_get")), {},
        [shared](const CallContext&, const QJsonObject& args, ToolReplyFn reply) {
            reviewNotesGet(shared, args, std::move(reply));
        } });
}

} // namespace orvanta::mcp
