#include "cut/MediaProbe.h"

#include "cut/FrameTime.h"
#include "speech/FfmpegAudioInput.h"
#include "speech/StreamTime.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/mathematics.h>
}

namespace orvanta::services::cutexport
{

namespace
{

using asr::ffmpeg::InputPtr;
using asr::ffmpeg::PacketPtr;

// How far the pictures and the sound of a whole file may end before its stated duration.
constexpr qint64 kWholeSlackUs = 500000;
// How far back the decoding times may step before they count as starting again (a file joined
// to another one); a few reordered pictures never go back that far.
constexpr qint64 kRestartUs = 1000000;
// How many packets after a damaged one are read to see whether a joined file begins there.
constexpr int kRestartLookahead = 256;

using asr::ffmpeg::toMicroseconds;

// One video packet as read, in decode order.
struct PacketNote {
    int64_t pts = AV_NOPTS_VALUE;
    bool key = false;
    bool hidden = false; // before an edit list's start: decoded, never shown
};

// The pictures of the packets read, in presentation order, relative to the first one shown, the
// keyframes a copy can start at, and (with reordered frames) the ends where a copy can stop.
void describePictures(const QList<PacketNote>& packets, qint64 usable, AVRational timeBase, qint64 startUs,
    qint64 endUs, SourceInfo& info)
{
    QList<int64_t> shown;
    for (qint64 i = 0; i < usable; ++i) {
        if (!packets.at(i).hidden && packets.at(i).pts != AV_NOPTS_VALUE)
            shown.append(packets.at(i).pts);
    }
    std::sort(shown.begin(), shown.end());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    if (shown.isEmpty())
        return;
    const qint64 firstUs = toMicroseconds(shown.first(), timeBase);
    info.originUs = firstUs - startUs;
    for (const int64_t pts : std::as_const(shown))
        info.framesUs.append(toMicroseconds(pts, timeBase) - firstUs);

    // Keyframes and, in decode order, the points where every picture shown so far has been read.
    qint64 read = 0;
    qsizetype latest = -1;
    for (qint64 i = 0; i < usable; ++i) {
        const PacketNote& p = packets.at(i);
        if (p.hidden || p.pts == AV_NOPTS_VALUE)
            continue;
        const qsizetype rank = std::lower_bound(shown.begin(), shown.end(), p.pts) - shown.begin();
        if (p.key) {
            info.keyframesUs.append(info.framesUs.at(rank));
            // Pictures shown before it follow it closely in decode order, before the next keyframe.
            for (qint64 j = i + 1; j < std::min(usable, i + 32) && !packets.at(j).key; ++j) {
                if (!packets.at(j).hidden && packets.at(j).pts != AV_NOPTS_VALUE && packets.at(j).pts < p.pts) {
                    info.openKeyframesUs.append(info.framesUs.at(rank));
                    break;
                }
            }
        }
        ++read;
        latest = std::max(latest, rank);
        if (info.reordered && latest + 1 == read) {
            info.cleanEndsUs.append(
                read < info.framesUs.size() ? info.framesUs.at(read) : std::max(endUs - firstUs + startUs, info.framesUs.last()));
        }
    }
    std::sort(info.keyframesUs.begin(), info.keyframesUs.end());
    info.keyframesUs.erase(std::unique(info.keyframesUs.begin(), info.keyframesUs.end()), info.keyframesUs.end());
}

// Reads every packet of the video stream; stops at the first read error. Also counts the packets
// in decode order, before each keyframe and in all. A file cut short keeps only the packets up to
// the last point where every picture shown so far has been read (a B-frame read after the last
// one lost leaves a gap) and the sound goes on past its end, so that a copy stops before it
// reaches the missing data.
void scanPackets(AVFormatContext* ctx, int videoIndex, int audioIndex, qint64 startUs, SourceInfo& info)
{
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (int(i) != videoIndex && int(i) != audioIndex)
            ctx->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVRational timeBase = ctx->streams[videoIndex]->time_base;
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return;
    QList<PacketNote> packets;
    qint64 count = 0;
    int64_t streamEnd = AV_NOPTS_VALUE; // latest picture end of all packets
    // Since the last keyframe: its time, the latest picture end and the pictures' summed
    // durations, which match while no picture is missing in between; and the points where they
    // matched (packets so far, picture end in µs). Where the durations are missing or rounded
    // (Matroska keeps milliseconds), the pictures counted fill every frame of the grid from the
    // keyframe to the latest one instead.
    int64_t gopStart = AV_NOPTS_VALUE;
    int64_t gopEnd = 0;
    int64_t gopFilled = 0;
    int64_t gopLatest = 0;
    qint64 gopPictures = 0;
    const FrameRate grid(info.frameRateNum, info.frameRateDen);
    QList<std::pair<qint64, qint64>> cleanPoints;
    qint64 audioEndUs = -1; // end of the sound in whole packets
    // A reordered stream whose reference pictures carry no presentation time (AVI, some MPEG-PS
    // packets): a decoder shows such a picture when the next reference picture arrives, at that
    // one's decoding time. The packet still waiting for it, and the latest time of all.
    qsizetype untimed = -1;
    int64_t latestPts = AV_NOPTS_VALUE;
    int64_t latestDts = AV_NOPTS_VALUE;
    int64_t lastDuration = 0;
    // Decoding times that step back far: the times start again, at the latest picture's end.
    const int64_t restartTicks = av_rescale_q(kRestartUs, AVRational { 1, AV_TIME_BASE }, timeBase);
    const auto noteOrder = [&] {
        const int64_t order = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (order == AV_NOPTS_VALUE)
            return;
        if (latestDts != AV_NOPTS_VALUE && info.timestampsRestartUs < 0 && order < latestDts - restartTicks)
            info.timestampsRestartUs = std::max<qint64>(toMicroseconds(latestPts, timeBase) - startUs, 0);
        latestDts = latestDts == AV_NOPTS_VALUE ? order : std::max(latestDts, order);
    };
    int read = 0;
    bool damaged = false;
    while ((read = av_read_frame(ctx, packet.get())) >= 0) {
        const bool corrupt = packet->flags & AV_PKT_FLAG_CORRUPT;
        damaged = damaged || corrupt;
        if (packet->stream_index == audioIndex && !corrupt && packet->pts != AV_NOPTS_VALUE) {
            audioEndUs = std::max(audioEndUs,
                toMicroseconds(packet->pts + std::max<int64_t>(packet->duration, 0), ctx->streams[audioIndex]->time_base)
                    - startUs);
        } else if (packet->stream_index == videoIndex) {
            if (corrupt) {
                av_packet_unref(packet.get());
                read = AVERROR_INVALIDDATA;
                break;
            }
            const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const int64_t duration = std::max<int64_t>(packet->duration, 0);
            noteOrder();
            if (packet->pts == AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE)
                info.packetTimesKnown = false;
            const bool reference = packet->pts == AV_NOPTS_VALUE || packet->pts != packet->dts;
            if (info.reordered && reference && packet->dts != AV_NOPTS_VALUE) {
                if (untimed >= 0)
                    packets[untimed].pts = packet->dts;
                untimed = packet->pts == AV_NOPTS_VALUE ? packets.size() : -1;
            }
            if (ts != AV_NOPTS_VALUE) {
                latestPts = latestPts == AV_NOPTS_VALUE ? ts : std::max(latestPts, ts);
                lastDuration = duration;
            }
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) && ts != AV_NOPTS_VALUE;
            packets.append({ ts, key, bool(packet->flags & AV_PKT_FLAG_DISCARD) });
            if (key) {
                gopStart = ts;
                gopEnd = ts;
                gopFilled = 0;
                gopLatest = ts;
                gopPictures = 0;
                cleanPoints = { { count, toMicroseconds(ts, timeBase) - startUs } };
            }
            ++count;
            if (ts != AV_NOPTS_VALUE) {
                streamEnd = streamEnd == AV_NOPTS_VALUE ? ts + duration : std::max(streamEnd, ts + duration);
                if (gopStart != AV_NOPTS_VALUE) {
                    ++gopPictures;
                    gopLatest = std::max(gopLatest, ts);
                    if (duration > 0) {
                        gopEnd = std::max(gopEnd, ts + duration);
                        gopFilled += duration;
                    }
                    const qint64 latestUs = toMicroseconds(gopLatest, timeBase);
                    if (duration > 0 && gopFilled == gopEnd - gopStart) {
                        cleanPoints.append({ count, toMicroseconds(gopEnd, timeBase) - startUs });
                    } else if (grid.isValid()
                        && gopPictures == grid.frameOfUs(latestUs - toMicroseconds(gopStart, timeBase)) + 1) {
                        cleanPoints.append({ count, latestUs + grid.frameUs() - startUs });
                    }
                }
            }
        }
        av_packet_unref(packet.get());
    }
    // Files joined end to end are told damaged where the second begins (MPEG-TS's continuity
    // counters jump): the packets just after it tell whether the times start again there.
    for (int more = 0; read == AVERROR_INVALIDDATA && info.timestampsRestartUs < 0 && latestDts != AV_NOPTS_VALUE
         && more < kRestartLookahead && av_read_frame(ctx, packet.get()) >= 0;
         ++more) {
        if (packet->stream_index == videoIndex)
            noteOrder();
        av_packet_unref(packet.get());
    }
    // The last reference picture is shown after every other one.
    if (untimed >= 0 && latestPts != AV_NOPTS_VALUE)
        packets[untimed].pts = latestPts + std::max<int64_t>(lastDuration, 1);
    qint64 usable = count;
    qint64 endUs = streamEnd != AV_NOPTS_VALUE ? std::max<qint64>(toMicroseconds(streamEnd, timeBase) - startUs, 0) : 0;
    // A damaged packet, a read error, or neither picture nor sound near the stated end: cut short.
    // Some containers count their duration from their start, others (MP4 with an offset) from 0.
    const qint64 statedUs = info.durationUs - std::max<qint64>(startUs, 0);
    info.cutShort = damaged || read != AVERROR_EOF
        || (info.durationUs > 0 && std::max(endUs, audioEndUs) < statedUs - kWholeSlackUs);
    if (info.cutShort) {
        usable = 0;
        endUs = 0;
        for (const auto& [packetsRead, us] : std::as_const(cleanPoints)) {
            if (audioIndex >= 0 && us > audioEndUs)
                break;
            usable = packetsRead;
            endUs = us;
        }
    }
    describePictures(packets, usable, timeBase, startUs, endUs, info);
    // Keyframe and end times as the pictures' (relative to the first one shown).
    qint64 before = 0;
    for (qint64 i = 0; i < usable; ++i) {
        const PacketNote& p = packets.at(i);
        if (p.key && !p.hidden) {
            const qint64 us = toMicroseconds(p.pts, timeBase) - startUs - info.originUs;
            if (info.keyframePackets.size() < info.keyframesUs.size() && info.keyframesUs.at(info.keyframePackets.size()) == us)
                info.keyframePackets.append(before);
        }
        ++before;
    }
    info.videoPackets = usable;
    info.videoEndUs = std::max<qint64>(endUs - info.originUs, 0);
}

// The frame grid of a stream. A variable-rate stream (frames missing after a stall) has an
// average rate below its base rate; its timestamps sit on the base rate's grid, so that is the
// grid its cuts snap to. A base rate that is no plausible frame rate (a time base) is not used.
AVRational frameGrid(const AVStream* stream)
{
    const AVRational avg = stream->avg_frame_rate;
    const AVRational base = stream->r_frame_rate;
    const bool avgValid = avg.num >= 1 && avg.den >= 1;
    const bool baseValid = base.num >= 1 && base.den >= 1 && av_q2d(base) <= 240.0;
    if (baseValid && (!avgValid || av_q2d(avg) < av_q2d(base) * 0.99))
        return base;
    return avgValid ? avg : AVRational { 0, 1 };
}


// Where the pictures the index of an MP4 names end, when some of them lie past the end of the file
// (µs on the file's clock); AV_NOPTS_VALUE when all of them are there. 0 past the end: none held.
qint64 heldEndByIndexUs(AVFormatContext* ctx, int videoIndex, int64_t fileSize)
{
    AVStream* stream = ctx->streams[videoIndex];
    const AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
                                                                                             : stream->r_frame_rate;
    const int64_t frameTicks = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), stream->time_base) : 0;
    bool cutShort = false;
    int64_t heldEnd = AV_NOPTS_VALUE;
    const int count = avformat_index_get_entries_count(stream);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (!entry || entry->timestamp == AV_NOPTS_VALUE)
            continue;
        if (entry->pos < 0 || entry->pos + entry->size > fileSize) {
            cutShort = true;
            continue;
        }
        heldEnd = heldEnd == AV_NOPTS_VALUE ? entry->timestamp + frameTicks
                                            : std::max(heldEnd, entry->timestamp + frameTicks);
    }
    if (!cutShort)
        return AV_NOPTS_VALUE;
    return heldEnd == AV_NOPTS_VALUE ? 0 : toMicroseconds(heldEnd, stream->time_base);
}

