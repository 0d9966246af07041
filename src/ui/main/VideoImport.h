#pragma once

#include "database/Recording.h"

#include <QFileInfo>
#include <QStringList>

namespace orvanta {

// The video import's two steps that need no window.

// What the import learnt of a file: a video the program can play and cut, with its duration in
// ms, or why it is not one (user text).
struct ImportProbe {
    bool ok = false;
    qint64 durationMs = 0;
    QString reason;
};

// The suffixes of the video files the import offers in its file dialog (lower case, without the
// dot): the containers it plays and cuts. Each is tried by the import's tests.
QStringList importVideoSuffixes();

// The import dialog's name filters: the videos of importVideoSuffixes(), then every file (the
// import takes any file that holds a video stream, whatever its name).
QString importFileFilter();

// Reads a file with libavformat through the "file" protocol only (a playlist or concat file never
// reaches another file or the network): it must hold a video stream. The duration is the
// container's when it has one, else the longest stream's. Any thread.
ImportProbe probeImportedVideo(const QString& absolutePath);

// The library row of an imported file, pointing at the file where it lies.
database::Recording importedRecording(const QFileInfo& file, qint64 durationMs);

} // namespace orvanta
