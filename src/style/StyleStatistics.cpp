/*
 * Turns subtitle cues and their sentences into the numbers that describe a speaking style. Each
 * call of addSource folds one sample into the lists and counters of a StyleTotals and returns that
 * sample's own figures. metrics, rhythm and sentenceLength read those totals without changing
 * them, so they cover just the samples added so far. metrics reports the fuller set, while rhythm
 * and sentenceLength limit their values to fixed ranges for use in a profile.
 */
#include "style/StyleStatistics.h"

#include <QChar>

#include <algorithm>
#include <cmath>

namespace orvanta::services::style
{
namespace
{

constexpr qint64 kLongPauseMs = 800;
constexpr qint64 kSegmentBreakMs = 2000;
constexpr double kNoCap = 1000000000.0;

QList<double> atLeastZero(QList<double> values)
{
    for (double& value : values)
        value = std::max(0.0, value);
    return values;
}

} // namespace

bool isSpeechChar(char32_t c)
{
    if (c < 128)
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    return QChar::isLetterOrNumber(c);
}

int speechChars(const QString& text)
{
    int count = 0;
    for (const char32_t c : text.toUcs4())
        count += isSpeechChar(c) ? 1 : 0;
    return count;
}

bool isSentenceTerminator(char32_t c)
{
    switch (c) {
    case U'!':
    case U';':
    case U'?':
    case U'\u2026':
    case U'\u3002':
    case U'\uFF01':
    case U'\uFF1B':
    case U'\uFF1F':
        return true;
    default:
        return false;
    }
}

QStringList splitSentences(const QString& text)
{
    QStringList sentences;
    std::u32string current;
    bool hasSpeech = false;
    // finish drops a piece without speech, which is how "Really?!" gives one sentence: the ?
    // closes "Really?" and the lone ! is thrown away.
    const auto finish = [&]() {
        if (hasSpeech)
            sentences.append(QString::fromUcs4(current.data(), qsizetype(current.size())).trimmed());
        current.clear();
        hasSpeech = false;
    };
    for (const char32_t c : text.toUcs4()) {
        current.push_back(c);
        hasSpeech = hasSpeech || isSpeechChar(c);
        if (isSentenceTerminator(c))
            finish();
    }
    finish();
    return sentences;
}

double percentile(QList<double> values, double fraction)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    fraction = std::clamp(fraction, 0.0, 1.0);
    // For 10, 20, 30, 40 and fraction 0.9, x is 2.7, so the result lies between indexes 2 and 3:
    // 30 + 10 * 0.7 = 37. With one value lo and hi are both 0.
    const double x = fraction * double(values.size() - 1);
    const auto lo = qsizetype(std::floor(x));
    const auto hi = qsizetype(std::ceil(x));
    return values.at(lo) + (values.at(hi) - values.at(lo)) * (x - double(lo));
}

