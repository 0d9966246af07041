#pragma once

#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "database/Subtitle.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace orvanta::services::history
{

// A finished recording whose row the database refused, with what goes with it, kept to be
// stored later: in memory while the program runs and in "unstored-recordings.json" in the data
// folder for the next start.
struct UnstoredRecording {
    database::Recording row; // not stored yet: id 0
    QList<database::RecordingMark::Item> marks;
    QList<database::Subtitle::Item> subtitles;
    QString providerId;
};

// At most this many recordings are kept, and the file is read up to this size.
constexpr int kMaxUnstoredRecordings = 100;
constexpr qint64 kMaxUnstoredFileBytes = 8 * 1024 * 1024;

// "<data folder>/unstored-recordings.json".
QString unstoredRecordingsPath();

// Writes `recordings` whole and atomically to `path`; none removes the file. False, with the
// reason in `error` (may be null), when it could not be written.
bool saveUnstoredRecordings(const QString& path, const QList<UnstoredRecording>& recordings, QString* error);

// The recordings of a file's bytes: entries that are not objects, name no absolute path or carry
// figures out of range are left out; at most kMaxUnstoredRecordings, the newest (the last of the
// list), marks and subtitles capped.
QList<UnstoredRecording> parseUnstoredRecordings(const QByteArray& bytes);

// The entries that are recordings this program could have made, checked as an import is: a
// regular file whose real path (every link resolved) lies inside `recordingsFolder` and outside
// `dataFolder`, and that FFmpeg reads as a video. Each dropped entry is logged with why. Opens
// the files that pass the path checks, so call it off the GUI thread.
QList<UnstoredRecording> recordingsOnly(
    const QList<UnstoredRecording>& entries, const QString& recordingsFolder, const QString& dataFolder);

} // namespace orvanta::services::history
