/*
 * Builds the JSON and Markdown behind the sidecar's resource listing and reading, and decides
 * which resource a URI names. Fixed entries and per-style entries go through one helper, so they
 * carry the same four keys. classifyResourceUri goes the other way and turns a URI back into a
 * kind and an "instructor/style" reference. The quick reference is generated from the tool array
 * passed in and from promptDecls(), so it follows changes in either. No call depends on an earlier
 * one.
 */
#include "sidecar/Resources.h"

#include "sidecar/PromptSections.h"
#include "sidecar/Prompts.h"

#include <QRegularExpression>
#include <QStringList>

namespace orvanta::mcp
{

namespace
{

QJsonObject entry(const QString& uri, const QString& name, const QString& description, const QString& mimeType)
{
    return QJsonObject {
        { QStringLiteral("uri"), uri },
        { QStringLiteral("name"), name },
        { QStringLiteral("description"), description },
        { QStringLiteral("mimeType"), mimeType },
    };
}

// The read-only hint is tested first, so a tool that sets both hints is listed as 只读. A tool
// without annotations has neither hint and falls through to 写.
QString toolClass(const QJsonObject& tool)
{
    const QJsonObject annotations = tool.value(QLatin1String("annotations")).toObject();
    if (annotations.value(QLatin1String("readOnlyHint")).toBool(false))
        return QStringLiteral("只读");
    if (annotations.value(QLatin1String("destructiveHint")).toBool(false))
        return QStringLiteral("删除");
    return QStringLiteral("写");
}

// The first sentence of a description, made safe for one Markdown table cell.
QString purpose(const QString& description)
{
    QString text = description;
    // U+3002 is the ideographic full stop. For "甲。乙" it is found at 1 and the text is cut to 2
    // characters, "甲。". Text without one, or with its first one at the very end, is kept whole.
    const qsizetype stop = text.indexOf(QChar(0x3002));
    if (stop >= 0 && stop + 1 < text.size())
        text.truncate(stop + 1);
    // A bare "|" would end the cell and a line feed would end the table row, so the first is
    // escaped and the second becomes a space.
    text.replace(QLatin1Char('|'), QLatin1String("\\|"));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString promptSignature(const PromptDecl& decl)
{
    // Declaration order is kept and optional arguments get a "?": a required "a" and an optional
    // "b" give "a, b?".
    QStringList names;
    for (const PromptArgDecl& arg : decl.arguments)
        names << (arg.required ? arg.name : arg.name + QLatin1Char('?'));
    return names.join(QStringLiteral(", "));
}

} // namespace

QJsonArray staticResources()
{
    return QJsonArray {
        entry(kDocsResourceUri, QStringLiteral("Orvanta MCP 工具速查"),
            QStringLiteral("全部工具的用途、读写类别与必填参数，以及 prompts / resources 一览"),
            QStringLiteral("text/markdown")),
        entry(kDefaultStyleResourceUri, QStringLiteral("当前默认课程风格"),
            QStringLiteral("style_resolve 不带参数时的解析结果（含完整档案）；需要 Orvanta 主程序在运行"),
            QStringLiteral("application/json")),
    };
}

QJsonArray resourceTemplates()
{
    return QJsonArray { QJsonObject {
        { QStringLiteral("uriTemplate"), kStyleResourcePrefix + QStringLiteral("{instructor}/{style}") },
        { QStringLiteral("name"), QStringLiteral("课程风格档案") },
        { QStringLiteral("description"), QStringLiteral("某讲师某套风格的完整档案 JSON；id 用 style_list 查") },
        { QStringLiteral("mimeType"), QStringLiteral("application/json") },
    } };
}

QJsonObject styleResourceEntry(const QJsonObject& row)
{
    // The id goes into the URI unchanged, so it must have the "instructor/style" form for
    // classifyResourceUri to recognise the entry when a client reads it back.
    const QString id = str(row, "style_id");
    const QString name = str(row, "name");
    // Any status other than "draft" is shown as 正式.
    const QString status
        = str(row, "status") == QLatin1String("draft") ? QStringLiteral("草稿") : QStringLiteral("正式");
    return entry(kStyleResourcePrefix + id, QStringLiteral("课程风格 · %1").arg(name.isEmpty() ? id : name),
        QStringLiteral("%1 的风格档案（%2）").arg(id, status), QStringLiteral("application/json"));
}

ResourceKind classifyResourceUri(const QString& uri, QString* styleRefOut)
{
    if (uri == kDocsResourceUri)
        return ResourceKind::Docs;
    // Before the prefix test, so "default" is never taken for an instructor id.
    if (uri == kDefaultStyleResourceUri)
        return ResourceKind::DefaultStyle;
    if (!uri.startsWith(kStyleResourcePrefix))
        return ResourceKind::NoMatch;
    const QStringList parts = uri.mid(kStyleResourcePrefix.size()).split(QLatin1Char('/'));
    if (parts.size() != 2 || !looksLikeId(parts[0]) || !looksLikeId(parts[1]))
        return ResourceKind::NoMatch;
    // Written on this path alone; for the other kinds the caller's string keeps its old value.
    if (styleRefOut)
        *styleRefOut = parts[0] + QLatin1Char('/') + parts[1];
    return ResourceKind::Style;
}

bool looksLikeId(const QString& text)
{
    // Anchoring makes the pattern cover the whole text; without it "A/b" would pass because of the
    // "b" inside it. One leading character plus up to 47 more gives the limit of 48. The static is
    // compiled once, even when threads race to the first call.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9][a-z0-9_-]{0,47}")));
    return re.match(text).hasMatch();
}

QJsonObject resourceContents(const QString& uri, const QString& mimeType, const QString& text)
{
    return QJsonObject { { QStringLiteral("contents"),
        QJsonArray { QJsonObject {
            { QStringLiteral("uri"), uri },
            { QStringLiteral("mimeType"), mimeType },
            { QStringLiteral("text"), text },
        } } } };
}

QString toolQuickReference(const QJsonArray& tools)
{
    // Each list element becomes one output line. The empty strings are the blank lines that
    // separate heading, paragraph and table in Markdown.
    QStringList lines {
        QStringLiteral("# Orvanta MCP 工具速查（%1 个工具）").arg(tools.size()),
        QString(),
        QStringLiteral("由工具声明自动生成，参数细节以 `tools/list` 的 inputSchema 与描述为准。"),
        QString(),
        QStringLiteral("| 工具 | 类别 | 必填参数 | 用途 |"),
        QStringLiteral("|---|---|---|---|"),
    };
    for (const QJsonValue& element : tools) {
        const QJsonObject tool = element.toObject();
        const QStringList required
            = strings(tool.value(QLatin1String("inputSchema")).toObject().value(QLatin1String("required")));
        // The four values are passed to a single arg() call, which substitutes them in one pass,
        // so a "%2" inside a tool's description stays as text instead of being replaced.
        lines << QStringLiteral("| `%1` | %2 | %3 | %4 |")
                     .arg(tool.value(QLatin1String("name")).toString(), toolClass(tool),
                         required.isEmpty() ? QStringLiteral("—") : required.join(QStringLiteral(", ")),
                         purpose(tool.value(QLatin1String("description")).toString()));
    }
    lines << QString() << QStringLiteral("## Prompts（`prompts/get`，带参数）");
    for (const PromptDecl& decl : promptDecls())
        lines << QStringLiteral("- `%1`(%2)：%3").arg(decl.name, promptSignature(decl), decl.description);
    // The addresses come from the same constants that classifyResourceUri compares with, so the
    // listed URIs and the accepted ones cannot drift apart.
    lines << QString() << QStringLiteral("## Resources（`resources/read`）")
          << QStringLiteral("- `%1`：本速查").arg(kDocsResourceUri)
          << QStringLiteral("- `%1`：当前默认风格的解析结果（含档案）").arg(kDefaultStyleResourceUri)
          << QStringLiteral("- `%1{instructor}/{style}`：指定风格档案").arg(kStyleResourcePrefix);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace orvanta::mcp
