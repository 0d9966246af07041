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

// The position just after the closing delimiter (three of `quote`) of a multi-line string whose
// content goes on at `from`, or -1 when it does not close on this line. A backslash escapes the
// next character in a basic string, as the editor reads it.
qsizetype multiLineClose(const QString& line, qsizetype from, QChar quote)
{
    const QString closer(3, quote);
    for (qsizetype i = from; i < line.size();) {
        if (quote == u'"' && line.at(i) == u'\\') {
            i += 2;
        } else if (line.mid(i, 3) == closer) {
            return i + 3;
        } else {
            ++i;
        }
    }
    return -1;
}

qsizetype skipBlanks(const QString& line, qsizetype i)
{
    while (i < line.size() && (line.at(i) == u' ' || line.at(i) == u'\t'))
        ++i;
    return i;
}

} // namespace

QString redactLine(const QString& line, bool toml, int openString)
{
    static const QStringList shown { QStringLiteral("type"), QStringLiteral("command"), QStringLiteral("args") };
    const qsizetype n = line.size();
    QString out;
    qsizetype i = 0;
    if (toml && openString != 0) {
        // The line goes on a multi-line string of an earlier line: its content up to the closer
        // is masked whoever owns it.
        const qsizetype close = multiLineClose(line, 0, openString == 1 ? u'"' : u'\'');
        if (close < 0)
            return QStringLiteral("***");
        out = QStringLiteral("***");
        i = close;
    } else if (toml && tomlHeader().match(line).hasMatch()) {
        return line;
    }
    const QChar assign = toml ? u'=' : u':';
    QString key; // the key whose value the scan is in; empty before the first key of the line
    while (i < n) {
        const QChar c = line.at(i);
        if (toml && (c == u'"' || c == u'\'') && line.mid(i, 3) == QString(3, c)) {
            const qsizetype close = multiLineClose(line, i + 3, c);
            const qsizetype end = close < 0 ? n : close;
            out += shown.contains(key) ? line.mid(i, end - i) : QStringLiteral("\"***\"");
            i = end;
            continue;
        }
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
