#include "speech/SilenceDetector.h"

#include "core/Logger.h"
#include "speech/FfmpegAudioInput.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace orvanta::services::cut
{

namespace ff = orvanta::services::asr::ffmpeg;

namespace
{

struct DecodeResult {
    QString error;
    QList<SilenceRegion> regions;
    QList<double> envelope;
};

// Folds samples into fixed windows of RMS levels.
class Accumulator
{
public:
    explicit Accumulator(int windowSamples) : m_windowSamples(windowSamples) { }

    void add(const float* samples, int count)
    {
        for (int i = 0; i < count; ++i) {
            const double x = samples[i];
            m_sum += x * x;
            if (++m_count == m_windowSamples)
                flush();
        }
    }
    void flush()
    {
        if (m_count == 0)
            return;
        envelope.append(SilenceDetector::amplitudeToDb(std::sqrt(m_sum / m_count)));
        m_sum = 0.0;
        m_count = 0;
    }

    QList<double> envelope;

private:
    int m_windowSamples;
    double m_sum = 0.0;
    int m_count = 0;
};

QList<double> fail(QString* error, const char* text)
{
    if (error)
        *error = QString::fromUtf8(text);
    return {};
}

} // namespace

SilenceDetector::SilenceDetector(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<SilenceRegion>();
    qRegisterMetaType<QList<SilenceRegion>>();
}

double SilenceDetector::amplitudeToDb(double rms)
{
    if (rms <= 1e-10)
        return -100.0;
    const double db = 20.0 * std::log10(rms);
    return db < -100.0 ? -100.0 : db;
}

QList<SilenceRegion> SilenceDetector::detectSilenceRegions(const QList<double>& envelopeDb, int windowMs,
                                                           const Options& options)
{
    QList<SilenceRegion> regions;
    if (envelopeDb.isEmpty() || windowMs <= 0)
        return regions;
    qsizetype runStart = -1;
    auto close = [&](qsizetype end) {
        const qint64 startMs = qint64(windowMs) * runStart;
        const qint64 endMs = qint64(windowMs) * end;
        const qint64 duration = endMs - startMs;
        if (duration >= options.minSilenceMs)
            regions.append(SilenceRegion { startMs, endMs, duration >= options.longPauseMs });
        runStart = -1;
    };
    for (qsizetype i = 0; i < envelopeDb.size(); ++i) {
        if (options.thresholdDb > envelopeDb[i]) {
            if (runStart < 0)
                runStart = i;
        } else if (runStart >= 0) {
            close(i);
        }
    }
    if (runStart >= 0)
        close(envelopeDb.size());
    return regions;
}

QList<double> SilenceDetector::decodeEnvelope(const QString& path, int windowMs, QString* error)
{
    ff::InputPtr input;
    if (ff::openLocalMediaFile(path, &input) < 0)
        return fail(error, "avformat_open_input 失败");
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return fail(error, "avformat_find_stream_info 失败");
    const int streamIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex < 0)
        return fail(error, "无音频流");
    const AVCodecParameters* parameters = input->streams[streamIndex]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder)
        return fail(error, "找不到音频解码器");
    ff::CodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec)
        return fail(error, "alloc 解码器上下文失败");
    if (avcodec_parameters_to_context(codec.get(), parameters) < 0)
        return fail(error, "parameters_to_context 失败");
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return fail(error, "avcodec_open2 失败");

    const int rate = codec->sample_rate > 0 ? codec->sample_rate : 48000;
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = codec->ch_layout.nb_channels > 0 ? codec->ch_layout.nb_channels : 2;
        av_channel_layout_uninit(&codec->ch_layout);
        av_channel_layout_default(&codec->ch_layout, channels);
    }
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    SwrContext* rawSwr = nullptr;
    if (swr_alloc_set_opts2(&rawSwr, &mono, AV_SAMPLE_FMT_FLT, rate, &codec->ch_layout, codec->sample_fmt, rate, 0,
                            nullptr)
        < 0)
        return fail(error, "swr 初始化失败");
    ff::SwrPtr swr(rawSwr);
    if (swr_init(swr.get()) < 0)
        return fail(error, "swr 初始化失败");

    const int windowSamples = rate * windowMs < 2000 ? 1 : rate * windowMs / 1000;
    Accumulator accumulator(windowSamples > 0 ? windowSamples : 1);
    std::vector<float> buffer;
    ff::PacketPtr packet(av_packet_alloc());
    ff::FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        return fail(error, "内存不足");

    auto drainFrames = [&] {
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            const int samples = frame->nb_samples;
            if (samples > 0) {
                buffer.resize(size_t(samples), 0.0f);
                auto* out = reinterpret_cast<uint8_t*>(buffer.data());
                const int converted = swr_convert(swr.get(), &out, samples,
                                                  const_cast<const uint8_t**>(frame->extended_data), samples);
                if (converted > 0)
                    accumulator.add(buffer.data(), converted);
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == streamIndex && avcodec_send_packet(codec.get(), packet.get()) == 0)
            drainFrames();
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(codec.get(), nullptr);
    drainFrames();
    accumulator.flush();
    if (error)
        *error = QString();
    return accumulator.envelope;
}

void SilenceDetector::detectAsync(int recordingId, const QString& path)
{
    const Options settings = options;
    auto* watcher = new QFutureWatcher<DecodeResult>(this);
    connect(watcher, &QFutureWatcher<DecodeResult>::finished, this, [this, watcher, recordingId] {
        const DecodeResult result = watcher->result();
        watcher->deleteLater();
        m_lastEnvelope = result.envelope;
        if (!result.error.isEmpty()) {
            logWarning(QStringLiteral("SilenceDetector: id=%1 解码失败 · %2").arg(recordingId).arg(result.error));
            emit silenceFailed(recordingId, result.error);
            return;
        }
        logInfo(QStringLiteral("SilenceDetector: id=%1 检出 %2 个静音段").arg(recordingId).arg(result.regions.size()));
        emit silenceReady(recordingId, result.regions);
    });
    watcher->setFuture(QtConcurrent::run([path, settings] {
        DecodeResult result;
        QString error;
        result.envelope = decodeEnvelope(path, settings.windowMs, &error);
        if (!error.isEmpty()) {
            result.error = error;
            result.envelope.clear();
        } else {
            result.regions = detectSilenceRegions(result.envelope, settings.windowMs, settings);
        }
        return result;
    }));
}

} // namespace orvanta::services::cut
