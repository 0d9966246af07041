#pragma once

#include "database/CutDecision.h"
#include "database/Subtitle.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvanta::services::cut
{

// A span of the source video to keep, in milliseconds of the source timeline.
struct KeepSegment {
    qint64 startMs = 0;
    qint64 endMs = 0;
};

// The kept spans of a decision list: every "keep" row and every "cut" row the reviewer did not
// accept, sorted by start, overlapping and touching spans merged. Types compare exactly.
QList<KeepSegment> keepSegments(const QList<database::CutDecision>& decisions);

} // namespace orvanta::services::cut

namespace orvanta::services::cutexport
{

// What an export of one recording needs from the database.
struct RecordingExportSource {
    int recordingId = 0;
    QString videoPath;
    QList<cut::KeepSegment> keepSegments;
    bool noPlan = false; // the recording has no cut decisions at all
    int acceptedCutCount = 0;
    QList<database::Subtitle> subtitles;
};

// Reads the recording's decisions and subtitles on the calling thread's connection. No value when
// the database cannot be read (`error`, when given, says why), so a read failure is never taken
// for a recording without a cut plan.
std::optional<RecordingExportSource> loadRecordingExportSource(
    int recordingId, const QString& videoPath, QString* error = nullptr);

} // namespace orvanta::services::cutexport
