#include "ui/main/VideoImport.h"

#include "platform/fs/UserFiles.h"
#include "speech/FfmpegAudioInput.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace orvanta {

ImportProbe probeImportedVideo(const QString& absolutePath)
{
    namespace ff = services::asr::ffmpeg;
    const auto refuse = [](const char* reason) {
        return ImportProbe { false, 0, QCoreApplication::translate("orvanta::MainWindow", reason) };
    };
    // A FIFO, a device or a dangling link is refused with its reason before anything opens it.
    platform::UserFile file;
    const platform::UserFile::Status opened = file.open(absolutePath);
    if (opened != platform::UserFile::Status::Ok) {
        const QString why = opened == platform::UserFile::Status::Absent ? platform::absentReason() : file.reason();
        return { false, 0,
            QCoreApplication::translate("orvanta::MainWindow", "读不了这个文件（%1）。").arg(why) };
    }
    if (file.claimedSize() == 0)
        return refuse(QT_TRANSLATE_NOOP("orvanta::MainWindow", "文件是空的（0 字节），里面没有视频。"));
    ff::InputPtr input;
    if (ff::openLocalMediaFile(absolutePath, &input) < 0 || avformat_find_stream_info(input.get(), nullptr) < 0)
        return refuse(QT_TRANSLATE_NOOP("orvanta::MainWindow", "读不出这个文件：它不是能播放的视频（可能是文本或其他格式，或已损坏）。"));
    if (av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) < 0)
        return refuse(QT_TRANSLATE_NOOP("orvanta::MainWindow", "文件里没有画面（只有声音或其他数据），不是视频。"));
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
    return { true, std::max<qint64>(0, ms), QString() };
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
