// The MCP page under load: the main window offscreen with the MCP host and the settings runtime
// installed as the program installs them, and 8 real orvanta-mcp clients making get_status calls
// back to back for 20 s; once with the MCP page shown, once with another settings page shown
// (the MCP page hidden). Prints calls per second of both rounds and the GUI heartbeat's worst
// delay; the last line is "ratio: X" = calls per second shown / hidden. Not a test.
#include "app/SettingsRuntime.h"
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "mcp/host/McpHost.h"
#include "mcp/server/BridgeTestClient.h"
#include "support/GuiHeartbeat.h"
#include "support/McpSidecarClient.h"
#include "support/TestEnv.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <vector>

using namespace orvanta;

namespace {

constexpr int kClients = 8;
constexpr qint64 kRoundMs = 20000;

struct Round {
    double callsPerSecond = 0;
    qint64 worstDelayMs = 0;
};

Round runRound(std::vector<std::unique_ptr<test::McpSidecarClient>>& clients)
{
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QElapsedTimer timer;
    timer.start();
    std::vector<int> pending;
    for (auto& client : clients)
        pending.push_back(client->startCall(QStringLiteral("get_status")));
    int calls = 0;
    while (timer.elapsed() < kRoundMs) {
        for (size_t i = 0; i < clients.size(); ++i) {
            if (clients[i]->result(pending[i], 30000).isEmpty())
                std::fprintf(stderr, "mcppanel: a call got no answer\n");
            ++calls;
            pending[i] = clients[i]->startCall(QStringLiteral("get_status"));
        }
    }
    const qint64 elapsed = timer.elapsed();
    for (size_t i = 0; i < clients.size(); ++i)
        clients[i]->result(pending[i], 30000);
    heartbeat.stop();
    return { calls * 1000.0 / double(elapsed), heartbeat.worstDelayMs() };
}

} // namespace

int main(int argc, char** argv)
{
    test::TestEnv env;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    qputenv("ORVANTA_DEV", "1");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    Singleton<ConfigManager>::instance().load(dir.filePath(QStringLiteral("config.ini")));
    if (!test::openFreshDatabase(dir)) {
        std::fprintf(stderr, "mcppanel: no database\n");
        return 1;
    }
    MainWindow window;
    window.resize(1280, 900);
    window.show();
    mcp::McpHost host(window.recordingFacade(), nullptr);
    const QString dataDir = dir.filePath(QStringLiteral("data"));
    if (!host.start(dataDir)) {
        std::fprintf(stderr, "mcppanel: the MCP host did not start\n");
        return 1;
    }
    installSettingsRuntime(window, host);

    qputenv("ORVANTA_MCP_BINARY", ORVANTA_MCP_BINARY);
    QProcessEnvironment clientEnv = QProcessEnvironment::systemEnvironment();
    clientEnv.insert(QStringLiteral("ORVANTA_MCP_DATA_DIR"), dataDir);
    clientEnv.insert(QStringLiteral("ORVANTA_MCP_SOCKET"), test::bridgeSocketPath());
    std::vector<std::unique_ptr<test::McpSidecarClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<test::McpSidecarClient>());
        if (!clients.back()->start(clientEnv, QStringLiteral("bench-%1").arg(i))) {
            std::fprintf(stderr, "mcppanel: client %d did not start\n", i);
            return 1;
        }
    }

    window.showSettingsPage(SettingsView::Group::Mcp);
    QTest::qWait(500);
    const Round shown = runRound(clients);
    window.showSettingsPage(SettingsView::Group::General);
    QTest::qWait(500);
    const Round hidden = runRound(clients);

    std::printf("clients: %d, round: %lld ms each\n", kClients, kRoundMs);
    std::printf("page shown:  %.1f calls/s, worst heartbeat delay %lld ms\n", shown.callsPerSecond, shown.worstDelayMs);
    std::printf("page hidden: %.1f calls/s, worst heartbeat delay %lld ms\n", hidden.callsPerSecond, hidden.worstDelayMs);
    std::printf("ratio: %.2f\n", hidden.callsPerSecond > 0 ? shown.callsPerSecond / hidden.callsPerSecond : 0.0);
    clients.clear();
    return 0;
}
