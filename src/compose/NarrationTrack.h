#pragma once

#include "compose/ComposeTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orvanta::services::compose
{

// The job's one narration track: each step's voice laid at its content start on the timeline,
// silence elsewhere, as one WAV. Or why it could not be built.
struct NarrationTrack {
    QByteArray wav; // empty on failure
    QString reason; // "voice_missing", "voice_invalid" or "io_error"; empty on success
    QString message;
};

// Builds the track from the voice files (one per step, in step order) through the shared reader:
// a FIFO, a folder or a device at a voice path is refused with its reason, without waiting, and
// of each voice only the samples its slot can hold are read. Any thread: the compose service
// runs it on the thread pool.
NarrationTrack buildNarrationTrack(const QStringList& voicePaths, const Timeline& timeline);

} // namespace orvanta::services::compose
