/*
 * Copies one segment's video packets from a source into a new Matroska file without decoding them.
 * copyPictures builds the output from the video stream's codec parameters, seeks to shortly before
 * the segment and reads until the segment's keyframe appears. From there it writes the usable
 * packets whose picture times lie in the segment, until the expected count is reached. A copy is
 * ok only with that full count and a written trailer.
 */
#include "cut/PieceCopier.h"

#include "cut/FrameTime.h"

#include "speech/FfmpegAudioInput.h"
#include "speech/StreamTime.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace orvanta::services::cutexport
{

namespace
{

using asr::ffmpeg::InputPtr;
using asr::ffmpeg::PacketPtr;

// Closes the output file before freeing the context, because avformat_free_context leaves pb open.
// Early returns rely on this too.
struct OutputDeleter {
    void operator()(AVFormatContext* ctx) const
    {
        if (!ctx)
            return;
        if (ctx->pb)
            avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

// The one stream-time helper (speech/StreamTime.h), under this file's name for it.
constexpr auto packetMicroseconds = &asr::ffmpeg::toMicroseconds;

PieceCopy copyFailed(const QString& error, int written = 0)
{
    return { false, written, error };
}

} // namespace

PieceCopy PieceCopier::copyPictures(const QString& sourcePath, const SourceInfo& source, const EffectiveSegment& segment,
    const QString& outputPath, const std::atomic<bool>* cancelled)
{
    InputPtr in;
    if (asr::ffmpeg::openLocalMediaFile(QFileInfo(sourcePath).absoluteFilePath(), &in) < 0
        || avformat_find_stream_info(in.get(), nullptr) < 0)
        return copyFailed(QStringLiteral("无法打开原片"));
    const int video = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0)
        return copyFailed(QStringLiteral("原片没有视频流"));
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        if (int(i) != video)
            in->streams[i]->discard = AVDISCARD_ALL;
    }
    AVStream* stream = in->streams[video];
    const AVRational timeBase = stream->time_base;
    // Picture times as the probe counts them: from the first picture shown.
    const qint64 firstUs = (in->start_time != AV_NOPTS_VALUE ? in->start_time : 0) + source.originUs;
    const qint64 halfFrameUs = pictureMarginUs(source);

    OutputPtr out;
    {
        AVFormatContext* raw = nullptr;
        if (avformat_alloc_output_context2(&raw, nullptr, "matroska", nullptr) < 0 || !raw)
            return copyFailed(QStringLiteral("无法建立分段文件"));
        out.reset(raw);
    }
    AVStream* copy = avformat_new_stream(out.get(), nullptr);
    if (!copy || avcodec_parameters_copy(copy->codecpar, stream->codecpar) < 0)
        return copyFailed(QStringLiteral("无法建立分段文件"));
    copy->codecpar->codec_tag = 0;
    // This is only a request: avformat_write_header may replace it, as Matroska does with
    // milliseconds, so packets are rescaled to copy->time_base when written. A pts of 3003 at
    // 1/90000 becomes 33.
    copy->time_base = timeBase;
    if (avio_open(&out->pb, QFile::encodeName(outputPath).constData(), AVIO_FLAG_WRITE) < 0
        || avformat_write_header(out.get(), nullptr) < 0)
        return copyFailed(QStringLiteral("无法写分段文件"));

    // The keyframe is found from a seek on the video stream a little before it; a seek that lands
    // after it (a container seeking by bytes) is made again from the file's start.
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return copyFailed(QStringLiteral("内存不足"));
    int64_t keyPts = AV_NOPTS_VALUE;
    int written = 0;
    for (const bool fromStart : { false, true }) {
        // Given a stream, av_seek_frame counts in that stream's time base. With firstUs 80000,
        // startUs 5000000 and a 1/90000 base, the target is 4080000 µs, or 367200.
        const int64_t target = fromStart
            ? 0
            : av_rescale_q(firstUs + segment.startUs - 1000000, AVRational { 1, AV_TIME_BASE }, timeBase);
        if (av_seek_frame(in.get(), video, target, AVSEEK_FLAG_BACKWARD) < 0 && !fromStart)
            continue;
        bool late = false;
        int read = 0;
        while (written < segment.frames && (read = av_read_frame(in.get(), packet.get())) >= 0) {
            if (cancelled && cancelled->load())
                return copyFailed(QStringLiteral("已取消"), written);
            const bool usable = packet->stream_index == video && packet->pts != AV_NOPTS_VALUE
                && !(packet->flags & (AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_CORRUPT));
            if (usable) {
                const qint64 us = packetMicroseconds(packet->pts, timeBase) - firstUs;
                // The 500 µs tolerance absorbs timestamp rounding. For startUs 2002000, a keyframe
                // at 2002400 matches, one at 1001000 is read past, and meeting one at 3003000
                // first shows that the seek landed too late.
                if (keyPts == AV_NOPTS_VALUE && (packet->flags & AV_PKT_FLAG_KEY)) {
                    if (qAbs(us - segment.startUs) <= 500)
                        keyPts = packet->pts;
                    else if (us > segment.startUs)
                        late = true;
                }
                if (late)
                    break;
                // Packets come in decode order, so one past the end is skipped without stopping
                // the loop: pictures shown earlier may still follow it. Both bounds move down by
                // the same margin; with 20000, a segment from 2000000 to 4000000 takes times from
                // 1980000 to just under 3980000.
                if (keyPts != AV_NOPTS_VALUE && us >= segment.startUs - halfFrameUs && us < segment.endUs - halfFrameUs) {
                    packet->stream_index = 0;
                    packet->pts -= keyPts;
                    if (packet->dts != AV_NOPTS_VALUE)
                        packet->dts -= keyPts;
                    packet->pos = -1;
                    av_packet_rescale_ts(packet.get(), timeBase, copy->time_base);
                    if (av_interleaved_write_frame(out.get(), packet.get()) < 0)
                        return copyFailed(QStringLiteral("写分段文件失败"), written);
                    ++written;
                }
            }
            av_packet_unref(packet.get());
        }
        av_packet_unref(packet.get());
        // Lateness is noticed only while no keyframe is matched, so nothing has been written yet
        // and the second pass cannot duplicate pictures.
        if (!late)
            break;
    }
    if (av_write_trailer(out.get()) < 0)
        return copyFailed(QStringLiteral("写分段文件失败"), written);
    // The source ran out before the count was reached, or the keyframe never turned up and written
    // is 0.
    if (written < segment.frames)
        return copyFailed(QString(), written);
    return { true, written, QString() };
}

} // namespace orvanta::services::cutexport