double roundTo(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

QJsonObject dist(const QList<double>& values, double cap, int decimals)
{
    if (values.isEmpty())
        return {};
    const auto at = [&](double fraction) { return roundTo(std::min(cap, percentile(values, fraction)), decimals); };
    return QJsonObject { { "median", at(0.5) }, { "p10", at(0.1) }, { "p90", at(0.9) } };
}

// Cues are expected in playing order: the span, gaps and segments are taken between neighbours in
// list order, with no sorting here. Cues that isTimed rejects add characters but no rhythm.
SourceFigures StyleTotals::addSource(const AnalyzeSource& sample, const QStringList& sentences)
{
    SourceFigures figures;
    QList<double> ownRates;
    QList<const Cue*> timed;
    for (const Cue& cue : sample.cues) {
        const int k = speechChars(cue.text);
        figures.chars += k;
        if (!isTimed(cue))
            continue;
        timed.append(&cue);
        const qint64 duration = cue.endMs - cue.startMs;
        // Cues under 300 ms give no rate, since a few characters over a tiny duration would
        // inflate it: 2 characters in 100 ms already make 20 per second. Such cues still bound
        // pauses and segments, but their time is left out of speechMs.
        if (k > 0 && duration > 299) {
            const double rate = double(k) * 1000.0 / double(duration);
            rates.append(rate);
            ownRates.append(rate);
            speechMs += duration;
        }
    }
    for (const QString& sentence : sentences)
        sentenceChars.append(speechChars(sentence));
    totalChars += figures.chars;
    if (timed.isEmpty())
        return figures;

    figures.timed = true;
    ++timedSources;
    introMs.append(double(timed.first()->startMs));
    figures.durationMs = timed.last()->endMs - timed.first()->startMs;
    timedMs += figures.durationMs;

    qint64 segmentStart = timed.first()->startMs;
    int breaks = 0;
    for (qsizetype i = 0; i + 1 < timed.size(); ++i) {
        const qint64 gap = timed.at(i + 1)->startMs - timed.at(i)->endMs;
        ++gapCount;
        if (gap < 1) {
            pauses.append(0);
            continue;
        }
        pauses.append(double(gap));
        if (gap >= kLongPauseMs)
            ++longPauses;
        // A gap this long is both a long pause and a segment break. Cues at 0-1000, 1500-3000 and
        // 5500-7000 ms have gaps of 500 and 2500, so one long pause and two segments, of 3000 and
        // 1500 ms.
        if (gap >= kSegmentBreakMs) {
            segmentMs.append(double(timed.at(i)->endMs - segmentStart));
            segmentStart = timed.at(i + 1)->startMs;
            ++breaks;
        }
    }
    // The last segment has no break after it, so it is closed here; a single timed cue thus still
    // yields one segment.
    segmentMs.append(double(timed.last()->endMs - segmentStart));
    figures.segments = breaks + 1;
    segmentsPerSource.append(figures.segments);
    figures.charsPerSec = percentile(ownRates, 0.5);
    return figures;
}

QJsonObject StyleTotals::metrics(qint64 sampleCount) const
{
    QJsonObject out { { "sources", sampleCount }, { "timed_sources", timedSources }, { "chars", totalChars },
        { "sentences", qint64(sentenceChars.size()) } };
    if (!sentenceChars.isEmpty()) {
        double sum = 0;
        for (double v : sentenceChars)
            sum += v;
        out.insert("avg_sentence_chars", roundTo(sum / double(sentenceChars.size()), 1));
        out.insert("sentence_chars", dist(sentenceChars, kNoCap, 0));
    }
    if (timedSources > 0) {
        out.insert("chars_per_sec", dist(rates, 20, 2));
        out.insert("pause_ms", dist(pauses, kNoCap, 0));
        out.insert("long_pause_ms", kLongPauseMs);
        out.insert("long_pause_ratio", gapCount == 0 ? 0.0 : roundTo(double(longPauses) / double(gapCount), 3));
        // Scaling by 600000 and dividing by 10 after rounding keeps one decimal: 5 long pauses in
        // 130000 ms give 23.08, then 23, then 2.3 per minute.
        out.insert("long_pauses_per_min",
            timedMs < 1 ? 0.0 : std::round(double(longPauses) * 600000.0 / double(timedMs)) / 10.0);
        out.insert("speech_ratio", timedMs < 1 ? 0.0 : roundTo(double(speechMs) / double(timedMs), 3));
        out.insert("segment_pause_ms", kSegmentBreakMs);
        out.insert("segment_ms", dist(segmentMs, kNoCap, 0));
        out.insert("segments_per_source", dist(segmentsPerSource, kNoCap, 1));
        out.insert("intro_ms", dist(introMs, kNoCap, 0));
    }
    return out;
}

QJsonObject StyleTotals::rhythm() const
{
    if (timedSources == 0)
        return {};
    QJsonObject out;
    // Timed sources can still lack rates (no speech cue of at least 300 ms) or pauses (one timed
    // cue per source); the key is then left out instead of holding an empty object.
    if (!rates.isEmpty())
        out.insert("chars_per_sec", dist(rates, 20, 2));
    if (!pauses.isEmpty())
        out.insert("pause_ms", dist(pauses, 10000, 0));
    out.insert("segment_ms", dist(atLeastZero(segmentMs), 3600000, 0));
    out.insert("chapters", std::min(200.0, std::round(percentile(segmentsPerSource, 0.5))));
    out.insert("intro_ms", std::min(600000.0, std::round(percentile(introMs, 0.5))));
    return out;
}

std::optional<QJsonObject> StyleTotals::sentenceLength() const
{
    if (sentenceChars.isEmpty())
        return std::nullopt;
    // Lengths 8, 12 and 20 give a target of 12 and, from 18.4, a maximum of 18. As p90 is never
    // below the median and its upper bound is larger, max_chars is never below target_chars.
    const auto target = std::clamp<long>(std::lround(percentile(sentenceChars, 0.5)), 1, 200);
    const auto max = std::clamp<long>(std::lround(percentile(sentenceChars, 0.9)), 1, 300);
    return QJsonObject { { "target_chars", qint64(target) }, { "max_chars", qint64(max) } };
}

} // namespace orvanta::services::style
