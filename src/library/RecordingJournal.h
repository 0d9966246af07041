#pragma once

#include "database/Recording.h"
#include "database/RecordingMark.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace orvanta::services::history
{

// The program's own mark on a recording file it is writing: a note in the data folder
// ("recordings-in-progress/<run>-<n>.json"), made when the recording starts and removed once the
// library holds it. A note still there at the next start names a file that a crash or a kill left
// unstored. Only files a note names, and only while they are the very file the note was made for
// (same device and inode), are ever taken up: never another video that lies in the folder.
struct JournalNote {
    QString notePath; // the note's own file; set by the reader
    quint64 device = 0;
    quint64 inode = 0;
    // The row as the library would store it, but for the length and size, which the file says.
    database::Recording row;
    QList<database::RecordingMark::Item> marks;
};

// "<data folder>/recordings-in-progress".
QString recordingJournalFolder();
// A note's name for this run: "<run>-<n>.json", with <run> a token of this process.
QString newJournalNoteName();
// Whether a note's file name belongs to this run's recordings.
bool isThisRunsNote(const QString& fileName);

QByteArray journalNoteBytes(const JournalNote& note);
// Null for bytes that are not a note (no absolute path, no inode).
std::optional<JournalNote> parseJournalNote(const QByteArray& bytes);

// A file a note named, found at the next start.
struct LeftRecording {
    enum class State {
        Recovered, // the very file, readable: `lengthMs` of picture and sound, `fileSize` bytes
        Empty, // the very file, holding no picture (left as it is: a take's bookkeeping may still need it)
        Unreadable, // the very file, but FFmpeg cannot read it (left as it is)
        Gone, // no file at the path, or another one than the note was made for (left alone)
    };
    JournalNote note;
    State state = State::Gone;
    qint64 lengthMs = 0;
    qint64 fileSize = 0;
};

// Reads the notes of earlier runs in `folder` and checks the files they name: an MP4 that a kill
// cut off inside a fragment is cut back to its last whole fragment, and what it holds is measured
// by reading it through. The notes are not removed. Reads and may write the files, so call it off
// the GUI thread.
QList<LeftRecording> findLeftRecordings(const QString& folder);

} // namespace orvanta::services::history
