/*
 * Reads, writes and deletes the [mcp_servers.<name>] table of a TOML text, while unrelated keys
 * and tables keep their text. tomlParse turns the text into classified lines, tomlStructureProblem
 * refuses layouts that cannot be rewritten, and the lookup helpers then work on line indexes.
 * Changes are collected as index ranges against the parsed lines and applied together, after which
 * tomlJoin puts the line endings back. An upsert that changes a line reads its own output back
 * through tomlEntry before returning it. No state is kept between calls.
 */
#include "clientsetup/ConfigEditors.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

// Not a TOML parser: each line is classified, multi-line strings and bracketed values are
// followed across lines, and only the one form we write ourselves is edited. Lines are split at
// "\n" with one "\r" stripped per line, and every line keeps its own ending, so a file with
// mixed endings keeps them; new lines get "\r\n" only when every line of the file ends so.

namespace orvanta::mcp::clientconfig
{

namespace
{

// Continuation is a line that starts inside a multi-line value, so a `[` or `#` at its start is
// not taken for a header or comment. Other is the fallback for a line with no key before an
// unquoted `=`.
enum LineKind { Blank = 0, Comment = 1, Header = 2, Key = 3, Continuation = 4, Other = 5 };

// One line of the file with what the parse learned about it. Lines made by the editor keep kind
// Other, and an empty ending is filled in by tomlJoin.
struct TomlLine {
    QString text;
    QString ending; // "\r\n", "\n", or empty for the last line without one and for new lines
    int kind = Other;
    // For a header, the table's path; for a key, the path left of `=`, relative to the table it
    // stands in.
    QStringList path;
    bool arrayTable = false;
    // Index of the last line of a key's value, inclusive, so an edit of the whole value covers
    // [key, endLine + 1). It stays -1 on lines that are not keys.
    qsizetype endLine = -1;
    int openString = 0; // the multi-line string the line starts in: 0 none, 1 """, 2 '''
};

struct TomlFile {
    // The ending given to lines that carry none of their own.
    QString eol;
    // Lets the result end as the input did, with or without a final line break.
    bool endsWithEol = false;
    QList<TomlLine> lines;
};

// Replaces lines [first, end) by `lines` (which take the file's line ending).
struct TomlEdit {
    // Indexes count the lines as parsed, before any other edit is applied. first == end inserts
    // before that line, and an empty `lines` deletes the range.
    qsizetype first = 0;
    qsizetype end = 0;
    QStringList lines;
};

const QString kServers = QStringLiteral("mcp_servers");

// Keys that only a remote (HTTP) server has; a command entry that still carries them is refused.
const QStringList& remoteOnlyKeys()
{
    // Compared with the first part of a key's path and the third part of a sub-table's, so both
    // `http_headers.X = "y"` and [mcp_servers.<name>.http_headers] match `http_headers`.
    static const QStringList keys { QStringLiteral("url"), QStringLiteral("bearer_token"),
        QStringLiteral("bearer_token_env_var"), QStringLiteral("http_headers"), QStringLiteral("env_http_headers") };
    return keys;
}

// Walks one line of a value from `pos` and updates the caller's state, so that a value can be
// followed from line to line. `state` is the open multi-line string (0 none, 1 for """, 2 for ''')
// and `depth` the number of open brackets. The value is complete once state is 0 and depth is
// below 1.
void tomlScanValue(const QString& line, qsizetype pos, int* state, int* depth)
{
    const qsizetype n = line.size();
    qsizetype i = pos;
    while (i < n) {
        if (*state == 1) {
            // An escape takes two characters, so the quote in \" cannot start a closing """.
            if (line.at(i) == u'\\')
                i += 2;
            else if (line.mid(i, 3) == QLatin1String("\"\"\"")) {
                *state = 0;
                i += 3;
            } else
                ++i;
            continue;
        }
        if (*state == 2) {
            if (line.mid(i, 3) == QLatin1String("'''")) {
                *state = 0;
                i += 3;
            } else
                ++i;
            continue;
        }
        const QChar c = line.at(i);
        if (line.mid(i, 3) == QLatin1String("\"\"\"")) {
            *state = 1;
            i += 3;
        } else if (line.mid(i, 3) == QLatin1String("'''")) {
            *state = 2;
            i += 3;
        } else if (c == u'\'') {
            // Single-quoted strings have no escapes: the next ' ends them. One left unclosed uses
            // up the rest of the line.
            const qsizetype close = line.indexOf(u'\'', i + 1);
            i = close < 0 ? n : close + 1;
        } else if (c == u'"') {
            qsizetype j = i + 1;
            // Skipping the character after a backslash keeps \" inside the string. `j` may run
            // past the end, which simply ends the outer loop.
            while (j < n && line.at(j) != u'"')
                j += line.at(j) == u'\\' ? 2 : 1;
            i = j + 1;
        } else if (c == u'#') {
            // The rest is a comment, whose quotes and brackets must not count.
            return;
        } else {
            // Both bracket kinds share one counter and are not matched by type: `[ { a = 1 }`
            // leaves depth at 1, so the next line continues the value.
            if (c == u'[' || c == u'{')
                ++*depth;
            else if (c == u']' || c == u'}')
                --*depth;
            ++i;
        }
    }
}

// Returns the index of the first `wanted` outside quotes, or -1. In `"a=b" = 1`, searching for `=`
// gives 6, not 2.
qsizetype tomlIndexOutsideQuotes(const QString& line, QChar wanted)
{
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = line.at(i);
        if (c == u'"') {
            ++i;
            while (i < n && line.at(i) != u'"')
                i += line.at(i) == u'\\' ? 2 : 1;
        } else if (c == u'\'') {
            const qsizetype close = line.indexOf(u'\'', i + 1);
            // With the quote left open, everything after it counts as quoted, so nothing can be
            // found.
            if (close < 0)
                return -1;
            i = close;
        } else if (c == wanted) {
            return i;
        }
    }
    return -1;
}

// Splits a dotted key at dots outside quotes and trims each part: `mcp_servers . "my.server"`
// gives mcp_servers and my.server. The result has at least one part, so callers may use first() on
// a key's path.
QStringList tomlSplitPath(const QString& text)
{
    QStringList parts;
    QString part;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == u'"' || c == u'\'') {
            const qsizetype close = text.indexOf(c, i + 1);
            const qsizetype end = close < 0 ? n : close;
            // The quotes are dropped but the text between them is taken as it stands, dots
            // included.
            part += text.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == u'.') {
            parts.append(part.trimmed());
            part.clear();
        } else {
            part += c;
        }
    }
    parts.append(part.trimmed());
    return parts;
}

