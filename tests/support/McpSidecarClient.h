#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace orvanta::test
{

// The real orvanta-mcp (named by ORVANTA_MCP_BINARY) as an AI client's pipe: one JSON-RPC
// message per line on its standard input and output. Requests may overlap: send() returns the
// request id and response() waits for that id, keeping answers to other ids for later.
class McpSidecarClient
{
public:
    McpSidecarClient() = default;
    McpSidecarClient(const McpSidecarClient&) = delete;
    McpSidecarClient& operator=(const McpSidecarClient&) = delete;
    ~McpSidecarClient();

    // Starts the sidecar with env and answers true once "initialize" (as clientName) has a result;
    // also again after stop().
    bool start(const QProcessEnvironment& env, const QString& clientName = QStringLiteral("claude-code"));
    // Closes its standard input and waits for the sidecar to end.
    void stop();

    // Writes one request; its id.
    int send(const QString& method, const QJsonObject& params);
    // The whole response to request id, waiting up to ms while the event loop runs; empty when
    // none came in time.
    QJsonObject response(int id, int ms = 20000);
    QJsonObject request(const QString& method, const QJsonObject& params, int ms = 20000);
    // A tools/call's result object.
    QJsonObject call(const QString& tool, const QJsonObject& args = {}, int ms = 20000);
    // Starts a tools/call without waiting; pair with result().
    int startCall(const QString& tool, const QJsonObject& args = {});
    QJsonObject result(int id, int ms = 20000);

    QProcess process;

private:
    void readLines();

    int m_id = 0;
    QByteArray m_buffer;
    QHash<int, QJsonObject> m_answers;
};

// The text of a tool result's first content item.
QString resultText(const QJsonObject& result);
// A successful result's JSON data; empty for a refusal.
QJsonObject resultData(const QJsonObject& result);
// A refusal's "[code] text"; empty for a success.
QString resultError(const QJsonObject& result);

} // namespace orvanta::test