// The latest end of a whole video or sound packet from the current read position on (µs on the
// file's clock); AV_NOPTS_VALUE when none was read.
qint64 packetEndFromHereUs(AVFormatContext* ctx, int videoIndex, int audioIndex)
{
    qint64 endUs = AV_NOPTS_VALUE;
    PacketPtr packet(av_packet_alloc());
    while (packet && av_read_frame(ctx, packet.get()) >= 0) {
        const int index = packet->stream_index;
        if ((index == videoIndex || index == audioIndex) && packet->pts != AV_NOPTS_VALUE
            && !(packet->flags & AV_PKT_FLAG_CORRUPT)) {
            const qint64 us = toMicroseconds(packet->pts + std::max<int64_t>(packet->duration, 0), ctx->streams[index]->time_base);
            endUs = endUs == AV_NOPTS_VALUE ? us : std::max(endUs, us);
        }
        av_packet_unref(packet.get());
    }
    return endUs;
}

// The end of the last whole packet the file holds (µs on the file's clock), AV_NOPTS_VALUE when
// none can be read. Matroska, WebM and MPEG-TS find their footing again after a jump into the
// middle of the file, so only their last megabytes are read; other containers are read whole
// from where the stream analysis left off (its packets are handed out first).
qint64 lastPacketEndUs(AVFormatContext* ctx, int videoIndex, int64_t fileSize)
{
    constexpr int64_t kTailBytes = 8 * 1024 * 1024;
    const int audioIndex = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (int(i) != videoIndex && int(i) != audioIndex)
            ctx->streams[i]->discard = AVDISCARD_ALL;
    }
    const QString format = QString::fromLatin1(ctx->iformat->name);
    const bool resyncs = format.startsWith(QLatin1String("matroska")) || format == QLatin1String("mpegts");
    if (resyncs && fileSize > kTailBytes) {
        if (av_seek_frame(ctx, -1, fileSize - kTailBytes, AVSEEK_FLAG_BYTE) < 0)
            return AV_NOPTS_VALUE;
        return packetEndFromHereUs(ctx, videoIndex, audioIndex);
    }
    return packetEndFromHereUs(ctx, videoIndex, audioIndex);
}

} // namespace

