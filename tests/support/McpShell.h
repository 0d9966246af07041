#pragma once

#include "app/McpShellWiring.h"
#include "core/LocalSocketPaths.h"
#include "mcp/host/McpHost.h"
#include "mcp/protocol/BridgeNames.h"
#include "recorder/RecordingFacade.h"
#include "support/McpSidecarClient.h"
#include "ui/main/MainWindow.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QtTest>

#include <functional>
#include <memory>

namespace orvanta::test {

// The main window with its MCP host wired in as the desktop program wires them, and an
// orvanta-mcp client talking to that host: opened in a test's init() and closed in cleanup(),
// so that nothing of one case reaches the next. GUI thread only.
struct McpShell {
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<mcp::McpHost> host;
    std::unique_ptr<McpSidecarClient> client;
    QString dataDir;

    // Why the client cannot be started here, or empty when it can.
    static QString missingSidecar()
    {
        return QFileInfo(qEnvironmentVariable("ORVANTA_MCP_BINARY")).isExecutable()
            ? QString()
            : QStringLiteral("ORVANTA_MCP_BINARY does not name the orvanta-mcp program");
    }

    // Shows a main window, starts the host on `dataDirectory` with the window's hooks, runs
    // `alsoInstall` on the two (for what a test adds to the program's wiring) and connects the
    // host's signals to the window. False when the window is never exposed or the host fails.
    bool open(const QString& dataDirectory, int timeoutMs, const std::function<void(MainWindow&, mcp::McpHost&)>& alsoInstall = {})
    {
        dataDir = dataDirectory;
        window = std::make_unique<MainWindow>();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), timeoutMs))
            return false;
        host = std::make_unique<mcp::McpHost>(window->recordingFacade(), nullptr);
        installMcpUiHooks(*host, window.get());
        if (!host->start(dataDir))
            return false;
        if (alsoInstall)
            alsoInstall(*window, *host);
        connectMcpToMainWindow(*host, window.get());
        return true;
    }

    // Starts an orvanta-mcp client called `name` against the host.
    bool startClient(const QString& name)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVANTA_MCP_DATA_DIR"), dataDir);
        env.insert(QStringLiteral("ORVANTA_MCP_SOCKET"), perUserSocketPath(mcp::socketName()));
        client = std::make_unique<McpSidecarClient>();
        return client->start(env, name);
    }

    // Ends the client and asks the recorder to stop whatever it records.
    void stopClientAndRecording()
    {
        if (client)
            client->stop();
        client.reset();
        if (window && window->recordingFacade())
            window->recordingFacade()->stop();
    }

    // Drops the host, then the window.
    void release()
    {
        host.reset();
        window.reset();
    }

    void close()
    {
        stopClientAndRecording();
        release();
    }
};

} // namespace orvanta::test