// Works in two passes: the first splits the text and notes the line endings, the second classifies
// each line while carrying the open string and bracket depth forward from the line before.
TomlFile tomlParse(const QString& text)
{
    TomlFile file;
    QStringList parts = text.split(u'\n');
    file.endsWithEol = text.endsWith(u'\n');
    // Splitting "a\n" gives "a" and "", and splitting an empty text gives one "". That last piece
    // is not a line and would add a break when joined again.
    if (file.endsWithEol || text.isEmpty())
        parts.removeLast();
    qsizetype terminatedLines = 0;
    qsizetype crlfLines = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        TomlLine line;
        line.text = parts.at(i);
        const bool terminated = i + 1 < parts.size() || file.endsWithEol;
        if (terminated) {
            ++terminatedLines;
            if (line.text.endsWith(u'\r')) {
                line.text.chop(1);
                line.ending = QStringLiteral("\r\n");
                ++crlfLines;
            } else {
                line.ending = QStringLiteral("\n");
            }
        }
        file.lines.append(line);
    }
    // Without any terminated line, as in an empty file, "\n" is the choice.
    file.eol = terminatedLines > 0 && crlfLines == terminatedLines ? QStringLiteral("\r\n") : QStringLiteral("\n");

    int state = 0;
    int depth = 0;
    qsizetype open = -1;
    for (qsizetype i = 0; i < file.lines.size(); ++i) {
        TomlLine& line = file.lines[i];
        // Taken before the line is scanned, so it describes the line's start and not its end.
        line.openString = state;
        if (state == 0 && depth < 1) {
            // A surplus closing bracket can leave depth at -1; without the reset, the next value's
            // opening bracket would only bring it to 0 and its following lines would not be seen
            // as part of it.
            depth = 0;
            const QString trimmed = line.text.trimmed();
            if (trimmed.isEmpty()) {
                line.kind = Blank;
            } else if (trimmed.startsWith(u'#')) {
                line.kind = Comment;
            } else if (trimmed.startsWith(u'[')) {
                line.kind = Header;
                line.arrayTable = trimmed.startsWith(QLatin1String("[["));
                // Cuts off a trailing comment first, so that a `]` inside it is not taken for the
                // header's end. A `#` inside a quoted name stays.
                const qsizetype hash = tomlIndexOutsideQuotes(trimmed, u'#');
                const QString cut = (hash < 0 ? trimmed : trimmed.left(hash)).trimmed();
                const int openLen = line.arrayTable ? 2 : 1;
                const qsizetype close = cut.lastIndexOf(line.arrayTable ? QStringLiteral("]]") : QStringLiteral("]"));
                if (close >= openLen)
                    line.path = tomlSplitPath(cut.mid(openLen, close - openLen));
            } else {
                const qsizetype eq = tomlIndexOutsideQuotes(line.text, u'=');
                // An `=` at index 0 has no key before it, so the line stays Other.
                if (eq >= 1) {
                    line.kind = Key;
                    line.path = tomlSplitPath(line.text.left(eq));
                    line.endLine = i;
                    tomlScanValue(line.text, eq + 1, &state, &depth);
                    // The value goes on below; remember its key so that endLine can be set once it
                    // closes.
                    if (state != 0 || depth >= 1)
                        open = i;
                }
            }
        } else {
            line.kind = Continuation;
            tomlScanValue(line.text, 0, &state, &depth);
            if (state == 0 && depth < 1 && open >= 0) {
                file.lines[open].endLine = i;
                open = -1;
            }
        }
    }
    return file;
}

