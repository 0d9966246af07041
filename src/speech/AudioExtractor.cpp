#include "speech/AudioExtractor.h"

#include "core/Logger.h"
#include "fs/FolderMark.h"
#include "fs/Leftovers.h"
#include "fs/PoolJob.h"
#include "fs/SafeRemove.h"
#include "fs/SystemReason.h"
#include "speech/FfmpegAudioInput.h"
#include "speech/PictureTimeAudio.h"
#include "speech/SilenceDetector.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace orvanta::services::asr
{

namespace
{

constexpr int kRate = 16000;
constexpr int kEnvelopeWindowMs = 50;
constexpr int kEnvelopeWindowSamples = kRate / 1000 * kEnvelopeWindowMs; // 800
constexpr qint64 kSliceChunk = 1048576;
// Below telephone quality a track holds no speech to recognise; at 1 Hz a few bytes would also
// expand into tens of megabytes of 16 kHz audio.
constexpr int kMinSourceRate = 8000;
const char kTempPrefix[] = "orvanta-asr-";

// True when the demuxer's index places samples of the stream beyond the end of the file: the
// file was cut off (the MP4 demuxer reports such a cut as a normal end of file).
bool indexReachesPastEnd(AVFormatContext* input, AVStream* stream)
{
    const int64_t fileSize = input->pb ? avio_size(input->pb) : -1;
    const int count = avformat_index_get_entries_count(stream);
    if (fileSize <= 0 || count <= 0)
        return false;
    const AVIndexEntry* last = avformat_index_get_entry(stream, count - 1);
    return last && last->pos >= 0 && last->pos + last->size > fileSize;
}

// A recognition temporary folder's end: removed without following a link when its last holder
// goes, its mark let go of after, so a sweep never meets it while it is in use.
struct TempFolderRemoval {
    QString path;
    QString root;
    fs::FolderMark mark;
    ~TempFolderRemoval()
    {
        const fs::SafeRemoveResult removed = fs::removeTreeNoFollow(path, root);
        if (!removed.ok)
            logWarning(QStringLiteral("AudioExtractor: 临时目录没删掉 · ") + removed.message);
    }
};

// The deleter of an extraction's folder: whichever copy of the result goes last, on whatever
// thread (the GUI thread, as a rule), the folder and its audio go on the pool, after the other
// file work in it. Once the application is going the pool takes nothing and the work is dropped
// at once: the folder then goes here, with it.
void removeOnPool(QTemporaryDir* folder, std::shared_ptr<TempFolderRemoval> removal)
{
    const QString path = folder->path();
    delete folder;
    fs::runOnPoolInOrder(
        nullptr, AudioExtractor::tempFolderOrder(path), [removal = std::move(removal)]() mutable -> fs::PoolAnswer {
            removal.reset();
            return {};
        });
}

// The folder of this user's own recognition temporaries, owner-only; empty when it cannot be
// made or is not this user's own real folder (`*error` then says why). With `create` false a
// missing folder is not made.
QString privateTempRoot(bool create, QString* error)
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString root = QDir::cleanPath(QDir(cache).absoluteFilePath(QStringLiteral("asr-temp")));
    const QByteArray name = QFile::encodeName(root);
    if (create && (!QDir().mkpath(cache) || (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST))) {
        *error = fs::reasonForErrno(errno);
        return {};
    }
    struct stat st {
    };
    if (::lstat(name.constData(), &st) != 0) {
        *error = fs::reasonForErrno(errno);
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *error = QStringLiteral("%1 不是本用户自己的文件夹").arg(QDir::toNativeSeparators(root));
        return {};
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0) {
        *error = fs::reasonForErrno(errno);
        return {};
    }
    return root;
}

// An extraction's temporary folder until it is handed over with the result: a failure before
// that removes it at once, on the extraction's thread.
struct TempFolder {
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<TempFolderRemoval> removal;

    // The result's handle: the folder goes on the pool once its last copy goes.
    std::shared_ptr<QTemporaryDir> handOver()
    {
        return std::shared_ptr<QTemporaryDir>(
            dir.release(), [removal = std::move(removal)](QTemporaryDir* folder) mutable {
                removeOnPool(folder, std::move(removal));
            });
    }
};

// A fresh "orvanta-asr-XXXXXX" folder (owner-only) in `chosenRoot`, or in the private root when
// that is empty, carrying the program's mark for as long as it is in use.
std::optional<TempFolder> makeTempFolder(const QString& chosenRoot, QString* error)
{
    QString root = chosenRoot;
    if (root.isEmpty()) {
        root = privateTempRoot(true, error);
        if (root.isEmpty())
            return std::nullopt;
    } else {
        root = QDir::cleanPath(QDir(root).absolutePath());
        QDir().mkpath(root);
    }
    TempFolder folder;
    folder.dir = std::make_unique<QTemporaryDir>(QDir(root).filePath(QLatin1String(kTempPrefix) + "XXXXXX"));
    if (!folder.dir->isValid()) {
        *error = folder.dir->errorString();
        return std::nullopt;
    }
    folder.dir->setAutoRemove(false);
    folder.removal = std::make_shared<TempFolderRemoval>();
    folder.removal->path = folder.dir->path();
    folder.removal->root = root;
    if (!folder.removal->mark.place(folder.dir->path(), error))
        return std::nullopt;
    return folder;
}

QString ffmpegErrorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

// Held by an extraction's pool work until the extraction has returned, or by the pool's job
// until it is dropped unrun (once the application is going): the destructor waits for it.
struct RunningExtraction {
    std::promise<void> done;
    ~RunningExtraction() { done.set_value(); }
};

// Streams the 16 kHz mono samples of the sound, as PictureTimeAudio places them on picture time,
// to the WAV file and folds them into the envelope and the progress reports.
class WavSink
{
public:
    WavSink(QFile* file, const AudioExtractor::Control& control, qint64 expectedSamples) :
        m_file(file), m_control(control), m_expected(expectedSamples)
    {
    }

    bool append(const int16_t* data, int count)
    {
        if (count <= 0)
            return true;
        const qint64 bytes = qint64(count) * 2;
        if (m_file->write(reinterpret_cast<const char*>(data), bytes) != bytes) {
            error = QStringLiteral("写临时音频文件失败：") + m_file->errorString();
            return false;
        }
        for (int i = 0; i < count; ++i) {
            const double v = data[i] / 32768.0;
            m_sum += v * v;
            if (++m_count == kEnvelopeWindowSamples)
                closeWindow();
        }
        samples += count;
        reportProgress();
        return true;
    }

    void closeWindow()
    {
        if (m_count == 0)
            return;
        envelope.append(cut::SilenceDetector::amplitudeToDb(std::sqrt(m_sum / m_count)));
        m_sum = 0.0;
        m_count = 0;
    }

    qint64 samples = 0; // written, silence included
    QList<double> envelope;
    QString error;

private:
    void reportProgress()
    {
        if (!m_control.progress || m_expected <= 0)
            return;
        double fraction = double(samples) / double(m_expected);
        int percent = 99;
        if (fraction > 0.99)
            fraction = 0.99;
        else
            percent = int(100.0 * fraction);
        if (percent == m_lastPercent)
            return;
        m_lastPercent = percent;
        m_control.progress(fraction);
    }

    QFile* m_file;
    const AudioExtractor::Control& m_control;
    qint64 m_expected;
    double m_sum = 0.0;
    int m_count = 0;
    int m_lastPercent = -1;
};

} // namespace

