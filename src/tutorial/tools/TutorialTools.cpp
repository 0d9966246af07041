#include "tutorial/tools/TutorialTools.h"

#include "core/Logger.h"
#include "mcp/protocol/ToolCatalog.h"
#include "mcp/server/McpToolDispatcher.h"
#include "tutorial/tools/TutorialToolKit.h"

namespace orvanta::mcp
{

using namespace tutorialtools;

void registerTutorialTools(McpToolDispatcher& dispatcher, TutorialToolDeps deps)
{
    if (!deps.bus || !deps.tutorialsRoot) {
        logWarning(QStringLiteral("TutorialTools · 缺少事件总线或教程目录，教程工具未注册"));
        return;
    }
    const auto shared = std::make_shared<Shared>();
    shared->deps = std::move(deps);

    auto sync = [&dispatcher](const char* name, SyncToolHandler handler) {
        dispatcher.registerTool(ToolSpec { builtinToolDecl(QLatin1String(name)), std::move(handler), {} });
    };
    sync("tutorial_create",
        [shared](const CallContext& ctx, const QJsonObject& args) { return tutorialCreate(*shared, ctx, args); });
    sync("tutorial_update_step",
        [shared](const CallContext&, const QJsonObject& args) { return tutorialUpdateStep(*shared, args); });
    sync("tutorial_get", [shared](const CallContext&, const QJsonObject& args) { return tutorialGet(*shared, args); });
    sync(
        "tutorial_list", [shared](const CallContext&, const QJsonObject& args) { return tutorialList(*shared, args); });
    dispatcher.registerTool(ToolSpec { builtinToolDecl(QStringLiteral("tutorial_add_asset")), {},
        [shared](const CallContext& ctx, const QJsonObject& args, ToolReplyFn done) {
            tutorialAddAsset(shared, ctx, args, std::move(done));
        } });
    sync("tutorial_remove_asset",
        [shared](const CallContext&, const QJsonObject& args) { return tutorialRemoveAsset(*shared, args); });
    sync("tutorial_set_voice",
        [shared](const CallContext&, const QJsonObject& args) { return tutorialSetVoice(*shared, args); });
    sync("tutorial_delete",
        [shared](const CallContext& ctx, const QJsonObject& args) { return tutorialDelete(*shared, ctx, args); });
    sync("tutorial_restore",
        [shared](const CallContext&, const QJsonObject& args) { return tutorialRestore(*shared, args); });
    dispatcher.registerTool(ToolSpec { builtinToolDecl(QStringLiteral("step_tts")), {},
        [shared](const CallContext& ctx, const QJsonObject& args, ToolReplyFn done) {
            stepTts(shared, ctx, args, std::move(done));
        } });
}

} // namespace orvanta::mcp