// Returns the line count when no header follows, so the result can serve as an exclusive end.
qsizetype nextHeader(const TomlFile& file, qsizetype after)
{
    for (qsizetype i = after + 1; i < file.lines.size(); ++i) {
        if (file.lines.at(i).kind == Header)
            return i;
    }
    return file.lines.size();
}

// Finds the first plain table with exactly this path; array tables and sub-tables do not match.
// Returns -1 if there is none.
qsizetype tomlFindHeader(const TomlFile& file, const QStringList& path)
{
    for (qsizetype i = 0; i < file.lines.size(); ++i) {
        const TomlLine& line = file.lines.at(i);
        if (line.kind == Header && !line.arrayTable && line.path == path)
            return i;
    }
    return -1;
}

// Searches only the table's own body, up to the next header, so a key of the same name in a
// sub-table is not found.
qsizetype tomlFindKey(const TomlFile& file, qsizetype header, const QStringList& keyPath)
{
    const qsizetype end = nextHeader(file, header);
    for (qsizetype i = header + 1; i < end; ++i) {
        if (file.lines.at(i).kind == Key && file.lines.at(i).path == keyPath)
            return i;
    }
    return -1;
}

// Returns why the file cannot be edited, or an empty string. Callers ask this first, because
// adding a table next to another definition of the same entry would define it twice.
QString tomlStructureProblem(const TomlFile& file, const QString& name)
{
    QStringList current;
    for (const TomlLine& line : file.lines) {
        if (line.kind == Header) {
            // Sizes 1 and 2 are [[mcp_servers]] and [[mcp_servers.x]], refused for any x; deeper
            // array tables are part of an entry and may stay.
            if (line.arrayTable && !line.path.isEmpty() && line.path.first() == kServers && line.path.size() < 3)
                return QStringLiteral("mcp_servers 被写成了数组表 [[…]]");
            current = line.path;
        } else if (line.kind == Key) {
            // A key's full path is its table's path plus its own, so `[mcp_servers]` with
            // `foo.command` below it gives mcp_servers, foo, command.
            const QStringList full = current + line.path;
            if (full.first() != kServers)
                continue;
            if (full.size() == 1)
                return QStringLiteral("顶层的 mcp_servers 不是表（写成了 mcp_servers = …）");
            // A table path of at most one part means the entry is defined by a key, as in
            // `mcp_servers.foo.command = "x"` at the top. Under [mcp_servers.foo] the path has two
            // parts and is accepted. Other servers in such a form do not block the edit.
            if (full.at(1) == name && current.size() <= 1)
                return QStringLiteral("mcp_servers.%1 用了内联表或点号键写法").arg(name);
        }
    }
    return {};
}

