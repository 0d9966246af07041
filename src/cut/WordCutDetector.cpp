/*
 * Finds fillers and stutters inside subtitle lines from the timing of single words. detect()
 * settles the phrase lists, drops unusable words and gives each line to a LineScan, which walks
 * the words from left to right. At each position a filler run is tried first and a stutter second,
 * and the walk resumes behind whatever was found. Lines are scanned one by one, so a repetition
 * that runs from one line into the next is not seen.
 */
#include "cut/TranscriptCutDetectors.h"

#include <algorithm>

namespace orvanta::services::cut
{

namespace
{

// detect() admits only words with text and with startMs below endMs; the scan relies on both.
struct Word {
    qint64 startMs;
    qint64 endMs;
    QString text; // trimmed
    QString punctuation;
};

// One such mark anywhere in the punctuation is enough. A comma is not among them, so "我,我" can
// still be a stutter while "我。我" cannot.
bool endsSentence(const QString& punctuation)
{
    static const QString marks = QStringLiteral("\u3002\uFF01\uFF1F!.?"); // 。！？ and their ASCII forms
    return std::any_of(punctuation.begin(), punctuation.end(), [](QChar c) { return marks.contains(c); });
}

// One line's walk over its words.
class LineScan
{
public:
    LineScan(const QList<Word>& words, const WordCutDetector::Options& options, const QStringList& always,
        const QStringList& isolated, const QStringList& units, int maxUnitWords)
        : m_words(words)
        , m_options(options)
        , m_always(always)
        , m_isolated(isolated)
        , m_units(units)
        , m_maxUnitWords(maxUnitWords)
    {
    }

    void run(QList<SubtitleCut>& hits) const
    {
        const int n = int(m_words.size());
        int pos = 0;
        while (pos < n) {
            if (isFiller(pos)) {
                int last = pos;
                while (last + 1 < n && isFiller(last + 1))
                    ++last;
                // The run becomes one span, pauses included: "嗯" at 0-200 and "呃" at 250-400 give
                // 0-400 with the reason "filler:嗯".
                hits.append(
                    { m_words[pos].startMs, m_words[last].endMs, QStringLiteral("filler:") + m_words[pos].text, 0.9 });
                pos = last + 1;
                continue;
            }
            pos = stutterAt(pos, hits);
        }
    }

private:
    // Both sides have to be free. The start or end of the line, punctuation or a long enough pause
    // counts: with the default of 150 ms, a word starting at 1150 after one ending at 1000 is free
    // on its left, one starting at 1149 is not. The edge tests come first and keep the neighbour
    // index within the list.
    bool standsApart(int i) const
    {
        const int n = int(m_words.size());
        const Word& word = m_words[i];
        const bool left = i == 0 || !m_words[i - 1].punctuation.isEmpty()
            || word.startMs - m_words[i - 1].endMs >= m_options.isolationGapMs;
        const bool right = i == n - 1 || !word.punctuation.isEmpty()
            || m_words[i + 1].startMs - word.endMs >= m_options.isolationGapMs;
        return left && right;
    }

    bool isFiller(int i) const
    {
        const QString& text = m_words[i].text;
        return m_always.contains(text) || (m_isolated.contains(text) && standsApart(i));
    }

    QString unitAt(int from, int k) const
    {
        QString unit;
        for (int j = from; j < from + k; ++j)
            unit += m_words[j].text;
        return unit;
    }

    bool groupEndsSentence(int from, int k) const
    {
        for (int j = from; j < from + k; ++j) {
            if (endsSentence(m_words[j].punctuation))
                return true;
        }
        return false;
    }

