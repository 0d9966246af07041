// The main window as AI clients drive it, for page-shots: the title bar's MCP chip with no, one
// and two connected clients, and the home page's AI face fed with MCP events through the window
// (a tutorial being voiced, one of its steps being recorded, the emergency stop latched).
#include "PageShots.h"
#include "SeededData.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "ui/kit/IconRail.h"
#include "ui/main/AiClientsController.h"
#include "ui/main/MainWindow.h"
#include "ui/main/model/AiLiveModel.h"

#include <QJsonObject>
#include <QPushButton>

namespace orvanta::pageshots::aicoordinationshots {
namespace {

    QString shotsRoot(const QString& dataDir) { return dataDir + QStringLiteral("/ai-shots"); }

    // The window in development mode on a fresh database with one work, prepared by `prepare`.
    QWidget* window(const QString& dataDir, const QString& state, const std::function<void(MainWindow*)>& prepare)
    {
        const QString root = shotsRoot(dataDir);
        if (!openStateDatabase(root, state))
            return nullptr;
        Singleton<ConfigManager>::instance().setValue(QStringLiteral("storage/outputDir"), root + QStringLiteral("/recordings"));
        seedLibraryWork(root, root + QStringLiteral("/recordings/Demo.mp4"), QStringLiteral("Demo"), QColor(0x2E, 0x9E, 0x5B),
                        83000);
        const QByteArray dev = qgetenv("ORVANTA_DEV");
        qputenv("ORVANTA_DEV", "1");
        auto* built = new MainWindow;
        dev.isNull() ? qunsetenv("ORVANTA_DEV") : qputenv("ORVANTA_DEV", dev);
        built->setProperty(kOwnWindowProperty, true);
        prepare(built);
        return built;
    }

    // The chip shows on every page but the home page's own face: the library.
    QWidget* chip(const QString& dataDir, const QString& state, const QStringList& clients)
    {
        return window(dataDir, QStringLiteral("mcpchip-") + state, [clients](MainWindow* w) {
            emit w->findChild<IconRail*>()->viewSelected(IconRail::Library);
            w->findChild<IconRail*>()->setCurrentView(IconRail::Library);
            w->setMcpConnectedClients(clients);
            // The chip's text as a probe name over it, for the test that reads the pictures.
            auto* pill = w->findChild<QPushButton*>(QStringLiteral("mcpConnPill"));
            auto* probe = new QWidget(pill);
            probe->setObjectName(QStringLiteral("mcpChipText=") + pill->text());
            probe->setStyleSheet(QStringLiteral("background: transparent;")); // marks a place only
            probe->setAttribute(Qt::WA_TransparentForMouseEvents);
            probe->setGeometry(pill->rect());
        });
    }

    LiveTutorial tutorial()
    {
        LiveTutorial t;
        t.id = QStringLiteral("tut_dark");
        t.title = QStringLiteral("在设置里打开深色模式");
        t.style = QStringLiteral("青山客 · 轻松");
        const char* titles[] = { "打开设置", "找到外观", "切换深色模式", "确认效果" };
        const char* narration[] = { "先点左下角的齿轮，打开设置。", "在左侧列表里找到“外观”。",
                                    "把主题从浅色切到深色，界面马上就变了。", "回到首页看看效果。" };
        for (int i = 0; i < 4; ++i) {
            LiveStep step;
            step.id = QStringLiteral("s%1").arg(i + 1);
            step.title = QString::fromUtf8(titles[i]);
            step.narration = QString::fromUtf8(narration[i]);
            step.status = QStringLiteral("needs_voice");
            t.steps << step;
        }
        return t;
    }

    QJsonObject event(std::initializer_list<QPair<QString, QJsonValue>> fields)
    {
        QJsonObject detail { { QStringLiteral("tutorial_id"), QStringLiteral("tut_dark") },
                             { QStringLiteral("client"), QStringLiteral("probe") } };
        for (const auto& [key, value] : fields)
            detail.insert(key, value);
        return detail;
    }

    // The window after an AI client voiced the tutorial's steps and, unless `voicingOnly`, started
    // recording its second step.
    QWidget* aiFace(const QString& dataDir, const QString& state, bool voicingOnly, bool latched)
    {
        return window(dataDir, QStringLiteral("home-aiface-") + state, [voicingOnly, latched](MainWindow* w) {
            w->setMcpConnectedClients({ QStringLiteral("probe") });
            w->aiClients()->liveModel()->tutorialLookup
                = [](const QString&, AiLiveModel::TutorialAnswer answer) { answer(tutorial()); };
            const int voiceMs[] = { 4200, 5100, 6800, 3900 };
            for (int i = 0; i < 4; ++i)
                w->aiClients()->handleMcpEvent(QStringLiteral("step_voiced"),
                                  event({ { QStringLiteral("step"), QStringLiteral("s%1").arg(i + 1) },
                                          { QStringLiteral("voice_ms"), voiceMs[i] } }));
            if (voicingOnly)
                return;
            w->aiClients()->handleMcpEvent(QStringLiteral("step_record_started"), event({ { QStringLiteral("step"), QStringLiteral("s1") } }));
            w->aiClients()->handleMcpEvent(QStringLiteral("step_record_done"),
                              event({ { QStringLiteral("step"), QStringLiteral("s1") }, { QStringLiteral("content_ms"), 4600 } }));
            w->aiClients()->handleMcpEvent(QStringLiteral("step_record_started"), event({ { QStringLiteral("step"), QStringLiteral("s2") } }));
            w->aiClients()->liveModel()->setCurrentElapsedMs(2345);
            if (latched)
                w->aiClients()->setAiEmergencyPaused(true);
        });
    }

    const bool registered = [] {
        PageShots::add(QStringLiteral("mcpchip"), QStringLiteral("none"), [](const QString& d) { return chip(d, QStringLiteral("none"), {}); });
        PageShots::add(QStringLiteral("mcpchip"), QStringLiteral("one"),
                       [](const QString& d) { return chip(d, QStringLiteral("one"), { QStringLiteral("probe") }); });
        PageShots::add(QStringLiteral("mcpchip"), QStringLiteral("two"), [](const QString& d) {
            return chip(d, QStringLiteral("two"), { QStringLiteral("Claude Code"), QStringLiteral("Codex") });
        });
        PageShots::add(QStringLiteral("home-aiface"), QStringLiteral("voicing"),
                       [](const QString& d) { return aiFace(d, QStringLiteral("voicing"), true, false); });
        PageShots::add(QStringLiteral("home-aiface"), QStringLiteral("recording"),
                       [](const QString& d) { return aiFace(d, QStringLiteral("recording"), false, false); });
        PageShots::add(QStringLiteral("home-aiface"), QStringLiteral("latched"),
                       [](const QString& d) { return aiFace(d, QStringLiteral("latched"), false, true); });
        return true;
    }();

} // namespace
} // namespace orvanta::pageshots::aicoordinationshots
