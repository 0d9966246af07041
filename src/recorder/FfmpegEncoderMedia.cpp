/*
 * Puts captured pictures and PCM blocks on one timeline, encodes them and writes the packets to
 * the output file. The first picture's stamp becomes time zero for both: pictures turn into slot
 * numbers at a fixed frame rate, and sound is filled, cut or stretched to match before the
 * resampler regroups it for the encoder. Both kinds of packet end in the same drain loop, which
 * also follows how much of the file is whole. The media calls and the close take the encoder's
 * mutex; the helpers they share rely on the caller holding it. Closing flushes both encoders
 * before the trailer is written.
 */
#include "recorder/FfmpegEncoderImpl.h"

#include "core/Logger.h"
#include "platform/capture/AudioTimeline.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace orvanta::services::encode {

namespace {

// A null `error` means the caller does not want the text, as when close() drains the encoders.
void setError(QString* error, const QString& message)
{
    if (error)
        *error = message;
}

// Index on the constant-rate timeline nearest to capture time t.
qint64 indexOf(qint64 t, qint64 base, int fps)
{
    // Adding half of 1000000 before the division rounds to the nearest slot: at 30 fps, 40000 us
    // after the base gives 1700000 / 1000000 = 1, and 50000 us gives 2. This holds for t at or
    // after the base; the callers sort out earlier stamps themselves, because integer division
    // rounds negative values towards zero.
    return ((t - base) * fps + 500000) / 1000000;
}

// Receives every packet the codec has ready and writes it to the muxer. `wholeBytes` follows the
// end of what is on disk whole: the muxer hands the file only complete fragments and every write
// is flushed, so after a write that went through without error the file ends on a fragment.
bool drainPackets(AVCodecContext* ctx, AVStream* stream, AVFormatContext* format, AVPacket* packet,
                  bool fixDuration, const char* what, QString* error, qint64* wholeBytes)
{
    for (;;) {
        const int result = avcodec_receive_packet(ctx, packet);
        // Neither code is a failure: EAGAIN means the codec wants more input first, EOF that a
        // flushed codec has nothing left.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0) {
            setError(error, QStringLiteral("avcodec_receive_packet(%1) 失败: %2").arg(QLatin1String(what), avErrStr(result)));
            return false;
        }
        // A duration of 1 is one tick of the codec's time base, so it has to be set before the
        // rescale to the stream's time base.
        if (fixDuration && packet->duration < 1)
            packet->duration = 1;
        av_packet_rescale_ts(packet, ctx->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The muxer may hold a packet back to order video and audio by time, so a write that
        // succeeds does not mean this packet is on disk already.
        const int written = av_interleaved_write_frame(format, packet);
        av_packet_unref(packet);
        if (written < 0) {
            setError(error, QStringLiteral("av_interleaved_write_frame(%1) 失败: %2").arg(QLatin1String(what), avErrStr(written)));
            return false;
        }
        AVIOContext* pb = format->pb;
        // An empty write buffer without a recorded error means that all the muxer handed over has
        // gone to the file, so the position is a length on disk. While bytes are pending, the
        // previous value stays.
        if (wholeBytes && pb && pb->error == 0 && pb->buf_ptr == pb->buffer)
            *wholeBytes = avio_tell(pb);
    }
}

}  // namespace

// Encodes the held picture at slot `index` and writes out what the codec has ready. It neither
// takes the media mutex nor moves nextFrameIndex: callers hold the one and advance the other after
// success. Since the picture stays in place, calling again with the next index repeats it.
bool FfmpegEncoder::sendVideo(qint64 index, QString* error)
{
    AVFrame* picture = d->picture.get();
    picture->pts = index;
    picture->pkt_dts = AV_NOPTS_VALUE;
    picture->pkt_duration = 1;
    const int result = avcodec_send_frame(d->videoCtx.get(), picture);
    if (result < 0) {
        setError(error, QStringLiteral("avcodec_send_frame(video) 失败: %1").arg(avErrStr(result)));
        return false;
    }
    {
        // The picture at `index` lasts one slot of the constant-rate timeline.
        const int fps = d->spec.fps;
        QMutexLocker written(&m_writtenLock);
        ++m_written.frames;
        // The length comes from the index and not from the frame count, because a jump leaves
        // slots without a frame. Index 59 at 30 fps gives 60 * 1000000 / 30 = 2000000 us.
        m_written.lengthUs = fps > 0 ? (index + 1) * 1000000 / fps : 0;
    }
    return drainPackets(d->videoCtx.get(), d->videoStream, d->format.get(), d->packet.get(), true, "video", error,
                        &d->wholeBytes);
}

