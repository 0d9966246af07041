#include "tutorial/tools/TutorialTools.h"

#include "core/Logger.h"
#include "mcp/protocol/ToolCatalog.h"
#include "mcp/server/McpToolDispatcher.h"
#include "fs/PoolJob.h"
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

    // Every handler answers when done: what a call reads or writes of a tutorial's files runs on
    // the thread pool (tutorial.json files are up to 32 MiB each), so that the window and other
    // clients' calls never wait for it. The writers go through the tutorial's order.
    auto async = [&dispatcher](const char* name, AsyncToolHandler handler) {
        dispatcher.registerTool(ToolSpec { builtinToolDecl(QLatin1String(name)), {}, std::move(handler) });
    };
    auto withoutContext = [shared](void (*handler)(const SharedPtr&, const QJsonObject&, ToolReplyFn)) {
        return [shared, handler](const CallContext&, const QJsonObject& args, ToolReplyFn done) {
            handler(shared, args, std::move(done));
        };
    };
    auto withContext
        = [shared](void (*handler)(const SharedPtr&, const CallContext&, const QJsonObject&, ToolReplyFn)) {
              return [shared, handler](const CallContext& ctx, const QJsonObject& args, ToolReplyFn done) {
                  handler(shared, ctx, args, std::move(done));
              };
          };
    // The reads need no order: they write nothing.
    auto reading = [shared](ToolReply (*read)(const TutorialStore&, const QJsonObject&)) {
        return [shared, read](const CallContext&, const QJsonObject& args, ToolReplyFn done) {
            fs::runOnPool(shared->deps.bus,
                [store = shared->store(), args, read, done = std::move(done)]() -> std::function<void()> {
                    auto reply = std::make_shared<ToolReply>(read(store, args));
                    return [done, reply] { done(*reply); };
                });
        };
    };
    async("tutorial_create", withContext(&tutorialCreate));
    async("tutorial_update_step", withoutContext(&tutorialUpdateStep));
    async("tutorial_get", reading(&tutorialGet));
    async("tutorial_list", reading(&tutorialList));
    async("tutorial_add_asset", withContext(&tutorialAddAsset));
    async("tutorial_remove_asset", withoutContext(&tutorialRemoveAsset));
    async("tutorial_set_voice", withoutContext(&tutorialSetVoice));
    async("tutorial_delete", withContext(&tutorialDelete));
    async("tutorial_restore", withoutContext(&tutorialRestore));
    async("step_tts", withContext(&stepTts));
}

} // namespace orvanta::mcp
