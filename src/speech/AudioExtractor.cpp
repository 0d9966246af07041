#include "speech/AudioExtractor.h"

#include "core/Logger.h"
#include "fs/FolderMark.h"
#include "fs/Leftovers.h"
#include "fs/PoolJob.h"
#include "fs/SafeRemove.h"
#include "speech/FfmpegAudioInput.h"
#include "speech/SilenceDetector.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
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
// A decoded length this much shorter than the media's duration means a cut-off file; this much
// longer means a stream that lies about its length. Whichever is larger of the two counts.
constexpr qint64 kLengthToleranceMs = 2000;
constexpr int kLengthTolerancePercent = 10;
const char kTempPrefix[] = "orvanta-asr-";
// Sound that resumes this much later than the samples so far reach is a gap in the track and is
// filled with silence; smaller steps are the codec's jitter. Sound whose times step back (joined
// files restart their clock) runs on where it is.
constexpr qint64 kGapSamples = kRate / 10;
// The video packets read to find where the first picture is shown: a reordered stream shows its
// first picture within its first GOP's leading packets.
constexpr int kOriginPackets = 32;
constexpr int kOriginReadLimit = 4096;

qint64 toMicroseconds(int64_t ts, AVRational timeBase)
{
    return av_rescale_q_rnd(
        ts, timeBase, AVRational { 1, AV_TIME_BASE }, AVRounding(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
}

// Where the file's first picture is shown, in microseconds on the file's clock: picture time 0,
// from which subtitles and cuts count. Empty for a file without moving pictures.
std::optional<qint64> pictureOriginUs(const QString& path)
{
    ffmpeg::InputPtr input;
    if (ffmpeg::openLocalMediaFile(path, &input) < 0 || avformat_find_stream_info(input.get(), nullptr) < 0)
        return std::nullopt;
    const int video = ffmpeg::findPictureStream(input.get());
    if (video < 0)
        return std::nullopt;
    const AVRational timeBase = input->streams[video]->time_base;
    ffmpeg::PacketPtr packet(av_packet_alloc());
    std::optional<int64_t> first;
    int seen = 0;
    for (int read = 0; packet && seen < kOriginPackets && read < kOriginReadLimit; ++read) {
        if (av_read_frame(input.get(), packet.get()) < 0)
            break;
        // Packets an edit list hides are decoded, never shown.
        if (packet->stream_index == video && packet->pts != AV_NOPTS_VALUE && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
            first = first ? std::min(*first, packet->pts) : packet->pts;
            ++seen;
        }
        av_packet_unref(packet.get());
    }
    if (!first)
        return std::nullopt;
    return toMicroseconds(*first, timeBase);
}

// The length of the audio stream in milliseconds as the file states it (the stream's own
// duration, else the container's), or 0 when the file does not know it or only guesses it from
// the bit rate.
qint64 statedDurationMs(const AVFormatContext* input, const AVStream* stream)
{
    if (input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return 0;
    if (stream->duration > 0 && stream->time_base.num > 0 && stream->time_base.den > 0)
        return av_rescale_q(stream->duration, stream->time_base, AVRational { 1, 1000 });
    return input->duration > 0 ? input->duration / 1000 : 0;
}

qint64 lengthToleranceMs(qint64 durationMs)
{
    return qMax(kLengthToleranceMs, durationMs * kLengthTolerancePercent / 100);
}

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
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    struct stat st {
    };
    if (::lstat(name.constData(), &st) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *error = QStringLiteral("%1 不是本用户自己的文件夹").arg(QDir::toNativeSeparators(root));
        return {};
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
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

// Streams converted 16 kHz mono samples to the WAV file and folds them into the envelope and
// the progress reports. Sample n of the file is picture time n / 16 000 s: silence fills the time
// before late sound and gaps inside it, sound before the first picture is left out.
class Sink
{
public:
    // maxDecoded: more decoded samples than this fail the extraction (0: no bound).
    Sink(QFile* file, SwrContext* swr, const AudioExtractor::Control& control, qint64 expectedSamples,
         qint64 maxDecoded) :
        m_file(file), m_swr(swr), m_control(control), m_expected(expectedSamples), m_maxDecoded(maxDecoded)
    {
    }

    // Where the frame's first sample belongs (in samples from picture time 0, unknown for a frame
    // without a time) and how far silence may reach (0: nowhere past the start). The first frame
    // places the track; a later one that resumes after a gap gets the gap filled.
    bool place(std::optional<qint64> at, qint64 padLimit)
    {
        if (!at)
            return true;
        if (!m_placed) {
            m_placed = true;
            if (*at < 0) {
                m_drop = -*at;
                return true;
            }
            return *at <= padLimit ? pad(*at) : true;
        }
        const qint64 next = samples + swr_get_delay(m_swr, kRate) - m_drop;
        if (*at - next > kGapSamples && *at <= padLimit)
            return pad(*at - next);
        return true;
    }

    // Converts one frame, or the converter's rest when frame is null. False on failure, with
    // the reason in m_error.
    bool convert(const AVFrame* frame)
    {
        const int inSamples = frame ? frame->nb_samples : 0;
        const int capacity = swr_get_out_samples(m_swr, inSamples);
        if (capacity < 0)
            return failResample();
        if (capacity == 0)
            return true;
        m_buffer.resize(size_t(capacity));
        auto* out = reinterpret_cast<uint8_t*>(m_buffer.data());
        const int converted = swr_convert(m_swr, &out, capacity,
                                          frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                                          inSamples);
        if (converted < 0)
            return failResample();
        if (m_maxDecoded > 0 && decoded + converted > m_maxDecoded) {
            error = QStringLiteral("音轨解码长度超出媒体时长");
            return false;
        }
        decoded += converted;
        const qint64 dropped = std::min<qint64>(m_drop, converted);
        m_drop -= dropped;
        return append(m_buffer.data() + dropped, converted - int(dropped));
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
    qint64 decoded = 0; // converted from the track
    QList<double> envelope;
    QString error;

private:
    bool pad(qint64 count)
    {
        const std::vector<int16_t> silence(size_t(std::min<qint64>(count, kRate)), 0);
        while (count > 0) {
            const int n = int(std::min<qint64>(count, kRate));
            if (!append(silence.data(), n))
                return false;
            count -= n;
        }
        return true;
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

    bool failResample()
    {
        error = QStringLiteral("音频重采样失败");
        return false;
    }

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
    SwrContext* m_swr;
    const AudioExtractor::Control& m_control;
    qint64 m_expected;
    qint64 m_maxDecoded;
    bool m_placed = false;
    qint64 m_drop = 0; // converted samples still to leave out (sound before the first picture)
    std::vector<int16_t> m_buffer;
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
    if (m_watcher && m_watcher->isRunning())
        m_watcher->waitForFinished();
}

bool AudioExtractor::extractAsync(const QString& videoPath)
{
    if (isRunning())
        return false;
    m_cancelFlag.store(0);
    if (!m_watcher) {
        m_watcher = new QFutureWatcher<AudioExtractResult>(this);
        connect(m_watcher, &QFutureWatcher<AudioExtractResult>::finished, this,
                [this] { emit finished(m_watcher->result()); });
    }
    Control control;
    control.cancelFlag = &m_cancelFlag;
    control.tempRoot = tempRoot;
    control.progress = [this](double fraction) {
        QMetaObject::invokeMethod(this, [this, fraction] { emit progressChanged(fraction); }, Qt::QueuedConnection);
    };
    m_watcher->setFuture(QtConcurrent::run([videoPath, control] { return extract(videoPath, control); }));
    return true;
}

void AudioExtractor::cancel()
{
    m_cancelFlag.exchange(1);
}

bool AudioExtractor::isRunning() const
{
    return m_watcher && m_watcher->isRunning();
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

    ffmpeg::InputPtr input;
    if (ffmpeg::openLocalMediaFile(videoPath, &input) < 0)
        return fail(QStringLiteral("无法打开媒体文件"));
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return fail(QStringLiteral("无法读取媒体流信息"));
    const AVCodec* decoder = nullptr;
    const int streamIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex == AVERROR_STREAM_NOT_FOUND) {
        result.status = AudioExtractResult::NoAudio;
        return fail(QStringLiteral("无音轨"));
    }
    if (streamIndex < 0 || !decoder)
        return fail(QStringLiteral("找不到音频解码器"));

    ffmpeg::CodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec)
        return fail(QStringLiteral("创建解码器失败"));
    if (avcodec_parameters_to_context(codec.get(), input->streams[streamIndex]->codecpar) < 0)
        return fail(QStringLiteral("读取音轨参数失败"));
    // With it the decoder moves a frame's time past the encoder's priming samples it leaves out.
    codec->pkt_timebase = input->streams[streamIndex]->time_base;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return fail(QStringLiteral("打开音频解码器失败"));
    if (codec->sample_rate <= 0)
        return fail(QStringLiteral("音轨采样率无效"));
    if (codec->sample_rate < kMinSourceRate)
        return fail(QStringLiteral("音轨采样率过低：%1 Hz").arg(codec->sample_rate));
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = codec->ch_layout.nb_channels >= 1 ? codec->ch_layout.nb_channels : 2;
        av_channel_layout_uninit(&codec->ch_layout);
        av_channel_layout_default(&codec->ch_layout, channels);
    }

    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    SwrContext* rawSwr = nullptr;
    const int swrRc = swr_alloc_set_opts2(&rawSwr, &mono, AV_SAMPLE_FMT_S16, kRate, &codec->ch_layout,
                                          codec->sample_fmt, codec->sample_rate, 0, nullptr);
    ffmpeg::SwrPtr swr(rawSwr);
    if (swrRc < 0 || !swr || swr_init(swr.get()) < 0)
        return fail(QStringLiteral("音频重采样初始化失败"));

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
    AVStream* audioStream = input->streams[streamIndex];
    const qint64 statedMs = statedDurationMs(input.get(), audioStream);
    const qint64 maxSamples = statedMs > 0 ? (statedMs + lengthToleranceMs(statedMs)) * (kRate / 1000) : 0;
    // Picture time 0 is where the first picture is shown; a file without pictures starts with its
    // first sound. Silence reaches at most to the end the container states (a minute where it
    // states none), so a stray time cannot fill the disk.
    const std::optional<qint64> originUs = pictureOriginUs(videoPath);
    qint64 padLimit = kRate * 60;
    if (input->duration > 0 && originUs) {
        const qint64 endUs = (input->start_time != AV_NOPTS_VALUE ? input->start_time : 0) + input->duration;
        const qint64 endMs = (endUs - *originUs) / 1000;
        padLimit = std::max<qint64>(0, endMs + lengthToleranceMs(endMs)) * (kRate / 1000);
    }
    const auto frameAt = [&](const AVFrame* decodedFrame) -> std::optional<qint64> {
        const int64_t ts = decodedFrame->best_effort_timestamp;
        if (!originUs || ts == AV_NOPTS_VALUE)
            return std::nullopt;
        return av_rescale(toMicroseconds(ts, audioStream->time_base) - *originUs, kRate, AV_TIME_BASE);
    };
    ffmpeg::PacketPtr packet(av_packet_alloc());
    ffmpeg::FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        return fail(QStringLiteral("内存不足"));

    Sink sink(&file, swr.get(), control, expected, maxSamples);
    auto drainFrames = [&]() -> bool {
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            const bool ok = sink.place(frameAt(frame.get()), padLimit) && sink.convert(frame.get());
            av_frame_unref(frame.get());
            if (!ok)
                return false;
        }
        return true;
    };

    for (;;) {
        const int rc = av_read_frame(input.get(), packet.get());
        if (control.cancelFlag && control.cancelFlag->load() != 0) {
            av_packet_unref(packet.get());
            result.status = AudioExtractResult::Cancelled;
            return fail(QStringLiteral("已取消"));
        }
        if (rc == AVERROR_EOF)
            break;
        if (rc < 0) // a truncated or damaged file: never partial audio as success
            return fail(QStringLiteral("读取音频数据失败：") + ffmpegErrorText(rc));
        bool ok = true;
        if (packet->stream_index == streamIndex && avcodec_send_packet(codec.get(), packet.get()) == 0)
            ok = drainFrames();
        av_packet_unref(packet.get());
        if (!ok)
            return fail(sink.error);
    }
    avcodec_send_packet(codec.get(), nullptr);
    if (!drainFrames() || !sink.convert(nullptr))
        return fail(sink.error);
    sink.closeWindow();
    if (sink.samples == 0)
        return fail(QStringLiteral("音轨里没有可解码的音频"));
    // A cut-off file ends like a whole one: half a transcript must never pass as done.
    if (indexReachesPastEnd(input.get(), audioStream))
        return fail(QStringLiteral("媒体文件不完整（音频数据被截断）"));
    const qint64 decodedMs = sink.decoded / (kRate / 1000);
    if (statedMs > 0 && decodedMs < statedMs - lengthToleranceMs(statedMs))
        return fail(QStringLiteral("媒体文件不完整：音频只解出 %1ms，文件标明 %2ms").arg(decodedMs).arg(statedMs));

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
