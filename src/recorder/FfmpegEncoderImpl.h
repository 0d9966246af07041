#pragma once

// Private state of FfmpegEncoder, shared by its two .cpp files. FFmpeg types are only declared
// here; their headers stay in the .cpp files.

#include "platform/capture/AudioTimeline.h"
#include "recorder/FfmpegEncoder.h"

#include <QByteArray>
#include <QMutex>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

namespace orvanta::services::encode {

// Owners of the FFmpeg objects; their bodies are in FfmpegEncoder.cpp.
struct CodecContextDeleter { void operator()(AVCodecContext* p) const; };
struct FrameDeleter { void operator()(AVFrame* p) const; };
struct PacketDeleter { void operator()(AVPacket* p) const; };
struct SwsDeleter { void operator()(SwsContext* p) const; };
struct SwrDeleter { void operator()(SwrContext* p) const; };
// Closes the output file (when one was opened) and frees the context.
struct FormatContextDeleter { void operator()(AVFormatContext* p) const; };

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

struct FfmpegEncoder::Impl {
    EncoderSpec spec;
    QString encoderName;  // FFmpeg name of the opened video encoder
    mutable QMutex nameMutex;

    FormatContextPtr format;
    const AVCodec* videoCodec = nullptr;
    CodecContextPtr videoCtx;
    AVStream* videoStream = nullptr;
    FramePtr picture;
    SwsPtr scaler;
    QByteArray canvas;  // fixed-size frame for pictures of another size

    qint64 nextFrameIndex = 0;
    qint64 baseTimestampUs = 0;
    bool hasPicture = false;
    qint64 paddedFrames = 0;
    qint64 vfrJumps = 0;

    CodecContextPtr audioCtx;
    AVStream* audioStream = nullptr;
    FramePtr audioFrame;
    SwrPtr resampler;
    qint64 nextAudioSample = 0;
    // The sound given to the resampler, silence included, on the picture's timeline.
    platform::AudioTimeline audioTimeline{48000};
    qint64 silenceSamples = 0;
    qint64 trimmedSamples = 0;

    PacketPtr packet;
    mutable QMutex mutex;

    // A fragmented MP4 is written a whole fragment at a time: where the last one written whole
    // ends is followed, and a failed write is cut back to it.
    bool fragmentedMp4 = false;
    qint64 headerBytes = 0;  // the file's header: no picture or sound of its own
    qint64 wholeBytes = 0;   // the file up to the end of its last fragment written whole

    // Frees everything of one recording (output file closed without a trailer).
    void release();
};

// av_strerror text of an FFmpeg error code.
QString avErrStr(int code);

// After a failed write: cuts the file at `path` back to its first wholeBytes, the fragments
// written whole. True when they hold more than the header (headerBytes); false when nothing of
// use is left (the file is then left as it is). Never follows a link.
bool cutBackToWholeFragments(const QString& path, qint64 wholeBytes, qint64 headerBytes);

}  // namespace orvanta::services::encode
