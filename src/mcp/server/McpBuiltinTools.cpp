/*
 * Answers two tools: a status query that replies at once, and an event wait that may hold its
 * reply until something is published or time runs out. Registration copies the dependency bundle
 * into both handlers, so the objects its pointers name must live as long as the tools can be
 * called. The status path turns one recording snapshot into JSON, then adds errors, jobs and step
 * details where present. The wait path parses a cursor and type names, counts matching events on
 * the bus, and collects them with one shared routine that also records in the client registry what
 * was delivered. That record shapes the client's next call without a cursor.
 */
#include "mcp/server/McpBuiltinTools.h"

#include "mcp/protocol/ToolCatalog.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace orvanta::mcp
{

namespace
{

// Caps one answer; a longer backlog is reported through "more" and fetched by further calls.
constexpr int kMaxEventsPerAnswer = 100;
constexpr int kDefaultWaitMs = 25000;

// ---- get_status ----

ToolReply getStatus(const BuiltinToolDeps& deps)
{
    // Each callback may be unset; a default then stands in, so recording counts as allowed when no
    // capabilities are supplied.
    const RecordingSnapshot snap = deps.recordingSnapshot ? deps.recordingSnapshot() : RecordingSnapshot();
    const bool recordAllowed = deps.capabilities ? deps.capabilities().allowRecord : true;
    const QString phase = phaseForState(snap.state);
    const bool idle = phase == QLatin1String("idle");
    const double seconds = double(snap.elapsedMs) / 1000.0;

    // Stays null while idle, so a client can test this field alone to learn whether a recording
    // exists.
    QJsonValue recording = QJsonValue::Null;
    if (!idle) {
        QJsonObject rec {
            { QStringLiteral("owner"), snap.owner },
            { QStringLiteral("state"), snap.state },
            { QStringLiteral("since_s"), seconds },
            { QStringLiteral("paused"), snap.state == QLatin1String("paused") },
            { QStringLiteral("marks"), snap.marks },
            { QStringLiteral("output_path"), snap.outputPath },
        };
        if (!snap.recordingId.isEmpty())
            rec.insert(QStringLiteral("recording_id"), snap.recordingId);
        if (!snap.client.isEmpty())
            rec.insert(QStringLiteral("client"), snap.client);
        if (!snap.tutorialId.isEmpty())
            rec.insert(QStringLiteral("tutorial_id"), snap.tutorialId);
        recording = rec;
    }

    QJsonObject out {
        { QStringLiteral("phase"), phase },
        { QStringLiteral("recording"), recording },
        { QStringLiteral("rec_seconds"), idle ? 0.0 : seconds },
        { QStringLiteral("record_allowed"), recordAllowed },
        { QStringLiteral("session_locked"), snap.sessionLocked },
        { QStringLiteral("capture_backend"), snap.captureBackend },
        { QStringLiteral("video_encoder"), snap.videoEncoder },
        { QStringLiteral("clients"), deps.registry ? deps.registry->toJson() : QJsonArray() },
        { QStringLiteral("latest_event_seq"), double(deps.bus ? deps.bus->latestSeq() : 0) },
    };

    // The error carries its own recording id, since the failed recording need not be the one
    // described above.
    if (!snap.lastError.isEmpty())
        out.insert(QStringLiteral("last_error"),
            QJsonObject { { QStringLiteral("recording_id"), snap.lastErrorRecordingId },
                { QStringLiteral("error"), snap.lastError } });

    // A library that could not be opened is told, so a client never takes its empty listings for
    // an empty library.
    if (const QString library = deps.libraryProblem ? deps.libraryProblem() : QString(); !library.isEmpty())
        out.insert(QStringLiteral("library_error"), library);

    const QJsonArray guidance = deps.outdatedGuidance ? deps.outdatedGuidance() : QJsonArray();
    out.insert(QStringLiteral("guidance_outdated"), !guidance.isEmpty());
    if (!guidance.isEmpty())
        out.insert(QStringLiteral("guidance_targets"), guidance);

    const QJsonArray jobs = deps.composeJobs ? deps.composeJobs() : QJsonArray();
    if (!jobs.isEmpty()) {
        out.insert(QStringLiteral("compose_jobs"), jobs);
        // Replaces the phase set earlier, but only when idle: a paused recording with a job
        // running still reports "paused", and the job shows in "compose_jobs".
        if (idle)
            out.insert(QStringLiteral("phase"), QStringLiteral("composing"));
    }

    // Depends on the step alone, not on the phase. The top-level "tutorial_id" comes from the
    // step's own field, separate from the one inside "recording".
    if (!snap.step.isEmpty()) {
        out.insert(QStringLiteral("tutorial_id"), snap.stepTutorialId);
        out.insert(QStringLiteral("step"), snap.step);
        QJsonObject take {
            { QStringLiteral("tutorial_id"), snap.stepTutorialId },
            { QStringLiteral("step"), snap.step },
            { QStringLiteral("take_id"), snap.takeId },
            { QStringLiteral("elapsed_ms"), double(snap.elapsedMs) },
            { QStringLiteral("target_ms"),
                snap.targetMs < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(double(snap.targetMs)) },
        };
        // A negative target is sent as null, and a target of 0 gets no progress because it would
        // be the divisor. With a target of 6000 ms, 3000 ms elapsed gives 0.5 and 9000 ms is
        // capped at 1.0.
        if (snap.targetMs > 0)
            take.insert(QStringLiteral("progress"), std::min(1.0, double(snap.elapsedMs) / double(snap.targetMs)));
        out.insert(QStringLiteral("step_recording"), take);
    }
    return ToolReply::success(out);
}

// ---- events_wait ----

struct WaitQuery {
    qint64 since = 0;
    // Kept apart from the value because an explicit cursor of 0 behaves differently from no
    // cursor: it turns off the skipping of consumed events.
    bool sinceGiven = false;
    QStringList types;
};

// A "since_seq" as a cursor: truncated, and clamped first so that no double outside the 64-bit
// range (1e19, infinity) is converted. Negative values never pass the schema.
qint64 cursorFromJson(double value)
{
    constexpr double kMaxCursor = 9007199254740992.0; // 2^53: every cursor up to it is exact
    if (std::isnan(value) || value <= 0)
        return 0;
    // A value of 41.9 becomes 41, and 1e19 becomes 2^53.
    return qint64(std::min(value, kMaxCursor));
}

// Guards every registry access in the wait path; client id 0 is treated as having no record to
// read or update.
bool hasClient(const BuiltinToolDeps& deps, const CallContext& ctx)
{
    return deps.registry && ctx.clientId != 0;
}

McpEventBus::Filter filterFor(const BuiltinToolDeps& deps, const CallContext& ctx, const WaitQuery& query)
{
    // An explicit cursor asks for a replay, so events already consumed are returned again; without
    // one, a known client gets only what it has not had.
    const bool skipConsumed = !query.sinceGiven && hasClient(deps, ctx);
    if (!skipConsumed && query.types.isEmpty())
        return {};
    const QStringList types = query.types;
    const McpClientRegistry* registry = deps.registry;
    const quint64 clientId = ctx.clientId;
    return [types, skipConsumed, registry, clientId](const McpEvent& e) {
        if (!types.isEmpty() && !types.contains(e.type))
            return false;
        // Asks the registry on each call instead of using a snapshot, so events consumed by a
        // parallel call during the wait are left out. The registry must outlive the filter.
        if (skipConsumed)
            return !registry->isConsumed(clientId, e.seq);
        return true;
    };
}

QJsonObject takeEvents(const BuiltinToolDeps& deps, const CallContext& ctx, const WaitQuery& query, bool timedOut)
{
    McpEventBus& bus = *deps.bus;
    bool more = false;
    qint64 missed = 0;
    const QList<McpEvent> events
        = bus.eventsAfter(query.since, kMaxEventsPerAnswer, filterFor(deps, ctx, query), &more, &missed);

    QJsonArray eventsJson;
    QList<qint64> seqs;
    for (const McpEvent& e : events) {
        eventsJson.append(e.toJson());
        seqs.append(e.seq);
    }
    // With no events the cursor stays where the caller put it.
    const qint64 last = events.isEmpty() ? query.since : events.last().seq;

    qint64 pending = 0;
    if (hasClient(deps, ctx)) {
        // A filtered answer marks only the events it delivered. If the cursor is 40 and only 43
        // matches, acknowledging up to 43 would also swallow 41 and 42, which the client never
        // saw. An unfiltered read from an explicit cursor has no such gaps, so one acknowledged
        // position is enough.
        if (!query.types.isEmpty() || !query.sinceGiven)
            deps.registry->markConsumed(ctx.clientId, seqs, bus.oldestRetainedSeq());
        else if (last <= bus.latestSeq()) // a cursor beyond the newest event moves nothing
            deps.registry->setAckedSeq(ctx.clientId, std::max(bus.oldestRetainedSeq() - 1, last));
        // Counted after the update above, so that this answer's own events are not reported as
        // still pending.
        pending = pendingEventsFor(bus, *deps.registry, ctx.clientId);
    } else {
        // Without a client record, pending means every event after the last one returned, whatever
        // its type.
        pending = bus.countAfter(last);
    }

    QJsonObject out {
        { QStringLiteral("events"), eventsJson },
        { QStringLiteral("latest_seq"), double(bus.latestSeq()) },
        { QStringLiteral("timed_out"), timedOut },
        { QStringLiteral("more"), more },
        { QStringLiteral("pending_events"), double(pending) },
    };
    if (!query.types.isEmpty())
        out.insert(QStringLiteral("types"), QJsonArray::fromStringList(query.types));
    if (missed > 0)
        out.insert(QStringLiteral("missed"), double(missed));
    return out;
}

void eventsWait(const BuiltinToolDeps& deps, const CallContext& ctx, const QJsonObject& args,
    std::function<void(const ToolReply&)> reply)
{
    if (!deps.bus) {
        reply(ToolReply::failure(ErrorCode::Error, QStringLiteral("事件队列不可用")));
        return;
    }
    // With neither a cursor nor a client record, the search starts from 0.
    WaitQuery query;
    query.sinceGiven = args.contains(QLatin1String("since_seq"));
    if (query.sinceGiven)
        query.since = cursorFromJson(args.value(QLatin1String("since_seq")).toDouble());
    else if (hasClient(deps, ctx))
        query.since = deps.registry->ackedSeq(ctx.clientId);

    for (const QJsonValue& v : args.value(QLatin1String("types")).toArray()) {
        const QString name = v.toString().trimmed();
        // Entries that are not strings convert to empty text and are refused here too. One bad
        // entry fails the whole call before any event is marked as consumed.
        if (name.isEmpty()) {
            reply(ToolReply::failure(ErrorCode::Invalid,
                QStringLiteral("types 必须是非空字符串数组，如 [\"compose_done\",\"compose_failed\"]")));
            return;
        }
        if (!query.types.contains(name))
            query.types.append(name);
    }
    const int timeoutMs = args.contains(QLatin1String("timeout_ms"))
        ? int(args.value(QLatin1String("timeout_ms")).toDouble())
        : kDefaultWaitMs;

    McpEventBus* bus = deps.bus;
    const McpEventBus::Filter filter = filterFor(deps, ctx, query);
    // Only counts; events are taken and marked when the answer is built, so a call still waiting
    // has consumed nothing.
    const qint64 waiting = bus->countAfter(query.since, filter);
    // A timeout of 0 turns the call into a poll: with nothing waiting it answers at once with no
    // events and "timed_out" true.
    if (waiting > 0 || timeoutMs <= 0) {
        reply(ToolReply::success(takeEvents(deps, ctx, query, waiting == 0)));
        return;
    }

    // Wait for a matching event or the time-out, whichever comes first. The holder lives under
    // the bus, so a bus destroyed at shutdown takes the waiting call with it.
    auto* holder = new QObject(bus);
    auto* timer = new QTimer(holder);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, holder, [deps, ctx, query, reply, holder, bus] {
        // Cutting the bus connection before replying keeps the call to one answer, even if
        // replying leads to another published event.
        QObject::disconnect(bus, nullptr, holder, nullptr);
        reply(ToolReply::success(takeEvents(deps, ctx, query, true)));
        holder->deleteLater();
    });
    QObject::connect(bus, &McpEventBus::published, holder, [deps, ctx, query, filter, reply, holder, timer, bus] {
        // An event of another type, or one already consumed by this client, leaves the call
        // waiting with its timer still running.
        if (bus->countAfter(query.since, filter) == 0)
            return;
        timer->stop();
        QObject::disconnect(bus, nullptr, holder, nullptr);
        reply(ToolReply::success(takeEvents(deps, ctx, query, false)));
        // Deletion is deferred because this lambda belongs to a connection that goes away with the
        // holder.
        holder->deleteLater();
    });
    timer->start(timeoutMs);
}

} // namespace

