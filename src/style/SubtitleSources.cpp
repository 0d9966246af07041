/*
 * Gathers subtitle files from named paths and folder walks, and turns their bytes into cues with
 * millisecond times. Collection passes candidates through one Collector, which drops duplicates
 * and applies the file-count and byte caps across both sources, while problems become warning
 * texts. Parsing is a separate step: the format taken from a file's name picks a parser, the bytes
 * are decoded to text first, and the parsers share one clock reader and one text cleaner. A cue
 * whose text is empty after cleaning is dropped in every format.
 */
#include "style/SubtitleSources.h"

#include "fs/SafeRemove.h"
#include "fs/UserFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

namespace orvanta::services::style
{
namespace
{

// Gives a path one spelling without touching links, so that duplicates and the excluded root can
// be compared as strings.
QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isSubtitleName(const QString& name)
{
    return formatForPath(name).has_value();
}

// The order matters. Override blocks and tags go before entities are decoded, so an escaped
// "&lt;b&gt;" survives as the literal text "<b>". "&amp;" is decoded last, so "&amp;lt;" ends as
// "&lt;" and is not decoded twice. simplified() then trims the ends and folds the runs of blanks
// left by the replacements.
QString cleanText(QString text)
{
    static const QRegularExpression overrideBlock(QStringLiteral("\\{[^}]*\\}"));
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    text.remove(overrideBlock);
    text.remove(tag);
    text.replace(QLatin1String("\\N"), QLatin1String(" "));
    text.replace(QLatin1String("\\n"), QLatin1String(" "));
    text.replace(QLatin1String("\\h"), QLatin1String(" "));
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text.simplified();
}

// Reads SRT and WebVTT alike by looking only for timing lines. The pattern is not anchored at its
// end, so cue settings after the second time are ignored: "00:01,500 --> 00:03.000 align:start"
// gives 1500 and 3000. Text is collected only while a cue is open, which skips the WebVTT header
// and the number line that follows a blank line.
QList<Cue> parseArrowFormat(const QString& text)
{
    static const QRegularExpression timeLine(QStringLiteral(
        "^\\s*((?:\\d+:)?\\d{1,2}:\\d{2}[.,]\\d{1,3})\\s*-->\\s*((?:\\d+:)?\\d{1,2}:\\d{2}[.,]\\d{1,3})"));
    QList<Cue> cues;
    bool open = false;
    Cue current;
    // Closes the open cue, if there is one. Calling it again is harmless because `open` is
    // cleared, so a blank line, the next timing line and the end of the text can all use it.
    const auto flush = [&]() {
        if (!open)
            return;
        current.text = cleanText(current.text);
        if (!current.text.isEmpty())
            cues.append(current);
        open = false;
    };
    for (QString line : text.split(QLatin1Char('\n'))) {
        line.remove(QLatin1Char('\r'));
        const QRegularExpressionMatch match = timeLine.match(line);
        if (match.hasMatch()) {
            flush();
            current = Cue { parseClock(match.captured(1)), parseClock(match.captured(2)), QString() };
            open = true;
        } else if (line.trimmed().isEmpty()) {
            flush();
        } else if (open) {
            // A cue spread over several lines becomes one line, joined by spaces. Cleaning waits
            // for flush(), so a tag or override block broken across two lines is still removed
            // whole.
            if (!current.text.isEmpty())
                current.text += QLatin1Char(' ');
            current.text += line;
        }
    }
    flush();
    return cues;
}

QList<Cue> parseAss(const QString& text)
{
    // These column positions apply until a Format line in [Events] replaces them, so a file
    // without one can still be read.
    int startCol = 1;
    int endCol = 2;
    int textCol = 9;
    int fieldCount = 10;
    bool inEvents = false;
    QList<Cue> cues;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line.remove(QLatin1Char('\r'));
        line = line.trimmed();
        // Any bracketed line starts a new section, so this also ends [Events]. Format lines of the
        // style sections are thereby kept from changing the event columns.
        if (line.startsWith(QLatin1Char('['))) {
            inEvents = line.compare(QLatin1String("[Events]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inEvents)
            continue;
        if (line.startsWith(QLatin1String("Format:"), Qt::CaseInsensitive)) {
            const QStringList parts = line.mid(7).split(QLatin1Char(','));
            fieldCount = int(parts.size());
            for (int i = 0; i < parts.size(); ++i) {
                const QString name = parts.at(i).trimmed().toLower();
                if (name == QLatin1String("start"))
                    startCol = i;
                else if (name == QLatin1String("end"))
                    endCol = i;
                else if (name == QLatin1String("text"))
                    textCol = i;
            }
        } else if (line.startsWith(QLatin1String("Dialogue:"), Qt::CaseInsensitive)) {
            // Cuts at most fieldCount - 1 commas and leaves the remainder whole, because the text
            // may hold commas itself. With ten fields,
            // "0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hi, there" is cut nine times and the last
            // part stays "Hi, there". The view points into `line`, which must stay unchanged while
            // it is in use.
            const QStringView rest = QStringView(line).mid(9);
            QStringList parts;
            qsizetype from = 0;
            for (int cut = 0; cut < fieldCount - 1; ++cut) {
                const qsizetype comma = rest.indexOf(QLatin1Char(','), from);
                if (comma < 0)
                    break;
                parts.append(rest.sliced(from, comma - from).toString());
                from = comma + 1;
            }
            parts.append(rest.sliced(from).toString());
            // A line with too few fields to reach all three needed columns is skipped; without
            // this test at() would go out of range.
            if (std::max({ startCol, endCol, textCol }) >= parts.size())
                continue;
            Cue cue { parseClock(parts.at(startCol)), parseClock(parts.at(endCol)), cleanText(parts.at(textCol)) };
            if (!cue.text.isEmpty())
                cues.append(cue);
        }
    }
    // Events need not be stored in time order. The stable sort keeps file order among cues with
    // the same start, and cues with an unreadable start (-1) come first.
    std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.startMs < b.startMs; });
    return cues;
}

// Each non-blank line becomes a cue of its own, with -1 for both times to mark that there is no
// timing.
QList<Cue> parsePlain(const QString& text)
{
    QList<Cue> cues;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString cleaned = cleanText(line);
        if (!cleaned.isEmpty())
            cues.append(Cue { -1, -1, cleaned });
    }
    return cues;
}

// The root itself counts as excluded as well as what lies inside it. An empty root excludes
// nothing, and has to be caught first because making it absolute would yield a real folder.
bool isExcluded(const QString& excludedRoot, const QString& path)
{
    if (excludedRoot.isEmpty())
        return false;
    const QString root = cleanAbsolute(excludedRoot);
    return path == root || fs::isInsideResolved(root, path);
}

// Running state of one collection. The caps must be set before the first accept(), since their
// zero defaults turn away every file.
struct Collector {
    CollectedFiles result;
    QSet<QString> seen;
    int maxFiles = 0;
    qint64 maxBytes = 0;
    int leftOut = 0;