QString tomlProblemMessage(const QString& problem)
{
    return QStringLiteral("%1。Orvanta 只改写 [mcp_servers.<名字>] 这种表写法，为免出现重复定义，未改动 —— "
                          "请改成表写法或删掉该条后再试")
        .arg(problem);
}

// Gives the name as a header can hold it: `my-server` stays bare, while `my.server` is quoted,
// since its dot would otherwise split it into two tables.
QString tomlEntryKey(const QString& name)
{
    static const QRegularExpression bare(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]+")));
    if (bare.match(name).hasMatch())
        return name;
    QString quoted = name;
    quoted.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
    return u'"' + quoted + u'"';
}

QString tomlEscape(const QString& text)
{
    // Backslashes must be doubled first; the other way round, those added before quotes would be
    // doubled too. `C:\a` becomes `C:\\a`.
    QString out = text;
    out.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
    return out;
}

// The table as it is written for a new entry, also used for the snippet, so the two have the same
// lines.
QStringList tomlOurSection(const QString& name, const QString& command)
{
    return { QStringLiteral("[mcp_servers.%1]").arg(tomlEntryKey(name)),
        QStringLiteral("command = \"%1\"").arg(tomlEscape(command)), QStringLiteral("args = []") };
}

QList<TomlLine> tomlApplyEdits(QList<TomlLine> lines, QList<TomlEdit> edits)
{
    // Working from the bottom up keeps the indexes of earlier edits valid. The sort must be
    // stable: when a sub-table deletion and the insertion of missing keys start at the same line,
    // the deletion, collected first, has to run first, or it would delete the inserted lines.
    std::stable_sort(edits.begin(), edits.end(), [](const TomlEdit& a, const TomlEdit& b) { return a.first > b.first; });
    for (const TomlEdit& edit : edits) {
        // The last replaced line hands its ending on, so a line ending of the other kind stays
        // where it was.
        const QString ending = edit.end > edit.first ? lines.at(edit.end - 1).ending : QString();
        lines.remove(edit.first, edit.end - edit.first);
        for (qsizetype k = 0; k < edit.lines.size(); ++k) {
            TomlLine line;
            line.text = edit.lines.at(k);
            if (k + 1 == edit.lines.size())
                line.ending = ending;
            lines.insert(edit.first + k, line);
        }
    }
    return lines;
}

// Gives lines without an ending the file's own. A former last line that now has others after it
// gets its break here.
QString tomlJoin(const TomlFile& file, const QList<TomlLine>& lines)
{
    QString out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        out += lines.at(i).text;
        const bool last = i + 1 == lines.size();
        // The last line gets a break only if the input ended with one.
        if (!last || file.endsWithEol)
            out += lines.at(i).ending.isEmpty() ? file.eol : lines.at(i).ending;
    }
    return out;
}

// Compares texts only; endings are left out because an inserted line may not have one yet.
bool sameTexts(const QList<TomlLine>& a, const QList<TomlLine>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](const TomlLine& x, const TomlLine& y) { return x.text == y.text; });
}

