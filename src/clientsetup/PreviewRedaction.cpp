#include "clientsetup/PreviewRedaction.h"

#include <QRegularExpression>
#include <QStringList>

namespace orvanta::mcp::clientsetup
{

namespace
{

// A TOML table header: "[" or "[[", dotted bare or quoted parts, the closer, maybe a comment.
const QRegularExpression& tomlHeader()
{
    static const QRegularExpression header(QStringLiteral(
        "^\\s*\\[\\[?\\s*(?:[A-Za-z0-9_-]+|\"(?:[^\"\\\\]|\\\\.)*\"|'[^']*')"
        "(?:\\s*\\.\\s*(?:[A-Za-z0-9_-]+|\"(?:[^\"\\\\]|\\\\.)*\"|'[^']*'))*\\s*\\]\\]?\\s*(?:#.*)?$"));
    return header;
}

bool isBareKeyChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'-';
}

qsizetype skipBlanks(const QString& line, qsizetype i)
{
    while (i < line.size() && (line.at(i) == u' ' || line.at(i) == u'\t'))
        ++i;
    return i;
}

} // namespace

QString redactLine(const QString& line, bool toml)
{
    if (toml && tomlHeader().match(line).hasMatch())
        return line;
    static const QStringList shown { QStringLiteral("type"), QStringLiteral("command"), QStringLiteral("args") };
    const QChar assign = toml ? u'=' : u':';
    const qsizetype n = line.size();
    QString out;
    QString key; // the key whose value the scan is in; empty before the first key of the line
    qsizetype i = 0;
    while (i < n) {
        const QChar c = line.at(i);
        if (c == u'"' || (toml && c == u'\'')) {
            qsizetype end = i + 1;
            while (end < n && line.at(end) != c)
                end += (c == u'"' && line.at(end) == u'\\') ? 2 : 1;
            end = std::min(end + 1, n);
            const qsizetype next = skipBlanks(line, end);
            const bool isKey = next < n && (line.at(next) == assign || (toml && line.at(next) == u'.'));
            if (isKey)
                key = line.mid(i + 1, std::max<qsizetype>(0, end - i - 2));
            if (isKey || shown.contains(key))
                out += line.mid(i, end - i);
            else
                out += QStringLiteral("\"***\"");
            i = end;
            continue;
        }
        if (toml && isBareKeyChar(c)) {
            qsizetype end = i;
            while (end < n && isBareKeyChar(line.at(end)))
                ++end;
            const qsizetype next = skipBlanks(line, end);
            if (next < n && (line.at(next) == u'=' || line.at(next) == u'.'))
                key = line.mid(i, end - i);
            out += line.mid(i, end - i);
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace orvanta::mcp::clientsetup
