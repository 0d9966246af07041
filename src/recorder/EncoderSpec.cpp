#include "recorder/EncoderSpec.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvanta::services::encode {

QString videoEncoderFfmpegName(VideoEncoder encoder)
{
    switch (encoder) {
    case VideoEncoder::NvencH264:
        return QStringLiteral("h264_nvenc");
    case VideoEncoder::NvencHevc:
        return QStringLiteral("hevc_nvenc");
    case VideoEncoder::MediaFoundation:
        return QStringLiteral("h264_mf");
    default:
        return QStringLiteral("libopenh264");
    }
}

QString videoEncoderDisplayName(VideoEncoder encoder)
{
    switch (encoder) {
    case VideoEncoder::NvencH264:
        return QStringLiteral("NVIDIA NVENC H.264 (硬编)");
    case VideoEncoder::NvencHevc:
        return QStringLiteral("NVIDIA NVENC H.265/HEVC (硬编)");
    case VideoEncoder::MediaFoundation:
        return QStringLiteral("Windows 系统编码器 H.264 (自动硬件加速)");
    default:
        return QStringLiteral("openh264 H.264 (软编)");
    }
}

QString displayNameForFfmpegEncoder(const QString& ffmpegName)
{
    for (auto value : {VideoEncoder::OpenH264, VideoEncoder::NvencH264, VideoEncoder::NvencHevc,
                       VideoEncoder::MediaFoundation}) {
        if (videoEncoderFfmpegName(value) == ffmpegName)
            return videoEncoderDisplayName(value);
    }
    return ffmpegName;
}

bool isVideoEncoderAvailable(VideoEncoder encoder)
{
    return avcodec_find_encoder_by_name(videoEncoderFfmpegName(encoder).toUtf8().constData()) != nullptr;
}

VideoEncoder defaultVideoEncoder()
{
    static const VideoEncoder value = isVideoEncoderAvailable(VideoEncoder::MediaFoundation)
        ? VideoEncoder::MediaFoundation
        : VideoEncoder::OpenH264;
    return value;
}

static int evenAtLeastTwo(int side)
{
    side &= ~1;
    return side < 2 ? 2 : side;
}

// A source that fits (or no limit) keeps its size, made even; a larger one is scaled down with
// its aspect kept. Examples with 1920x1080: 3440x1440 -> 1920x804, 1367x769 -> 1366x768.
QSize fitOutputSize(QSize source, QSize maximum)
{
    if (source.width() <= 0 || source.height() <= 0)
        return source;
    if (maximum.width() <= 0 || maximum.height() <= 0
        || (source.width() <= maximum.width() && source.height() <= maximum.height()))
        return {evenAtLeastTwo(source.width()), evenAtLeastTwo(source.height())};
    const double scale = std::min(double(maximum.width()) / source.width(),
                                  double(maximum.height()) / source.height());
    const int w = int(source.width() * scale + 0.5);
    const int h = int(source.height() * scale + 0.5);
    return {evenAtLeastTwo(w), evenAtLeastTwo(h)};
}

}  // namespace orvanta::services::encode
