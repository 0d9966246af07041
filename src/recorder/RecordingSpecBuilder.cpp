// RecordingFacade::buildSpec and the no-overwrite rule for output paths.
#include "recorder/RecordingFacade.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvanta::services {

// Judges only the form of the path, not the disk. An empty path passes, as it means that none was
// asked for. `error` must not be null, since a refusal writes through it unchecked.
bool RecordingFacade::checkOutputPath(const QString& path, QString* error)
{
    if (path.isEmpty())
        return true;
    if (QDir::isRelativePath(path)) {
        *error = QStringLiteral("输出路径必须是绝对路径：%1").arg(path);
        return false;
    }
    if (!path.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive)
        && !path.endsWith(QLatin1String(".mkv"), Qt::CaseInsensitive)) {
        *error = QStringLiteral("输出文件只能是 .mp4 或 .mkv：%1").arg(path);
        return false;
    }
    return true;
}

// Looks at the folder itself, not its subfolders, and counts only files really removed. It must
// not run on a folder where a recording is just starting, because its output file exists empty
// before the first data arrives.
int RecordingFacade::sweepEmptyRecordings(const QString& dir)
{
    if (dir.isEmpty())
        return 0;
    int removed = 0;
    const QFileInfoList files =
        QDir(dir).entryInfoList({QStringLiteral("*.mp4"), QStringLiteral("*.mkv")}, QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo& file : files) {
        if (file.size() == 0 && QFile::remove(file.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

// Only finds a free name and does not reserve it. If talk.mp4 exists the next try is talk_2.mp4,
// and so on up to _999, after which there is no result.
std::optional<QString> RecordingFacade::uniqueOutputPath(const QString& path)
{
    if (!QFileInfo::exists(path))
        return path;
    const QFileInfo info(path);
    // The complete base name keeps inner dots, so a.b.mp4 becomes a.b_2.mp4.
    const QString stem = info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
    const QString suffix = info.suffix();
    for (int i = 2; i <= 999; ++i) {
        const QString candidate = suffix.isEmpty() ? QStringLiteral("%1_%2").arg(stem).arg(i)
                                                   : QStringLiteral("%1_%2.%3").arg(stem).arg(i).arg(suffix);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

// Checks the request in turn and gives up at the first fault, with its message in `error`. Nothing
// is created on disk here, so a free path may be taken before the recording starts.
std::optional<RecordingSpec> RecordingFacade::buildSpec(const RecordingRequest& request,
                                                        const QList<platform::MonitorInfo>& monitors,
                                                        const QString& defaultDir, const QDateTime& now,
                                                        QString* error)
{
    // `error` may be null here, unlike in checkOutputPath, which is why that call below gets a
    // local string.
    auto fail = [error](const QString& message) -> std::optional<RecordingSpec> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    if (request.fps < 1 || request.fps > 120)
        return fail(QStringLiteral("帧率 %1 超出范围（%2–%3）").arg(request.fps).arg(1).arg(120));

    RecordingSpec spec;
    if (!request.outputPath.isEmpty()) {
        QString pathError;
        if (!checkOutputPath(request.outputPath, &pathError))
            return fail(pathError);
        // A path the caller spelled out is refused when taken rather than renamed; only names
        // built from a folder get a number.
        if (QFileInfo::exists(request.outputPath))
            return fail(QStringLiteral("输出文件已存在，不会覆盖：%1").arg(request.outputPath));
        spec.outputPath = request.outputPath;
    } else {
        const QString folder = request.outputDir.isEmpty() ? defaultDir : request.outputDir;
        if (folder.isEmpty())
            return fail(QStringLiteral("未指定输出目录"));
        QString name;
        if (!request.fileName.isEmpty()) {
            // A name, never a path: it must stay inside the folder.
            if (request.fileName.contains(QLatin1Char('/')) || request.fileName.contains(QLatin1Char('\\'))
                || request.fileName.contains(QLatin1String("..")))
                return fail(QStringLiteral("文件名不能包含路径分隔符或 ..：%1").arg(request.fileName));
            name = request.fileName;
            // Any other ending is kept and extended: talk.avi becomes talk.avi.mp4, while talk.MKV
            // stays as it is.
            if (!name.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive)
                && !name.endsWith(QLatin1String(".mkv"), Qt::CaseInsensitive))
                name += QLatin1String(".mp4");
        } else {
            // The time resolves to seconds, so a second file within the same second relies on
            // uniqueOutputPath for its number.
            name = QStringLiteral("Orvanta_%1.mp4").arg(now.toString(QStringLiteral("yyyyMMdd_HHmmss")));
        }
        const QString joined = QDir(folder).filePath(name);
        const std::optional<QString> unique = uniqueOutputPath(joined);
        if (!unique)
            return fail(QStringLiteral("同名文件过多，无法生成新的文件名：%1").arg(joined));
        spec.outputPath = *unique;
    }

    spec.screen.fps = request.fps;
    spec.screen.captureCursor = true;
    // The value -1 stands for no monitor chosen; it remains in window mode and in a region request
    // without a monitor.
    spec.screen.monitorIndex = -1;
    spec.screen.adapterIndex = -1;
    spec.screen.outputIndex = -1;
    // Matches the monitor's own index, not its place in the list, and copies all three indices
    // together so they describe the same monitor. Without a match the spec is left untouched.
    auto takeMonitor = [&spec, &monitors](int index) {
        for (const auto& m : monitors) {
            if (m.index == index) {
                spec.screen.monitorIndex = m.index;
                spec.screen.adapterIndex = m.adapterIndex;
                spec.screen.outputIndex = m.outputIndex;
                return true;
            }
        }
        return false;
    };
    using Mode = RecordingRequest::Mode;
    switch (request.mode) {
    case Mode::Window:
        if (request.windowHandle == 0)
            return fail(QStringLiteral("窗口录制缺少窗口句柄"));
        spec.screen.windowHandle = request.windowHandle;
        break;
    case Mode::Region:
        if (request.region.isEmpty())
            return fail(QStringLiteral("区域录制的区域为空"));
        spec.screen.region = request.region;
        // A negative index means the region names no monitor; one that is given must exist.
        if (request.monitorIndex >= 0 && !takeMonitor(request.monitorIndex))
            return fail(QStringLiteral("找不到显示器 %1").arg(request.monitorIndex));
        break;
    case Mode::Monitor:
        // Here the monitor is required, so an index not in the list ends the build.
        if (!takeMonitor(request.monitorIndex))
            return fail(QStringLiteral("找不到显示器 %1").arg(request.monitorIndex));
        break;
    default:
        break;
    }

    // The enum may carry a number outside its range, so it is checked as an integer: 0 to 3 pass,
    // while 7 or -1 falls back to the microphone.
    const int source = int(request.audioSource);
    spec.audioSource = (source >= 0 && source <= 3) ? request.audioSource : RecordingSpec::AudioSource::Microphone;
    spec.videoEncoder = request.videoEncoder.value_or(encode::defaultVideoEncoder());
    spec.audio.deviceId.clear();
    // Stays the same for every source; the choice between microphone, loopback and mix travels in
    // spec.audioSource.
    spec.audio.mode = platform::AudioCaptureMode::Microphone;
    spec.audio.sampleRate = 48000;
    spec.audio.channels = 2;
    spec.audio.sampleFormat = 1;
    spec.videoBitrate = 8000000;
    spec.audioBitrate = 192000;
    spec.showCameraPip = false;
    spec.showKeystrokes = false;
    spec.maxOutputSize = request.maxOutputSize;
    spec.fragmented = true;
    return spec;
}

}  // namespace orvanta::services
