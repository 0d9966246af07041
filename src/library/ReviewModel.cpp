/*
 * Computes what a review page shows from plain values: rows cut from chapters or marks, the texts
 * of a tutorial step, and cues parsed from SRT text. The two lookups at the end then map a
 * playback position onto the lists built before. They scan in list order, so the row builders sort
 * their input first. The functions hold no state between calls except constant regular
 * expressions.
 */
#include "library/ReviewModel.h"

#include "core/PeerText.h"

#include <QRegularExpression>

#include <algorithm>

namespace orvanta::services::library
{

namespace
{

ReviewSegment plainSegment(int number, const QString& title, qint64 startMs, qint64 endMs)
{
    ReviewSegment segment;
    segment.key = QStringLiteral("c%1").arg(number);
    segment.number = number;
    segment.title = title;
    segment.startMs = startMs;
    segment.endMs = endMs;
    return segment;
}

// Milliseconds of an SRT time ("01:02:03,4" is 3723400); -1 when the text is no such time.
qint64 srtTimeMs(const QString& text)
{
    static const QRegularExpression timeRe(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(\s*([0-9]+):([0-9]{1,2}):([0-9]{1,2})[,.]([0-9]{1,3})\s*)")));
    const QRegularExpressionMatch match = timeRe.match(text);
    if (!match.hasMatch())
        return -1;
    bool hoursOk = false;
    const qint64 hours = match.captured(1).toLongLong(&hoursOk);
    if (!hoursOk || hours > 1'000'000) // beyond any video; keeps the sum below overflow
        return -1;
    const qint64 minutes = match.captured(2).toLongLong();
    const qint64 seconds = match.captured(3).toLongLong();
    // The fraction is padded on the right, as its digits are decimals of a second: ",05" becomes
    // "050", which is 50 ms and not 5.
    const qint64 millis = match.captured(4).leftJustified(3, QLatin1Char('0')).toLongLong();
    return millis + (hours * 3600 + minutes * 60 + seconds) * 1000;
}

} // namespace

QList<ReviewSegment> segmentsFromChapters(const QList<ChapterSpan>& chapters, qint64 durationMs)
{
    QList<ChapterSpan> sorted = chapters;
    // Stable, so chapters with the same start keep the order they came in.
    std::stable_sort(
        sorted.begin(), sorted.end(), [](const ChapterSpan& a, const ChapterSpan& b) { return a.startMs < b.startMs; });
    QList<ReviewSegment> out;
    out.reserve(sorted.size());
    for (int i = 0; i < sorted.size(); ++i) {
        const ChapterSpan& chapter = sorted.at(i);
        // The first row is stretched back to 0, so that the time before the first chapter belongs
        // to a row too.
        const qint64 start = i == 0 ? 0 : std::max<qint64>(0, chapter.startMs);
        const qint64 fallbackEnd = i + 1 < sorted.size() ? sorted.at(i + 1).startMs : durationMs;
        // A chapter without a usable end runs to the next start, the last one to the end of the
        // video. Starts 0, 5000 and 9000 without ends in a video of 12000 ms give 0-5000,
        // 5000-9000 and 9000-12000. With an unknown duration of 0 the last end would fall before
        // its start, so it is raised to 9000 below and the row is empty.
        qint64 end = chapter.endMs > start ? chapter.endMs : fallbackEnd;
        if (durationMs >= 1)
            end = std::min(end, durationMs);
        out << plainSegment(i + 1, chapter.title, start, std::max(end, start));
    }
    return out;
}

QList<ReviewSegment> segmentsFromMarks(const QList<qint64>& markOffsetsMs, qint64 durationMs)
{
    QList<qint64> marks;
    for (qint64 mark : markOffsetsMs) {
        // A mark at 0 or at the very end would only cut off an empty row.
        if (mark > 0 && (durationMs < 1 || mark < durationMs))
            marks << mark;
    }
    std::sort(marks.begin(), marks.end());
    // std::unique drops equal neighbours only, which is why the marks are sorted first.
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());

