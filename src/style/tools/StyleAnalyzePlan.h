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

#include <atomic>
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

// At most this many entries in each list of "sources" (after duplicates are collapsed), each
// at most this long: the reply echoes what it could not use.
inline constexpr int kAnalyzeMaxListEntries = 200;
inline constexpr int kAnalyzeMaxEntryChars = 4096;

// The analysed reply: the analysis of the plan's sources with what the plan has to add, the
// draft under `styleId`. Pure; runs on the analysis pool and stops early once `cancelled` is set.
ToolReply finishAnalyze(const AnalyzePlan& plan, const QString& instructor, const QJsonObject& asr,
    const QString& styleId, const std::atomic_bool* cancelled = nullptr);

// An id for a new draft of `instructor` that no stored style and no draft proposed in this
// minute has: "analyzed-yyyyMMdd-HHmm", then with "-2", "-3", … GUI thread.
QString freeDraftId(const StyleToolsShared& shared, const QString& instructor);

// Runs finishAnalyze on the analysis pool under a watched run of the call and answers with it
// on the GUI thread, unless the dispatcher or the client is gone by then.
void replyAnalyzed(const StyleToolsShared& shared, AnalyzePlan plan, const QString& instructor, const QJsonObject& asr,
    const CallContext& context, ToolReplyFn reply);

// The paid path: the plan has candidates and no sources. Answers through `reply`, now when a
// gate refuses, later otherwise.
void transcribeCandidates(const std::shared_ptr<const StyleToolsShared>& shared, AnalyzePlan plan,
    const QString& instructor, double maxCost, const CallContext& context, ToolReplyFn reply);

} // namespace orvanta::mcp
