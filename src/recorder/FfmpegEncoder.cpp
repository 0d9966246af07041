#include "recorder/FfmpegEncoderImpl.h"
#include "recorder/RecordedFile.h"

#include "core/Logger.h"
#include "core/SensitiveText.h"
#include "fs/SystemReason.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace orvanta::services::encode {

void CodecContextDeleter::operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
void FrameDeleter::operator()(AVFrame* p) const { av_frame_free(&p); }
void PacketDeleter::operator()(AVPacket* p) const { av_packet_free(&p); }
void SwsDeleter::operator()(SwsContext* p) const { sws_freeContext(p); }
void SwrDeleter::operator()(SwrContext* p) const { swr_free(&p); }
void FormatContextDeleter::operator()(AVFormatContext* p) const
{
    if (p->flags & AVFMT_FLAG_CUSTOM_IO) {
        // The encoder's own file: the context goes, the descriptor stays with Impl. Nothing more
        // is written (a close flushed after its trailer; after a failed write nothing may be).
        if (p->pb) {
            av_freep(&p->pb->buffer);
            avio_context_free(&p->pb);
        }
    } else if (p->oformat && !(p->oformat->flags & AVFMT_NOFILE) && p->pb) {
        avio_closep(&p->pb);
    }
    avformat_free_context(p);
}

namespace {

constexpr int kOutputBufferBytes = 32768;  // as FFmpeg's own file output

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writeOutput(void* opaque, const uint8_t* data, int size)
#else
int writeOutput(void* opaque, uint8_t* data, int size)
#endif
{
    const int fd = static_cast<FfmpegEncoder::Impl*>(opaque)->outputFd;
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0) {
            const int cause = errno;
            if (cause == EINTR)
                continue;
            return AVERROR(cause);
        }
        if (n == 0)
            return AVERROR(EIO);
        done += int(n);
    }
    return size;
}

int64_t seekOutput(void* opaque, int64_t offset, int whence)
{
    const int fd = static_cast<FfmpegEncoder::Impl*>(opaque)->outputFd;
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

}  // namespace

bool FfmpegEncoder::Impl::openOutputFile(QString* error)
{
    const QByteArray path = QFile::encodeName(spec.outputPath);
    // Emptied as FFmpeg's own file output empties it: an older file at the name leaves no tail.
    outputFd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (outputFd < 0) {
        *error = avErrStr(AVERROR(errno));
        return false;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kOutputBufferBytes));
    AVIOContext* pb = buffer ? avio_alloc_context(buffer, kOutputBufferBytes, 1, this, nullptr, writeOutput, seekOutput)
                             : nullptr;
    if (!pb) {
        av_free(buffer);
        ::close(outputFd);
        outputFd = -1;
        *error = avErrStr(AVERROR(ENOMEM));
        return false;
    }
    format->pb = pb;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

void FfmpegEncoder::Impl::release()
{
    picture.reset();
    audioFrame.reset();
    scaler.reset();
    resampler.reset();
    packet.reset();
    videoCtx.reset();
    audioCtx.reset();
    format.reset();
    if (outputFd >= 0) {
        ::close(outputFd);
        outputFd = -1;
    }
    videoStream = nullptr;
    audioStream = nullptr;
    videoCodec = nullptr;
    canvas.clear();
}