SourceInfo MediaProbe::probe(const QString& path, const std::atomic<bool>* stop)
{
    SourceInfo info;
    const QFileInfo file(path);
    if (!file.exists() || !file.isFile()) {
        info.error = QStringLiteral("文件不存在");
        return info;
    }
    info.fileSize = file.size();

    // Through the file protocol only: a playlist named like a video never reaches the network.
    InputPtr ctx;
    const auto stopped = [stop] { return stop && stop->load(); };
    const QString cancelled = QStringLiteral("已取消");
    if (asr::ffmpeg::openLocalMediaFile(file.absoluteFilePath(), &ctx, stop) < 0) {
        info.error = stopped() ? cancelled : QStringLiteral("无法打开：不是能识别的音视频文件，或没有读取权限");
        return info;
    }
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0 || stopped()) {
        info.error = stopped() ? cancelled : QStringLiteral("无法解析流信息");
        return info;
    }
    // An MP3's cover picture is no video stream.
    const int videoIndex = asr::ffmpeg::findPictureStream(ctx.get());
    if (videoIndex < 0) {
        info.error = QStringLiteral("没有视频流");
        return info;
    }
    const int audioIndex = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    info.hasAudio = audioIndex >= 0;
    if (info.hasAudio)
        info.audioCodec = QString::fromLatin1(avcodec_get_name(ctx->streams[audioIndex]->codecpar->codec_id));

    const qint64 startUs = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
    info.durationUs = ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0 ? ctx->duration : 0;
    info.bitRate = ctx->bit_rate;

    AVStream* stream = ctx->streams[videoIndex];
    const AVCodecParameters* par = stream->codecpar;
    info.videoCodec = QString::fromLatin1(avcodec_get_name(par->codec_id));
    info.width = par->width;
    info.height = par->height;
    const AVRational grid = frameGrid(stream);
    info.frameRateNum = grid.num;
    info.frameRateDen = grid.den;

    info.reordered = par->video_delay > 0;
    info.videoStreamIndex = videoIndex;
    info.audioStreamIndex = audioIndex;
    size_t matrixSize = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
    if (matrix && matrixSize >= 9 * sizeof(int32_t)) {
        const double degrees = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        if (std::isfinite(degrees)) {
            info.rotation = int(((std::lround(degrees / 90.0) * 90) % 360 + 360) % 360);
            const auto* m = reinterpret_cast<const int32_t*>(matrix);
            info.mirrored = int64_t(m[0]) * m[4] - int64_t(m[1]) * m[3] < 0;
        }
    }
    // Only these containers index every keyframe by its time; the others seek by bytes or by a
    // partial index, and a seek may land after the time asked.
    const QString format = QString::fromLatin1(ctx->iformat->name);
    info.seeksExactly = format.startsWith(QLatin1String("mov,mp4")) || format.startsWith(QLatin1String("matroska"));
    // Every packet is read: the index holds decoding times, and neither hides what an edit list
    // hides nor tells where the first picture is shown.
    scanPackets(ctx.get(), videoIndex, audioIndex, startUs, info);
    if (stopped()) {
        const qint64 size = info.fileSize;
        info = SourceInfo();
        info.fileSize = size;
        info.error = cancelled;
        return info;
    }
    if (!info.reordered) {
        info.keyframePackets.clear();
        info.videoEndUs = 0;
    }
    info.ok = true;
    return info;
}

