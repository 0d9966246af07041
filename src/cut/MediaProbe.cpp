#include "cut/MediaProbe.h"

#include <QFileInfo>

#include <algorithm>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace orvanta::services::cutexport
{

namespace
{

struct InputCloser {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

qint64 toMicroseconds(int64_t ts, AVRational timeBase)
{
    return av_rescale_q_rnd(
        ts, timeBase, AVRational { 1, AV_TIME_BASE }, AVRounding(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
}

// Keyframe times from the demuxer's index; empty when the index has none.
void keyframesFromIndex(AVStream* stream, qint64 startUs, QList<qint64>& out)
{
    const int count = avformat_index_get_entries_count(stream);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (!entry || !(entry->flags & AVINDEX_KEYFRAME) || entry->timestamp == AV_NOPTS_VALUE)
            continue;
        out.append(toMicroseconds(entry->timestamp, stream->time_base) - startUs);
    }
}

// Keyframe times by reading every packet of the video stream; stops at the first read error.
void keyframesFromPackets(AVFormatContext* ctx, int videoIndex, qint64 startUs, QList<qint64>& out)
{
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (int(i) != videoIndex)
            ctx->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVRational timeBase = ctx->streams[videoIndex]->time_base;
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return;
    while (av_read_frame(ctx, packet.get()) >= 0) {
        if (packet->stream_index == videoIndex && (packet->flags & AV_PKT_FLAG_KEY)) {
            const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (ts != AV_NOPTS_VALUE)
                out.append(toMicroseconds(ts, timeBase) - startUs);
        }
        av_packet_unref(packet.get());
    }
}

} // namespace

SourceInfo MediaProbe::probe(const QString& path)
{
    SourceInfo info;
    const QFileInfo file(path);
    if (!file.exists() || !file.isFile()) {
        info.error = QStringLiteral("文件不存在");
        return info;
    }
    info.fileSize = file.size();

    // Absolute, so that a name like "a:b.mp4" is not taken for a protocol.
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.absoluteFilePath().toUtf8().constData(), nullptr, nullptr) < 0) {
        info.error = QStringLiteral("无法打开（avformat_open_input 失败）");
        return info;
    }
    InputPtr ctx(raw);
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0) {
        info.error = QStringLiteral("无法解析流信息");
        return info;
    }
    const int videoIndex = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex < 0) {
        info.error = QStringLiteral("没有视频流");
        return info;
    }
    info.hasAudio = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;

    const qint64 startUs = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
    info.durationUs = ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0 ? ctx->duration : 0;
    info.bitRate = ctx->bit_rate;

    AVStream* stream = ctx->streams[videoIndex];
    const AVCodecParameters* par = stream->codecpar;
    info.videoCodec = QString::fromLatin1(avcodec_get_name(par->codec_id));
    info.width = par->width;
    info.height = par->height;
    if (stream->avg_frame_rate.num >= 1 && stream->avg_frame_rate.den >= 1) {
        info.frameRateNum = stream->avg_frame_rate.num;
        info.frameRateDen = stream->avg_frame_rate.den;
    } else if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0) {
        info.frameRateNum = stream->r_frame_rate.num;
        info.frameRateDen = stream->r_frame_rate.den;
    }

    if (par->video_delay <= 0)
        keyframesFromIndex(stream, startUs, info.keyframesUs);
    if (info.keyframesUs.isEmpty())
        keyframesFromPackets(ctx.get(), videoIndex, startUs, info.keyframesUs);
    std::sort(info.keyframesUs.begin(), info.keyframesUs.end());
    info.keyframesUs.erase(std::unique(info.keyframesUs.begin(), info.keyframesUs.end()), info.keyframesUs.end());
    info.ok = true;
    return info;
}

} // namespace orvanta::services::cutexport