bool FfmpegEncoder::pushVideoFrame(const QByteArray& bgra, int width, int height, int stride, qint64 t,
                                   QString* error)
{
    return pushVideoFrame(reinterpret_cast<const uchar*>(bgra.constData()), bgra.size(), width, height, stride, t,
                          error);
}

// Works in a fixed order: choose the slot, fill a gap with the old picture, scale the new one over
// it, then send it. Scaling any earlier would put the new picture into the repeats.
bool FfmpegEncoder::pushVideoFrame(const uchar* bgra, qsizetype byteCount, int width, int height, int stride,
                                   qint64 t, QString* error)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("Encoder 未打开"));
        return false;
    }
    QMutexLocker lock(&d->mutex);
    // Computed in 64 bits, so that a large stride times height does not overflow an int. The last
    // row must be there with its full stride too.
    const qint64 needed = qint64(stride) * height;
    if (!bgra || width <= 0 || height <= 0 || stride < width * 4 || byteCount < needed) {
        setError(error, QStringLiteral("BGRA frame 大小 %1 < 期望 %2").arg(byteCount).arg(needed));
        return false;
    }

    const int fps = d->spec.fps;
    bool send = false;
    if (!d->hasPicture) {
        // Also the zero point of the sound. Until a picture has been scaled, hasPicture stays
        // false and the next frame sets the base anew.
        d->baseTimestampUs = t;
        send = true;
    } else if (fps > 0 && t > d->baseTimestampUs) {
        const qint64 target = indexOf(t, d->baseTimestampUs, fps);
        // A target below nextFrameIndex is a slot already written: `send` stays false and the
        // frame only becomes the held picture.
        if (target >= d->nextFrameIndex) {
            const qint64 gap = target - d->nextFrameIndex;
            // At 30 fps with nextFrameIndex 10, target 12 repeats the held picture in slots 10 and
            // 11 and the new one takes 12. Target 40 is a gap of 30 and is still padded; target 41
            // jumps straight to 41.
            if (gap > fps) {
                ++d->vfrJumps;
                d->nextFrameIndex = target;
            } else {
                for (qint64 i = 0; i < gap; ++i) {
                    if (!sendVideo(d->nextFrameIndex, error))
                        return false;
                    ++d->paddedFrames;
                    ++d->nextFrameIndex;
                }
            }
            send = true;
        }
    } else {
        // A stamp at or before the base belongs to slot 0. That slot is still free only when the
        // first picture was scaled but could not be sent.
        send = d->nextFrameIndex == 0;
    }

    // A frame of another size (a followed window resized or partly off screen) goes top-left
    // into a black frame of the size the recording started with.
    const uint8_t* source = bgra;
    int sourceStride = stride;
    const int w = d->spec.sourceWidth;
    const int h = d->spec.sourceHeight;
    if (width != w || height != h) {
        // Cleared for each such frame, or the edges of an earlier, larger one would remain. With
        // an 800x600 frame in a 1920x1080 canvas, 600 rows of 3200 bytes are copied and the rest
        // stays black; a larger frame is cropped at the right and bottom.
        d->canvas.fill('\0', qsizetype(w) * h * 4);
        const int rows = qMin(height, h);
        const int rowBytes = qMin(width, w) * 4;
        char* out = d->canvas.data();
        for (int y = 0; y < rows; ++y)
            std::memcpy(out + qsizetype(y) * w * 4, bgra + qsizetype(y) * stride, size_t(rowBytes));
        source = reinterpret_cast<const uint8_t*>(d->canvas.constData());
        sourceStride = w * 4;
    }

    // The encoder may still hold a reference to the buffer of the picture sent before. This call
    // then gives the frame a buffer of its own, so that scaling does not change a picture waiting
    // to be encoded.
    av_frame_make_writable(d->picture.get());
    const uint8_t* planes[1] = {source};
    const int strides[1] = {sourceStride};
    const int rows = sws_scale(d->scaler.get(), planes, strides, 0, h, d->picture->data, d->picture->linesize);
    if (rows <= 0) {
        setError(error, QStringLiteral("sws_scale 失败"));
        return false;
    }
    // Set only after scaling worked: from here on, padding has something to repeat and sound is
    // placed against the base.
    d->hasPicture = true;

    if (!send)
        return true;
    if (!sendVideo(d->nextFrameIndex, error))
        return false;
    ++d->nextFrameIndex;
    return true;
}