AudioExtractor::AudioExtractor(QObject* parent) : QObject(parent)
{
    registerBatchAsrMetaTypes();
}

AudioExtractor::~AudioExtractor()
{
    m_cancelFlag.exchange(1);
    if (m_done.valid())
        m_done.wait();
}

bool AudioExtractor::extractAsync(const QString& videoPath)
{
    if (isRunning())
        return false;
    m_cancelFlag.store(0);
    m_running = true;
    auto running = std::make_shared<RunningExtraction>();
    m_done = running->done.get_future().share();
    Control control;
    control.cancelFlag = &m_cancelFlag;
    control.tempRoot = tempRoot;
    control.progress = [this](double fraction) {
        QMetaObject::invokeMethod(this, [this, fraction] { emit progressChanged(fraction); }, Qt::QueuedConnection);
    };
    fs::runOnPool(this, [this, videoPath, control, running]() mutable -> fs::PoolAnswer {
        AudioExtractResult result = extract(videoPath, control);
        running.reset();
        return [this, result = std::move(result)] {
            m_running = false;
            emit finished(result);
        };
    });
    return true;
}

void AudioExtractor::cancel()
{
    m_cancelFlag.exchange(1);
}

bool AudioExtractor::isRunning() const
{
    return m_running;
}

AudioExtractResult AudioExtractor::extract(const QString& videoPath)
{
    return extract(videoPath, Control());
}