// The lines of a table or sub-table headed at `header`: up to the next header, less the blank
// and comment lines directly before that header (they belong to it); at least the header line.
qsizetype tableBlockEnd(const TomlFile& file, qsizetype header)
{
    const qsizetype next = nextHeader(file, header);
    qsizetype end = next;
    // At the end of the file no header follows that could own the trailing blanks and comments, so
    // they stay in the block.
    if (next < file.lines.size()) {
        while (end > header + 1
            && (file.lines.at(end - 1).kind == Blank || file.lines.at(end - 1).kind == Comment))
            --end;
    }
    return end;
}

QString leadingBlanks(const QString& text)
{
    qsizetype k = 0;
    while (k < text.size() && (text.at(k) == u' ' || text.at(k) == u'\t'))
        ++k;
    return text.left(k);
}

// Lets an upsert notice that the same table is headed more than once.
int countHeaders(const TomlFile& file, const QStringList& path)
{
    return int(std::count_if(file.lines.begin(), file.lines.end(),
        [&](const TomlLine& l) { return l.kind == Header && !l.arrayTable && l.path == path; }));
}

EditResult tomlFailure(const QString& error)
{
    EditResult result;
    result.error = error;
    return result;
}

// A deletion of lines [first, end) for the tidy-up after a removal.
struct Removed {
    qsizetype first = 0;
    qsizetype end = 0;
};

// Deletes the ranges and tidies only their seams: blank lines that meet across a seam shrink to
// one; blank lines left at the end (start) go when the removed block was last (first). Lines
// inside multi-line values are never blank lines here.
QList<TomlLine> removeWithSeams(const TomlFile& file, QList<Removed> ranges)
{
    std::sort(ranges.begin(), ranges.end(), [](const Removed& a, const Removed& b) { return a.first < b.first; });
    QList<TomlLine> lines;
    QList<qsizetype> seams; // positions in `lines` where something was removed
    bool removedFirst = false;
    bool removedLast = false;
    qsizetype i = 0;
    for (const Removed& r : ranges) {
        while (i < r.first)
            lines.append(file.lines.at(i++));
        if (r.first == 0)
            removedFirst = true;
        if (r.end >= file.lines.size())
            removedLast = true;
        // Two removed blocks with nothing kept between them share one seam.
        if (seams.isEmpty() || seams.last() != lines.size())
            seams.append(lines.size());
        i = std::max(i, r.end);
    }
    while (i < file.lines.size())
        lines.append(file.lines.at(i++));

    const auto blank = [&](qsizetype k) { return k >= 0 && k < lines.size() && lines.at(k).kind == Blank; };
    // Goes from the last seam to the first, so that removing lines does not shift the positions
    // still to be visited.
    for (qsizetype s = seams.size() - 1; s >= 0; --s) {
        const qsizetype seam = seams.at(s);
        if (!blank(seam - 1) || !blank(seam))
            continue;
        qsizetype lo = seam - 1;
        while (blank(lo - 1))
            --lo;
        qsizetype hi = seam;
        while (blank(hi + 1))
            ++hi;
        // Keeps line `lo` and drops the rest of the run: with blanks at 3 to 5, it removes 4 and
        // 5.
        lines.remove(lo + 1, hi - lo);
    }
    if (removedLast) {
        while (!lines.isEmpty() && lines.last().kind == Blank)
            lines.removeLast();
    }
    if (removedFirst) {
        while (!lines.isEmpty() && lines.first().kind == Blank)
            lines.removeFirst();
    }
    return lines;
}

} // namespace

