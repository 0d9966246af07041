#include "ui/main/VideoImport.h"

#include "fs/UserFiles.h"
#include "speech/FfmpegAudioInput.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace orvanta {

namespace
{

namespace ff = services::asr::ffmpeg;

// The demuxers of single image files ("image2" by name, "png_pipe", "jpeg_pipe" … by content).
bool isImageDemuxer(const AVInputFormat* format)
{
    const QLatin1String name(format->name);
    return name == QLatin1String("image2") || name.endsWith(QLatin1String("_pipe"));
}

// What reading the picture stream's packets shows: how many there are (the count stops at two
// unless the whole stream is read) and, for the whole stream, how long its pictures play in µs,
// the pieces after each restart of the clock (joined MPEG-TS files) added up.
struct PictureScan {
    int pictures = 0;
    qint64 shownUs = 0;
    int pieces = 0;
};

PictureScan scanPictures(AVFormatContext* input, int video, bool whole)
{
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (int(i) != video)
            input->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVRational timeBase = input->streams[video]->time_base;
    PictureScan scan;
    ff::PacketPtr packet(av_packet_alloc());
    int64_t lastDts = AV_NOPTS_VALUE;
    int64_t pieceStart = AV_NOPTS_VALUE;
    int64_t pieceEnd = AV_NOPTS_VALUE;
    auto closePiece = [&] {
        if (pieceStart != AV_NOPTS_VALUE && pieceEnd > pieceStart) {
            scan.shownUs += av_rescale_q(pieceEnd - pieceStart, timeBase, AVRational { 1, AV_TIME_BASE });
            ++scan.pieces;
        }
        pieceStart = pieceEnd = AV_NOPTS_VALUE;
    };
    while (packet && (whole || scan.pictures < 2) && av_read_frame(input, packet.get()) >= 0) {
        if (packet->stream_index == video) {
            ++scan.pictures;
            // Decoding times only rise within one stream; a step back starts the next file's clock.
            if (packet->dts != AV_NOPTS_VALUE) {
                if (lastDts != AV_NOPTS_VALUE && packet->dts < lastDts)
                    closePiece();
                lastDts = packet->dts;
            }
            if (packet->pts != AV_NOPTS_VALUE) {
                const int64_t end = packet->pts + std::max<int64_t>(packet->duration, 0);
                pieceStart = pieceStart == AV_NOPTS_VALUE ? packet->pts : std::min(pieceStart, packet->pts);
                pieceEnd = pieceEnd == AV_NOPTS_VALUE ? end : std::max(pieceEnd, end);
            }
        }
        av_packet_unref(packet.get());
    }
    closePiece();
    return scan;
}

} // namespace

ImportProbe probeImportedVideo(const QString& absolutePath)
{
    const auto refuse = [](const char* reason) {
        return ImportProbe { false, 0, QCoreApplication::translate("orvanta::MainWindow", reason) };
    };
    // A FIFO, a device or a dangling link is refused with its reason before anything opens it.
    fs::UserFile file;
    const fs::UserFile::Status opened = file.open(absolutePath);
    if (opened != fs::UserFile::Status::Ok) {
        const QString why = opened == fs::UserFile::Status::Absent ? fs::absentReason() : file.reason();
        return { false, 0,
            QCoreApplication::translate("orvanta::MainWindow", "读不了这个文件（%1）。").arg(why) };
    }
    if (file.claimedSize() == 0)
        return refuse(QT_TRANSLATE_NOOP("orvanta::MainWindow", "文件是空的（0 字节），里面没有视频。"));
    ff::InputPtr input;
    if (ff::openLocalMediaFile(absolutePath, &input) < 0 || avformat_find_stream_info(input.get(), nullptr) < 0)
        return refuse(QT_TRANSLATE_NOOP("orvanta::MainWindow", "读不出这个文件：它不是能播放的视频（可能是文本或其他格式，或已损坏）。"));
    const int video = ff::findPictureStream(input.get());
    if (video < 0) {
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            if (input->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)
                return refuse(QT_TRANSLATE_NOOP("orvanta::MainWindow", "文件里只有声音和一张封面图片（例如音乐文件），没有视频画面。"));
        }
        return refuse(QT_TRANSLATE_NOOP("orvanta::MainWindow", "文件里没有画面（只有声音或其他数据），不是视频。"));
    }
    // Containers whose clock may restart (MPEG-TS and the like) are read whole: joined files show
    // all their pieces, while the container's duration spans only first to last time.
    const bool restarts = input->iformat->flags & AVFMT_TS_DISCONT;
    const PictureScan scan = isImageDemuxer(input->iformat) ? PictureScan() : scanPictures(input.get(), video, restarts);
    if (scan.pictures < 2)
        return refuse(QT_TRANSLATE_NOOP("orvanta::MainWindow", "这是一张静态图片，不是视频。"));
    qint64 ms = 0;
    if (input->duration >= 1) {
        ms = input->duration / 1000;
    } else {
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* stream = input->streams[i];
            if (stream->duration <= 0 || stream->time_base.den <= 0 || stream->time_base.num <= 0)
                continue;
            ms = std::max<qint64>(ms, av_rescale_q(stream->duration, stream->time_base, AVRational { 1, 1000 }));
        }
    }
    if (scan.pieces > 1)
        ms = std::max<qint64>(ms, scan.shownUs / 1000);
    return { true, std::max<qint64>(0, ms), QString() };
}

QStringList importVideoSuffixes()
{
    return { QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("mov"), QStringLiteral("avi"),
        QStringLiteral("webm"), QStringLiteral("ts"), QStringLiteral("m2ts"), QStringLiteral("mts"),
        QStringLiteral("flv"), QStringLiteral("mpg"), QStringLiteral("mpeg"), QStringLiteral("m4v"),
        QStringLiteral("wmv"), QStringLiteral("3gp"), QStringLiteral("ogv"), QStringLiteral("vob") };
}

QString importFileFilter()
{
    QStringList patterns;
    for (const QString& suffix : importVideoSuffixes())
        patterns << QStringLiteral("*.") + suffix;
    return QCoreApplication::translate("orvanta::MainWindow", "视频文件 (%1);;所有文件 (*)").arg(patterns.join(QLatin1Char(' ')));
}

database::Recording importedRecording(const QFileInfo& file, qint64 durationMs)
{
    database::Recording row;
    row.filePath = file.absoluteFilePath();
    row.fileName = file.fileName();
    row.fileSize = file.size();
    row.durationMs = std::max<qint64>(0, durationMs);
    row.captureMode = QStringLiteral("imported");
    row.monitorIndex = -1;
    row.audioSource = QStringLiteral("imported");
    row.videoEncoder = QStringLiteral("unknown");
    const QString suffix = file.suffix().toLower();
    row.container = suffix.isEmpty() ? QStringLiteral("video") : suffix;
    row.title = file.completeBaseName();
    row.tags = QStringLiteral("imported");
    row.notes = QCoreApplication::translate("orvanta::MainWindow", "由导入视频入口添加。");
    return row;
}

} // namespace orvanta
