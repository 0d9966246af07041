#pragma once

#include "database/Recording.h"

#include <QFileInfo>

namespace orvanta {

// The video import's two steps that need no window.

// The duration of a media file in ms, read with libavformat through the "file" protocol only (a
// playlist or concat file never reaches another file or the network): the container's duration
// when it has one, else the longest stream's; 0 when the file cannot be opened or understood.
// Any thread.
qint64 probeImportDurationMs(const QString& absolutePath);

// The library row of an imported file, pointing at the file where it lies.
database::Recording importedRecording(const QFileInfo& file, qint64 durationMs);

} // namespace orvanta
