// ThumbnailService::extractFrameToJpg: one frame decoded with libavformat/libavcodec, scaled
// with libswscale and encoded as MJPEG, all in process.

#include "library/ThumbnailService.h"
#include "fs/AtomicFile.h"
#include "speech/FfmpegAudioInput.h"
#include "speech/PictureShape.h"

#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <utility>

namespace orvanta::services::history
{

namespace
{

// Every FFmpeg object of one grab, freed whatever way the grab ends.
struct GrabState {
    // All start as null, which FFmpeg's free functions accept, so a return at any step frees just
    // what exists by then.
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* kept = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* out = nullptr;
    AVFrame* turned = nullptr;
    AVCodecContext* encoder = nullptr;
    AVPacket* outPacket = nullptr;

    ~GrabState()
    {
        av_packet_free(&outPacket);
        avcodec_free_context(&encoder);
        av_frame_free(&turned);
        av_frame_free(&out);
        sws_freeContext(sws);
        av_frame_free(&kept);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
};

// Returns the empty string that stands for failure, so a caller can write the text and leave in
// one statement. A null error drops the text.
QString fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return {};
}

// In the stream's time base. The result can still be AV_NOPTS_VALUE when the frame carries neither
// time, and receiveChosen tests for that.
qint64 frameTime(const AVFrame* frame)
{
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
}

// Receives frames until the decoder has none; true once one at or after `target` (or one
// without any time) is in `frame`. Earlier frames are kept in `kept`.
bool receiveChosen(GrabState& s, qint64 target)
{
    // A nonzero result ends the loop whether the decoder wants another packet, is fully drained or
    // failed; the caller simply goes on with the next packet.
    while (avcodec_receive_frame(s.decoder, s.frame) == 0) {
        const qint64 t = frameTime(s.frame);
        if (t == AV_NOPTS_VALUE || t >= target)
            return true;
        // av_frame_move_ref overwrites its destination without freeing it, so the older picture is
        // released first. The move copies no pixels and leaves s.frame empty for the next receive.
        av_frame_unref(s.kept);
        av_frame_move_ref(s.kept, s.frame);
    }
    return false;
}

} // namespace

// Seeks to a key frame before posMs, decodes forward to the first frame at or after it, scales and
// turns that picture, then encodes and writes it. Returns jpgPath on success and an empty string
// on failure, with the text in error when that is given.
QString ThumbnailService::extractFrameToJpg(
    const QString& videoPath, qint64 posMs, const QString& jpgPath, QString* error, int width)
{
    if (!QFileInfo(videoPath).isFile())
        return fail(error, QStringLiteral("视频文件不存在"));
    GrabState s;
    // Through the file protocol only, for the file and whatever it refers to (a playlist's
    // entries): a stored path never reaches a network protocol.
    asr::ffmpeg::InputPtr input;
    if (asr::ffmpeg::openLocalMediaFile(QFileInfo(videoPath).absoluteFilePath(), &input) < 0)
        return fail(error, QStringLiteral("avformat_open_input 失败"));
    // From here GrabState owns the context and closes it.
    s.format = input.release();
    if (avformat_find_stream_info(s.format, nullptr) < 0)
        return fail(error, QStringLiteral("avformat_find_stream_info 失败"));
    // The moving pictures, not a cover picture attached to the file.
    const int streamIndex = asr::ffmpeg::findPictureStream(s.format);
    if (streamIndex < 0)
        return fail(error, QStringLiteral("文件无视频流"));
    AVStream* stream = s.format->streams[streamIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return fail(error, QStringLiteral("找不到解码器 · codec_id=%1").arg(int(stream->codecpar->codec_id)));
    s.decoder = avcodec_alloc_context3(codec);
    if (!s.decoder)
        return fail(error, QStringLiteral("解码器 alloc 失败"));
    if (avcodec_parameters_to_context(s.decoder, stream->codecpar) < 0)
        return fail(error, QStringLiteral("avcodec_parameters_to_context 失败"));
    if (avcodec_open2(s.decoder, codec, nullptr) < 0)
        return fail(error, QStringLiteral("avcodec_open2 失败"));

    // Positions count from the stream's own start, which need not be 0. With a time base of
    // 1/90000 and a start of 126000, posMs 2000 becomes 180000 + 126000 = 306000.
    const qint64 startTime = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const qint64 target = av_rescale_q(posMs * 1000, AVRational { 1, 1000000 }, stream->time_base) + startTime;
    // BACKWARD lands on a key frame at or before the target, since decoding can't begin in the
    // middle of a group of pictures. Should the seek fail, reading goes on from the current place
    // and receiveChosen still passes over the earlier frames.
    av_seek_frame(s.format, streamIndex, target, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(s.decoder);

    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    s.kept = av_frame_alloc();
    if (!s.packet || !s.frame || !s.kept)
        return fail(error, QStringLiteral("frame/packet alloc 失败"));

    bool chosen = false;
    while (!chosen && av_read_frame(s.format, s.packet) >= 0) {
        if (s.packet->stream_index != streamIndex) {
            av_packet_unref(s.packet);
            continue;
        }
        const int sent = avcodec_send_packet(s.decoder, s.packet);
        av_packet_unref(s.packet);
        // A packet the decoder rejects is skipped, so one damaged spot doesn't end the grab. The
        // packet was already released above on either path.
        if (sent < 0)
            continue;
        chosen = receiveChosen(s, target);
    }
    // The file ended first. A null packet starts draining, which brings out frames the decoder
    // held back for reordering.
    if (!chosen) {
        avcodec_send_packet(s.decoder, nullptr);
        chosen = receiveChosen(s, target);
    }
    AVFrame* picture = s.frame;
    // No frame reached the target, so the last earlier one serves: asking for 12 s in a 10 s video
    // gives its final picture. Without any decoded frame, kept has no data.
    if (!chosen) {
        if (!s.kept->data[0])
            return fail(error, QStringLiteral("未能解码到任何帧"));
        picture = s.kept;
    }

    if (picture->width < 1 || picture->height < 1)
        return fail(error, QStringLiteral("视频尺寸非法 · %1x%2").arg(picture->width).arg(picture->height));
    // As a phone's player shows it: the display matrix's turn and flip, the sample aspect ratio.
    const asr::ffmpeg::PictureShape shape = asr::ffmpeg::pictureShapeOf(s.format, stream, picture);
    const QSize shown = shape.shownSize(QSize(picture->width, picture->height));
    // The picture is never enlarged, and the height follows the shown proportions: 1920x1080 at
    // width 640 gives 640x360. For a very flat picture the division can reach 0, which max lifts
    // to 1; the 64-bit product avoids overflow.
    const int outW = std::min(std::max(width, 1), shown.width());
    const int outH = std::max(1, int(qint64(shown.height()) * outW / shown.width()));
    // Scaled in the coded orientation, then turned.
    const QSize scaled = shape.transposed() ? QSize(outH, outW) : QSize(outW, outH);

    // For a picture coded 1920x1080 but shown as 1080x1920, width 320 gives outW 320 and outH 568,
    // so the scaler produces 568x320 and the turn makes it upright.
    s.sws = sws_getContext(picture->width, picture->height, AVPixelFormat(picture->format), scaled.width(),
        scaled.height(), AV_PIX_FMT_YUVJ420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!s.sws)
        return fail(error, QStringLiteral("sws_getContext 失败"));
    s.out = av_frame_alloc();
    if (!s.out)
        return fail(error, QStringLiteral("输出帧 alloc 失败"));
    s.out->format = AV_PIX_FMT_YUVJ420P;
    s.out->width = scaled.width();
    s.out->height = scaled.height();
    // Format, width and height must be set before this call, which sizes the planes from them.
    if (av_frame_get_buffer(s.out, 32) < 0)
        return fail(error, QStringLiteral("av_frame_get_buffer 失败"));
    sws_scale(s.sws, picture->data, picture->linesize, 0, picture->height, s.out->data, s.out->linesize);
    if (shape.turns()) {
        s.turned = av_frame_alloc();
        if (!s.turned)
            return fail(error, QStringLiteral("输出帧 alloc 失败"));
        s.turned->format = AV_PIX_FMT_YUVJ420P;
        s.turned->width = outW;
        s.turned->height = outH;
        if (av_frame_get_buffer(s.turned, 32) < 0)
            return fail(error, QStringLiteral("av_frame_get_buffer 失败"));
        for (int plane = 0; plane < 3; ++plane) {
            // In 4:2:0 the two chroma planes have half the luma size in each direction, rounded up
            // so an odd edge keeps its sample: 569 wide gives 285.
            const int w = plane == 0 ? scaled.width() : (scaled.width() + 1) / 2;
            const int h = plane == 0 ? scaled.height() : (scaled.height() + 1) / 2;
            asr::ffmpeg::turnPlane(s.out->data[plane], s.out->linesize[plane], w, h, s.turned->data[plane],
                s.turned->linesize[plane], shape, 1);
        }
        // The encoder step below reads s.out whether or not a turn took place. Both frames stay
        // owned by the state, so the exchange changes nothing about freeing them.
        std::swap(s.out, s.turned);
    }

    const AVCodec* mjpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!mjpeg)
        return fail(error, QStringLiteral("找不到 MJPEG 编码器"));
    s.encoder = avcodec_alloc_context3(mjpeg);
    if (!s.encoder)
        return fail(error, QStringLiteral("MJPEG ctx alloc 失败"));
    s.encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    s.encoder->width = outW;
    s.encoder->height = outH;
    s.encoder->color_range = AVCOL_RANGE_JPEG;
    // The encoder needs a valid time base to open; for a single still the rate itself has no
    // effect on the picture.
    s.encoder->time_base = AVRational { 1, 25 };
    s.encoder->framerate = AVRational { 25, 1 };
    if (avcodec_open2(s.encoder, mjpeg, nullptr) < 0)
        return fail(error, QStringLiteral("MJPEG avcodec_open2 失败"));
    s.out->pts = 0;
    if (avcodec_send_frame(s.encoder, s.out) < 0)
        return fail(error, QStringLiteral("MJPEG send_frame 失败"));
    s.outPacket = av_packet_alloc();
    if (!s.outPacket)
        return fail(error, QStringLiteral("out packet alloc 失败"));
    // MJPEG codes each frame by itself, so the one frame sent yields its packet without draining
    // the encoder.
    if (avcodec_receive_packet(s.encoder, s.outPacket) < 0)
        return fail(error, QStringLiteral("MJPEG receive_packet 失败"));

    // No copy is made: the bytes belong to s.outPacket, which must stay alive until the write has
    // returned.
    const QByteArray jpeg = QByteArray::fromRawData(reinterpret_cast<const char*>(s.outPacket->data), s.outPacket->size);
    fs::AtomicWriteFailure failure;
    if (!fs::writeFileAtomic(jpgPath, jpeg, nullptr, {}, &failure))
        return fail(error, (failure.stage == fs::AtomicWriteFailure::Stage::Open ? QStringLiteral("打开输出文件失败 · ")
                                                                                      : QStringLiteral("落盘 jpg 失败 · "))
                + failure.reason);
    return jpgPath;
}

} // namespace orvanta::services::history
