#pragma once

#include <QMetaType>
#include <QSize>
#include <QString>

namespace orvanta::services::encode {

// Video encoder choice, stored as an integer in "recording/videoEncoder".
enum class VideoEncoder : int {
    OpenH264 = 0,
    NvencH264 = 1,
    NvencHevc = 2,
    MediaFoundation = 3,
};

// MediaFoundation when FFmpeg has "h264_mf", else OpenH264. Cached once per process.
VideoEncoder defaultVideoEncoder();
// Whether FFmpeg knows an encoder of this value's name.
bool isVideoEncoderAvailable(VideoEncoder encoder);
// FFmpeg encoder name of the value ("libopenh264" for every value other than 1, 2, 3).
QString videoEncoderFfmpegName(VideoEncoder encoder);
QString videoEncoderDisplayName(VideoEncoder encoder);
// The name shown for an FFmpeg encoder that really opened: the display name when it is one of
// the four named encoders, else the FFmpeg name itself (for example "libx264").
QString displayNameForFfmpegEncoder(const QString& ffmpegName);

// Largest even size not above `maximum` with the aspect of `source` (see the .cpp).
QSize fitOutputSize(QSize source, QSize maximum);

// What one recording's file looks like.
struct EncoderSpec {
    QString outputPath;  // its extension chooses the container
    int sourceWidth = 1920;
    int sourceHeight = 1080;
    int outputWidth = 0;   // <= 0: the source width
    int outputHeight = 0;  // <= 0: the source height
    int fps = 30;
    int videoBitrate = 8000000;
    VideoEncoder videoEncoder = defaultVideoEncoder();
    bool hasAudio = true;
    int sampleRate = 48000;
    int channels = 2;
    int sampleFormat = 1;  // 1 = interleaved float, else interleaved signed 16-bit
    int audioBitrate = 192000;
    bool fragmented = true;
};

}  // namespace orvanta::services::encode

Q_DECLARE_METATYPE(orvanta::services::encode::EncoderSpec)
