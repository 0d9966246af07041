#include "mcp/server/McpHost.h"

#include "core/Logger.h"
#include "style/StyleStore.h"
#include "style/tools/StyleTools.h"
#include "tutorial/VoiceOrigin.h"
#include "tutorial/tools/TutorialTools.h"

namespace orvanta::mcp
{

StyleToolDeps McpHost::styleToolDeps()
{
    StyleToolDeps deps;
    deps.bus = bus;
    const QString styles = stylesRoot();
    deps.stylesRoot = [styles] { return styles; };
    deps.capabilities = [this] { return settings->load(); };
    deps.voiceSnapshot = &loadVoiceSettingsSnapshot;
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
