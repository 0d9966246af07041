/*
 * Turns the successful recording_start calls in the MCP audit database into time windows and has
 * the library tag the AI recordings they cover, with a settings key that ends the pass for later
 * starts.
 */
#include "app/AiTagBackfill.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/Singleton.h"
#include "library/WorksCatalog.h"
#include "library/WorksMaintenance.h"
#include "mcp/server/McpAuditStore.h"

#include <QFileInfo>

namespace orvanta
{

int runAiTagBackfillOnce(const QString& dataDir)
{
    const QString key = QStringLiteral("library/aiTagBackfillV1");
    ConfigManager& config = Singleton<ConfigManager>::instance();
    if (config.value(key, false).toBool())
        return 0;
    // A library that could not be opened is not tagged, and the pass is left for a start that
    // opens it.
    if (!services::library::libraryUnavailableReason().isEmpty())
        return 0;
    const QString path = dataDir + QStringLiteral("/mcp-audit.db");
    int tagged = 0;
    {
        mcp::McpAuditStore audit;
        if (QFileInfo::exists(path) && audit.open(path)) {
            QList<services::library::AiStartWindow> windows;
            // The audit time is taken as the end of the call, so the start lies durationMs
            // earlier: an entry at 12:00:05.000 that took 1500 ms gives the window 12:00:03.500 to
            // 12:00:05.000.
            for (const mcp::McpAuditEntry& entry :
                audit.entriesFor(QStringLiteral("recording_start"), QStringLiteral("ok")))
                windows.append({ entry.at.addMSecs(-entry.durationMs), entry.at });
            tagged = services::library::backfillAiRecordingTags(windows);
            logInfo(QStringLiteral("作品库：按 MCP 审计补「AI 录制」标签 · 审计 %1 次开录 · 补上 %2 条")
                        .arg(windows.size())
                        .arg(tagged));
        }
    }
    config.setValue(key, true);
    return tagged;
}

} // namespace orvanta
