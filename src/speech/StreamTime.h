#pragma once

// The one conversion of a stream's time stamps to microseconds, for every reader of media files
// (the export's probe and copier, the sound's readers). FFmpeg's headers stay in the .cpp file.

#include <QtGlobal>

#include <cstdint>

struct AVRational;

namespace orvanta::services::asr::ffmpeg
{

// A time stamp in `timeBase` units as microseconds, rounded down (towards earlier times), so a
// time never lands after the picture or sample it stamps. AV_NOPTS_VALUE and the extremes pass
// through unchanged.
qint64 toMicroseconds(int64_t ts, AVRational timeBase);

} // namespace orvanta::services::asr::ffmpeg
