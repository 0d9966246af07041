#pragma once

// Private state of FfmpegEncoder, shared by its two .cpp files. FFmpeg types are only declared
// here; their headers stay in the .cpp files.

#include "platform/capture/AudioTimeline.h"
#include "recorder/FfmpegEncoder.h"

#include <QByteArray>
#include <QMutex>

#include <atomic>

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
    // The output file, opened by the encoder and written only through this descriptor: the
    // cut-back after a failed write touches the file the encoder wrote, never another that was
    // put at its path meanwhile. -1 while none is open.
    int outputFd = -1;
    // After a cut-back: the length of what the file kept, in ms; -1 when the last close did not
    // cut the file.
    std::atomic<qint64> keptLengthMs{-1};

    // Opens the output file for writing (created when missing, never truncated, never through a
    // link) and hands it to the muxer; false with the system's reason in `error`.
    bool openOutputFile(QString* error);
    // After a failed write: cuts the file back, through its own descriptor, to the end of its
    // last fragment written whole (the boxes on disk say where; wholeBytes when they cannot be
    // read), then measures what it kept (keptLengthMs). True when that holds more than the header
    // (headerBytes); false when nothing of use is left (the file is then left as it is). Call it
    // before release(), which closes the descriptor.
    bool cutBackToWholeFragments();
    // Frees everything of one recording (output file closed without a trailer).
    void release();
};

// av_strerror text of an FFmpeg error code.
QString avErrStr(int code);

}  // namespace orvanta::services::encode