// Looks up one entry. A refused layout gives an error, a missing table gives ok without present,
// and a table without a readable command gives present with no command set.
EntryInfo tomlEntry(const QString& text, const QString& name)
{
    EntryInfo info;
    const TomlFile file = tomlParse(text);
    const QString problem = tomlStructureProblem(file, name);
    if (!problem.isEmpty()) {
        info.error = tomlProblemMessage(problem);
        return info;
    }
    info.ok = true;
    const qsizetype header = tomlFindHeader(file, { kServers, name });
    if (header < 0)
        return info;
    info.present = true;
    const qsizetype key = tomlFindKey(file, header, { QStringLiteral("command") });
    if (key < 0)
        return info;
    const QString line = file.lines.at(key).text;
    // The search skips quoted text, so an `=` inside a quoted key does not cut the value short.
    const QString value = line.mid(tomlIndexOutsideQuotes(line, u'=') + 1).trimmed();
    if (value.startsWith(u'"')) {
        QString command;
        for (qsizetype i = 1; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (c == u'"')
                break;
            if (c != u'\\') {
                command += c;
                continue;
            }
            if (i + 1 >= value.size()) {
                command += c;
                break;
            }
            // Undoes tomlEscape: `\\` gives a backslash and `\"` a quote; \n and \t become control
            // characters.
            const QChar next = value.at(++i);
            command += next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next;
        }
        info.command = command;
    } else if (value.startsWith(u'\'') && value.size() > 1) {
        // Backslashes are literal in this form, so the text is taken unchanged.
        const qsizetype close = value.indexOf(u'\'', 1);
        if (close > 0)
            info.command = value.mid(1, close - 1);
    }
    return info;
}

// One number per line, telling which multi-line string the line starts in; the numbers are those
// of TomlLine::openString.
QList<int> tomlStringStates(const QString& text)
{
    QList<int> states;
    const TomlFile file = tomlParse(text);
    states.reserve(file.lines.size());
    for (const TomlLine& line : file.lines)
        states.append(line.openString);
    return states;
}

QString tomlSnippet(const QString& name, const QString& command)
{
    return tomlOurSection(name, command).join(u'\n') + u'\n';
}

