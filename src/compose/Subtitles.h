#pragma once

#include "compose/ComposeTypes.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

// Subtitles and chapters of a composed tutorial: narration cut into lines that fit the screen
// (a CJK character is one unit, a Latin letter half), lines timed from word timings, SRT text,
// chapters and their two file forms, and the style string of the subtitle renderer.
// Pure functions, safe on any thread.
namespace orvanta::services::compose
{

// Lines of at most `maxWidth` units, broken at sentences and clauses, joined without spaces.
QStringList splitSubtitleLines(const QString& text, double maxWidth);
// The cues of one step's narration at `offsetMs` on the video's timeline: timed by the word
// timings when they match the text, else by width shares. Empty for an empty text or a
// duration below 1 ms.
QList<Cue> cuesForStep(
    const QString& text, qint64 offsetMs, qint64 durationMs, int step, const QList<WordTiming>& words);
// Display width: 1 for a unit above U+2E7F, 0.5 at or below, 0 for a low surrogate.
double subtitleWidth(const QString& text);

QString toSrt(const QList<Cue>& cues);
QString srtTime(qint64 ms);

// One chapter per timeline slot, covering the slot with the gap after it.
QList<ChapterItem> chaptersFor(const Timeline& timeline, const QStringList& titles);
QJsonArray chaptersJson(const QList<ChapterItem>& chapters);
// The ".chapters.json" file: keys sorted, four-space indent, UTF-8, a line feed at the end.
QByteArray chaptersFileBytes(
    const QString& tutorialId, const QString& title, qint64 durationMs, const QList<ChapterItem>& chapters);
// ffmpeg's metadata file: the title and one [CHAPTER] per chapter (ms time base).
QString toFfmetadata(const QString& title, const QList<ChapterItem>& chapters);

// The force_style string of the burned-in subtitles.
QString subtitleForceStyle(const SubtitleStyle& style);
QString subtitleForceStyle();

} // namespace orvanta::services::compose
