#pragma once

// The tutorial tools registered on a real dispatcher over a temporary works library.

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"
#include "mcp/server/ToolOutcome.h"
#include "tutorial/JsonFile.h"
#include "tutorial/TutorialStore.h"
#include "tutorial/tools/TutorialTools.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace orvanta::test
{

struct ToolHarness {
    QTemporaryDir dir;
    mcp::McpEventBus bus;
    mcp::McpToolDispatcher dispatcher;
    mcp::CallContext context;
    mcp::McpCapabilities caps;

    // Registers with `adjust` applied to the bundle first.
    explicit ToolHarness(const std::function<void(mcp::TutorialToolDeps&)>& adjust = {})
    {
        Singleton<ConfigManager>::instance().load(dir.filePath("config.ini"));
        QDir().mkpath(root());
        QDir().mkpath(dataDir());
        context.clientName = "claude-code";
        mcp::TutorialToolDeps deps;
        deps.bus = &bus;
        const QString tutorials = root();
        deps.tutorialsRoot = [tutorials] { return tutorials; };
        deps.capabilities = [this] { return caps; };
        deps.voiceSnapshot = [] { return mcp::VoiceSettingsSnapshot(); };
        const QString data = dataDir();
        deps.dataDir = [data] { return data; };
        if (adjust)
            adjust(deps);
        mcp::registerTutorialTools(dispatcher, deps);
    }

    QString library() const { return dir.filePath("Videos/Orvanta"); }
    QString root() const { return library() + "/tutorials"; }
    QString dataDir() const { return dir.filePath("data"); }
    services::tutorial::TutorialStore store() const { return services::tutorial::TutorialStore(root()); }

    // A synchronous call's outcome.
    ToolOutcome call(const QString& tool, const QJsonObject& args)
    {
        auto out = dispatchTool(dispatcher, context, tool, args);
        if (!out->done())
            (void)QTest::qWaitFor([&] { return out->done(); }, 30000);
        return *out;
    }

    // A tutorial with these narrations (one step each, titled "第 n 步"); its id.
    QString create(const QStringList& narrations)
    {
        QJsonArray steps;
        for (int i = 0; i < narrations.size(); ++i)
            steps.append(
                QJsonObject { { "title", QString("第 %1 步").arg(i + 1) }, { "narration", narrations.at(i) } });
        return call("tutorial_create", { { "title", "测试教程" }, { "steps", steps } })
            .data()
            .value("tutorial_id")
            .toString();
    }

    QJsonObject tutorialJson(const QString& id) const
    {
        return services::tutorial::readJsonObject(store().dirFor(id) + "/tutorial.json").value_or(QJsonObject());
    }

    // The events of this type published so far, oldest first.
    QList<QJsonObject> events(const QString& type) const
    {
        QList<QJsonObject> out;
        for (const mcp::McpEvent& e : bus.eventsAfter(0, 1000))
            if (e.type == type)
                out.append(e.detail);
        return out;
    }
};

// "[code] text" of a failed result; empty for a success.
inline QString failure(const ToolOutcome& out)
{
    return out.result.value("isError").toBool() ? out.text() : QString();
}

} // namespace orvanta::test
