#pragma once

// What the style tool handlers share inside this library: the family's state and the store
// they all start from. Not for use outside src/style/tools.

#include "mcp/server/McpToolTypes.h"
#include "style/StyleStore.h"
#include "style/tools/StyleAnalysisRun.h"
#include "style/tools/StyleTools.h"

#include <QPointer>
#include <QSet>

#include <memory>

namespace orvanta::mcp
{

struct StyleToolsShared {
    StyleToolDeps deps;
    // The dispatcher: work that comes back from the thread pool continues only while it lives.
    QPointer<QObject> context;
    // The analyses' own threads; a child of the dispatcher.
    QPointer<StyleAnalysisPool> analysisPool;
    // "instructor/id" of the drafts proposed in the current minute, so that no two share an id.
    mutable QSet<QString> draftIds;

    void changed(const QString& action, const QString& styleId, const QString& client) const;
};

// A store over the styles folder, with the default instructor and the defaults file made on
// first use. A failed bootstrap is only logged: the tool's own operation reports what then fails.
services::style::StyleStore bootstrappedStyleStore(const StyleToolsShared& shared);

// The style_analyze handler: answers through `reply` exactly once, now or later.
void styleAnalyze(const std::shared_ptr<const StyleToolsShared>& shared, const CallContext& context,
    const QJsonObject& args, ToolReplyFn reply);

} // namespace orvanta::mcp
