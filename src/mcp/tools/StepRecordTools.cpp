// The three step-record tools over the one step recorder, and step_take_select's work.

#include "mcp/protocol/ToolCatalog.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"
#include "mcp/tools/McpRecordingSession.h"
#include "mcp/tools/StepRecorder.h"
#include "tutorial/StepTakes.h"
#include "tutorial/TutorialStore.h"

#include <QFileInfo>
#include <QPointer>

namespace orvanta::mcp
{

using services::tutorial::LoadError;
using services::tutorial::StepStatus;
using services::tutorial::Tutorial;
using services::tutorial::TutorialStep;
using services::tutorial::TutorialStore;

namespace
{

ToolDecl stepRecordDecl(const QString& name)
{
    ToolDecl decl = builtinToolDecl(name);
    if (decl.description.isEmpty() && decl.inputSchema.isEmpty()) {
        decl.safety = ToolSafety::Mutating;
        decl.capability = Capability::Record;
    }
    return decl;
}

} // namespace

ToolReply McpStepRecorder::selectTake(const QJsonObject& args)
{
    const QString tutorialId = args.value(QStringLiteral("tutorial_id")).toString();
    const QString stepId = args.value(QStringLiteral("step")).toString();
    const QString takeId = args.value(QStringLiteral("take_id")).toString();
    if (isStepRecording(tutorialId, stepId)) {
        return ToolReply::failure(
            ErrorCode::Busy, QStringLiteral("步骤 %1 正在录，等 step_record_end 之后再选").arg(stepId));
    }
    const TutorialStore store(root());
    LoadError loadError = LoadError::None;
    QString message = QStringLiteral("教程目录未设置");
    std::optional<Tutorial> tutorial = root().isEmpty() ? std::nullopt : store.load(tutorialId, &loadError, &message);
    if (!tutorial)
        return ToolReply::failure(loadError == LoadError::NotFound ? ErrorCode::NotFound : ErrorCode::Error, message);
    const int index = tutorial->indexOfStep(stepId);
    if (index < 0) {
        return ToolReply::failure(ErrorCode::NotFound,
            tutorial->unknownStepText(tutorialId, stepId));
    }
    TutorialStep& step = tutorial->steps[index];
    const QJsonObject take = services::tutorial::findTake(step, takeId);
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
    if (step.status == StepStatus::Voiced || step.status == StepStatus::Recorded)
        step.status = services::tutorial::settledStatus(step);
    if (!store.save(*tutorial, &message))
        return ToolReply::failure(ErrorCode::Error, message);

    const QJsonObject ids { { QStringLiteral("tutorial_id"), tutorialId }, { QStringLiteral("step"), stepId },
        { QStringLiteral("take_id"), takeId } };
    if (McpEventBus* bus = m_deps.session ? m_deps.session->deps().bus : nullptr)
        bus->publish(QStringLiteral("step_take_selected"), ids);
    QJsonObject data = ids;
    data.insert(QStringLiteral("take"), services::tutorial::activeTake(step));
    data.insert(QStringLiteral("status"), services::tutorial::stepStatusKey(step.status));
    data.insert(QStringLiteral("status_label"), services::tutorial::stepStatusLabel(step.status));
    data.insert(QStringLiteral("takes"), step.takes);
    return ToolReply::success(data);
}

void registerStepRecordTools(McpToolDispatcher& dispatcher, McpStepRecorder& recorder)
{
    const QPointer<McpStepRecorder> r(&recorder);

    ToolSpec begin;
    begin.decl = stepRecordDecl(QStringLiteral("step_record_begin"));
    begin.asyncHandler = [r](const CallContext& ctx, const QJsonObject& args, const ToolReplyFn& reply) {
        if (!r) {
            reply(ToolReply::failure(ErrorCode::Error, QStringLiteral("录制引擎不可用")));
            return;
        }
        r->begin(ctx, args, reply);
    };
    dispatcher.registerTool(begin);

    ToolSpec end;
    end.decl = stepRecordDecl(QStringLiteral("step_record_end"));
    end.handler = [r](const CallContext& ctx, const QJsonObject& args) {
        return r ? r->end(ctx, args) : ToolReply::failure(ErrorCode::Error, QStringLiteral("录制引擎不可用"));
    };
    dispatcher.registerTool(end);

    ToolSpec select;
    select.decl = stepRecordDecl(QStringLiteral("step_take_select"));
    select.handler = [r](const CallContext&, const QJsonObject& args) {
        return r ? r->selectTake(args) : ToolReply::failure(ErrorCode::Error, QStringLiteral("录制引擎不可用"));
    };
    dispatcher.registerTool(select);
}

} // namespace orvanta::mcp