// Emits exactly one of the two signals per call, after pushVideoFrame() has let go of the mutex.
void FfmpegEncoder::encodeVideo(QByteArray bgra, int width, int height, int stride, qint64 timestampUs)
{
    QString message;
    if (pushVideoFrame(bgra, width, height, stride, timestampUs, &message))
        emit videoEncoded();
    else
        emit errorOccurred(QStringLiteral("视频编码失败：") + message);
}

// Repeats the held picture up to, but not including, the slot nearest to t. At 30 fps with
// nextFrameIndex 10 and t 500000 us after the base, the target is 15 and slots 10 to 14 are
// written. Being closed or having no picture yet counts as success.
bool FfmpegEncoder::padVideoUntil(qint64 t, QString* error)
{
    if (!isOpen())
        return true;
    QMutexLocker lock(&d->mutex);
    if (!d->hasPicture)
        return true;
    const int fps = d->spec.fps;
    qint64 target = 0;
    if (fps > 0 && t > d->baseTimestampUs)
        target = indexOf(t, d->baseTimestampUs, fps);
    if (d->nextFrameIndex >= target)
        return true;
    qint64 count = target - d->nextFrameIndex;
    if (count > fps) {
        ++d->vfrJumps;
        // One repeat just before the target is enough to carry the video to t: from 10 with target
        // 100 it goes into slot 99, and nextFrameIndex ends at 100 as it would after full padding.
        d->nextFrameIndex = target - 1;
        count = 1;
    }
    for (qint64 i = 0; i < count; ++i) {
        if (!sendVideo(d->nextFrameIndex, error))
            return false;
        ++d->paddedFrames;
        ++d->nextFrameIndex;
    }
    return true;
}

void FfmpegEncoder::finishVideoAt(qint64 timestampUs)
{
    QString message;
    const bool ok = padVideoUntil(timestampUs, &message);
    // Sent whether or not the padding worked, and ahead of any error, so a listener gets it on
    // every call.
    emit videoPadded();
    if (!ok)
        emit errorOccurred(QStringLiteral("视频补帧失败：") + message);
}

