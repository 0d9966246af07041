#include "tutorial/tools/TutorialTools.h"

#include "core/Logger.h"
#include "mcp/protocol/ToolCatalog.h"
#include "mcp/server/McpToolDispatcher.h"
#include "platform/fs/UserFileLater.h"
#include "tutorial/tools/TutorialToolKit.h"

#include <memory>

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
    // The reads parse whole tutorial.json files: on the thread pool, answered when done, so that
    // the window and other clients' calls never wait for them.
    auto offGuiThread = [&dispatcher, shared](const char* name, ToolReply (*read)(const TutorialStore&, const QJsonObject&)) {
        dispatcher.registerTool(ToolSpec { builtinToolDecl(QLatin1String(name)), {},
            [shared, read](const CallContext&, const QJsonObject& args, ToolReplyFn done) {
                platform::runOffGuiThread(shared->deps.bus,
                    [store = shared->store(), args, read, done = std::move(done)]() -> std::function<void()> {
                        auto reply = std::make_shared<ToolReply>(read(store, args));
                        return [done, reply] { done(*reply); };
                    });
            } });
    };
    offGuiThread("tutorial_get", &tutorialGet);
    offGuiThread("tutorial_list", &tutorialList);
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
