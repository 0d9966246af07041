#pragma once

#include "cut/CutTypes.h"

#include <QList>

namespace orvanta::services::cut
{

// Moves the coarse edges of proposed cuts off the spoken words and into the gaps between them:
// a silence or pause cut is split around the words inside it (a guard kept on each side, short
// pieces dropped); any other cut is re-bounded to the words whose middle lies inside it, each
// edge placed at the quietest window of its gap. Words longer than longWordMs are first
// tightened to their voiced windows of the loudness envelope (one dB value per windowMs).
// Static functions without state, reentrant.
class CutRefiner
{
public:
    struct Options {
        qint64 wordLeadMs = 80; // guard kept before a word
        qint64 wordTailMs = 120; // guard kept after a word
        qint64 minSilencePieceMs = 300; // shortest piece of a split silence that survives
        qint64 longWordMs = 1000; // longer words are tightened against the envelope
        qint64 maxInnerGapMs = 150; // longest quiet stretch inside a long word
        qint64 fallbackWordMs = 400; // length of a long word none of whose windows is voiced
        double thresholdDb = -45.0; // a window at or above this level is voiced
        int windowMs = 50;
    };

    // Earlier start first; equal starts: earlier end first.
    static bool byStart(const WordSpan& a, const WordSpan& b);

    // The cuts in input order with refined spans; other fields never change.
    static QList<RawCut> refine(
        const QList<RawCut>& cuts, const QList<WordSpan>& words, const QList<double>& envelope, const Options& options);
    static QList<RawCut> refine(const QList<RawCut>& cuts, const QList<WordSpan>& words, const QList<double>& envelope);

    // The words of all lines, sorted; nothing dropped.
    static QList<WordSpan> flattenWords(const QList<SubtitleLine>& lines);
    // Non-empty words, sorted, long ones tightened to their voiced windows.
    static QList<WordSpan> tightenWords(
        const QList<WordSpan>& words, const QList<double>& envelope, const Options& options);
    // A point in [loMs, hiMs] for a cut edge: the centre of the quietest whole window in the range
    // (ties to the one nearer the middle, then the earlier), else the middle.
    static qint64 quietestPoint(const QList<double>& envelope, int windowMs, qint64 loMs, qint64 hiMs);
    // Not manual, and the reason is exactly "silence" or "pause".
    static bool isSilenceCut(const RawCut& cut);
};

} // namespace orvanta::services::cut