    // Adds the stutter starting at `pos`, if any, and returns where the walk goes on.
    int stutterAt(int pos, QList<SubtitleCut>& hits) const
    {
        const int n = int(m_words.size());
        // Goes from the longest group to the shortest, so a unit the recogniser split into several
        // words, such as "那" and "个", is tried as a whole before its first word alone.
        for (int k = std::min(m_maxUnitWords, n - pos); k >= 1; --k) {
            // A repetition needs two groups: with 4 words left, groups of 3 are skipped and groups
            // of 2 are tried.
            if (n - pos < 2 * k)
                continue;
            const QString unit = unitAt(pos, k);
            if (!m_units.contains(unit) || groupEndsSentence(pos, k))
                continue;
            int lastStart = pos;
            int next = pos + k;
            while (next + k <= n && unitAt(next, k) == unit) {
                lastStart = next;
                next += k;
                // A repeat that closes a sentence is still counted, but what follows belongs to a
                // new sentence, so this one is the occurrence that is kept.
                if (groupEndsSentence(lastStart, k))
                    break;
            }
            if (lastStart == pos)
                continue;
            // Ends with the word before the kept occurrence. "我" at 0-100, 150-250 and 300-450 has
            // lastStart 2, so 0-250 is cut and the third one stays; the walk then goes on behind
            // it.
            hits.append({ m_words[pos].startMs, m_words[lastStart - 1].endMs, QStringLiteral("stutter:") + unit, 0.8 });
            return lastStart + k;
        }
        return pos + 1;
    }

    // References to the caller's objects, valid only while those live. detect() builds the scan
    // and runs it within one statement.
    const QList<Word>& m_words;
    const WordCutDetector::Options& m_options;
    const QStringList& m_always;
    const QStringList& m_isolated;
    const QStringList& m_units;
    int m_maxUnitWords;
};

} // namespace

QStringList WordCutDetector::defaultAlwaysFillers()
{
    return { QStringLiteral("嗯"), QStringLiteral("呃") };
}

QStringList WordCutDetector::defaultIsolatedFillers()
{
    return { QStringLiteral("啊"), QStringLiteral("额"), QStringLiteral("唔"), QStringLiteral("诶") };
}

QStringList WordCutDetector::defaultStutterUnits()
{
    return { QStringLiteral("我"), QStringLiteral("你"), QStringLiteral("他"), QStringLiteral("她"),
        QStringLiteral("这"), QStringLiteral("那"), QStringLiteral("就"), QStringLiteral("我们"),
        QStringLiteral("你们"), QStringLiteral("他们"), QStringLiteral("然后"), QStringLiteral("这个"),
        QStringLiteral("那个"), QStringLiteral("就是"), QStringLiteral("所以"), QStringLiteral("但是"),
        QStringLiteral("因为"), QStringLiteral("如果"), QStringLiteral("那么"), QStringLiteral("其实"),
        QStringLiteral("还有"), QStringLiteral("这里"), QStringLiteral("我们的") };
}

QList<SubtitleCut> WordCutDetector::detect(const QList<SubtitleLine>& lines, const Options& options)
{
    const QStringList always = options.alwaysFillers.isEmpty() ? defaultAlwaysFillers() : options.alwaysFillers;
    const QStringList isolated = options.isolatedFillers.isEmpty() ? defaultIsolatedFillers() : options.isolatedFillers;
    const QStringList units = options.stutterUnits.isEmpty() ? defaultStutterUnits() : options.stutterUnits;
    // Each word holds at least one UTF-16 unit, so a phrase of 3 units, such as "我们的", can span at
    // most 3 words. The longest phrase therefore bounds the group size for stutterAt().
    int maxUnitWords = 1;
    for (const QString& unit : units)
        maxUnitWords = std::max(maxUnitWords, int(unit.size()));

    QList<SubtitleCut> hits;
    for (const SubtitleLine& line : lines) {
        QList<Word> words;
        for (const WordSpan& span : line.words) {
            const QString text = span.text.trimmed();
            if (!text.isEmpty() && span.startMs < span.endMs)
                words.append({ span.startMs, span.endMs, text, span.punctuation });
        }
        LineScan(words, options, always, isolated, units, maxUnitWords).run(hits);
    }
    return hits;
}

QList<SubtitleCut> WordCutDetector::detect(const QList<SubtitleLine>& lines)
{
    return detect(lines, Options {});
}

} // namespace orvanta::services::cut