namespace {

// Hands `frames` of silence to the resampler.
bool feedSilence(FfmpegEncoder::Impl* d, qint64 frames, int bytesPerFrame, QString* error)
{
    // Zero bytes are silence in both the 16-bit and the float format, so one block serves either.
    // At 4 bytes per frame it holds 16384 frames, at 8 bytes 8192; longer gaps take several
    // rounds.
    static const QByteArray silence(8192 * 8, '\0');
    const int chunk = int(silence.size() / bytesPerFrame);
    while (frames > 0) {
        const int n = int(std::min<qint64>(frames, chunk));
        const uint8_t* zeros[1] = {reinterpret_cast<const uint8_t*>(silence.constData())};
        // With no output buffer the resampler just stores the input. The caller advances the audio
        // timeline once all of the silence is in.
        const int result = swr_convert(d->resampler.get(), nullptr, 0, zeros, n);
        if (result < 0) {
            setError(error, QStringLiteral("swr_convert(feed) 失败: %1").arg(avErrStr(result)));
            return false;
        }
        frames -= n;
    }
    return true;
}

// Encodes every whole AAC frame the resampler holds.
bool encodeHeldAudio(FfmpegEncoder::Impl* d, QString* error)
{
    AVCodecContext* ctx = d->audioCtx.get();
    AVFrame* frame = d->audioFrame.get();
    // swr_get_out_samples() gives an upper bound, so the conversion can still yield nothing; the
    // zero check below ends the loop then. What is short of a frame stays in the resampler for the
    // next call.
    while (swr_get_out_samples(d->resampler.get(), 0) >= ctx->frame_size) {
        av_frame_make_writable(frame);
        int result = swr_convert(d->resampler.get(), frame->data, ctx->frame_size, nullptr, 0);
        if (result < 0) {
            setError(error, QStringLiteral("swr_convert(drain) 失败: %1").arg(avErrStr(result)));
            return false;
        }
        if (result == 0)
            break;
        frame->nb_samples = result;
        // Stamps simply count the samples sent. Gaps need no jump here, because they reached the
        // resampler as silence.
        frame->pts = d->nextAudioSample;
        d->nextAudioSample += result;
        result = avcodec_send_frame(ctx, frame);
        if (result < 0) {
            setError(error, QStringLiteral("avcodec_send_frame(audio) 失败: %1").arg(avErrStr(result)));
            return false;
        }
        if (!drainPackets(ctx, d->audioStream, d->format.get(), d->packet.get(), false, "audio", error, &d->wholeBytes))
            return false;
    }
    return true;
}

}  // namespace

// Fits the block to the picture's timeline in the order silence, cut, stretch, then feeds it to
// the resampler and encodes what is ready. Without an open encoder or an audio stream the block is
// dropped and the call succeeds.
bool FfmpegEncoder::pushAudioFrame(const QByteArray& pcm, int frames, qint64 t, QString* error)
{
    if (!isOpen() || !d->audioCtx)
        return true;
    QMutexLocker lock(&d->mutex);
    const bool isFloat = d->spec.sampleFormat == 1;
    const int bytesPerFrame = (isFloat ? 4 : 2) * d->spec.channels;
    const qint64 needed = qint64(bytesPerFrame) * frames;
    if (frames < 0 || pcm.size() < needed) {
        setError(error, QStringLiteral("PCM 大小 %1 < 期望 %2 (%3 frames × %4 bytes/frame)")
                            .arg(pcm.size()).arg(needed).arg(frames).arg(bytesPerFrame));
        return false;
    }
    const uint8_t* data = reinterpret_cast<const uint8_t*>(pcm.constData());
    qint64 count = frames;
    QByteArray stretched;
    platform::AudioTimeline& timeline = d->audioTimeline;
    if (d->hasPicture && count > 0) {
        // Where this block belongs on the picture's timeline, against where the audio stands,
        // by the one set of time rules: a gap is silence, an overlap (or audio from before the
        // first picture) is cut, drift is followed a few samples at a time.
        const platform::AudioTimeline::Join join =
            timeline.join(t - d->baseTimestampUs + timeline.usAt(count), count);
        if (join.silenceFrames > 0) {
            if (!feedSilence(d.get(), join.silenceFrames, bytesPerFrame, error))
                return false;
            timeline.advance(join.silenceFrames);
            d->silenceSamples += join.silenceFrames;
        }
        // The drop can be longer than the block: 600 frames against a block of 480 cut all 480,
        // and nothing is left to feed.
        const qint64 cut = std::min(join.dropFrames, count);
        data += cut * bytesPerFrame;
        count -= cut;
        d->trimmedSamples += cut;
        if (count > 0 && join.stretchFrames != 0) {
            // fromRawData() wraps the samples without a copy, which works because `pcm` outlives
            // the call. A stretch of -2 turns 480 frames into 478. The result lives in
            // `stretched`, declared outside this block, since `data` points into it until the
            // resampler has read it.
            stretched = platform::stretchPcm(QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                                     count * bytesPerFrame),
                                             count, count + join.stretchFrames, d->spec.channels, isFloat);
            data = reinterpret_cast<const uint8_t*>(stretched.constData());
            count += join.stretchFrames;
        }
    }
    if (count <= 0)
        return true;
    const uint8_t* input[1] = {data};
    const int result = swr_convert(d->resampler.get(), nullptr, 0, input, int(count));
    if (result < 0) {
        setError(error, QStringLiteral("swr_convert(feed) 失败: %1").arg(avErrStr(result)));
        return false;
    }
    // Counts the frames really fed, after cut and stretch, so that the next block is measured
    // against where the sound now stands.
    timeline.advance(count);
    return encodeHeldAudio(d.get(), error);
}

