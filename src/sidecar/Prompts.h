#pragma once

#include "sidecar/PromptSections.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace orvanta::mcp
{

// The ready-made task instructions the sidecar serves as MCP prompts: their declarations,
// argument checks, and rendering of the compiled-in Markdown templates (":/mcp/prompts/").
// Pure functions, called on the sidecar's main thread.

struct PromptArgDecl {
    QString name;
    QString description;
    bool required = false; // must be present as a non-blank string
};

struct PromptDecl {
    QString name; // also the template's file name
    QString title;
    QString description;
    QList<PromptArgDecl> arguments;
    bool usesStyle = false; // rendering embeds the style the desktop program resolves
};

// screen_tutorial, learn_style, write_script, in that order.
QList<PromptDecl> promptDecls();
std::optional<PromptDecl> findPrompt(const QString& name);
// The "prompts" array of prompts/list.
QJsonArray promptsListJson();
// Empty when `arguments` suit `decl`, else the error message for the client.
QString validatePromptArgs(const PromptDecl& decl, const QJsonObject& arguments);
// The template text without its leading maintainer comment, trimmed, ending in one line feed;
// empty when the resource is missing.
QString promptTemplate(const QString& name);
// The prompts/get result. Placeholders "{{name}}" of the template are filled in a single pass:
// "style_section" and "duration_section" with the generated sections, each declared argument
// with the client's trimmed value (empty when left out); others stay as written. Inserted text
// is never scanned again, so neither a style profile nor an argument can fill placeholders.
QJsonObject renderPrompt(const PromptDecl& decl, const QJsonObject& arguments, const StyleContext& style);

} // namespace orvanta::mcp