bool FfmpegEncoder::Impl::cutBackToWholeFragments()
{
    const QString& path = spec.outputPath;
    keptLengthMs = -1;
    struct stat st {};
    int cause = 0;
    if (outputFd < 0 || ::fstat(outputFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        cause = outputFd < 0 ? EBADF : (errno ? errno : EINVAL);
        logWarning(QStringLiteral("FfmpegEncoder: 写入失败后无法把文件截回最后一个完整片段（%1 字节）: %2 · %3")
                       .arg(wholeBytes)
                       .arg(path, fs::reasonForErrno(cause)));
        return wholeBytes > headerBytes;
    }
    // The boxes on disk say where the last whole fragment ends, also for the fragments the close
    // itself wrote; what the writes were seen to finish is the fallback.
    const qint64 walked = wholeFragmentsEnd(outputFd, qint64(st.st_size));
    const qint64 keep = walked >= 0 ? walked : std::min<qint64>(wholeBytes, st.st_size);
    if (keep <= headerBytes) {
        logWarning(QStringLiteral("FfmpegEncoder: 写入失败，第一个片段还没写完整，文件里没有可用的内容: %1").arg(path));
        return false;
    }
    bool cut = true;
    if (qint64(st.st_size) > keep) {
        while (::ftruncate(outputFd, off_t(keep)) != 0) {
            if (errno == EINTR)
                continue;
            cause = errno;
            cut = false;
            break;
        }
    }
    // Not cut, the file still plays up to the fragment that broke off.
    if (!cut) {
        logWarning(QStringLiteral("FfmpegEncoder: 写入失败后无法把文件截回最后一个完整片段（%1 字节）: %2 · %3")
                       .arg(keep)
                       .arg(path, fs::reasonForErrno(cause)));
        return true;
    }
    const RecordedLength kept = measureRecordedLength(outputFd);
    if (kept.readable)
        keptLengthMs = kept.lengthMs;
    logInfo(QStringLiteral("FfmpegEncoder: 写入失败，文件截回最后一个完整片段（%1 字节，%2 ms）: %3")
                .arg(keep)
                .arg(kept.readable ? kept.lengthMs : -1)
                .arg(path));
    return true;
}

QString avErrStr(int code)
{
    char buffer[64] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromLocal8Bit(buffer, int(qstrnlen(buffer, sizeof buffer)));
}

namespace {

// FFmpeg's own warnings and errors, with their context prefix, go to our log at Warning level.
// FFmpeg may call this on any thread.
void forwardAvLog(void* context, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_WARNING)
        return;
    char line[1024] = {};
    int printPrefix = 1;
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &printPrefix);
    const QString text = QString::fromUtf8(line, int(qstrnlen(line, sizeof line))).trimmed();
    if (text.isEmpty())
        return;
    logWarning(QStringLiteral("[ffmpeg] ") + services::asr::scrubSensitivePatterns(text));
}

// The header (with an empty movie box) is written at once, movie fragments are cut at key frames
// and at least every 250 ms, and every packet is flushed, so a file cut short by a crash is
// readable from the first instant and keeps all but the last quarter second or so.
constexpr const char* kMovFlags = "frag_keyframe+empty_moov+default_base_moof";
constexpr const char* kFragmentDurationUs = "250000";
// x264 without look-ahead. It encodes with frame threads, each holding one frame back, so that
// the first fragment still reaches the disk soon after the first frame.
constexpr const char* kX264Params = "rc-lookahead=0:sync-lookahead=0:mbtree=0";
// Frames the frame threads may hold back, in seconds of the recording: with 250 ms fragments the
// first fragment is then on disk within 0.4 s of the first frame (0.5 s is what a killed run
// may lose at its start).
constexpr double kFrameThreadDelaySeconds = 0.15;
constexpr int kMaxFrameThreads = 8;

// Frame threads for x264. Sliced threads would hand every frame back at once but cost a third of
// the throughput, and the encoder then falls behind real time on a loaded machine; frame threads
// keep the throughput, and each one delays the output by one frame. So: one per processor thread
// (one core, one thread: no delay), as many as the delay budget allows at this frame rate.
int x264FrameThreads(int fps)
{
    const int byDelay = 1 + int(kFrameThreadDelaySeconds * std::max(fps, 1));
    return std::clamp(std::min(QThread::idealThreadCount(), byDelay), 1, kMaxFrameThreads);
}

struct Candidate {
    int value;
    QString name;
};