void FfmpegEncoder::breakAudio()
{
    QMutexLocker lock(&d->mutex);
    d->audioTimeline.breakHere();
}

bool FfmpegEncoder::padAudioUntil(qint64 t, QString* error)
{
    if (!isOpen() || !d->audioCtx)
        return true;
    QMutexLocker lock(&d->mutex);
    // Without a first picture there is no base to measure t against.
    if (!d->hasPicture)
        return true;
    const qint64 missing = d->audioTimeline.silenceUntil(t - d->baseTimestampUs);
    if (missing <= 0)
        return true;
    const int bytesPerFrame = (d->spec.sampleFormat == 1 ? 4 : 2) * d->spec.channels;
    if (!feedSilence(d.get(), missing, bytesPerFrame, error))
        return false;
    // Advancing by what was fed keeps a second call with the same t from being measured against
    // the old position.
    d->audioTimeline.advance(missing);
    d->silenceSamples += missing;
    return encodeHeldAudio(d.get(), error);
}

void FfmpegEncoder::encodeAudio(QByteArray pcm, int frames, qint64 timestampUs)
{
    QString message;
    if (!pushAudioFrame(pcm, frames, timestampUs, &message))
        emit errorOccurred(QStringLiteral("音频编码失败：") + message);
}

bool FfmpegEncoder::close(QString* error)
{
    // The exchange lets one caller through. From then on pushVideoFrame() reports an error, while
    // the audio and padding calls return true without doing anything.
    if (!m_open.exchange(false))
        return true;
    QMutexLocker lock(&d->mutex);
    AVPacket* packet = d->packet.get();
    // A null frame tells the encoder that no more input follows, so the drain runs on to EOF and
    // brings out the delayed packets. Errors are not passed on from here; a failed write shows in
    // the output's own error state below.
    if (d->videoCtx && avcodec_send_frame(d->videoCtx.get(), nullptr) >= 0)
        drainPackets(d->videoCtx.get(), d->videoStream, d->format.get(), packet, true, "video", nullptr, &d->wholeBytes);
    if (d->audioCtx && avcodec_send_frame(d->audioCtx.get(), nullptr) >= 0)
        drainPackets(d->audioCtx.get(), d->audioStream, d->format.get(), packet, false, "audio", nullptr, &d->wholeBytes);
    // Has to follow both drains, as the muxer takes no packets after its trailer. A failure does
    // not stop the cleanup: the file is still released and closed() still emitted, and only the
    // return value and `error` tell of it.
    const int trailer = av_write_trailer(d->format.get());
    if (trailer < 0)
        setError(error, QStringLiteral("av_write_trailer 失败: %1").arg(avErrStr(trailer)));
    // A write that failed (a full disk) left a fragment cut off in the middle at the file's end.
    const bool writeFailed = d->format->pb && d->format->pb->error < 0;
    const QString path = d->spec.outputPath;
    // Cut back through the encoder's own descriptor, before the release closes it.
    m_closedEmpty = writeFailed && d->fragmentedMp4 && !d->cutBackToWholeFragments();
    d->release();  // closes the output file, then frees every FFmpeg object
    // Logged after the release, so the size is that of the closed file, including any cut-back.
    logInfo(QStringLiteral("FfmpegEncoder closed: %1 (size=%2 bytes, frames=%3, padded=%4, vfrJumps=%5)")
                .arg(path)
                .arg(QFileInfo(path).size())
                .arg(d->nextFrameIndex)
                .arg(d->paddedFrames)
                .arg(d->vfrJumps));
    emit closed(path);
    return trailer >= 0;
}

}  // namespace orvanta::services::encode
