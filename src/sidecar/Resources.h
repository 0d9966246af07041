#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace orvanta::mcp
{

// The sidecar's MCP resources under "orvanta://": the tool quick reference it builds itself,
// the default narration style, and one resource per style profile of the desktop program.
// Pure functions, called on the sidecar's main thread (looksLikeId from any thread).

inline const QString kDocsResourceUri = QStringLiteral("orvanta://docs/mcp");
inline const QString kDefaultStyleResourceUri = QStringLiteral("orvanta://styles/default");
inline const QString kStyleResourcePrefix = QStringLiteral("orvanta://styles/");

enum class ResourceKind { Docs = 0, DefaultStyle = 1, Style = 2, NoMatch = 3 };

// The quick reference and the default style, in that order.
QJsonArray staticResources();
// The one address template: a style profile by instructor and style id.
QJsonArray resourceTemplates();
// The resources/list entry of one style_list row.
QJsonObject styleResourceEntry(const QJsonObject& row);
// What `uri` names, compared exactly (no decoding, no trailing-slash tolerance). For Style,
// writes "instructor/style" into `styleRefOut` when given.
ResourceKind classifyResourceUri(const QString& uri, QString* styleRefOut = nullptr);
// One to 48 characters of a-z, 0-9, "_" and "-", starting with a letter or digit.
bool looksLikeId(const QString& text);
// {"contents":[{"uri","mimeType","text"}]}.
QJsonObject resourceContents(const QString& uri, const QString& mimeType, const QString& text);
// Markdown: a table of `tools` (tools/list entries) with class, required arguments and
// purpose, then the prompts and the resources.
QString toolQuickReference(const QJsonArray& tools);

} // namespace orvanta::mcp