QList<Candidate> candidateChain(VideoEncoder asked)
{
    const int v = int(asked);
    QList<Candidate> chain;
    chain.append({v, videoEncoderFfmpegName(asked)});
    if (v != 3)
        chain.append({3, QStringLiteral("h264_mf")});
    auto hasValue = [&chain](int value) {
        for (const auto& c : chain)
            if (c.value == value)
                return true;
        return false;
    };
    if (!hasValue(1))
        chain.append({1, QStringLiteral("h264_nvenc")});
    if (!hasValue(0))
        chain.append({0, QStringLiteral("libopenh264")});
    return chain;
}

// What every video encoder is opened for.
struct VideoShape {
    int width;
    int height;
    int fps;
    int bitrate;
    bool globalHeader;
};

struct OpenedVideo {
    CodecContextPtr ctx;
    const AVCodec* codec = nullptr;
    int value = 0; // the chain's value of the encoder
};

CodecContextPtr videoContext(const AVCodec* codec, const VideoShape& shape)
{
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        return ctx;
    ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    ctx->codec_id = codec->id;
    ctx->width = shape.width;
    ctx->height = shape.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->bit_rate = shape.bitrate;
    ctx->time_base = AVRational { 1, shape.fps };
    ctx->framerate = AVRational { shape.fps, 1 };
    ctx->gop_size = 2 * shape.fps;
    ctx->max_b_frames = 0;
    if (shape.globalHeader)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return ctx;
}

// The first candidate of the chain for `asked` that FFmpeg has and that opens; none when none
// does. With `failures`, each candidate that would not open is logged and listed there.
OpenedVideo openFromChain(VideoEncoder asked, const VideoShape& shape, QStringList* failures)
{
    for (const Candidate& candidate : candidateChain(asked)) {
        const AVCodec* codec = avcodec_find_encoder_by_name(candidate.name.toUtf8().constData());
        if (!codec)
            continue;
        CodecContextPtr ctx = videoContext(codec, shape);
        if (!ctx)
            continue;
        if (candidate.value == 3)
            av_opt_set(ctx->priv_data, "scenario", "display_remoting", 0);
        const int result = avcodec_open2(ctx.get(), codec, nullptr);
        if (result >= 0)
            return { std::move(ctx), codec, candidate.value };
        if (failures) {
            failures->append(QStringLiteral("%1: %2").arg(candidate.name, avErrStr(result)));
            logWarning(QStringLiteral("视频编码器 %1 打开失败（%2），换下一个").arg(candidate.name, avErrStr(result)));
        }
    }
    return {};
}

// FFmpeg's default H.264 encoder (libx264 on Linux), where the chain ends: fast enough for real
// time.
OpenedVideo openDefaultH264(const VideoShape& shape)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    CodecContextPtr ctx = codec ? videoContext(codec, shape) : nullptr;
    if (!ctx)
        return {};
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set(ctx->priv_data, "x264-params", kX264Params, 0);
    ctx->thread_count = x264FrameThreads(shape.fps);
    ctx->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return {};
    return { std::move(ctx), codec, 0 };
}

// The chain's answers so far, per asked value: process-wide, behind one lock.
QMutex g_chainNamesLock;
QHash<int, QString> g_chainNames;

int scaleFilterFor(const EncoderSpec& spec, int width, int height)
{
    // Same size: only the chroma is halved each way. "area" with full-width chroma input
    // averages each 2x2 block exactly and takes the vector paths (about half the time of the
    // default bicubic on a 1080p frame).
    if (width == spec.sourceWidth && height == spec.sourceHeight)
        return SWS_AREA | SWS_FULL_CHR_H_INP;
    const QString filter = qEnvironmentVariable("ORVANTA_SCALE_FILTER").trimmed().toLower();
    if (filter == QLatin1String("bicubic"))
        return SWS_BICUBIC;
    if (filter == QLatin1String("lanczos"))
        return SWS_LANCZOS;
    return SWS_AREA;
}

}  // namespace