AudioExtractResult AudioExtractor::extract(const QString& videoPath, const Control& control)
{
    QElapsedTimer elapsed;
    elapsed.start();
    AudioExtractResult result;
    auto fail = [&result](const QString& message) {
        result.message = message;
        return result;
    };

    // The sound on picture time: sample n of the file is picture time n / 16 000 s.
    using Audio = ffmpeg::PictureTimeAudio;
    Audio audio;
    Audio::Options options;
    options.rate = kRate;
    options.format = Audio::SampleFormat::Int16;
    options.minSourceRate = kMinSourceRate;
    options.readErrorsFail = true; // a truncated or damaged file: never partial audio as success
    options.refuseOverlong = true;
    options.cancelFlag = control.cancelFlag;
    switch (audio.open(videoPath, options)) {
    case Audio::Failure::None:
        break;
    case Audio::Failure::Open:
        return fail(QStringLiteral("无法打开媒体文件"));
    case Audio::Failure::StreamInfo:
        return fail(QStringLiteral("无法读取媒体流信息"));
    case Audio::Failure::NoAudio:
        result.status = AudioExtractResult::NoAudio;
        return fail(QStringLiteral("无音轨"));
    case Audio::Failure::NoDecoder:
        return fail(QStringLiteral("找不到音频解码器"));
    case Audio::Failure::DecoderAlloc:
        return fail(QStringLiteral("创建解码器失败"));
    case Audio::Failure::DecoderParameters:
        return fail(QStringLiteral("读取音轨参数失败"));
    case Audio::Failure::DecoderOpen:
        return fail(QStringLiteral("打开音频解码器失败"));
    case Audio::Failure::NoRate:
        return fail(QStringLiteral("音轨采样率无效"));
    case Audio::Failure::RateTooLow:
        return fail(QStringLiteral("音轨采样率过低：%1 Hz").arg(audio.stream()->codecpar->sample_rate));
    case Audio::Failure::Memory:
        return fail(QStringLiteral("内存不足"));
    default:
        return fail(QStringLiteral("音频重采样初始化失败"));
    }
    AVFormatContext* const input = audio.input();

    QString tempError;
    std::optional<TempFolder> tempDir = makeTempFolder(control.tempRoot, &tempError);
    if (!tempDir)
        return fail(QStringLiteral("无法创建临时目录：") + tempError);
    const QString wavPath = tempDir->dir->filePath(QStringLiteral("audio.wav"));
    QFile file(wavPath);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("无法写临时音频文件：") + file.errorString());
    if (file.write(buildWavHeader(0)) != 44)
        return fail(QStringLiteral("写临时音频文件失败：") + file.errorString());

    const qint64 expected = input->duration >= 1 ? qint64(double(input->duration) / 1000000.0 * kRate) : 0;
    WavSink sink(&file, control, expected);
    switch (audio.read([&sink](const void* samples, int count) {
        return sink.append(static_cast<const int16_t*>(samples), count);
    })) {
    case Audio::Failure::None:
        break;
    case Audio::Failure::Cancelled:
        result.status = AudioExtractResult::Cancelled;
        return fail(QStringLiteral("已取消"));
    case Audio::Failure::Read:
        return fail(QStringLiteral("读取音频数据失败：") + ffmpegErrorText(audio.readError()));
    case Audio::Failure::Overlong:
        return fail(QStringLiteral("音轨解码长度超出媒体时长"));
    case Audio::Failure::Sink:
        return fail(sink.error);
    default:
        return fail(QStringLiteral("音频重采样失败"));
    }
    sink.closeWindow();
    if (sink.samples == 0)
        return fail(QStringLiteral("音轨里没有可解码的音频"));
    // A cut-off file ends like a whole one: half a transcript must never pass as done.
    if (indexReachesPastEnd(input, audio.stream()))
        return fail(QStringLiteral("媒体文件不完整（音频数据被截断）"));
    // Judged on picture time: the silence of a gap or of a late start counts, as the file states
    // where the sound ends.
    const qint64 placedMs = sink.samples / (kRate / 1000);
    const qint64 statedEndMs = audio.statedEndMs();
    if (statedEndMs > 0 && placedMs < statedEndMs - Audio::lengthToleranceMs(statedEndMs))
        return fail(QStringLiteral("媒体文件不完整：音频只解出 %1ms，文件标明 %2ms").arg(placedMs).arg(statedEndMs));

    const qint64 dataBytes = sink.samples * 2;
    if (!file.seek(0) || file.write(buildWavHeader(dataBytes)) != 44 || !file.flush())
        return fail(QStringLiteral("写临时音频文件失败：") + file.errorString());
    file.close();

    result.status = AudioExtractResult::Ok;
    result.wavPath = wavPath;
    result.tempDir = tempDir->handOver();
    result.durationMs = sink.samples / 16;
    result.envelopeDb = std::move(sink.envelope);
    result.envelopeWindowMs = kEnvelopeWindowMs;
    if (control.progress)
        control.progress(1.0);
    logInfo(QStringLiteral("AudioExtractor: 抽取完成 · 时长 %1ms · %2 字节 · 耗时 %3ms")
                .arg(result.durationMs)
                .arg(dataBytes + 44)
                .arg(elapsed.elapsed()));
    return result;
}

