#pragma once

#include "database/Recording.h"

#include <QFileInfo>

namespace orvanta {

// The video import's two steps that need no window.

// What the import learnt of a file: a video the program can play and cut, with its duration in
// ms, or why it is not one (user text).
struct ImportProbe {
    bool ok = false;
    qint64 durationMs = 0;
    QString reason;
};

// Reads a file with libavformat through the "file" protocol only (a playlist or concat file never
// reaches another file or the network): it must hold a video stream. The duration is the
// container's when it has one, else the longest stream's. Any thread.
ImportProbe probeImportedVideo(const QString& absolutePath);

// The library row of an imported file, pointing at the file where it lies.
database::Recording importedRecording(const QFileInfo& file, qint64 durationMs);

} // namespace orvanta
