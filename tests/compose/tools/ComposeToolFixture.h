#pragma once

// The compose tools on a real dispatcher, event bus, client registry and compose service, over
// a temporary works library with its database, and the two-step tutorial "演示".

#include "../../database/DatabaseTestSupport.h"
#include "../ComposeFixtures.h"
#include "compose/ComposeService.h"
#include "compose/tools/ComposeTools.h"
#include "core/ConfigManager.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"
#include "mcp/server/ToolOutcome.h"
#include "tutorial/TutorialStore.h"

#include <QTemporaryDir>
#include <QtTest>

namespace orvanta::test
{

struct ComposeToolFixture {
    QTemporaryDir dir;
    mcp::McpEventBus bus;
    mcp::McpClientRegistry registry;
    mcp::McpToolDispatcher dispatcher;
    compose::ComposeService service;
    bool stepRecording = false;

    ComposeToolFixture()
    {
        Singleton<ConfigManager>::instance().load(dir.filePath("config.ini"));
        QDir().mkpath(root());
        dispatcher.setCapabilitiesProvider([] { return mcp::McpCapabilities(); });
        mcp::ComposeToolDeps deps;
        deps.bus = &bus;
        deps.registry = &registry;
        const QString tutorials = root();
        deps.tutorialsRoot = [tutorials] { return tutorials; };
        deps.service = &service;
        deps.stepRecordingBusy = [this](const QString&) { return stepRecording; };
        mcp::registerComposeTools(dispatcher, deps);
        for (quint64 client : { 1, 2 })
            registry.touch(client, QStringLiteral("client%1").arg(client), "1", "2025-06-18", 0);
    }

    QString root() const { return dir.filePath("Videos/Orvanta/tutorials"); }
    services::tutorial::TutorialStore store() const { return services::tutorial::TutorialStore(root()); }

    std::shared_ptr<ToolOutcome> start(const QString& tool, const QJsonObject& args, quint64 client = 1)
    {
        mcp::CallContext ctx;
        ctx.source = "external_mcp";
        ctx.clientId = client;
        return dispatchTool(dispatcher, ctx, tool, args);
    }
    ToolOutcome call(const QString& tool, const QJsonObject& args, quint64 client = 1)
    {
        auto out = start(tool, args, client);
        (void)QTest::qWaitFor([&] { return out->done(); }, 60000);
        return *out;
    }

    // "演示": s1 "打开设置" and s2 without a title, each voiced (`voiceMs`) with an active
    // take of `takeSeconds`; recorded. Media are made with ffmpeg.
    QString makeTutorial(qint64 voiceMs = 1000, int takeSeconds = 1)
    {
        services::tutorial::CreateParams params;
        params.title = "演示";
        params.steps = { { "打开设置", "打开设置", {}, {}, {} }, { {}, "选择声音", {}, {}, {} } };
        auto t = store().create(params);
        if (!t)
            return {};
        const QString folder = store().dirFor(t->id);
        for (auto& step : t->steps) {
            const QString take = "takes/" + step.id + "_t1.mp4";
            const QString voice = "voice/" + step.id + ".wav";
            QDir().mkpath(folder + "/takes");
            QDir().mkpath(folder + "/voice");
            if (!makeTake(folder + "/" + take, 320, 240, takeSeconds, takeSeconds)
                || !makeNarration(folder + "/" + voice, voiceMs))
                return {};
            step.voice = services::tutorial::StepVoice { voice, voiceMs, 4, "h", "now" };
            step.takes = { QJsonObject { { "take_id", step.id + "_t1" }, { "path", take }, { "active", true },
                { "video_ms", takeSeconds * 1000 } } };
            step.status = services::tutorial::StepStatus::Recorded;
        }
        return store().save(*t) ? t->id : QString();
    }

    // Changes one step of a stored tutorial.
    void editStep(const QString& id, int index, const std::function<void(services::tutorial::TutorialStep&)>& edit)
    {
        auto t = store().load(id);
        QVERIFY(t);
        edit(t->steps[index]);
        QVERIFY(store().save(*t));
    }

    // Types (and detail) of the events after `seq`, oldest first.
    QList<mcp::McpEvent> eventsAfter(qint64 seq) const { return bus.eventsAfter(seq, 1000); }
};

// The reply's data without the "pending_events" count the dispatcher adds.
inline QJsonObject replyData(const ToolOutcome& out)
{
    QJsonObject data = out.data();
    data.remove("pending_events");
    return data;
}

// "[code] text" of a failed result; empty for a success.
inline QString failure(const ToolOutcome& out)
{
    return out.result.value("isError").toBool() ? out.text() : QString();
}

} // namespace orvanta::test