FfmpegEncoder::FfmpegEncoder(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Impl>())
{
    static std::once_flag logOnce;
    std::call_once(logOnce, [] { av_log_set_callback(forwardAvLog); });
}

FfmpegEncoder::~FfmpegEncoder()
{
    if (isOpen())
        close(nullptr);
}

QString FfmpegEncoder::activeEncoderName() const
{
    QMutexLocker lock(&d->nameMutex);
    return d->encoderName;
}

QString FfmpegEncoder::chainEncoderName(VideoEncoder asked)
{
    if (const std::optional<QString> known = knownChainEncoderName(asked))
        return *known;
    // Opened as a default recording would be: 1080p at 30 fps into an MP4 file.
    const EncoderSpec typical;
    const VideoShape shape { typical.sourceWidth, typical.sourceHeight, typical.fps, typical.videoBitrate, true };
    OpenedVideo opened = openFromChain(asked, shape, nullptr);
    if (!opened.ctx)
        opened = openDefaultH264(shape);
    const QString name = opened.codec ? QString::fromUtf8(opened.codec->name) : QString();
    QMutexLocker lock(&g_chainNamesLock);
    g_chainNames.insert(int(asked), name);
    return name;
}

std::optional<QString> FfmpegEncoder::knownChainEncoderName(VideoEncoder asked)
{
    QMutexLocker lock(&g_chainNamesLock);
    const auto it = g_chainNames.constFind(int(asked));
    if (it == g_chainNames.constEnd())
        return std::nullopt;
    return *it;
}

VideoTimelineStats FfmpegEncoder::timelineStats() const
{
    QMutexLocker lock(&d->mutex);
    return {d->nextFrameIndex, d->paddedFrames, d->vfrJumps, d->nextAudioSample, d->silenceSamples, d->trimmedSamples};
}

qint64 FfmpegEncoder::keptLengthMs() const
{
    return d->keptLengthMs.load();
}

WrittenVideo FfmpegEncoder::writtenVideo() const
{
    QMutexLocker written(&m_writtenLock);
    return m_written;
}

