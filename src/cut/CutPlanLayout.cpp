/*
 * Turns raw cuts into an ordered edit list in which keep items fill the time between the cuts, and
 * later works a user's range into such a list. Building merges the firm cuts first, trims
 * suggestions to what those leave uncovered, then walks the result with a cursor that emits a keep
 * before each gap. Inserting discards the old keeps, adds cuts where the range has none, and
 * repeats the same walk. Both work on values passed in and return a new list, numbered from 0.
 */
#include "cut/CutPlanService.h"

#include <algorithm>

namespace orvanta::services::cut
{

using database::CutDecision;

namespace
{

constexpr qint64 kFirmJoinGapMs = 200;

QString openingReason()
{
    return QStringLiteral("开场");
}

QString bodyReason()
{
    return QStringLiteral("正文");
}

CutDecision::Item keepItem(int seq, qint64 startMs, qint64 endMs)
{
    return { seq, QStringLiteral("keep"), startMs, endMs, startMs == 0 ? openingReason() : bodyReason(), 1.0, true };
}

template <typename T> void sortByStart(QList<T>& list)
{
    // Stable, so cuts with the same start keep their input order and the merge result is
    // repeatable.
    std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.startMs < b.startMs; });
}

} // namespace

QList<RawCut> CutPlanService::mergeCuts(QList<RawCut> cuts, qint64 gapMs)
{
    if (cuts.isEmpty())
        return cuts;
    sortByStart(cuts);
    QList<RawCut> merged { cuts.first() };
    for (qsizetype i = 1; i < cuts.size(); ++i) {
        const RawCut& next = cuts.at(i);
        RawCut& current = merged.last();
        // The gap is inclusive: with 200, cuts 1000–2000 and 2200–3000 become 1000–3000, and the
        // material between them is cut too.
        if (next.startMs > current.endMs + gapMs) {
            merged.append(next);
            continue;
        }
        // A later start may still lie wholly inside the current cut, so the end must not move
        // back.
        current.endMs = std::max(current.endMs, next.endMs);
        if (next.manual && !current.manual) {
            current.reason = next.reason;
            current.manual = true;
        } else if (!next.manual && !current.manual && next.confidence > current.confidence) {
            current.reason = next.reason;
        }
        current.confidence = std::min(current.confidence, next.confidence);
        // One firm member makes the whole merged cut firm.
        current.suggested = current.suggested && next.suggested;
    }
    return merged;
}

QList<CutDecision::Item> CutPlanService::buildEdl(const QList<RawCut>& cuts, qint64 durationMs)
{
    QList<CutDecision::Item> items;
    if (durationMs <= 0)
        return items;

    QList<RawCut> firm;
    QList<RawCut> suggestions;
    for (const RawCut& cut : cuts)
        (cut.suggested ? suggestions : firm).append(cut);
    // The subtraction below moves its cursor forward only, so it needs these sorted and disjoint,
    // as the merge leaves them.
    firm = mergeCuts(firm, kFirmJoinGapMs);

    // A suggestion only fills what no firm cut covers.
    QList<RawCut> pieces;
    for (const RawCut& suggestion : suggestions) {
        qint64 cursor = suggestion.startMs;
        auto addPiece = [&](qint64 from, qint64 to) {
            RawCut piece = suggestion;
            piece.startMs = from;
            piece.endMs = to;
            pieces.append(piece);
        };
        // A suggestion of 1000–5000 around a firm cut of 2000–3000 yields the pieces 1000–2000 and
        // 3000–5000; one fully covered yields none.
        for (const RawCut& cut : firm) {
            if (cut.endMs <= cursor || cut.startMs >= suggestion.endMs)
                continue;
            if (cursor < cut.startMs)
                addPiece(cursor, cut.startMs);
            cursor = std::max(cursor, cut.endMs);
        }
        if (cursor < suggestion.endMs)
            addPiece(cursor, suggestion.endMs);
    }

    QList<RawCut> all = firm + mergeCuts(pieces, 0);
    sortByStart(all);

    qint64 cursor = 0;
    int seq = 0;
    for (const RawCut& cut : all) {
        const qint64 start = std::clamp<qint64>(cut.startMs, 0, durationMs);
        const qint64 end = std::clamp<qint64>(cut.endMs, 0, durationMs);
        // A cut wholly outside the video clamps to zero length and is dropped here.
        if (start >= end)
            continue;
        if (cursor < start)
            items.append(keepItem(seq++, cursor, start));
        items.append({ seq++, QStringLiteral("cut"), start, end, cut.reason, cut.confidence, !cut.suggested });
        cursor = end;
    }
    // With no cuts this is the whole video, and it gets the body reason although it starts at 0.
    if (cursor < durationMs)
        items.append({ seq++, QStringLiteral("keep"), cursor, durationMs, bodyReason(), 1.0, true });
    return items;
}

QList<CutDecision::Item> CutPlanService::insertUserCut(
    const QList<CutDecision::Item>& items, qint64 startMs, qint64 endMs, qint64 durationMs)
{
    startMs = std::max<qint64>(startMs, 0);
    qint64 total = durationMs;
    // The list's own end counts too, so a zero or short duration cannot truncate it.
    for (const CutDecision::Item& item : items)
        total = std::max(total, item.endMs);
    const qint64 limit = std::min(endMs, total);
    if (startMs >= limit)
        return items;

    QList<CutDecision::Item> cuts;
    for (const CutDecision::Item& item : items) {
        if (item.decisionType == QLatin1String("cut"))
            cuts.append(item);
    }
    sortByStart(cuts);

    QList<CutDecision::Item> added;
    auto addCut = [&](qint64 from, qint64 to) {
        added.append({ 0, QStringLiteral("cut"), from, to, textCutReason(), 1.0, true });
    };
    qint64 cursor = startMs;
    for (CutDecision::Item& cut : cuts) {
        if (cut.endMs <= startMs || cut.startMs >= limit)
            continue;
        // Touching the range accepts the existing cut at its full length, including any part
        // outside the range; its reason and confidence stay.
        cut.accepted = true;
        if (cursor < cut.startMs)
            addCut(cursor, cut.startMs);
        cursor = std::max(cursor, cut.endMs);
    }
    if (cursor < limit)
        addCut(cursor, limit);

    QList<CutDecision::Item> all = cuts + added;
    sortByStart(all);
    QList<CutDecision::Item> rebuilt;
    int seq = 0;
    cursor = 0;
    for (CutDecision::Item cut : all) {
        if (cursor < cut.startMs)
            rebuilt.append(keepItem(seq++, cursor, cut.startMs));
        // Replaces the old number, or the placeholder 0 of an added cut.
        cut.seq = seq++;
        rebuilt.append(cut);
        cursor = std::max(cursor, cut.endMs);
    }
    if (cursor < total)
        rebuilt.append(keepItem(seq++, cursor, total));
    return rebuilt;
}

} // namespace orvanta::services::cut
