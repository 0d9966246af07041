/*
 * Keeps one marked block of guidance inside a text the user also writes in, working on strings
 * only. Merging, removal and the state and version checks start from the same scan, which finds
 * the markers outside closed code fences and reports a damaged pair, so a broken block is left
 * untouched. The begin line carries a version, which decides whether a block is replaced, and the
 * number of line endings added before it, which lets a later removal give the user's text back.
 */
#include "clientsetup/GuidanceBlock.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>

#include <utility>

// Outside any namespace, as Q_INIT_RESOURCE requires: the body's resource is registered while
// the program starts and unregistered when it ends.
struct OrvantaGuidanceResource {
    OrvantaGuidanceResource() { Q_INIT_RESOURCE(mcpclientsetup); }
    ~OrvantaGuidanceResource() { Q_CLEANUP_RESOURCE(mcpclientsetup); }
};
static const OrvantaGuidanceResource orvantaGuidanceResource;

namespace orvanta::mcp::guidance
{

namespace
{

using Region = std::pair<qsizetype, qsizetype>; // [start, end) of a fenced code block

enum ScanResult { NoBlockFound = 0, Found = 1, BrokenBlock = 2 };

// A single CRLF anywhere makes the whole text count as CRLF; a text without line breaks gets "\n".
QString lineEndingOf(const QString& text)
{
    return text.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

// The fenced code blocks (``` or ~~~, closed by a fence of the same character at least as long).
QList<Region> fencedRegions(const QString& text)
{
    QList<Region> regions;
    bool open = false;
    QChar fenceChar;
    qsizetype fenceLen = 0;
    qsizetype fenceStart = 0;
    qsizetype lineStart = 0;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        const bool last = lineEnd < 0;
        if (last)
            lineEnd = text.size();
        const QStringView trimmed = QStringView(text).sliced(lineStart, lineEnd - lineStart).trimmed();
        if (!trimmed.isEmpty() && (trimmed.at(0) == u'`' || trimmed.at(0) == u'~')) {
            const QChar c = trimmed.at(0);
            qsizetype run = 0;
            while (run < trimmed.size() && trimmed.at(run) == c)
                ++run;
            if (run >= 3) {
                if (!open) {
                    open = true;
                    fenceChar = c;
                    fenceLen = run;
                    fenceStart = lineStart;
                } else if (c == fenceChar && run >= fenceLen && run == trimmed.size()) {
                    open = false;
                    regions.append({ fenceStart, std::min(lineEnd + 1, text.size()) });
                }
            }
        }
        if (last)
            break;
        lineStart = lineEnd + 1;
    }
    // A fence still open at the end gives no region, so markers after it count as real ones.
    return regions;
}

// A hit inside a fence resumes the search at that region's end, so a marker quoted in an example
// is never taken for the block.
qsizetype findOutside(const QString& text, const QString& marker, qsizetype from, const QList<Region>& regions)
{
    qsizetype at = text.indexOf(marker, from);
    while (at >= 0) {
        const Region* inside = nullptr;
        for (const Region& r : regions) {
            if (at >= r.first && at < r.second) {
                inside = &r;
                break;
            }
        }
        if (!inside)
            return at;
        at = text.indexOf(marker, inside->second);
    }
    return -1;
}

// The offsets cover both markers and are -1 unless the result is Found. An end marker counts only
// after the begin marker, and a second begin marker anywhere later makes the block broken, since
// the extent would be ambiguous.
ScanResult scan(const QString& text, qsizetype* begin, qsizetype* end)
{
    *begin = -1;
    *end = -1;
    const QList<Region> regions = fencedRegions(text);
    const qsizetype b = findOutside(text, blockBegin(), 0, regions);
    if (b < 0)
        return NoBlockFound;
    const qsizetype afterBegin = b + blockBegin().size();
    const qsizetype e = findOutside(text, blockEnd(), afterBegin, regions);
    if (e < 0)
        return BrokenBlock;
    if (findOutside(text, blockBegin(), afterBegin, regions) >= 0)
        return BrokenBlock;
    *begin = b;
    *end = e + blockEnd().size();
    return Found;
}

// Reads the one-digit sep from the begin line only, stopping at its "-->" so that body text cannot
// match. -1 means none was recorded.
int blockSep(const QString& text, qsizetype begin)
{
    const qsizetype close = text.indexOf(QLatin1String("-->"), begin);
    if (close < 0)
        return -1;
    static const QRegularExpression sep(QStringLiteral("\\ssep=(\\d)\\b"));
    const qsizetype from = begin + blockBegin().size();
    const QRegularExpressionMatch match = sep.match(text.mid(from, std::max<qsizetype>(0, close - from)));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QString wrap(const QString& body, const QString& eol, int sep)
{
    QString beginLine = blockBegin() + QStringLiteral(" v%1").arg(kGuidanceVersion);
    if (sep >= 0)
        beginLine += QStringLiteral(" sep=%1").arg(sep);
    beginLine += QStringLiteral(" -->");
    QString block = beginLine + u'\n' + body.trimmed() + u'\n' + blockEnd();
    // Down to "\n" first: expanding a body that already has CRLF would give "\r\r\n".
    block.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (eol != QLatin1String("\n"))
        block.replace(u'\n', eol);
    return block;
}

QString chopTrailingSpace(const QString& text)
{
    static const QRegularExpression trailing(QStringLiteral("\\s+$"));
    QString out = text;
    return out.remove(trailing);
}

} // namespace

QString blockBegin()
{
    return QStringLiteral("<!-- ORVANTA:BEGIN");
}

QString blockEnd()
{
    return QStringLiteral("<!-- ORVANTA:END -->");
}

QString stateKey(State state)
{
    switch (state) {
    case State::Missing:
        return QStringLiteral("missing");
    case State::NoBlock:
        return QStringLiteral("no_block");
    case State::UpToDate:
        return QStringLiteral("up_to_date");
    case State::Outdated:
        return QStringLiteral("outdated");
    case State::Broken:
        break;
    }
    return QStringLiteral("broken");
}

State detectState(const QString& text, bool exists)
{
    if (!exists)
        return State::Missing;
    qsizetype begin;
    qsizetype end;
    switch (scan(text, &begin, &end)) {
    case NoBlockFound:
        return State::NoBlock;
    case BrokenBlock:
        return State::Broken;
    case Found:
        break;
    }
    // A block newer than this program also counts as up to date, matching merge(), which keeps it.
    return blockVersion(text) < kGuidanceVersion ? State::Outdated : State::UpToDate;
}

// -1 without a usable block; 0 when the number is missing or too large for an int, so such a block
// ranks below every positive version.
int blockVersion(const QString& text)
{
    qsizetype begin;
    qsizetype end;
    if (scan(text, &begin, &end) != Found)
        return -1;
    static const QRegularExpression version(QStringLiteral("^\\s*v(\\d+)"));
    const QRegularExpressionMatch match = version.match(text.mid(begin + blockBegin().size(), 16));
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const int number = match.captured(1).toInt(&ok);
    return ok ? number : 0;
}

QString merge(const QString& text, const QString& body)
{
    const QString eol = lineEndingOf(text);
    qsizetype begin;
    qsizetype end;
    switch (scan(text, &begin, &end)) {
    case Found:
        // A newer program's block stays: replacing it would only make that program put its own
        // back at its next setup.
        if (blockVersion(text) > kGuidanceVersion)
            return text;
        // The same version is rewritten too, so edits between the markers are lost. The old sep is
        // carried over because the line endings before the block stay as they were.
        return text.left(begin) + wrap(body, eol, blockSep(text, begin)) + text.mid(end);
    case BrokenBlock:
        return text;
    case NoBlockFound:
        break;
    }
    // No sep is recorded here: nothing precedes the block, and removal then returns an empty text.
    if (text.isEmpty())
        return wrap(body, QStringLiteral("\n"), -1) + u'\n';
    // Leaves one blank line before the block: "abc" gets two line endings and sep=2, "abc\n" gets
    // one and sep=1. Removal takes off that many, giving back "abc" or "abc\n".
    const int sep = text.endsWith(eol + eol) ? 0 : text.endsWith(eol) ? 1 : 2;
    return text + eol.repeated(sep) + wrap(body, eol, sep) + eol;
}

QString removeFromText(const QString& text)
{
    qsizetype begin;
    qsizetype end;
    if (scan(text, &begin, &end) != Found)
        return text;
    const QString eol = lineEndingOf(text);
    QString head = text.left(begin);
    QString tail = text.mid(end);
    // With user text after the block, sep is not used; only the join is tidied. "a\n\n", block,
    // "\n\nb" becomes "a\n\nb", with one blank line instead of two.
    if (!tail.trimmed().isEmpty()) {
        if (tail.startsWith(eol))
            tail.remove(0, eol.size());
        if (head.endsWith(eol + eol) && tail.startsWith(eol))
            tail.remove(0, eol.size());
        return head + tail;
    }
    const int sep = blockSep(text, begin);
    if (sep >= 0) {
        // Stops early when the user has since deleted some of those line endings, so no other text
        // is cut.
        for (int k = 0; k < sep && head.endsWith(eol); ++k)
            head.chop(eol.size());
        return head;
    }
    // Without a recorded sep the original ending is unknown: trailing white space goes and one
    // line ending is put back.
    head = chopTrailingSpace(head);
    return head.isEmpty() ? QString() : head + eol;
}

QString body()
{
    QFile file(QStringLiteral(":/mcp/guidance/orvanta.md"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // readAll: a resource compiled into the program.
    QString text = QString::fromUtf8(file.readAll());
    // A leading comment in the resource is not part of the guidance; one that is never closed
    // stays in. An empty result means the resource could not be opened or holds no text.
    if (text.startsWith(QLatin1String("<!--"))) {
        const qsizetype close = text.indexOf(QLatin1String("-->"));
        if (close >= 0)
            text.remove(0, close + 3);
    }
    return text.trimmed();
}

} // namespace orvanta::mcp::guidance
