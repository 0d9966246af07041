#include "speech/FfmpegAudioInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
}

namespace orvanta::services::asr::ffmpeg
{

void InputDeleter::operator()(AVFormatContext* p) const
{
    avformat_close_input(&p);
}

void CodecContextDeleter::operator()(AVCodecContext* p) const
{
    avcodec_free_context(&p);
}

void FrameDeleter::operator()(AVFrame* p) const
{
    av_frame_free(&p);
}

void PacketDeleter::operator()(AVPacket* p) const
{
    av_packet_free(&p);
}

void SwrDeleter::operator()(SwrContext* p) const
{
    swr_free(&p);
}

int openLocalMediaFile(const QString& path, InputPtr* input)
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The explicit scheme keeps a path with a colon ("a:b.mp4") from naming a protocol.
    const QByteArray url = QByteArrayLiteral("file:") + path.toUtf8();
    AVFormatContext* context = nullptr;
    const int rc = avformat_open_input(&context, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0)
        return rc;
    input->reset(context);
    return 0;
}

} // namespace orvanta::services::asr::ffmpeg
