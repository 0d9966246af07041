/*
 * Builds the JSON results and texts of the MCP exchange. Success and failure share one
 * text-content shape; a failure adds "isError" and, when made from an error code, a bracketed
 * prefix that tells its kind. The initialize result joins the negotiated version, fixed
 * capabilities, the server's identity and the instructions, which are read from a compiled-in
 * resource at each call.
 */
#include "mcp/protocol/McpProtocol.h"

#include "mcp/protocol/BridgeNames.h"
#include "mcp/protocol/ProtocolResources.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace orvanta::mcp
{

namespace
{

constexpr char kDevelopmentWarning[] = "**注意:你正连接的是 Orvanta 开发实例**(ORVANTA_DEV)— 行为可能与正式版不同;"
                                       "若用户报怪现象,先请他们改用正式安装版试试。";

QJsonObject textResult(const QString& text)
{
    const QJsonObject item { { QStringLiteral("type"), QStringLiteral("text") }, { QStringLiteral("text"), text } };
    return QJsonObject { { QStringLiteral("content"), QJsonArray { item } } };
}

QByteArray instructionsUtf8()
{
    // If the resource cannot be opened the text is empty, and initialize still answers, with empty
    // instructions or the development warning alone.
    QFile file(protocolResourcePath("instructions.md"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll(); // a resource compiled into the program
}

} // namespace

QString errorPrefix(ErrorCode code)
{
    switch (code) {
    case ErrorCode::NeedGui:
        return QStringLiteral("[need_gui]");
    case ErrorCode::Denied:
        return QStringLiteral("[denied]");
    case ErrorCode::Busy:
        return QStringLiteral("[busy]");
    case ErrorCode::Invalid:
        return QStringLiteral("[invalid]");
    case ErrorCode::NotFound:
        return QStringLiteral("[notfound]");
    case ErrorCode::Timeout:
        return QStringLiteral("[timeout]");
    // Shares the return below with values outside the enum. Without a default label, the compiler
    // can warn when a new kind has no case here.
    case ErrorCode::Error:
        break;
    }
    return QStringLiteral("[error]");
}

QJsonObject makeJsonResult(const QJsonObject& payload)
{
    // The payload travels as a string inside the text item, so a client has to parse it a second
    // time to get the object back.
    return textResult(QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
}

QJsonObject makeErrorText(const QString& text)
{
    QJsonObject result = textResult(text);
    result.insert(QStringLiteral("isError"), true);
    return result;
}

QJsonObject makeError(ErrorCode code, const QString& text)
{
    // Busy with the text "try later" becomes "[busy] try later".
    return makeErrorText(errorPrefix(code) + QLatin1Char(' ') + text);
}

QStringList supportedProtocolVersions()
{
    return { QStringLiteral("2025-06-18"), QStringLiteral("2025-03-26"), QStringLiteral("2024-11-05") };
}

QString negotiateProtocolVersion(const QString& requested)
{
    const QStringList supported = supportedProtocolVersions();
    // An unknown version is answered with an offer, not an error: "2025-03-26" comes back as it
    // is, while "2025-01-01" gives "2025-06-18". The fallback relies on the list staying newest
    // first.
    return supported.contains(requested, Qt::CaseSensitive) ? requested : supported.first();
}

QString instructionsText(bool developmentMode)
{
    const QString instructions = QString::fromUtf8(instructionsUtf8());
    if (!developmentMode)
        return instructions;
    return QString::fromUtf8(kDevelopmentWarning) + QStringLiteral("\n\n") + instructions;
}

QJsonObject initializeResult(const QString& requestedProtocolVersion)
{
    const QJsonObject noChanges { { QStringLiteral("listChanged"), false } };
    const QJsonObject capabilities {
        { QStringLiteral("tools"), noChanges },
        { QStringLiteral("prompts"), noChanges },
        { QStringLiteral("resources"),
            QJsonObject { { QStringLiteral("subscribe"), false }, { QStringLiteral("listChanged"), false } } },
    };
    const QJsonObject serverInfo {
        { QStringLiteral("name"), serverEntryName() },
        { QStringLiteral("version"), QCoreApplication::applicationVersion() },
    };
    return QJsonObject {
        { QStringLiteral("protocolVersion"), negotiateProtocolVersion(requestedProtocolVersion) },
        { QStringLiteral("capabilities"), capabilities },
        { QStringLiteral("serverInfo"), serverInfo },
        { QStringLiteral("instructions"), instructionsText(!qEnvironmentVariableIsEmpty("ORVANTA_DEV")) },
    };
}

} // namespace orvanta::mcp