// States not listed here, including an empty one, count as idle. A new active state must be added,
// or the status would report no recording while one runs.
QString phaseForState(const QString& state)
{
    if (state == QLatin1String("paused"))
        return QStringLiteral("paused");
    if (state == QLatin1String("starting") || state == QLatin1String("recording") || state == QLatin1String("stopping")
        || state == QLatin1String("countdown"))
        return QStringLiteral("recording");
    return QStringLiteral("idle");
}

// Subtracts individually consumed events from those after the acknowledged position. Consumed ones
// are counted only from the oldest retained event, to match what the bus still holds: with 10
// acknowledged, 13 to 20 retained, and 15 and 17 consumed, 8 less 2 leaves 6. A negative result is
// reported as 0.
int pendingEventsFor(const McpEventBus& bus, const McpClientRegistry& registry, quint64 clientId)
{
    const qint64 acked = registry.ackedSeq(clientId);
    const qint64 count = bus.countAfter(acked);
    const qint64 from = std::max(acked + 1, bus.oldestRetainedSeq());
    const qint64 pending = count - registry.consumedCountFrom(clientId, from);
    return pending < 0 ? 0 : int(pending);
}

void registerBuiltinTools(McpToolDispatcher& dispatcher, const BuiltinToolDeps& deps)
{
    ToolSpec status;
    status.decl = builtinToolDecl(QStringLiteral("get_status"));
    status.handler = [deps](const CallContext&, const QJsonObject&) { return getStatus(deps); };
    dispatcher.registerTool(status);

    ToolSpec wait;
    wait.decl = builtinToolDecl(QStringLiteral("events_wait"));
    // Registered as asynchronous because the reply may come from a later timer or bus signal,
    // after this handler has returned.
    wait.asyncHandler = [deps](const CallContext& ctx, const QJsonObject& args, ToolReplyFn reply) {
        eventsWait(deps, ctx, args, std::move(reply));
    };
    dispatcher.registerTool(wait);
}

} // namespace orvanta::mcp