bool FfmpegEncoder::open(const EncoderSpec& spec, QString* error)
{
    bool createdFile = false;
    auto fail = [this, error, &createdFile](const QString& message) {
        if (error)
            *error = message;
        d->release();
        // A file this attempt created holds nothing of use.
        if (createdFile)
            QFile::remove(d->spec.outputPath);
        return false;
    };
    if (isOpen()) {
        if (error)
            *error = QStringLiteral("Encoder 已打开");
        return false;
    }
    d->release();
    d->spec = spec;
    const QByteArray path = spec.outputPath.toUtf8();

    AVFormatContext* rawFormat = nullptr;
    const int allocResult = avformat_alloc_output_context2(&rawFormat, nullptr, nullptr, path.constData());
    if (allocResult < 0 || !rawFormat)
        return fail(QStringLiteral("avformat_alloc_output_context2 失败: %1 (扩展名不被支持？)").arg(avErrStr(allocResult)));
    d->format.reset(rawFormat);
    const bool globalHeader = d->format->oformat->flags & AVFMT_GLOBALHEADER;

    const int width = spec.outputWidth > 0 ? spec.outputWidth : spec.sourceWidth;
    const int height = spec.outputHeight > 0 ? spec.outputHeight : spec.sourceHeight;
    const int fps = spec.fps;
    const VideoShape shape { width, height, fps, spec.videoBitrate, globalHeader };

    QStringList failures;
    OpenedVideo opened = openFromChain(spec.videoEncoder, shape, &failures);
    if (!opened.ctx)
        opened = openDefaultH264(shape);
    if (!opened.ctx) {
        return fail(failures.isEmpty()
                ? QStringLiteral("找不到任何可用的 H.264/H.265 编码器")
                : QStringLiteral("所有视频编码器都打不开：%1").arg(failures.join(QStringLiteral("；"))));
    }
    d->videoCodec = opened.codec;
    d->videoCtx = std::move(opened.ctx);
    m_activeEncoder = opened.value;
    const QString openedName = QString::fromUtf8(d->videoCodec->name);
    {
        QMutexLocker lock(&d->nameMutex);
        d->encoderName = openedName;
    }
    if (openedName != videoEncoderFfmpegName(spec.videoEncoder)) {
        logInfo(QStringLiteral("视频编码器已回退：选择 %1，实际 %2")
                    .arg(videoEncoderDisplayName(spec.videoEncoder), displayNameForFfmpegEncoder(openedName)));
    }

    d->videoStream = avformat_new_stream(d->format.get(), nullptr);
    if (!d->videoStream)
        return fail(QStringLiteral("分配 video stream 失败"));
    avcodec_parameters_from_context(d->videoStream->codecpar, d->videoCtx.get());
    d->videoStream->time_base = d->videoCtx->time_base;

    d->picture.reset(av_frame_alloc());
    int result = AVERROR(ENOMEM);
    if (d->picture) {
        d->picture->format = AV_PIX_FMT_YUV420P;
        d->picture->width = width;
        d->picture->height = height;
        result = av_frame_get_buffer(d->picture.get(), 32);
    }
    if (result < 0)
        return fail(QStringLiteral("av_frame_get_buffer(video) 失败: %1").arg(avErrStr(result)));

    d->scaler.reset(sws_alloc_context());
    bool scalerReady = false;
    if (d->scaler) {
        SwsContext* s = d->scaler.get();
        av_opt_set_int(s, "srcw", spec.sourceWidth, 0);
        av_opt_set_int(s, "srch", spec.sourceHeight, 0);
        av_opt_set_int(s, "src_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(s, "dstw", width, 0);
        av_opt_set_int(s, "dsth", height, 0);
        av_opt_set_int(s, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(s, "sws_flags", scaleFilterFor(spec, width, height), 0);
        // sws_scale() converts on the calling thread whatever this says; no idle slice threads.
        av_opt_set_int(s, "threads", 1, 0);
        scalerReady = sws_init_context(s, nullptr, nullptr) >= 0;
        if (!scalerReady)
            d->scaler.reset();
    }
    if (!scalerReady) {
        return fail(QStringLiteral("sws 上下文创建失败（%1x%2 → %3x%4）")
                        .arg(spec.sourceWidth).arg(spec.sourceHeight).arg(width).arg(height));
    }

    if (spec.hasAudio) {
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac)
            return fail(QStringLiteral("找不到 AAC 编码器"));
        d->audioStream = avformat_new_stream(d->format.get(), nullptr);
        d->audioCtx.reset(avcodec_alloc_context3(aac));
        if (!d->audioStream || !d->audioCtx)
            return fail(QStringLiteral("分配 audio stream / codec ctx 失败"));
        AVCodecContext* a = d->audioCtx.get();
        a->codec_type = AVMEDIA_TYPE_AUDIO;
        a->codec_id = aac->id;
        a->bit_rate = spec.audioBitrate;
        a->sample_fmt = AV_SAMPLE_FMT_FLTP;
        a->sample_rate = spec.sampleRate;
        a->time_base = AVRational{1, spec.sampleRate};
        av_channel_layout_default(&a->ch_layout, spec.channels);
        if (globalHeader)
            a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        result = avcodec_open2(a, aac, nullptr);
        if (result < 0)
            return fail(QStringLiteral("avcodec_open2(audio) 失败: %1").arg(avErrStr(result)));
        avcodec_parameters_from_context(d->audioStream->codecpar, a);
        d->audioStream->time_base = a->time_base;

        d->audioFrame.reset(av_frame_alloc());
        result = AVERROR(ENOMEM);
        if (d->audioFrame) {
            d->audioFrame->nb_samples = a->frame_size;
            d->audioFrame->format = a->sample_fmt;
            d->audioFrame->sample_rate = a->sample_rate;
            av_channel_layout_copy(&d->audioFrame->ch_layout, &a->ch_layout);
            result = av_frame_get_buffer(d->audioFrame.get(), 0);
        }
        if (result < 0)
            return fail(QStringLiteral("av_frame_get_buffer(audio) 失败: %1").arg(avErrStr(result)));

        AVChannelLayout inLayout;
        av_channel_layout_default(&inLayout, spec.channels);
        SwrContext* swr = nullptr;
        result = swr_alloc_set_opts2(&swr, &a->ch_layout, AV_SAMPLE_FMT_FLTP, spec.sampleRate, &inLayout,
                                     spec.sampleFormat == 1 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16,
                                     spec.sampleRate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        d->resampler.reset(swr);
        if (result < 0 || !swr)
            return fail(QStringLiteral("swr_alloc_set_opts2 失败: %1").arg(avErrStr(result)));
        result = swr_init(swr);
        if (result < 0)
            return fail(QStringLiteral("swr_init 失败: %1").arg(avErrStr(result)));
    }

    if (!(d->format->oformat->flags & AVFMT_NOFILE)) {
        // Never truncates: the recording service has created the (empty) file exclusively. The
        // encoder keeps its own descriptor of it to the end.
        createdFile = !QFileInfo::exists(spec.outputPath);
        QString openError;
        if (!d->openOutputFile(&openError)) {
            createdFile = false;
            return fail(QStringLiteral("avio_open 失败: %1").arg(openError));
        }
    }

    AVDictionary* options = nullptr;
    const QByteArray muxer = d->format->oformat->name;
    d->fragmentedMp4 = spec.fragmented && (muxer.contains("mp4") || muxer.contains("mov"));
    if (d->fragmentedMp4) {
        av_dict_set(&options, "movflags", kMovFlags, 0);
        av_dict_set(&options, "frag_duration", kFragmentDurationUs, 0);
        d->format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
        // Video is not held back waiting for audio that comes late (it passes the GUI thread):
        // a fragment goes out after at most a quarter second more.
        d->format->max_interleave_delta = 250000;
    }
    result = avformat_write_header(d->format.get(), &options);
    av_dict_free(&options);
    if (result < 0)
        return fail(QStringLiteral("avformat_write_header 失败: %1").arg(avErrStr(result)));
    d->headerBytes = 0;
    if (d->format->pb) {
        avio_flush(d->format->pb);
        if (d->format->pb->error < 0)
            return fail(QStringLiteral("写入文件头失败: %1").arg(avErrStr(d->format->pb->error)));
        d->headerBytes = avio_tell(d->format->pb);
    }
    d->wholeBytes = d->headerBytes;

    d->packet.reset(av_packet_alloc());
    d->nextFrameIndex = 0;
    d->baseTimestampUs = 0;
    d->hasPicture = false;
    d->paddedFrames = 0;
    d->vfrJumps = 0;
    d->nextAudioSample = 0;
    d->audioTimeline = platform::AudioTimeline(spec.sampleRate);
    d->silenceSamples = 0;
    d->trimmedSamples = 0;
    m_outputHeight = height;
    {
        QMutexLocker written(&m_writtenLock);
        m_written = {};
    }
    m_closedEmpty = false;
    d->keptLengthMs = -1;
    m_open = true;

    logInfo(QStringLiteral("FfmpegEncoder opened: %1 (%2x%3@%4fps, audio=%5, video=%6, source=%7x%8)")
                .arg(spec.outputPath)
                .arg(width)
                .arg(height)
                .arg(fps)
                .arg(spec.hasAudio ? QStringLiteral("on") : QStringLiteral("off"), openedName)
                .arg(spec.sourceWidth)
                .arg(spec.sourceHeight));
    return true;
}

}  // namespace orvanta::services::encode
