#pragma once

#include <QString>
#include <QStringList>

namespace orvanta::test
{

// Writes a media fixture with the ffmpeg program: `ffmpeg -v error -y <args> <outPath>`.
// Returns false, with ffmpeg's message in *error, when it fails.
bool makeMedia(const QStringList& args, const QString& outPath, QString* error = nullptr);

// Shorthand: lavfi audio source (for example "sine=frequency=440:sample_rate=48000:duration=1")
// with extra output arguments.
bool makeLavfiAudio(const QString& source, const QString& outPath, const QStringList& outputArgs = {});

// Ten seconds of a small talking recording: testsrc2 320×180 at 25 fps, a tone that is silent
// from 3 to 5 s, a keyframe every second.
bool makeTalkWithPause(const QString& outPath, QString* error = nullptr);

} // namespace orvanta::test
