#pragma once

#include "cut/CutTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace orvanta::services::cut
{

// Spans to cut found in a recording's transcript and in the cut marks the user pressed while
// recording. Static functions without state, reentrant. Text matching is exact and
// case-sensitive on UTF-16 text; lengths count UTF-16 code units.

// One hit of the subtitle rules or the word detector.
struct SubtitleCut {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString reason;
    double confidence = 0.0;
};

// One span made from cut marks.
struct ManualCut {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString reason;
    bool aligned = false; // starts at a subtitle line rather than at the fixed look-back
};

// Rules over whole lines: a line holding a redo phrase ("重来一遍", ...) is cut whole
// ("ng:<phrase>", 1.0); a line that is nothing but fillers is cut whole ("filler:<first filler>",
// 0.9). At most one hit per line, in line order.
class SubtitleCutDetector
{
public:
    struct Options {
        QStringList fillers; // empty: the built-in list
        QStringList ngTriggers; // empty: the built-in list
        int fillerResidueMaxChars = 2; // filler-only when at most this much is left without fillers
    };

    static QStringList defaultFillers();
    static QStringList defaultNgTriggers();
    static QStringList effectiveFillers(const Options& options);
    static QStringList effectiveNgTriggers(const Options& options);
    // The first non-empty phrase, in list order, that `text` contains; empty when none.
    static QString firstHit(const QString& text, const QStringList& phrases);
    // `text` without any occurrence of the fillers (taken in list order), trimmed.
    static QString stripFillers(const QString& text, const QStringList& fillers);

    static QList<SubtitleCut> detect(const QList<SubtitleLine>& lines, const Options& options);
    static QList<SubtitleCut> detect(const QList<SubtitleLine>& lines);
};

// Rules over the recognised words of each line: runs of filler words ("filler:<first word>",
// 0.9) and stutters, a unit said two or more times in a row of which all but the last
// occurrence are cut ("stutter:<unit>", 0.8). Lines without word timings give nothing.
class WordCutDetector
{
public:
    struct Options {
        QStringList alwaysFillers; // empty: the built-in list
        QStringList isolatedFillers; // fillers only when set apart; empty: the built-in list
        QStringList stutterUnits; // empty: the built-in list
        qint64 isolationGapMs = 150; // the pause that sets an isolated filler apart
    };

    static QStringList defaultAlwaysFillers();
    static QStringList defaultIsolatedFillers();
    static QStringList defaultStutterUnits();

    static QList<SubtitleCut> detect(const QList<SubtitleLine>& lines, const Options& options);
    static QList<SubtitleCut> detect(const QList<SubtitleLine>& lines);
};

// A cut mark means "what was just said goes": the span runs back from the press to the start of
// the subtitle line it falls in (at most 30 s back), else 15 s back.
class ManualCutDetector
{
public:
    static QString reasonPrefix(); // "手动标记："
    static QString alignedReason();
    static QString fallbackReason();

    static ManualCut rangeForPress(qint64 pressMs, const QList<SubtitleLine>& lines);
    // One span per press, sorted, overlapping and touching spans merged.
    static QList<ManualCut> detect(const QList<qint64>& pressOffsetsMs, const QList<SubtitleLine>& lines);
};

} // namespace orvanta::services::cut
