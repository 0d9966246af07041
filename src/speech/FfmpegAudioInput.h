#pragma once

// Owners of the FFmpeg objects that the audio decoders of this folder use, and the one way they
// open a recording. FFmpeg types are only declared here; their headers stay in the .cpp files.

#include <QString>

#include <atomic>
#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace orvanta::services::asr::ffmpeg
{

struct InputDeleter {
    void operator()(AVFormatContext* p) const;
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* p) const;
};
struct FrameDeleter {
    void operator()(AVFrame* p) const;
};
struct PacketDeleter {
    void operator()(AVPacket* p) const;
};
struct SwrDeleter {
    void operator()(SwrContext* p) const;
};

using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

// Opens a local media file for reading. Only the "file" protocol is allowed, for the file and
// for anything it refers to (a playlist's entries), so a stored path is never read as a URL, a
// pipe or a concatenation. The program's own files (see isProgramDataFile) are refused with
// AVERROR(EACCES). Returns 0 or FFmpeg's negative error code. Once `stop` is set (it must outlive
// the input), every read of the input, opening included, ends with AVERROR_EXIT.
int openLocalMediaFile(const QString& path, InputPtr* input, const std::atomic<bool>* stop = nullptr);

// The stream that holds the file's moving pictures: the best video stream that is no attached
// picture (an MP3's or M4A's cover), or FFmpeg's negative error code when there is none.
int findPictureStream(AVFormatContext* input);

// True for the database file and its side files, and for any file directly in the data folder
// (settings, keys, lists), after links are resolved, and for a hard link to any of them (the same
// file by device and inode): never media, and never to be opened by anything but their owners.
// Any thread.
bool isProgramDataFile(const QString& path);

// Whether `path` is, by device and inode, one of the regular files under `folder` (at any depth):
// a hard link elsewhere names such a file under a path of its own. Only a file with more than
// one name is looked for, so a file of one name costs a stat. Any thread.
bool isLinkToAFileUnder(const QString& path, const QString& folder);

} // namespace orvanta::services::asr::ffmpeg
