/*
 * Runs the sidecar program as a child process and speaks JSON-RPC with it, one message per line
 * over its standard input and output. Sending returns an id at once; waiting for that id pumps the
 * event loop, splits the output into lines and files the answers by id, so several calls can be
 * under way and be collected in any order. The free functions at the end unpack a tool result into
 * text, data or an error.
 */
#include "McpSidecarClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace orvanta::test
{

McpSidecarClient::~McpSidecarClient()
{
    stop();
}

bool McpSidecarClient::start(const QProcessEnvironment& env, const QString& clientName)
{
    m_buffer.clear(); // what an earlier sidecar left unfinished
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("ORVANTA_MCP_BINARY"), QStringList());
    if (!process.waitForStarted(5000))
        return false;
    // An error answer and a time-out (an empty object) both lack "result", so either makes the
    // start fail.
    return request(QStringLiteral("initialize"),
        { { "protocolVersion", "2025-06-18" },
            { "clientInfo", QJsonObject { { "name", clientName }, { "version", "2.0" } } },
            { "capabilities", QJsonObject() } })
        .contains(QLatin1String("result"));
}

void McpSidecarClient::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    // End of input is the cue to quit; a sidecar still running 5 s later is killed.
    process.closeWriteChannel();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

int McpSidecarClient::send(const QString& method, const QJsonObject& params)
{
    const QJsonObject message { { "jsonrpc", "2.0" }, { "id", ++m_id }, { "method", method }, { "params", params } };
    // Compact JSON escapes line breaks inside strings, so the added newline is the one that ends
    // the message.
    process.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    return m_id;
}

void McpSidecarClient::readLines()
{
    m_buffer += process.readAllStandardOutput();
    qsizetype newline;
    // Output arrives in arbitrary pieces: a line and a half yields one message here, and the half
    // stays in m_buffer for the next read.
    while ((newline = m_buffer.indexOf('\n')) >= 0) {
        const QJsonObject message = QJsonDocument::fromJson(m_buffer.left(newline)).object();
        m_buffer.remove(0, newline + 1);
        // Notifications carry no id and unparsable lines become an empty object; both give -1 and
        // are dropped.
        const int id = message.value(QLatin1String("id")).toInt(-1);
        if (id >= 0)
            m_answers.insert(id, message);
    }
}

QJsonObject McpSidecarClient::response(int id, int ms)
{
    (void)QTest::qWaitFor(
        [&] {
            readLines();
            return m_answers.contains(id);
        },
        ms);
    // Taking removes the answer, so an id can be collected once. After a time-out this is an empty
    // object, and an answer that comes later can still be fetched by asking for the same id again.
    return m_answers.take(id);
}

QJsonObject McpSidecarClient::request(const QString& method, const QJsonObject& params, int ms)
{
    return response(send(method, params), ms);
}

QJsonObject McpSidecarClient::call(const QString& tool, const QJsonObject& args, int ms)
{
    return result(startCall(tool, args), ms);
}

int McpSidecarClient::startCall(const QString& tool, const QJsonObject& args)
{
    return send(QStringLiteral("tools/call"), { { "name", tool }, { "arguments", args } });
}

// A JSON-RPC error has no "result" and so comes back empty, just like a time-out.
QJsonObject McpSidecarClient::result(int id, int ms)
{
    return response(id, ms).value(QLatin1String("result")).toObject();
}

// Reads the first content item; a missing or differently typed part at any step ends in an empty
// string.
QString resultText(const QJsonObject& result)
{
    return result.value(QLatin1String("content")).toArray().at(0).toObject().value(QLatin1String("text")).toString();
}

QJsonObject resultData(const QJsonObject& result)
{
    return result.value(QLatin1String("isError")).toBool()
        ? QJsonObject()
        : QJsonDocument::fromJson(resultText(result).toUtf8()).object();
}

// Also empty for an empty result, so a test that needs proof of success should check the data too.
QString resultError(const QJsonObject& result)
{
    return result.value(QLatin1String("isError")).toBool() ? resultText(result) : QString();
}

} // namespace orvanta::test
