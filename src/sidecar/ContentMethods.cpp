/*
 * Answers the MCP prompt and resource requests of an AI client. Prompt lists, resource templates,
 * the tool reference and prompts without a style are answered on the spot; whatever needs course
 * styles goes through the handler's bridge to the desktop program, and the reply callback sends
 * the answer. Those callbacks and the registered methods hold the handler by reference, so it must
 * outlive them. Bridge calls carry the client's own request id, so cancelling that id drops the
 * call and no answer is sent from here.
 */
#include "sidecar/ContentMethods.h"

#include "mcp/protocol/McpProtocol.h"
#include "sidecar/BridgeClient.h"
#include "sidecar/PromptSections.h"
#include "sidecar/Prompts.h"
#include "sidecar/RequestHandler.h"
#include "sidecar/Resources.h"
#include "sidecar/ToolResultReaders.h"

#include <QJsonDocument>

namespace orvanta::mcp
{

namespace
{

// Invalid params and internal error are standard JSON-RPC codes; the resource code between them
// lies in the range JSON-RPC leaves to servers.
constexpr int kInvalidParams = -32602;
constexpr int kResourceNotFound = -32002;
constexpr int kInternalError = -32603;

QStringList promptNames()
{
    QStringList names;
    for (const PromptDecl& decl : promptDecls())
        names << decl.name;
    return names;
}

// Checks run from cheap to costly: the name, then the arguments, and only then a bridge call, made
// just for prompts that use a style. A missing or mistyped "arguments" reads as an empty object,
// so validatePromptArgs decides whether that is enough.
void handlePromptsGet(RequestHandler& handler, const QJsonValue& id, const QJsonObject& params)
{
    const QString name = params.value(QLatin1String("name")).toString();
    const QJsonObject arguments = params.value(QLatin1String("arguments")).toObject();

    const std::optional<PromptDecl> decl = findPrompt(name);
    if (!decl) {
        handler.sendError(id, kInvalidParams,
            QStringLiteral("Unknown prompt: %1（可用：%2）").arg(name, promptNames().join(QStringLiteral(", "))));
        return;
    }
    if (const QString error = validatePromptArgs(*decl, arguments); !error.isEmpty()) {
        handler.sendError(id, kInvalidParams, error);
        return;
    }
    if (!decl->usesStyle) {
        handler.sendResult(id, renderPrompt(*decl, arguments, StyleContext {}));
        return;
    }

    // A style of blanks only counts as not given: the call then goes out without arguments, just
    // as handleResourcesRead asks for the default style.
    const QString styleRef = arguments.value(QLatin1String("style")).toString().trimmed();
    QJsonObject callArguments;
    if (!styleRef.isEmpty())
        callArguments.insert(QStringLiteral("style"), styleRef);
    // The callback may run after this function has returned, or before send() does, so it owns
    // copies of everything but the handler.
    handler.bridge().send(id, QStringLiteral("style_resolve"), callArguments, true,
        [&handler, id, decl = *decl, arguments, styleRef](const QJsonObject& reply) {
            StyleContext style;
            style.styleRef = styleRef;
            const QString text = toolText(reply);
            if (toolFailed(reply)) {
                // A style the client named but the desktop program does not know fails the request;
                // any other trouble only leaves the style out.
                if (!styleRef.isEmpty() && isLookupFailure(text)) {
                    handler.sendError(
                        id, kInvalidParams, QStringLiteral("style「%1」解析失败：%2").arg(styleRef, text));
                    return;
                }
                // Reached for any failure when no style was named, otherwise only for those other
                // than a failed lookup. A time-out, for instance, still yields a prompt, with the
                // reason in the note.
                style.note = text.startsWith(errorPrefix(ErrorCode::NeedGui))
                    ? QStringLiteral("Orvanta 主程序没在运行，这次没能嵌入课程风格，下面是不带风格的通用版。")
                    : QStringLiteral("这次没能取到课程风格：%1").arg(text);
            } else {
                style.ok = true;
                style.resolved = toolPayload(reply);
            }
            handler.sendResult(id, renderPrompt(decl, arguments, style));
        });
}

// Never answers with an error: a failed style_list call only shortens the list.
void handleResourcesList(RequestHandler& handler, const QJsonValue& id)
{
    handler.bridge().send(id, QStringLiteral("style_list"), {}, true, [&handler, id](const QJsonObject& reply) {
        // Without the desktop program the list still holds the two fixed entries.
        QJsonArray list = staticResources();
        // A payload without a "styles" array reads as an empty one and adds nothing.
        if (!toolFailed(reply))
            for (const QJsonValue& row : toolPayload(reply).value(QLatin1String("styles")).toArray())
                list.append(styleResourceEntry(row.toObject()));
        handler.sendResult(id, QJsonObject { { QStringLiteral("resources"), list } });
    });
}

// Sorts the URI first, since only style resources need the desktop program. Unlike the list, a
// read has nothing to fall back on, so a failed bridge call becomes an error.
void handleResourcesRead(RequestHandler& handler, const QJsonValue& id, const QJsonObject& params)
{
    const QString uri = params.value(QLatin1String("uri")).toString();
    // Sent as error data with each failure, so the client can see which URI it concerns.
    const QJsonObject uriData { { QStringLiteral("uri"), uri } };
    QString styleRef;
    const ResourceKind kind = classifyResourceUri(uri, &styleRef);

    if (kind == ResourceKind::NoMatch) {
        handler.sendError(id, kResourceNotFound, QStringLiteral("Resource not found: %1").arg(uri), uriData);
        return;
    }
    // Built from the handler's own tool catalog, so it can be read while the desktop program is
    // closed.
    if (kind == ResourceKind::Docs) {
        handler.sendResult(
            id, resourceContents(uri, QStringLiteral("text/markdown"), toolQuickReference(handler.readToolCatalog())));
        return;
    }

    // Shared by both style calls below, whose replies are read alike.
    const auto answer = [&handler, id, uri, uriData](const QJsonObject& reply) {
        const QString text = toolText(reply);
        if (toolFailed(reply)) {
            // Keeps a style that does not exist (-32002) apart from trouble reaching it, such as a
            // time-out (-32603), which may pass on a later try.
            if (isLookupFailure(text))
                handler.sendError(
                    id, kResourceNotFound, QStringLiteral("Resource not found: %1 —— %2").arg(uri, text), uriData);
            else
                handler.sendError(id, kInternalError, text, uriData);
            return;
        }
        const QString json = QString::fromUtf8(QJsonDocument(toolPayload(reply)).toJson(QJsonDocument::Indented));
        handler.sendResult(id, resourceContents(uri, QStringLiteral("application/json"), json));
    };
    // styleRef matters only in the other branch, where it becomes the style_id.
    if (kind == ResourceKind::DefaultStyle)
        handler.bridge().send(id, QStringLiteral("style_resolve"), {}, true, answer);
    else
        handler.bridge().send(
            id, QStringLiteral("style_get"), QJsonObject { { QStringLiteral("style_id"), styleRef } }, true, answer);
}

} // namespace

void registerPromptMethods(RequestHandler& handler)
{
    handler.registerMethod(QStringLiteral("prompts/list"), [&handler](const QJsonValue& id, const QJsonObject&) {
        handler.sendResult(id, QJsonObject { { QStringLiteral("prompts"), promptsListJson() } });
    });
    handler.registerMethod(QStringLiteral("prompts/get"),
        [&handler](const QJsonValue& id, const QJsonObject& params) { handlePromptsGet(handler, id, params); });
}

void registerResourceMethods(RequestHandler& handler)
{
    handler.registerMethod(QStringLiteral("resources/list"),
        [&handler](const QJsonValue& id, const QJsonObject&) { handleResourcesList(handler, id); });
    // Needs no bridge call, as the templates do not depend on which styles exist.
    handler.registerMethod(
        QStringLiteral("resources/templates/list"), [&handler](const QJsonValue& id, const QJsonObject&) {
            handler.sendResult(id, QJsonObject { { QStringLiteral("resourceTemplates"), resourceTemplates() } });
        });
    handler.registerMethod(QStringLiteral("resources/read"),
        [&handler](const QJsonValue& id, const QJsonObject& params) { handleResourcesRead(handler, id, params); });
}

} // namespace orvanta::mcp
