#pragma once

#include "compose/ComposeTypes.h"

#include <QString>
#include <QStringList>

// The ffmpeg argument lists of compose: the still-tail detection run, the segment runs and the
// mux run, the H.264 encoder settings and their order of preference, progress reading and the
// file-name stem of a finished video. Pure functions, safe on any thread; they start nothing.
// Every list is handed to the process as separate arguments, never through a shell.
namespace orvanta::services::compose
{

constexpr int kOutputWidth = 1920;
constexpr int kOutputHeight = 1080;

// "h264_mf", "libopenh264", "libx264": tried in this order, as far as ffmpeg lists them.
QStringList encoderChain();
// The filters the still-tail detection needs.
QStringList staticDetectFilters();
QStringList staticDetectArgs(const QString& takePath);
// 8 Mb/s, a key frame at least every 60 frames, no B-frames, yuv420p ("veryfast" for libx264).
QStringList videoEncodeArgs(const QString& encoder);
// One step's segment: exactly `slotFrames` frames of 1920×1080 at 30 fps, no sound. File names
// are relative to the work folder, which is the run's working directory.
QStringList segmentArgs(const SegmentArgs& args);
// The segments joined without re-encoding, with "audio.wav" as AAC and "meta.txt" as title and
// chapters, cut to the timeline's length, into "out.mp4".
QStringList muxArgs(qint64 totalFrames, bool withChapters);
// The last "frame=N" at the start of a line of ffmpeg's progress text; −1 when there is none.
qint64 parseProgressFrame(const QString& text);
// A file-name stem from a title: no path or reserved characters, at most 60 UTF-16 units
// (never half a surrogate pair), "教程" when nothing is left.
QString safeFileStem(const QString& title);

} // namespace orvanta::services::compose