    void accept(const QFileInfo& info, const QString& folder)
    {
        const QString path = cleanAbsolute(info.filePath());
        if (seen.contains(path))
            return;
        // Recorded before the size checks, so a file that is turned away and met again neither
        // repeats its warning nor is counted twice in leftOut.
        seen.insert(path);
        // One file above the whole allowance is no reason to call again with fewer.
        if (info.size() > maxBytes) {
            result.warnings.append(QStringLiteral("字幕文件读不了（%1），已跳过：%2")
                                       .arg(fs::tooLargeReason(), QDir::toNativeSeparators(path)));
            return;
        }
        // Being over the cap does not end the collection: a later, smaller file may still fit.
        // With maxBytes 100 and sizes 60, 50 and 30, the first is taken, the second is left out
        // (110) and the third is taken (90).
        if (result.files.size() >= maxFiles || result.totalBytes + info.size() > maxBytes) {
            ++leftOut;
            result.truncated = true;
            return;
        }
        result.files.append(path);
        result.totalBytes += info.size();
        if (!folder.isEmpty())
            result.rootOf.insert(path, folder);
    }
};

} // namespace

// Named files go first, so they get the first claim on the caps, and one that also lies in a
// listed folder is kept as a named file without a rootOf entry.
CollectedFiles collectSubtitleFiles(
    const QStringList& files, const QStringList& dirs, int maxFiles, qint64 maxBytes, const QString& excludedRoot)
{
    Collector collector;
    collector.maxFiles = maxFiles;
    collector.maxBytes = maxBytes;
    // A reference into the collector, so warnings added here and in accept() stay in one list in
    // the order they arose.
    QStringList& warnings = collector.result.warnings;

    for (const QString& entry : files) {
        // exists() follows links and is false for a dangling one; the extra isSymLink() test lets
        // such a link through to the link reason below.
        const QFileInfo info(entry);
        // What lies in the data folder is not told apart from what is not there.
        if ((!info.exists() && !info.isSymLink()) || isExcluded(excludedRoot, cleanAbsolute(entry))) {
            warnings.append(QStringLiteral("字幕文件不存在，已跳过：%1").arg(QDir::toNativeSeparators(entry)));
            continue;
        }
        // The link test comes first when choosing the reason, because isFile() and isDir() answer
        // for the link's target.
        if (info.isSymLink() || !info.isFile()) {
            const QString reason = info.isSymLink() ? fs::linkReason()
                : info.isDir()                      ? fs::folderReason()
                                                    : fs::notRegularFileReason();
            warnings.append(
                QStringLiteral("字幕文件读不了（%1），已跳过：%2").arg(reason, QDir::toNativeSeparators(entry)));
            continue;
        }
        if (!formatForPath(entry)) {
            warnings.append(QStringLiteral("不认识的字幕格式（只支持 srt / vtt / ass / txt），已跳过：%1")
                                .arg(QDir::toNativeSeparators(entry)));
            continue;
        }
        collector.accept(info, QString());
    }

    for (const QString& entry : dirs) {
        const QFileInfo info(entry);
        const QString folder = cleanAbsolute(entry);
        if (!info.exists() || info.isSymLink() || !info.isDir() || isExcluded(excludedRoot, folder)) {
            warnings.append(QStringLiteral("字幕目录不存在，已跳过：%1").arg(QDir::toNativeSeparators(entry)));
            continue;
        }
        // QDirIterator neither lists hidden entries nor enters hidden folders without QDir::Hidden,
        // and without FollowSymlinks it does not descend through links to folders.
        QDirIterator it(
            folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
        QList<QFileInfo> listed;
        int visited = 0;
        while (it.hasNext()) {
            // Counts every entry met, folders and other files included, so a huge tree without
            // subtitles is bounded too. Files listed before the stop are still used.
            if (++visited > kMaxWalkEntries) {
                warnings.append(QStringLiteral("字幕目录里的条目太多，只看了前 %1 个：%2")
                                    .arg(kMaxWalkEntries)
                                    .arg(QDir::toNativeSeparators(entry)));
                break;
            }
            it.next();
            const QFileInfo found = it.fileInfo();
            if (found.isFile() && !found.isSymLink() && isSubtitleName(found.fileName()))
                listed.append(found);
        }
        // QDirIterator promises no order, so sorting by path decides which files win when the caps
        // are reached.
        std::sort(listed.begin(), listed.end(), [](const QFileInfo& a, const QFileInfo& b) {
            return a.filePath().compare(b.filePath(), Qt::CaseInsensitive) < 0;
        });
        if (listed.isEmpty())
            warnings.append(
                QStringLiteral("目录里没有 srt / vtt / ass / txt 字幕：%1").arg(QDir::toNativeSeparators(entry)));
        for (const QFileInfo& file : listed)
            collector.accept(file, folder);
    }

    if (collector.result.truncated) {
        warnings.append(QStringLiteral("files_truncated — 字幕超过上限（最多 %1 个文件、共 %2MB），后面 %3 "
                                       "个没有分析；要分析更多请分批调用，或挑代表性的文件")
                            .arg(maxFiles)
                            .arg(maxBytes / 1048576)
                            .arg(collector.leftOut));
    }
    return collector.result;
}

// Looks at the file name only, so a dot in a folder name is not taken for a suffix. Only the last
// suffix counts, in any case: "a.zh.SRT" is Srt.
std::optional<SubtitleFormat> formatForPath(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    const QString suffix = name.mid(dot + 1).toLower();
    if (suffix == QLatin1String("srt"))
        return SubtitleFormat::Srt;
    if (suffix == QLatin1String("vtt"))
        return SubtitleFormat::Vtt;
    if (suffix == QLatin1String("ass") || suffix == QLatin1String("ssa"))
        return SubtitleFormat::Ass;
    if (suffix == QLatin1String("txt"))
        return SubtitleFormat::Txt;
    return std::nullopt;
}

QString decodeSubtitleText(const QByteArray& bytes)
{
    // A UTF-16 file is known by its byte-order mark, which is dropped.
    const auto utf16 = [&](QStringDecoder::Encoding encoding) {
        // decode() returns a lazy proxy that refers to the decoder. Building the QString here runs
        // the conversion before the local decoder goes away.
        QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
        return QString(decoder.decode(bytes.mid(2)));
    };
    if (bytes.startsWith("\xFF\xFE"))
        return utf16(QStringDecoder::Utf16LE);
    if (bytes.startsWith("\xFE\xFF"))
        return utf16(QStringDecoder::Utf16BE);
    // Stateless makes a sequence cut off at the end of the input count as an error instead of
    // being held back for a next call. The assignment to QString runs the conversion, so
    // hasError() is meaningful only after it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text;
    // This codec is looked up by name and may be missing from the Qt in use; then the UTF-8 result
    // is returned with its replacement characters.
    QStringDecoder local("GB18030");
    if (!local.isValid())
        return text;
    return local.decode(bytes);
}

QList<Cue> parseSubtitle(const QByteArray& bytes, SubtitleFormat format)
{
    switch (format) {
    case SubtitleFormat::Srt:
    case SubtitleFormat::Vtt:
        return parseArrowFormat(decodeSubtitleText(bytes));
    case SubtitleFormat::Ass:
        return parseAss(decodeSubtitleText(bytes));
    case SubtitleFormat::Txt:
        return parsePlain(decodeSubtitleText(bytes));
    }
    return {};
}

// Adds up seconds, fraction, minutes and hours from right to left, giving up with -1 at the first
// bad part. "1:02:03.5" is 3000 + 500 + 120000 + 3600000 = 3723500. Minutes and seconds are not
// limited to 59: "90:75" gives 5475000.
qint64 parseClock(const QString& text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3)
        return -1;
    const auto number = [](const QString& part, bool* ok) -> qint64 {
        // Only plain decimal digits: toLongLong would take signs and blanks; a run too long for
        // 64 bits fails there.
        static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
        *ok = digits.match(part).hasMatch();
        return *ok ? part.toLongLong(ok) : 0;
    };
    // unit × value added to the sum; false when the result would not fit 64 bits.
    qint64 result = 0;
    const auto add = [&result](qint64 value, qint64 unit) {
        qint64 scaled = 0;
        return !__builtin_mul_overflow(value, unit, &scaled) && !__builtin_add_overflow(result, scaled, &result);
    };
    QString last = parts.last();
    last.replace(QLatin1Char(','), QLatin1Char('.'));
    const qsizetype point = last.indexOf(QLatin1Char('.'));
    bool ok = true;
    const qint64 seconds = number(point < 0 ? last : last.left(point), &ok);
    if (!ok || !add(seconds, 1000))
        return -1;
    if (point >= 0) {
        const QString digits = last.mid(point + 1);
        if (!digits.isEmpty()) {
            // Pads or cuts the fraction to exactly three digits, so it reads as milliseconds: "5"
            // becomes 500, "25" becomes 250 and "1234" becomes 123. A bare trailing point adds
            // nothing.
            const qint64 fraction = number((digits + QLatin1String("000")).left(3), &ok);
            if (!ok || !add(fraction, 1))
                return -1;
        }
    }
    // Counted from the end, so the same index finds the minutes with or without an hours part.
    const qint64 minutes = number(parts.at(parts.size() - 2), &ok);
    if (!ok || !add(minutes, 60000))
        return -1;
    if (parts.size() == 3) {
        const qint64 hours = number(parts.first(), &ok);
        if (!ok || !add(hours, 3600000))
            return -1;
    }
    return result;
}

} // namespace orvanta::services::style
