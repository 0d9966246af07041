#pragma once

#include <QList>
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

// A video made for a table of cases: the row's name and the file.
struct NamedMedia {
    QString name;
    QString path;
};

// Three 10 s pictures (color 64x48 at 10 fps, x264 and AAC) whose speech, a 440 Hz tone, lies at
// picture time 3 to 5 s wherever the sound starts: "sound 2 s late" (late.mp4), "sound 1 s early"
// (early.mkv) and "1 s gap in the sound" (gap.mkv), written into `folder`. Empty, with ffmpeg's
// message in *error, when one could not be made.
QList<NamedMedia> makeSpeechOnPictureTime(const QString& folder, QString* error = nullptr);

} // namespace orvanta::test
