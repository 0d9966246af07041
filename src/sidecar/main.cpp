// orvanta-mcp: the MCP server that AI clients start. Speaks newline-delimited JSON-RPC 2.0 on
// standard input and output, answers initialize and tools/list itself, relays tool calls to the
// desktop program over the bridge, and exits 0 when standard input ends. No window, no options.

#include "core/AppIdentity.h"
#include "mcp/protocol/BridgeNames.h"
#include "sidecar/BridgeClient.h"
#include "sidecar/RequestHandler.h"
#include "sidecar/SidecarLog.h"
#include "sidecar/StdinReader.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace orvanta;
using namespace orvanta::mcp;

int main(int argc, char* argv[])
{
    // A closed standard output or socket shows up as a failed write, never as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    auto app = std::make_unique<QCoreApplication>(argc, argv);

    const bool developmentMode = applyDevelopmentModeRule(QCoreApplication::applicationFilePath());
    applyApplicationIdentity(developmentMode);
    QCoreApplication::setOrganizationDomain(QStringLiteral("com.norvqt"));
    QCoreApplication::setApplicationVersion(programVersion());

    QString dataDir = qEnvironmentVariable("ORVANTA_MCP_DATA_DIR");
    if (dataDir.isEmpty())
        dataDir = sharedDataPath();
    QString socket = qEnvironmentVariable("ORVANTA_MCP_SOCKET");
    if (socket.isEmpty())
        socket = socketName();

    installSidecarLog(prepareSidecarLogFile(dataDir));
    qInfo().noquote() << QStringLiteral("orvanta-mcp 启动 · v%1 · dev=%2 · dataDir=%3 · socket=%4")
                             .arg(QCoreApplication::applicationVersion(),
                                 developmentMode ? QStringLiteral("1") : QStringLiteral("0"), dataDir, socket);

    QFile output;
    if (!output.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qCritical().noquote() << QStringLiteral("无法打开标准输出");
        return 1;
    }

    auto bridge = std::make_unique<BridgeClient>(dataDir, socket);
    RequestHandler handler(*bridge, &output);

    // The AI client may close our output; that ends the session, it does not kill us.
    QObject::connect(&handler, &RequestHandler::outputFailed, app.get(), &QCoreApplication::quit);

    StdinCallbacks input;
    input.onLine = [&handler](const QByteArray& line) { handler.handleLine(line); };
    input.onOversized = [&handler] { handler.handleOversizedLine(); };
    input.onEnd = [] {
        qInfo().noquote() << QStringLiteral("stdin 关闭，退出");
        QCoreApplication::quit();
    };
    startStdinReader(STDIN_FILENO, app.get(), std::move(input));

    const int status = QCoreApplication::exec();

    bridge->shutdown();
    output.flush();
    bridge.reset();
    app.reset();
    return status;
}