    QList<ReviewSegment> out;
    qint64 start = 0;
    // The loop runs one step past the last mark, as n marks cut n + 1 rows: marks 3000 and 7000 in
    // 10000 ms give 0-3000, 3000-7000 and 7000-10000.
    for (int i = 0; i <= marks.size(); ++i) {
        const QString title = i == 0 ? QStringLiteral("开头") : QStringLiteral("打点 %1").arg(i);
        const qint64 end = i < marks.size() ? marks.at(i) : std::max(start, durationMs);
        out << plainSegment(i + 1, title, start, end);
        start = end;
    }
    return out;
}

StepDetail stepDetail(const QString& narration, const QString& actionHint, int maxChars)
{
    static const QRegularExpression sentenceEnd(QStringLiteral("[。！？!?；;\n]"));
    maxChars = std::max(1, maxChars);
    const QString text = narration.trimmed();
    const qsizetype endAt = text.indexOf(sentenceEnd);
    // The closing sign stays with the sentence; a line break that ended it is trimmed away again.
    QString summary = (endAt < 0 ? text : text.left(endAt + 1)).trimmed();
    // One character is kept free for the ellipsis, so the result stays within maxChars.
    if (summary.size() > maxChars)
        summary = cutAtCodePoint(summary, maxChars - 1) + QChar(0x2026); // never half a pair

    QStringList lines;
    const QString hint = actionHint.trimmed();
    if (!hint.isEmpty())
        lines << QStringLiteral("操作提示：") + hint;
    // A narration that the summary already shows in full is not repeated in the detail.
    if (!text.isEmpty() && text != summary)
        lines << QStringLiteral("口播：") + text;
    return { summary, lines.join(QLatin1Char('\n')) };
}

QList<SubtitleCue> parseSrt(const QString& text)
{
    static const QRegularExpression blockBreak(QStringLiteral("\n\\s*\n"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString normalized = text;
    // Without this the inner lines of a cue would keep a trailing carriage return.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A byte order mark would stick to the first line and, where cues carry no numbers, make the
    // first start time unreadable.
    if (normalized.startsWith(QChar(0xFEFF)))
        normalized.remove(0, 1);

    QList<SubtitleCue> cues;
    for (const QString& block : normalized.split(blockBreak, Qt::SkipEmptyParts)) {
        const QStringList lines = block.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        int timeLine = -1;
        // The number line above the times may be absent, so the arrow is looked for in the first
        // line and then in the second.
        if (!lines.isEmpty() && lines.at(0).contains(QLatin1String("-->")))
            timeLine = 0;
        else if (lines.size() > 1 && lines.at(1).contains(QLatin1String("-->")))
            timeLine = 1;
        if (timeLine < 0)
            continue;
        const QStringList parts = lines.at(timeLine).split(QStringLiteral("-->"));
        if (parts.size() != 2)
            continue;
        const qint64 start = srtTimeMs(parts.at(0));
        // Position settings may follow the end time on the same line, so only the text up to the
        // first space counts. It is trimmed first, because the space after the arrow would
        // otherwise yield an empty first piece.
        const qint64 end = srtTimeMs(parts.at(1).trimmed().split(spaces).first());
        if (start < 0 || end < 0)
            continue;
        SubtitleCue cue;
        cue.index = int(cues.size()) + 1;
        cue.startMs = start;
        // An end before the start gives a cue of no length, which cueIndexAt never finds.
        cue.endMs = std::max(start, end);
        cue.text = lines.mid(timeLine + 1).join(QLatin1Char('\n')).trimmed();
        cues << cue;
    }
    return cues;
}

int segmentIndexAt(const QList<ReviewSegment>& segments, qint64 positionMs)
{
    for (int i = 0; i < segments.size(); ++i) {
        // Only ends are compared, so a position in a gap belongs to the row after it. With rows
        // 0-5000 and 5000-9000, position 5000 gives index 1, and 9000 passes both and gets the
        // last row.
        if (segments.at(i).endMs > positionMs)
            return i;
    }
    return int(segments.size()) - 1;
}

int cueIndexAt(const QList<SubtitleCue>& cues, qint64 positionMs)
{
    for (int i = 0; i < cues.size(); ++i) {
        const SubtitleCue& cue = cues.at(i);
        // The start is included and the end is not, so of two cues that touch, just the later one
        // shows at the border. Where cues overlap, the first in the list wins.
        if (cue.startMs <= positionMs && positionMs < cue.endMs)
            return i;
    }
    return -1;
}

} // namespace orvanta::services::library
