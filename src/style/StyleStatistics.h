#pragma once

#include "style/SubtitleSources.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Text and rhythm figures of a style analysis: speech characters, sentences, percentiles and
// the running totals over the samples of one analysis. Pure functions and a plain value type.
namespace orvanta::services::style
{

// Letters and digits of any script, counted by code point; spaces, punctuation, symbols and
// emoji are not speech.
bool isSpeechChar(char32_t codePoint);
int speechChars(const QString& text);
bool isSentenceTerminator(char32_t codePoint);
// Sentences end at ! ; ? … 。！；？ (kept at their end); pieces without speech vanish.
QStringList splitSentences(const QString& text);
// Linear interpolation between the nearest ranks; 0 for an empty list.
double percentile(QList<double> values, double fraction);
// {"median", "p10", "p90"} capped at `cap` and rounded to `decimals`; empty for an empty list.
QJsonObject dist(const QList<double>& values, double cap, int decimals);
// Halves away from zero.
double roundTo(double value, int decimals);

struct SourceFigures {
    int chars = 0;
    bool timed = false;
    qint64 durationMs = 0;
    double charsPerSec = 0;
    int segments = 0;
};

// The running figures of one analysis; owned by one call.
struct StyleTotals {
    int totalChars = 0;
    QList<double> sentenceChars;
    QList<double> rates;
    qint64 speechMs = 0;
    int timedSources = 0;
    qint64 timedMs = 0;
    QList<double> pauses;
    int gapCount = 0;
    int longPauses = 0;
    QList<double> segmentMs;
    QList<double> segmentsPerSource;
    QList<double> introMs;

    SourceFigures addSource(const AnalyzeSource& sample, const QStringList& sentences);
    QJsonObject metrics(qint64 sampleCount) const;
    // The draft profile's "rhythm": every value within the profile format's ranges (a negative
    // segment length of cues out of order counts as 0 there).
    QJsonObject rhythm() const;
    std::optional<QJsonObject> sentenceLength() const;
};

inline bool isTimed(const Cue& cue)
{
    return cue.startMs >= 0 && cue.startMs < cue.endMs;
}

} // namespace orvanta::services::style
