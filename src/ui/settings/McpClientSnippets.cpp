/*
 * Builds the paste-in texts from one server name and one sidecar path. make() settles the path's
 * separators first, then sends it through the escaper that fits each destination. The JSON and
 * TOML escapers return only the inside of a string, as the templates hold the quotes, while
 * shellWord() brings its own.
 */
#include "ui/settings/McpClientSnippets.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace orvanta::mcp {

// Leaves the escaping to Qt's JSON writer by wrapping the text in a one-element array: a"b is
// written as ["a\"b"], which is cut to a\"b. Empty text gives the four bytes [""] and so an empty
// body.
QString jsonStringBody(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    // ["…"]: the string's escaped body sits between the first two and the last two bytes.
    return QString::fromUtf8(array.mid(2, array.size() - 4));
}

QString tomlStringBody(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (c == QLatin1Char('"'))
            out += QLatin1String("\\\"");
        else if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (u < 0x20 || u == 0x7f)
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString shellWord(const QString& text)
{
    // These keep a meaning inside double quotes, "!" through the history expansion of interactive
    // shells. One of them, or a control character, moves the whole text to single quotes.
    static const QString special = QStringLiteral("$`\\\"!");
    bool plain = true;
    for (const QChar c : text) {
        if (special.contains(c) || c.unicode() < 0x20) {
            plain = false;
            break;
        }
    }
    if (plain)
        return QLatin1Char('"') + text + QLatin1Char('"');
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each one closes the word, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

McpClientSnippets McpClientSnippets::make(const QString& serverName, const QString& sidecarPath)
{
    // "\" becomes "/" only where it is the separator.
    const QString p = QDir::fromNativeSeparators(sidecarPath);
    const QString w = QDir::toNativeSeparators(p);
    const QString n = serverName;
    McpClientSnippets s;
    // One arg() call fills all places, so a "%1" inside a path is not taken for a placeholder by a
    // later call.
    s.claudeCode = QStringLiteral("# 命令行添加（对所有项目生效）\n"
                                  "claude mcp add %1 --scope user -- %2\n"
                                  "\n"
                                  "# 或写进项目根目录的 .mcp.json\n"
                                  "{\n"
                                  "  \"mcpServers\": {\n"
                                  "    \"%3\": {\n"
                                  "      \"command\": \"%4\",\n"
                                  "      \"args\": []\n"
                                  "    }\n"
                                  "  }\n"
                                  "}\n")
                       .arg(n, shellWord(w), jsonStringBody(n), jsonStringBody(p));
    s.codex = QStringLiteral("# ~/.codex/config.toml\n"
                             "[mcp_servers.%1]\n"
                             "command = \"%2\"\n"
                             "args = []\n")
                  .arg(n, tomlStringBody(p));
    s.json = QStringLiteral("{\n"
                            "  \"mcpServers\": {\n"
                            "    \"%1\": {\n"
                            "      \"command\": \"%2\",\n"
                            "      \"args\": [],\n"
                            "      \"env\": {}\n"
                            "    }\n"
                            "  }\n"
                            "}\n")
                 .arg(jsonStringBody(n), jsonStringBody(p));
    return s;
}

} // namespace orvanta::mcp
