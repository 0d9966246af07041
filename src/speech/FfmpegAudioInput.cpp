#include "speech/FfmpegAudioInput.h"

#include "core/AppIdentity.h"
#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "fs/SafeRemove.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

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

namespace
{

// Whether an entry of `folder` (of its subfolders too, when `flags` say so) is the file `file`
// describes: the same device and inode, a hard link to it; a symbolic link is not followed.
bool folderHoldsFile(const QString& folder, const struct stat& file, QDirIterator::IteratorFlags flags)
{
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System, flags);
    while (entries.hasNext()) {
        struct stat other {};
        if (::lstat(QFile::encodeName(entries.next()).constData(), &other) == 0 && other.st_dev == file.st_dev
            && other.st_ino == file.st_ino)
            return true;
    }
    return false;
}

} // namespace

bool isProgramDataFile(const QString& path)
{
    const QString real = fs::resolvedPath(QFileInfo(path).absoluteFilePath());
    const QString database = Singleton<database::DatabaseManager>::instance().databasePath();
    if (!database.isEmpty()) {
        const QString stored = fs::resolvedPath(QFileInfo(database).absoluteFilePath());
        for (const char* side : { "", "-wal", "-shm", "-journal" }) {
            if (real == stored + QLatin1String(side))
                return true;
        }
    }
    const QString data = sharedDataPath();
    if (!data.isEmpty() && QFileInfo(real).absolutePath() == fs::resolvedPath(data))
        return true;
    // A hard link elsewhere to the database (or another file of the data folder) is that file:
    // opening it would drop SQLite's locks all the same.
    struct stat file {};
    if (::stat(QFile::encodeName(real).constData(), &file) != 0 || file.st_nlink <= 1)
        return false;
    if (!database.isEmpty()) {
        for (const char* side : { "", "-wal", "-shm", "-journal" }) {
            struct stat other {};
            const QByteArray name = QFile::encodeName(database + QLatin1String(side));
            if (::stat(name.constData(), &other) == 0 && other.st_dev == file.st_dev && other.st_ino == file.st_ino)
                return true;
        }
    }
    if (data.isEmpty())
        return false;
    return folderHoldsFile(data, file, QDirIterator::NoIteratorFlags);
}

bool isLinkToAFileUnder(const QString& path, const QString& folder)
{
    struct stat file {};
    if (folder.isEmpty() || ::stat(QFile::encodeName(path).constData(), &file) != 0 || file.st_nlink <= 1
        || !S_ISREG(file.st_mode))
        return false;
    return folderHoldsFile(folder, file, QDirIterator::Subdirectories);
}

namespace
{

int interruptWhenStopped(void* flag)
{
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

} // namespace

int openLocalMediaFile(const QString& path, InputPtr* input, const std::atomic<bool>* stop)
{
    // Opening and closing the database through another handle would drop SQLite's locks on it.
    if (isProgramDataFile(path))
        return AVERROR(EACCES);
    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        return AVERROR(ENOMEM);
    if (stop) {
        context->interrupt_callback.callback = interruptWhenStopped;
        context->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(stop);
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The explicit scheme keeps a path with a colon ("a:b.mp4") from naming a protocol.
    const QByteArray url = QByteArrayLiteral("file:") + path.toUtf8();
    const int rc = avformat_open_input(&context, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0)
        return rc;
    input->reset(context);
    return 0;
}

int findPictureStream(AVFormatContext* input)
{
    const int best = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best < 0 || !(input->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return best;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(i);
    }
    return AVERROR_STREAM_NOT_FOUND;
}

} // namespace orvanta::services::asr::ffmpeg
