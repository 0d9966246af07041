#pragma once

#include <QtGlobal>

namespace orvanta::services::encode {

// The video handed to the encoder so far, read as one: its pictures (a held picture's repeats
// included) and the length of the timeline they cover, up to the end of the newest, in µs of the
// recording's own time. Over a stretch of the recording, frames / length is the rate the file
// really has there, whenever it is read.
struct WrittenVideo {
    qint64 frames = 0;
    qint64 lengthUs = 0;
};

}  // namespace orvanta::services::encode
