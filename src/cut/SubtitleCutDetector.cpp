/*
 * Decides line by line whether a subtitle is cut whole, from its text alone. Each trimmed line is
 * searched for a redo phrase first and for fillers second. The phrase lists come from the options,
 * or from the built-in defaults when those are empty.
 */
#include "cut/TranscriptCutDetectors.h"

namespace orvanta::services::cut
{

QStringList SubtitleCutDetector::defaultFillers()
{
    return { QStringLiteral("那个那个"), QStringLiteral("这个这个"), QStringLiteral("然后然后"),
        QStringLiteral("就是说"), QStringLiteral("嗯"), QStringLiteral("呃"), QStringLiteral("啊") };
}

QStringList SubtitleCutDetector::defaultNgTriggers()
{
    return { QStringLiteral("重来一遍"), QStringLiteral("重新说"), QStringLiteral("重新来"), QStringLiteral("再说一遍"),
        QStringLiteral("刚才说错了"), QStringLiteral("这段不要") };
}

QStringList SubtitleCutDetector::effectiveFillers(const Options& options)
{
    // An empty list selects the defaults, so it does not switch the filler rule off.
    return options.fillers.isEmpty() ? defaultFillers() : options.fillers;
}

QStringList SubtitleCutDetector::effectiveNgTriggers(const Options& options)
{
    return options.ngTriggers.isEmpty() ? defaultNgTriggers() : options.ngTriggers;
}

QString SubtitleCutDetector::firstHit(const QString& text, const QStringList& phrases)
{
    for (const QString& phrase : phrases) {
        if (!phrase.isEmpty() && text.contains(phrase))
            return phrase;
    }
    return {};
}

QString SubtitleCutDetector::stripFillers(const QString& text, const QStringList& fillers)
{
    QString rest = text;
    for (const QString& filler : fillers) {
        // Removing an empty string is skipped. Inner spaces and punctuation stay in the rest and
        // count towards its length.
        if (!filler.isEmpty())
            rest.remove(filler);
    }
    return rest.trimmed();
}

QList<SubtitleCut> SubtitleCutDetector::detect(const QList<SubtitleLine>& lines, const Options& options)
{
    const QStringList fillers = effectiveFillers(options);
    const QStringList triggers = effectiveNgTriggers(options);
    QList<SubtitleCut> hits;
    for (const SubtitleLine& line : lines) {
        const QString text = line.text.trimmed();
        if (text.isEmpty())
            continue;
        const QString trigger = firstHit(text, triggers);
        // A redo phrase settles the line: "嗯重来一遍" gives "ng:重来一遍" and no filler hit as well.
        if (!trigger.isEmpty()) {
            hits.append({ line.startMs, line.endMs, QStringLiteral("ng:") + trigger, 1.0 });
            continue;
        }
        const QString filler = firstHit(text, fillers);
        // "嗯,那个那个。" leaves ",。", 2 units, and is cut with the default limit of 2. The reason is
        // "filler:那个那个", because list order decides, not the order in the text.
        if (!filler.isEmpty() && stripFillers(text, fillers).size() <= options.fillerResidueMaxChars)
            hits.append({ line.startMs, line.endMs, QStringLiteral("filler:") + filler, 0.9 });
    }
    return hits;
}

QList<SubtitleCut> SubtitleCutDetector::detect(const QList<SubtitleLine>& lines)
{
    return detect(lines, Options {});
}

} // namespace orvanta::services::cut