QByteArray AudioExtractor::buildWavHeader(qint64 dataBytes)
{
    QByteArray header(44, '\0');
    char* p = header.data();
    auto put32 = [p](int at, quint32 v) { qToLittleEndian<quint32>(v, p + at); };
    auto put16 = [p](int at, quint16 v) { qToLittleEndian<quint16>(v, p + at); };
    memcpy(p, "RIFF", 4);
    put32(4, quint32(dataBytes + 36));
    memcpy(p + 8, "WAVE", 4);
    memcpy(p + 12, "fmt ", 4);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, kRate);
    put32(28, kRate * 2);
    put16(32, 2);
    put16(34, 16);
    memcpy(p + 36, "data", 4);
    put32(40, quint32(dataBytes));
    return header;
}

bool AudioExtractor::sliceWav(const QString& sourceWav, qint64 startMs, qint64 endMs, const QString& outPath,
                              QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    QFile source(sourceWav);
    if (!source.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("无法读取音频：") + source.errorString());
    if (source.size() <= 43)
        return fail(QStringLiteral("音频文件过短"));
    const QByteArray header = source.read(44);
    if (header.size() != 44 || !header.startsWith("RIFF") || header.mid(8, 4) != "WAVE")
        return fail(QStringLiteral("不是本模块产出的 WAV 文件"));
    const qint64 dataSize = source.size() - 44;
    auto toByte = [dataSize](qint64 ms) {
        const qint64 byte = qBound<qint64>(0, ms * 32, dataSize);
        return byte - byte % 2;
    };
    const qint64 startByte = toByte(startMs);
    const qint64 endByte = toByte(endMs);
    if (endByte <= startByte)
        return fail(QStringLiteral("切段范围为空"));
    QFile out(outPath);
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("无法写切段文件：") + out.errorString());
    if (out.write(buildWavHeader(endByte - startByte)) != 44)
        return fail(QStringLiteral("写切段文件失败：") + out.errorString());
    if (!source.seek(44 + startByte))
        return fail(QStringLiteral("音频定位失败"));
    qint64 left = endByte - startByte;
    while (left > 0) {
        const QByteArray chunk = source.read(qMin(left, kSliceChunk));
        if (chunk.isEmpty())
            return fail(QStringLiteral("读取音频失败"));
        if (out.write(chunk) != chunk.size())
            return fail(QStringLiteral("写切段文件失败：") + out.errorString());
        left -= chunk.size();
    }
    if (!out.flush())
        return fail(QStringLiteral("写切段文件失败：") + out.errorString());
    out.close();
    return true;
}

QString AudioExtractor::tempFolderOrder(const QString& folder)
{
    return QStringLiteral("asr:") + folder;
}

void AudioExtractor::sweepStaleTempDirs(qint64 maxAgeMs, const QString& root)
{
    const QDateTime cutoff = QDateTime::currentDateTime().addMSecs(-maxAgeMs);
    // At start-up, before the window shows: a crashed batch's folders hold 115 MB an hour of
    // audio. Pool work does not run once the application is going; a sweep left undone then is
    // made at the next start. Only folders with this program's mark that no extraction holds go:
    // anyone's "orvanta-asr-*" folder in a shared temporary folder stays.
    fs::runOnPool(nullptr, [root, cutoff]() -> fs::PoolAnswer {
        QString folder = root;
        if (folder.isEmpty()) {
            QString error;
            folder = privateTempRoot(false, &error);
            if (folder.isEmpty())
                return {};
        }
        fs::MarkedSweep sweep = fs::sweepMarkedFolders(folder, QLatin1String(kTempPrefix), cutoff);
        // Removals of such folders that a killed program left half done.
        sweep.removed += fs::finishPurgingTrees(folder, QLatin1String(kTempPrefix), &sweep.failures);
        for (const QString& failure : sweep.failures)
            logWarning(QStringLiteral("AudioExtractor: 清扫残留临时目录失败 · ") + failure);
        if (sweep.removed > 0)
            logInfo(QStringLiteral("AudioExtractor: 清扫残留临时目录 %1 个").arg(sweep.removed));
        return {};
    });
}

QString AudioExtractor::defaultTempRoot()
{
    QString error;
    return privateTempRoot(false, &error);
}

} // namespace orvanta::services::asr
