#include "mcp/host/McpHost.h"

#include "core/Logger.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/tools/WorksTools.h"
#include "style/StyleStore.h"
#include "style/tools/StyleTools.h"
#include "tutorial/VoiceOrigin.h"
#include "tutorial/tools/TutorialTools.h"

#include <QFileInfo>

namespace orvanta::mcp
{

namespace
{

// A library recording (trashed ones included) with its stored subtitle lines, the edited text
// preferred and blank lines left out.
std::optional<StyleWorkSource> workSource(int recordingId)
{
    const std::optional<database::Recording> row = database::Recording::findById(recordingId);
    if (!row)
        return std::nullopt;
    StyleWorkSource work;
    work.recordingId = recordingId;
    work.path = row->filePath;
    work.title = row->title.isEmpty() ? QFileInfo(row->filePath).completeBaseName() : row->title;
    work.durationMs = row->durationMs;
    work.fileExists = QFileInfo(row->filePath).isFile();
    for (const database::Subtitle& line : database::Subtitle::findByRecording(recordingId)) {
        const QString text = (line.polishedText.isEmpty() ? line.rawText : line.polishedText).trimmed();
        if (!text.isEmpty())
            work.cues.append(services::style::Cue { line.startMs, line.endMs, text });
    }
    return work;
}

} // namespace

StyleToolDeps McpHost::styleToolDeps()
{
    StyleToolDeps deps;
    deps.bus = bus;
    const QString styles = stylesRoot();
    deps.stylesRoot = [styles] { return styles; };
    deps.workSource = &workSource;
    deps.workIdForPath = &mcp::workIdForPath;
    deps.capabilities = [this] { return settings->load(); };
    deps.transcriber = styleTranscriber;
    deps.voiceSnapshot = &loadVoiceSettingsSnapshot;
    McpClientRegistry* const clients = registry;
    deps.clientConnected = [clients](quint64 clientId) {
        const std::optional<McpClientInfo> info = clients->find(clientId);
        return info && info->connected;
    };
    return deps;
}

// The style of a new tutorial: the explicit style, instructor and client passed on to the
// store's resolution, over a store made anew for every call so that changed files are read.
std::function<StyleChoice(const QString&, const QString&, const QString&)> McpHost::styleResolver() const
{
    const QString styles = stylesRoot();
    return [styles](const QString& styleRef, const QString& instructorId, const QString& clientName) {
        services::style::StyleStore store(styles);
        QString error;
        if (!store.ensureBootstrap(&error))
            logWarning(QStringLiteral("styles · 初始化默认讲师失败：%1").arg(error));
        StyleChoice choice;
        const std::optional<services::style::Resolution> resolved
            = store.resolve(styleRef, instructorId, clientName, &error);
        if (!resolved) {
            choice.error = error;
            return choice;
        }
        choice.ok = true;
        choice.resolution = resolved->toJson(true);
        return choice;
    };
}

} // namespace orvanta::mcp
