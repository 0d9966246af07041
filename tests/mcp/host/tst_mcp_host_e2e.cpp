// The real orvanta-mcp program, speaking MCP on its standard input and output, reaches a host
// started in this process over the bridge.

#include "mcp/server/BridgeTestClient.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "mcp/host/McpHost.h"
#include "mcp/server/McpAuditStore.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpSettingsStore.h"
#include "support/TestEnv.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace orvanta;
using namespace orvanta::mcp;

namespace
{

// The sidecar as a child process with line-wise access to its standard output.
class Sidecar
{
public:
    // Points the sidecar at the host in this process: the data folder holds the token that the
    // host wrote, and the socket path is the one it listens on. False means that the program did
    // not start within five seconds.
    bool start(const QString& dataDir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("ORVANTA_DEV");
        env.insert("ORVANTA_MCP_DATA_DIR", dataDir);
        env.insert("ORVANTA_MCP_SOCKET", test::bridgeSocketPath());
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("ORVANTA_MCP_BINARY"), QStringList());
        return process.waitForStarted(5000);
    }

    // Sends one message per line. Compact JSON holds no raw line feed, so the one added here can
    // only mean the end. The caller must use a new id each time, since response finds its answer
    // by id alone.
    void request(int id, const QString& method, const QJsonObject& params)
    {
        const QJsonObject message { { "jsonrpc", "2.0" }, { "id", id }, { "method", method }, { "params", params } };
        process.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    }

    // The response with this id, reading while the event loop runs (the host lives here too).
    QJsonObject response(int id, int ms = 15000)
    {
        // Stays empty when the time runs out, so a caller sees a missing answer as an object
        // without "result".
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                buffer += process.readAllStandardOutput();
                qsizetype newline;
                // Takes all complete lines and leaves a half-received one in the buffer for the
                // next round. Messages with another id are thrown away, so answers have to be
                // asked for in the order they arrive.
                while ((newline = buffer.indexOf('\n')) >= 0) {
                    const QJsonObject message = QJsonDocument::fromJson(buffer.left(newline)).object();
                    buffer.remove(0, newline + 1);
                    // The default of -1 keeps messages without an id from matching request 0,
                    // which the initialize call uses; a plain toInt would give 0 for them.
                    if (message.value("id").toInt(-1) == id)
                        found = message;
                }
                return !found.isEmpty();
            },
            ms);
        return found;
    }

    QProcess process;
    // Kept between calls of response, because one read may end in the middle of a line.
    QByteArray buffer;
};

// Goes one level deeper than the host's own results: the tool result sits under "result", and its
// first content item holds the payload as JSON text. Any missing step gives an empty object.
QJsonObject toolPayload(const QJsonObject& response)
{
    const QString text
        = response.value("result").toObject().value("content").toArray().at(0).toObject().value("text").toString();
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

class TestMcpHostEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sidecarReachesHost();

private:
    std::unique_ptr<test::TestEnv> m_env;
};

void TestMcpHostEndToEnd::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    Singleton<ConfigManager>::instance().load(m_env->root() + "/config.ini");
    // Without the program there is nothing to run, so the skip covers the whole class.
    if (!QFileInfo(qEnvironmentVariable("ORVANTA_MCP_BINARY")).isExecutable())
        QSKIP("ORVANTA_MCP_BINARY does not name the orvanta-mcp program");
}

void TestMcpHostEndToEnd::sidecarReachesHost()
{
    // Declared before the host so that it is removed after it: locals are destroyed in reverse
    // order, and the host keeps its files in this folder.
    QTemporaryDir dataDir;
    McpHost host(nullptr);
    QVERIFY(host.start(dataDir.path()));

    Sidecar sidecar;
    QVERIFY(sidecar.start(dataDir.path()));
    sidecar.request(0, "initialize",
        { { "protocolVersion", "2025-06-18" },
            { "clientInfo", QJsonObject { { "name", "claude-code" }, { "version", "1.2" } } },
            { "capabilities", QJsonObject() } });
    // The handshake must be answered before the first tool call is sent.
    QVERIFY(sidecar.response(0).contains("result"));

    // get_status shows this client with its one call so far.
    sidecar.request(1, "tools/call", { { "name", "get_status" }, { "arguments", QJsonObject() } });
    const QJsonObject status = sidecar.response(1);
    QVERIFY2(!status.value("result").toObject().value("isError").toBool(), QJsonDocument(status).toJson());
    const QJsonArray clients = toolPayload(status).value("clients").toArray();
    QCOMPARE(clients.size(), 1);
    QCOMPARE(clients.at(0).toObject().value("name").toString(), QString("claude-code"));
    // The call being answered is already counted, and initialize is not, hence 1.
    QCOMPARE(clients.at(0).toObject().value("calls").toInt(), 1);

    // A long poll that the user's switch change ends.
    sidecar.request(2, "tools/call",
        { { "name", "events_wait" },
            { "arguments",
                QJsonObject { { "types", QJsonArray { "capability_changed" } }, { "timeout_ms", 20000 } } } });
    // The second counted call shows that the host has received the poll, so the switch changes
    // while the poll is open. The poll would time out after 20 seconds but response waits only 15,
    // so an answer in time has to come from the event.
    QTRY_COMPARE(host.registry->connectedClients().value(0).calls, 2);
    host.settings->setCapability(Capability::Compose, false);
    const QJsonObject waited = sidecar.response(2);
    const QJsonArray events = toolPayload(waited).value("events").toArray();
    QVERIFY2(!events.isEmpty(), QJsonDocument(waited).toJson());
    const QJsonObject event = events.at(0).toObject();
    QCOMPARE(event.value("type").toString(), QString("capability_changed"));
    QCOMPARE(event.value("detail").toObject(), QJsonObject({ { "capability", "compose" }, { "allowed", false } }));

    // One audit row per call, written by the host into its data folder.
    host.audit->flush();
    McpAuditStore reader;
    QVERIFY(reader.open(dataDir.path() + "/mcp-audit.db"));
    for (const char* tool : { "get_status", "events_wait" }) {
        const QList<McpAuditEntry> rows = reader.entriesFor(tool, "ok");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).clientName, QString("claude-code"));
        QCOMPARE(rows.at(0).source, QString("external_mcp"));
    }

    // Closing its standard input tells the sidecar that the client is gone; it must then end by
    // itself with code 0.
    sidecar.process.closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(sidecar.process.state(), QProcess::NotRunning, 10000);
    QCOMPARE(sidecar.process.exitCode(), 0);
    // The host learns of the closed connection through its event loop, so the list needs a moment
    // to become empty.
    QTRY_VERIFY(host.registry->connectedClients().isEmpty());
}

QTEST_GUILESS_MAIN(TestMcpHostEndToEnd)
#include "tst_mcp_host_e2e.moc"
