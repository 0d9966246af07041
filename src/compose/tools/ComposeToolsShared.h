#pragma once

// Internal to the compose tools: the state their handlers and signal bridges share.

#include "compose/ComposeTypes.h"
#include "compose/tools/ComposeTools.h"
#include "mcp/server/McpToolTypes.h"

#include <QHash>
#include <QJsonObject>
#include <QStringList>

#include <memory>

namespace orvanta::mcp::composetools
{

// The outcome of an ended job: "done", "failed" or "cancelled" with its final event's payload.
struct FinishedJob {
    QString status;
    QJsonObject payload;
};

inline constexpr int kFinishedMax = 50;

struct Shared {
    McpEventBus* bus = nullptr;
    McpClientRegistry* registry = nullptr;
    std::function<QString()> tutorialsRoot;
    services::compose::ComposeService* service = nullptr;
    std::function<bool(const QString&)> stepRecordingBusy;
    QHash<QString, FinishedJob> finished;
    QStringList finishedOrder; // oldest first, at most kFinishedMax
    // Jobs the service has ended whose work and build record are still being written: job id to
    // tutorial id. compose_wait counts them as running until compose_done.
    QHash<QString, QString> completing;
};

inline ToolReply invalid(const QString& text)
{
    return ToolReply::failure(ErrorCode::Invalid, text);
}

// The compose request (ComposeRequestTool.cpp): the tutorial's files are checked in its order on
// the pool, the job started and the call answered back on the GUI thread.
void compose(const std::shared_ptr<Shared>& shared, const QJsonObject& args, ToolReplyFn done);

// Completion (ComposeCompletion.cpp): the work in the library, the build record in
// tutorial.json (written in the tutorial's order), then the last progress event and compose_done.
void onFinished(const std::shared_ptr<Shared>& shared, const QString& jobId, const QString& tutorialId,
    const services::compose::ComposeResult& result);
// Remembers the outcome for compose_wait, replacing the job's earlier entry; keeps the 50 newest.
void rememberFinished(Shared& shared, const QString& jobId, const QString& status, const QJsonObject& payload);

} // namespace orvanta::mcp::composetools
