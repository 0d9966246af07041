/*
 * Fits proposed cuts to the timing of the spoken words. refine first passes the words through
 * tightenWords, then sends silence and pause cuts to splitAroundWords and other cuts to
 * reboundOnWords, which asks quietestPoint for an edge inside a gap. The loudness envelope may be
 * empty or shorter than the recording; long words then keep their timing where it has no data, and
 * edges fall back to the middle of a gap. The word loops count on the start order that
 * tightenWords establishes.
 */
#include "cut/CutRefiner.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace orvanta::services::cut
{

namespace
{

// Levels this close count as equal, so that rounding noise does not decide between two windows.
constexpr double kLevelEpsilon = 1e-9;

// Rounds up for a positive b, also below zero, where plain division cuts toward zero: 101 / 50
// gives 3 and -101 / 50 gives -2.
qint64 ceilDiv(qint64 a, qint64 b)
{
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// Rounds down for a positive b: -1 / 50 gives -1, where plain division would give 0.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a >= 0 ? a / b : -ceilDiv(-a, b);
}

RawCut withSpan(RawCut cut, qint64 startMs, qint64 endMs)
{
    cut.startMs = startMs;
    cut.endMs = endMs;
    return cut;
}

// Keeps the parts of a silence that lie outside the guarded words. With the default options, a cut
// 0-2000 around a word 900-1200 has the guard 820-1320 and leaves 0-820 and 1320-2000.
void splitAroundWords(
    const RawCut& cut, const QList<WordSpan>& words, const CutRefiner::Options& options, QList<RawCut>& out)
{
    qint64 cursor = cut.startMs;
    for (const WordSpan& word : words) {
        const qint64 guardStart = word.startMs - options.wordLeadMs;
        const qint64 guardEnd = word.endMs + options.wordTailMs;
        // Skipping guards that end at or before the cursor means the cursor moves forward only,
        // also when words overlap.
        if (guardEnd <= cursor)
            continue;
        // Ending the loop here is right only because the words are sorted by start.
        if (guardStart >= cut.endMs)
            break;
        if (guardStart > cursor && guardStart - cursor >= options.minSilencePieceMs)
            out.append(withSpan(cut, cursor, guardStart));
        // The guard covers the rest of the cut, so there is no last piece to add.
        if (guardEnd >= cut.endMs)
            return;
        cursor = guardEnd;
    }
    // The minimum also holds for a silence without words: a cut of 250 ms is dropped under the
    // default of 300.
    if (cut.endMs - cursor >= options.minSilencePieceMs)
        out.append(withSpan(cut, cursor, cut.endMs));
}

RawCut reboundOnWords(
    const RawCut& cut, const QList<WordSpan>& words, const QList<double>& envelope, const CutRefiner::Options& options)
{
    std::optional<qint64> firstIn, lastIn, prevEnd, nextStart;
    for (const WordSpan& word : words) {
        // The middle decides which side a word belongs to, so a cut that clips a word takes it
        // whole or leaves it whole. A word 900-1100 belongs to a cut starting at 1000.
        const qint64 middle = (word.startMs + word.endMs) / 2;
        if (middle < cut.startMs) {
            prevEnd = prevEnd ? std::max(*prevEnd, word.endMs) : word.endMs;
        } else if (middle < cut.endMs) {
            firstIn = firstIn ? std::min(*firstIn, word.startMs) : word.startMs;
            lastIn = lastIn ? std::max(*lastIn, word.endMs) : word.endMs;
        } else {
            nextStart = nextStart ? std::min(*nextStart, word.startMs) : word.startMs;
        }
    }
    if (!firstIn)
        return cut;

    const int windowMs = options.windowMs;
    qint64 start;
    // The start goes into the gap before the first word inside. With a tail of 120, a gap
    // 1000-1500 is searched from 1120; a gap 1000-1100 is too short for the guard and gives its
    // middle, 1050; words that touch or overlap give the first word's start.
    if (!prevEnd)
        start = CutRefiner::quietestPoint(envelope, windowMs, std::min(cut.startMs, *firstIn), *firstIn);
    else if (*prevEnd + options.wordTailMs < *firstIn)
        start = CutRefiner::quietestPoint(envelope, windowMs, *prevEnd + options.wordTailMs, *firstIn);
    else if (*prevEnd < *firstIn)
        start = (*prevEnd + *firstIn) / 2;
    else
        start = *firstIn;

    qint64 end;
    // The end mirrors this with the lead guard: a last word ending at 2000 and a next one starting
    // at 2300 leave 2000-2220 to search.
    if (!nextStart)
        end = CutRefiner::quietestPoint(envelope, windowMs, *lastIn, std::max(cut.endMs, *lastIn));
    else if (*lastIn + options.wordLeadMs < *nextStart)
        end = CutRefiner::quietestPoint(envelope, windowMs, *lastIn, *nextStart - options.wordLeadMs);
    else if (*lastIn < *nextStart)
        end = (*lastIn + *nextStart) / 2;
    else
        end = *lastIn;

    return withSpan(cut, start, std::max(end, start));
}

} // namespace

bool CutRefiner::byStart(const WordSpan& a, const WordSpan& b)
{
    return a.startMs < b.startMs || (a.startMs == b.startMs && a.endMs < b.endMs);
}

// These are the reasons generatePlan gives to silence regions; changing them in one place alone
// would send silences to reboundOnWords.
bool CutRefiner::isSilenceCut(const RawCut& cut)
{
    return !cut.manual && (cut.reason == QLatin1String("silence") || cut.reason == QLatin1String("pause"));
}

QList<WordSpan> CutRefiner::flattenWords(const QList<SubtitleLine>& lines)
{
    QList<WordSpan> words;
    for (const SubtitleLine& line : lines)
        words += line.words;
    std::stable_sort(words.begin(), words.end(), byStart);
    return words;
}

QList<WordSpan> CutRefiner::tightenWords(
    const QList<WordSpan>& words, const QList<double>& envelope, const Options& options)
{
    QList<WordSpan> out;
    for (const WordSpan& word : words) {
        if (word.startMs < word.endMs)
            out.append(word);
    }
    std::stable_sort(out.begin(), out.end(), byStart);
    const qint64 windowMs = options.windowMs;
    if (envelope.isEmpty() || windowMs <= 0)
        return out;

    const qint64 lastWindow = envelope.size() - 1;
    auto voiced = [&](qint64 i) { return envelope[i] >= options.thresholdDb; };
    for (WordSpan& word : out) {
        if (word.endMs - word.startMs <= options.longWordMs)
            continue;
        const qint64 first = std::max<qint64>(0, floorDiv(word.startMs, windowMs));
        if (first > lastWindow)
            continue;
        // The end is exclusive, hence the -1: with 50 ms windows a word 1000-2000 covers windows
        // 20 to 39.
        const qint64 last = std::min(floorDiv(word.endMs - 1, windowMs), lastWindow);
        qint64 firstVoiced = first;
        while (firstVoiced <= last && !voiced(firstVoiced))
            ++firstVoiced;
        if (firstVoiced > last) {
            word.endMs = word.startMs + options.fallbackWordMs;
            continue;
        }
        qint64 lastVoiced = firstVoiced;
        qint64 quietMs = 0;
        for (qint64 i = firstVoiced + 1; i <= last; ++i) {
            if (voiced(i)) {
                lastVoiced = i;
                quietMs = 0;
            } else {
                quietMs += windowMs;
                // Speech after too long a quiet stretch no longer counts as this word. With the
                // defaults three quiet windows (150 ms) are bridged and the fourth ends the
                // search.
                if (quietMs > options.maxInnerGapMs)
                    break;
            }
        }
        // Clamped so that the word can only shrink: a start of 1020 stays although its window
        // begins at 1000.
        word.startMs = std::max(word.startMs, firstVoiced * windowMs);
        word.endMs = std::min(word.endMs, (lastVoiced + 1) * windowMs);
    }
    // Tightening moves starts, so the order has to be restored for the callers.
    std::stable_sort(out.begin(), out.end(), byStart);
    return out;
}

qint64 CutRefiner::quietestPoint(const QList<double>& envelope, int windowMs, qint64 loMs, qint64 hiMs)
{
    if (hiMs <= loMs)
        return loMs;
    const qint64 mid = (loMs + hiMs) / 2;
    if (windowMs <= 0 || envelope.isEmpty())
        return mid;
    // Only windows wholly inside the range count: 120-400 with 50 ms windows gives 3 to 7. A range
    // of 120-190 holds none and gives its middle, 155.
    const qint64 first = std::max<qint64>(0, ceilDiv(loMs, windowMs));
    const qint64 last = std::min<qint64>(floorDiv(hiMs, windowMs) - 1, envelope.size() - 1);
    if (first > last)
        return mid;
    auto centreOf = [windowMs](qint64 i) { return i * windowMs + windowMs / 2; };
    qint64 best = first;
    for (qint64 i = first + 1; i <= last; ++i) {
        const double level = envelope[i];
        const double bestLevel = envelope[best];
        if (level < bestLevel - kLevelEpsilon
            || (std::abs(level - bestLevel) <= kLevelEpsilon
                && std::abs(centreOf(i) - mid) < std::abs(centreOf(best) - mid)))
            best = i;
    }
    return std::clamp(centreOf(best), loMs, hiMs);
}

QList<RawCut> CutRefiner::refine(
    const QList<RawCut>& cuts, const QList<WordSpan>& words, const QList<double>& envelope, const Options& options)
{
    if (words.isEmpty())
        return cuts;
    const QList<WordSpan> tightened = tightenWords(words, envelope, options);
    if (tightened.isEmpty())
        return cuts;
    QList<RawCut> out;
    for (const RawCut& cut : cuts) {
        // An empty cut passes through unchanged. A silence may become several pieces or none, so
        // the result can differ in length from the input.
        if (cut.startMs >= cut.endMs)
            out.append(cut);
        else if (isSilenceCut(cut))
            splitAroundWords(cut, tightened, options, out);
        else
            out.append(reboundOnWords(cut, tightened, envelope, options));
    }
    return out;
}

QList<RawCut> CutRefiner::refine(const QList<RawCut>& cuts, const QList<WordSpan>& words, const QList<double>& envelope)
{
    return refine(cuts, words, envelope, Options {});
}

} // namespace orvanta::services::cut
