#pragma once

#include <QList>
#include <QString>

namespace orvanta::services::library
{

// The review page's model of a finished work: its rows of steps or chapters, the two texts of a
// tutorial step, the cues of the SRT file beside the video, and which row and cue a playback
// position falls in. Plain reentrant functions; nothing here reads files or the database.

// One row of the step or chapter list.
struct ReviewSegment {
    QString key; // "c<n>" for chapter and mark rows; a tutorial step's own id
    int number = 0; // 1-based position in the list
    QString title;
    QString summary; // tutorial steps only
    QString detail; // tutorial steps only
    qint64 startMs = 0;
    qint64 endMs = 0; // never before startMs
    qint64 voiceMs = -1; // -1: no voice-over
    qint64 takeMs = -1; // -1: no active take
};

struct ChapterSpan {
    qint64 startMs = 0;
    qint64 endMs = 0; // not after startMs: runs until the next chapter
    QString title;
};

struct SubtitleCue {
    int index = 0; // 1-based, in the order of accepted cues (the file's numbers are ignored)
    qint64 startMs = 0;
    qint64 endMs = 0; // never before startMs
    QString text;
};

struct StepDetail {
    QString summary;
    QString detail;
};

// Rows from stored chapters, sorted by start; a duration below 1 means unknown.
QList<ReviewSegment> segmentsFromChapters(const QList<ChapterSpan>& chapters, qint64 durationMs);

// Rows "开头", "打点 1", ... cut at the marks inside the video; a duration below 1 means unknown.
QList<ReviewSegment> segmentsFromMarks(const QList<qint64>& markOffsetsMs, qint64 durationMs);

// The one-line summary (first sentence, at most maxChars characters; maxChars at least 1) and
// the detail lines ("操作提示：…", "口播：…") of a tutorial step.
StepDetail stepDetail(const QString& narration, const QString& actionHint, int maxChars);

// The cues of an SRT text; malformed blocks are skipped.
QList<SubtitleCue> parseSrt(const QString& text);

// Index of the row playing at `positionMs` (the last row after the end); -1 for no rows.
int segmentIndexAt(const QList<ReviewSegment>& segments, qint64 positionMs);

// Index of the cue showing at `positionMs`; -1 in gaps and for no cues.
int cueIndexAt(const QList<SubtitleCue>& cues, qint64 positionMs);

} // namespace orvanta::services::library