qint64 MediaProbe::durationUs(const QString& path)
{
    InputPtr ctx;
    if (!QFileInfo(path).isFile() || asr::ffmpeg::openLocalMediaFile(QFileInfo(path).absoluteFilePath(), &ctx) < 0)
        return -1;
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0)
        return -1;
    return ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0 ? ctx->duration : 0;
}

QList<qint64> MediaProbe::pictureTimesUs(const QString& path)
{
    QList<qint64> times;
    InputPtr ctx;
    if (!QFileInfo(path).isFile() || asr::ffmpeg::openLocalMediaFile(QFileInfo(path).absoluteFilePath(), &ctx) < 0)
        return times;
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0)
        return times;
    const int videoIndex = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex < 0)
        return times;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (int(i) != videoIndex)
            ctx->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVRational timeBase = ctx->streams[videoIndex]->time_base;
    PacketPtr packet(av_packet_alloc());
    while (packet && av_read_frame(ctx.get(), packet.get()) >= 0) {
        if (packet->stream_index == videoIndex && packet->pts != AV_NOPTS_VALUE
            && !(packet->flags & AV_PKT_FLAG_DISCARD))
            times.append(toMicroseconds(packet->pts, timeBase));
        av_packet_unref(packet.get());
    }
    std::sort(times.begin(), times.end());
    return times;
}