// Updates the entry's table in place if there is one, otherwise appends a new table at the end. In
// an existing table, keys other than command, args and the remote-only ones are kept.
EditResult upsertTomlEntry(const QString& text, const QString& name, const QString& command)
{
    const TomlFile file = tomlParse(text);
    const QString problem = tomlStructureProblem(file, name);
    if (!problem.isEmpty())
        return tomlFailure(tomlProblemMessage(problem));

    const QStringList tablePath { kServers, name };
    const qsizetype header = tomlFindHeader(file, tablePath);
    QList<TomlLine> result;
    bool existed = false;
    if (header >= 0) {
        existed = true;
        const qsizetype next = nextHeader(file, header);
        qsizetype lastKey = -1;
        QString indent;
        for (qsizetype i = header + 1; i < next; ++i) {
            if (file.lines.at(i).kind != Key)
                continue;
            // Added keys copy the indentation of the table's first key.
            if (lastKey < 0)
                indent = leadingBlanks(file.lines.at(i).text);
            lastKey = i;
        }
        QList<TomlEdit> edits;
        QStringList missing;
        // Plans one key: rewrites it where it stands, or notes it as missing. Nothing is changed
        // until all edits are known.
        const auto setKey = [&](const QString& key, const QString& value) {
            const QString built = key + QStringLiteral(" = ") + value;
            const qsizetype at = tomlFindKey(file, header, { key });
            if (at < 0) {
                missing.append(indent + built);
                return;
            }
            const TomlLine& line = file.lines.at(at);
            // Already exactly as wanted, so no edit; this is what makes a second identical run
            // leave the file alone.
            if (line.endLine == at && line.text.trimmed() == built)
                return;
            // Replaces all lines of the old value with one, keeping the key's indentation.
            edits.append({ at, line.endLine + 1, { leadingBlanks(line.text) + built } });
        };
        setKey(QStringLiteral("command"), u'"' + tomlEscape(command) + u'"');
        setKey(QStringLiteral("args"), QStringLiteral("[]"));
        for (qsizetype i = header + 1; i < next; ++i) {
            const TomlLine& line = file.lines.at(i);
            if (line.kind == Key && remoteOnlyKeys().contains(line.path.first()))
                edits.append({ i, line.endLine + 1, {} });
        }
        // Sub-tables of the remote-only keys ([mcp_servers.<name>.http_headers] and the like).
        for (qsizetype i = next; i < file.lines.size(); ++i) {
            const TomlLine& line = file.lines.at(i);
            if (line.kind == Header && line.path.size() >= 3 && line.path.at(0) == kServers && line.path.at(1) == name
                && remoteOnlyKeys().contains(line.path.at(2))) {
                // The blank lines before it go too when blank lines (or the end) follow it.
                const qsizetype end = tableBlockEnd(file, i);
                qsizetype first = i;
                if (end >= file.lines.size() || file.lines.at(end).kind == Blank) {
                    while (first > header + 1 && file.lines.at(first - 1).kind == Blank)
                        --first;
                }
                edits.append({ first, end, {} });
            }
        }
        if (!missing.isEmpty()) {
            // After the last key's whole value, not its first line, or the new keys would land
            // inside a multi-line array. A table without keys gets them right below its header.
            const qsizetype at = lastKey >= 0 ? file.lines.at(lastKey).endLine + 1 : header + 1;
            edits.append({ at, at, missing });
        }
        result = tomlApplyEdits(file.lines, edits);
        // Returns the input itself, so an up-to-date file comes back byte for byte.
        if (sameTexts(result, file.lines)) {
            EditResult same;
            same.ok = true;
            same.text = text;
            same.existed = true;
            return same;
        }
    } else {
        result = file.lines;
        // Exactly one blank line separates the new table from what precedes it; an empty file gets
        // none.
        while (!result.isEmpty() && result.last().kind == Blank)
            result.removeLast();
        if (!result.isEmpty())
            result.append(TomlLine());
        for (const QString& line : tomlOurSection(name, command)) {
            TomlLine added;
            added.text = line;
            result.append(added);
        }
    }
    const QString newText = tomlJoin(file, result);

    // Reads the result back before handing it out. A file that heads the table twice, for example,
    // fails here because the count is 2, and the caller gets an error instead of the text.
    const EntryInfo check = tomlEntry(newText, name);
    if (!check.ok || !check.present || check.command != command || countHeaders(tomlParse(newText), tablePath) != 1)
        return tomlFailure(QStringLiteral("修改后的内容校验未通过，未改动"));
    EditResult out;
    out.ok = true;
    out.text = newText;
    out.changed = newText != text;
    out.existed = existed;
    return out;
}

// Deletes the entry's table with all its sub-tables, wherever they stand in the file. An absent
// entry is a success that returns the text unchanged.
EditResult removeTomlEntry(const QString& text, const QString& name)
{
    const TomlFile file = tomlParse(text);
    const QString problem = tomlStructureProblem(file, name);
    if (!problem.isEmpty())
        return tomlFailure(tomlProblemMessage(problem));
    QList<Removed> ranges;
    for (qsizetype i = 0; i < file.lines.size(); ++i) {
        const TomlLine& line = file.lines.at(i);
        // Array tables below the entry ([[mcp_servers.<name>.tools]]) belong to it as well; the
        // structure check has refused [[mcp_servers]] and [[mcp_servers.<name>]].
        const qsizetype minParts = line.arrayTable ? 3 : 2;
        // Sub-tables have to go too: a remaining [mcp_servers.<name>.env] would by itself still
        // define the entry in TOML.
        if (line.kind == Header && line.path.size() >= minParts && line.path.at(0) == kServers && line.path.at(1) == name)
            ranges.append({ i, tableBlockEnd(file, i) });
    }
    EditResult result;
    result.ok = true;
    if (ranges.isEmpty()) {
        result.text = text;
        return result;
    }
    result.existed = true;
    result.text = tomlJoin(file, removeWithSeams(file, ranges));
    result.changed = result.text != text;
    return result;
}

} // namespace orvanta::mcp::clientconfig
