#pragma once

// The state of one style_analyze call, shared by its free ladder and its paid path. Not for
// use outside src/style/tools.

#include "mcp/server/McpToolTypes.h"
#include "style/SubtitleSources.h"
#include "style/tools/StyleToolsShared.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvanta::mcp
{

// The files and the transcript cache of one call: at most 200 subtitle files and 20 MiB of
// them; the cache holds at most 20 MiB.
inline constexpr int kAnalyzeMaxFiles = 200;
inline constexpr qint64 kAnalyzeMaxBytes = 20971520;
inline constexpr qint64 kTranscriptCacheCap = 20971520;
inline constexpr int kDefaultAnalyzeTimeoutMs = 300000;

// A library work that only paid recognition could transcribe.
struct AsrCandidate {
    QString kind; // "work" or "video"
    QString path;
    QString title;
    int workId = 0;
    qint64 durationMs = 0;
};

struct AnalyzePlan {
    QList<services::style::AnalyzeSource> sources;
    QList<AsrCandidate> candidates;
    QJsonArray skipped;
    QStringList warnings;
    QJsonArray platformHints;
};

// The analysed reply: the analysis of the plan's sources with what the plan has to add.
// Pure; runs on the thread pool.
ToolReply finishAnalyze(const AnalyzePlan& plan, const QString& instructor, const QJsonObject& asr);

// Runs finishAnalyze on the thread pool and answers with it on the GUI thread, unless the
// dispatcher is gone by then.
void replyAnalyzed(const StyleToolsShared& shared, AnalyzePlan plan, const QString& instructor, const QJsonObject& asr,
    ToolReplyFn reply);

// The paid path: the plan has candidates and no sources. Answers through `reply`, now when a
// gate refuses, later otherwise.
void transcribeCandidates(const std::shared_ptr<const StyleToolsShared>& shared, AnalyzePlan plan,
    const QString& instructor, double maxCost, const CallContext& context, ToolReplyFn reply);

} // namespace orvanta::mcp