MediaProbe::ShownPictures MediaProbe::shownPictures(const QString& path)
{
    ShownPictures shown;
    InputPtr ctx;
    if (!QFileInfo(path).isFile() || asr::ffmpeg::openLocalMediaFile(QFileInfo(path).absoluteFilePath(), &ctx) < 0
        || avformat_find_stream_info(ctx.get(), nullptr) < 0)
        return shown;
    const int videoIndex = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex < 0)
        return shown;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (int(i) != videoIndex)
            ctx->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVCodecParameters* par = ctx->streams[videoIndex]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    asr::ffmpeg::CodecContextPtr decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0
        || avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return shown;
    PacketPtr packet(av_packet_alloc());
    asr::ffmpeg::FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        return shown;
    shown.count = 0;
    // The decoder drops the pictures an edit list hides, as a player does.
    const auto received = [&] { return avcodec_receive_frame(decoder.get(), frame.get()) == 0; };
    bool decoding = true;
    while (av_read_frame(ctx.get(), packet.get()) >= 0) {
        if (packet->stream_index == videoIndex) {
            if (packet->pts != AV_NOPTS_VALUE && !(packet->flags & AV_PKT_FLAG_DISCARD))
                ++shown.count;
            if (decoding && avcodec_send_packet(decoder.get(), packet.get()) >= 0 && received()) {
                shown.firstDecodes = true;
                decoding = false;
            }
        }
        av_packet_unref(packet.get());
    }
    if (decoding && avcodec_send_packet(decoder.get(), nullptr) >= 0)
        shown.firstDecodes = received();
    return shown;
}

qint64 MediaProbe::playableUs(const QString& path)
{
    InputPtr ctx;
    if (!QFileInfo(path).isFile() || asr::ffmpeg::openLocalMediaFile(QFileInfo(path).absoluteFilePath(), &ctx) < 0)
        return -1;
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0)
        return -1;
    const qint64 containerUs = ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0 ? ctx->duration : 0;
    const int videoIndex = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int64_t fileSize = avio_size(ctx->pb);
    if (videoIndex < 0 || fileSize <= 0)
        return containerUs;
    const qint64 startUs = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
    // MP4 and QuickTime hold every packet's place in their header: a file cut short names
    // pictures past its end. Other containers state a duration in their header and index
    // (if at all) at the end, so a file cut short keeps both: their last packet tells.
    const qint64 endUs = QString::fromLatin1(ctx->iformat->name).startsWith(QLatin1String("mov"))
        ? heldEndByIndexUs(ctx.get(), videoIndex, fileSize)
        : lastPacketEndUs(ctx.get(), videoIndex, fileSize);
    if (endUs == AV_NOPTS_VALUE)
        return containerUs;
    const qint64 heldUs = std::max<qint64>(endUs - startUs, 0);
    if (containerUs > 0 && heldUs >= containerUs - kWholeSlackUs)
        return containerUs;
    return heldUs;
}

} // namespace orvanta::services::cutexport
