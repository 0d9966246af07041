// The three step-record tools over the one step recorder, and step_take_select's work.

#include "mcp/protocol/ToolCatalog.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"
#include "mcp/tools/McpRecordingSession.h"
#include "mcp/tools/StepRecorder.h"
#include "tutorial/StepTakes.h"
#include "tutorial/TutorialOrder.h"
#include "tutorial/TutorialStore.h"

#include <QFileInfo>
#include <QPointer>

#include <memory>

namespace orvanta::mcp
{

using services::tutorial::LoadError;
using services::tutorial::StepStatus;
using services::tutorial::Tutorial;
using services::tutorial::TutorialStep;
using services::tutorial::TutorialStore;

namespace
{

// Gives the tool its catalog declaration. When the catalog yields neither a description nor an
// input schema, the declaration counts as blank and gets its safety and capability here, so the
// tool is still registered as one that changes state and needs the Record capability. A
// declaration with either part filled keeps what the catalog says.
ToolDecl stepRecordDecl(const QString& name)
{
    ToolDecl decl = builtinToolDecl(name);
    if (decl.description.isEmpty() && decl.inputSchema.isEmpty()) {
        decl.safety = ToolSafety::Mutating;
        decl.capability = Capability::Record;
    }
    return decl;
}

// Selects `take_id` of the step in tutorial.json: in the tutorial's order.
ToolReply selectTakeIn(const TutorialStore& store, const QJsonObject& ids)
{
    // Missing or non-string ids become empty strings here and are turned down by the lookups
    // below, not by a check of their own.
    const QString tutorialId = ids.value(QStringLiteral("tutorial_id")).toString();
    const QString stepId = ids.value(QStringLiteral("step")).toString();
    const QString takeId = ids.value(QStringLiteral("take_id")).toString();
    LoadError loadError = LoadError::None;
    QString message;
    std::optional<Tutorial> tutorial = store.load(tutorialId, &loadError, &message);
    if (!tutorial)
        return ToolReply::failure(loadError == LoadError::NotFound ? ErrorCode::NotFound : ErrorCode::Error, message);
    // Everything from here to the save works on the loaded copy, so a refusal on the way leaves
    // tutorial.json as it was.
    const int index = tutorial->indexOfStep(stepId);
    if (index < 0)
        return ToolReply::failure(ErrorCode::NotFound, tutorial->unknownStepText(tutorialId, stepId));
    TutorialStep& step = tutorial->steps[index];
    const QJsonObject take = services::tutorial::findTake(step, takeId);
    // An unknown take id gives an empty object and skips the file check. selectTake below then
    // refuses it and supplies the message, and the same emptiness picks NotFound over Invalid as
    // the error code.
    if (!take.isEmpty()) {
        // The stored path must name a file inside the tutorial's takes folder; anything else
        // counts as gone.
        const QString stored = take.value(QStringLiteral("path")).toString();
        const QString file = store.takeFilePath(tutorialId, stored);
        if (file.isEmpty() || !QFileInfo(file).isFile()) {
            return ToolReply::failure(
                ErrorCode::NotFound, QStringLiteral("take %1 的文件不见了（%2），请重录").arg(takeId, stored));
        }
    }
    if (!services::tutorial::selectTake(step, takeId, &message))
        return ToolReply::failure(take.isEmpty() ? ErrorCode::NotFound : ErrorCode::Invalid, message);
    // Another take can change how far the step has come, so these two statuses are worked out
    // again from the step. Any other status, such as Recording, is left alone.
    if (step.status == StepStatus::Voiced || step.status == StepStatus::Recorded)
        step.status = services::tutorial::settledStatus(step);
    if (!store.save(*tutorial, &message))
        return ToolReply::failure(ErrorCode::Error, message);

    // The reply starts from the three ids of the call; the take and status are read back from the
    // step after the change, so the caller sees what was saved.
    QJsonObject data = ids;
    data.insert(QStringLiteral("take"), services::tutorial::activeTake(step));
    data.insert(QStringLiteral("status"), services::tutorial::stepStatusKey(step.status));
    data.insert(QStringLiteral("status_label"), services::tutorial::stepStatusLabel(step.status));
    data.insert(QStringLiteral("takes"), step.takes);
    return ToolReply::success(data);
}

} // namespace

// Refuses at once while this very step is being recorded or no tutorials folder is set. Otherwise
// the change is queued in the tutorial's order, and the reply comes from the function the job
// returns. Other steps of the same tutorial can have their takes selected during a recording.
void McpStepRecorder::selectTake(const QJsonObject& args, const ToolReplyFn& reply)
{
    const QString tutorialId = args.value(QStringLiteral("tutorial_id")).toString();
    const QString stepId = args.value(QStringLiteral("step")).toString();
    if (isStepRecording(tutorialId, stepId)) {
        reply(ToolReply::failure(
            ErrorCode::Busy, QStringLiteral("步骤 %1 正在录，等 step_record_end 之后再选").arg(stepId)));
        return;
    }
    if (root().isEmpty()) {
        reply(ToolReply::failure(ErrorCode::Error, QStringLiteral("教程目录未设置")));
        return;
    }
    const QJsonObject ids { { QStringLiteral("tutorial_id"), tutorialId }, { QStringLiteral("step"), stepId },
        { QStringLiteral("take_id"), args.value(QStringLiteral("take_id")).toString() } };
    // The store is built from root() before the job is queued, so a folder setting changed later
    // does not redirect a selection already waiting.
    services::tutorial::runInTutorialOrder(
        this, tutorialId, [this, ids, reply, store = TutorialStore(root())]() -> std::function<void()> {
            auto selected = std::make_shared<ToolReply>(selectTakeIn(store, ids));
            return [this, ids, selected, reply] {
                // Subscribers hear only of selections that were saved, and before the caller gets
                // its answer. The session is checked because the recorder can be built without
                // one.
                if (selected->ok) {
                    if (McpEventBus* bus = m_deps.session ? m_deps.session->deps().bus : nullptr)
                        bus->publish(QStringLiteral("step_take_selected"), ids);
                }
                reply(*selected);
            };
        });
}

void registerStepRecordTools(McpToolDispatcher& dispatcher, McpStepRecorder& recorder)
{
    // The dispatcher keeps the handlers, which may outlive the recorder. The guarded pointer turns
    // null when the recorder is destroyed, and a later call gets an error reply instead of
    // reaching a dead object.
    const QPointer<McpStepRecorder> r(&recorder);
    // Wraps each handler in the same lifetime check, so the lambdas below can take the recorder by
    // reference.
    const auto add = [&dispatcher, r](const QString& name, auto handle) {
        ToolSpec spec;
        spec.decl = stepRecordDecl(name);
        spec.asyncHandler = [r, handle](const CallContext& ctx, const QJsonObject& args, const ToolReplyFn& reply) {
            if (!r) {
                reply(ToolReply::failure(ErrorCode::Error, QStringLiteral("录制引擎不可用")));
                return;
            }
            handle(*r, ctx, args, reply);
        };
        dispatcher.registerTool(spec);
    };
    add(QStringLiteral("step_record_begin"),
        [](McpStepRecorder& rec, const CallContext& ctx, const QJsonObject& args, const ToolReplyFn& reply) {
            rec.begin(ctx, args, reply);
        });
    add(QStringLiteral("step_record_end"),
        [](McpStepRecorder& rec, const CallContext& ctx, const QJsonObject& args, const ToolReplyFn& reply) {
            rec.end(ctx, args, reply);
        });
    add(QStringLiteral("step_take_select"),
        [](McpStepRecorder& rec, const CallContext&, const QJsonObject& args, const ToolReplyFn& reply) {
            rec.selectTake(args, reply);
        });
}

} // namespace orvanta::mcp
