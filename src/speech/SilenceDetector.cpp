/*
 * Finds the silent stretches of a media file by reducing its sound to one loudness level per
 * window and then joining neighbouring quiet windows. Decoded samples flow through Accumulator
 * into an envelope, and detectSilenceRegions turns window indexes back into times. detectAsync
 * chains both steps in a pool job, which touches only its own copies of the inputs; the closure it
 * returns stores the envelope in m_lastEnvelope and emits the result.
 */
#include "speech/SilenceDetector.h"

#include "core/Logger.h"
#include "fs/PoolJob.h"
#include "speech/PictureTimeAudio.h"

#include <cmath>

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

    // The running sum and count survive between calls, so a window may span several decoded blocks
    // and block sizes do not affect the levels.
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
        // Without this check, sound ending exactly on a window edge would divide by zero and add a
        // window that does not exist.
        if (m_count == 0)
            return;
        // Dividing by the samples actually held, not by m_windowSamples, keeps a short last window
        // from reading too quiet.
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
    // Catches zero before the logarithm, which would give minus infinity. Above it, an rms of 0.1
    // gives -20 dB.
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
    // Index of the first window in the current quiet run, or -1 outside a run.
    qsizetype runStart = -1;
    auto close = [&](qsizetype end) {
        const qint64 startMs = qint64(windowMs) * runStart;
        const qint64 endMs = qint64(windowMs) * end;
        const qint64 duration = endMs - startMs;
        // With 50 ms windows and the default options, quiet windows 10 to 25 close at index 26 and
        // give 500 to 1300 ms, which is just long enough at 800 ms. One window fewer gives 750 ms
        // and is dropped.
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
    // Silence that lasts to the end has no louder window after it to close the run, so it is
    // closed at the envelope's end.
    if (runStart >= 0)
        close(envelopeDb.size());
    return regions;
}

QList<double> SilenceDetector::decodeEnvelope(const QString& path, int windowMs, QString* error)
{
    // The sound on picture time, at its own rate: window i covers picture time i × windowMs on,
    // wherever the sound starts and whatever gaps it has.
    using Audio = ff::PictureTimeAudio;
    Audio audio;
    Audio::Options options;
    options.format = Audio::SampleFormat::Float;
    switch (audio.open(path, options)) {
    case Audio::Failure::None:
        break;
    case Audio::Failure::Open:
        return fail(error, "avformat_open_input 失败");
    case Audio::Failure::StreamInfo:
        return fail(error, "avformat_find_stream_info 失败");
    case Audio::Failure::NoAudio:
        return fail(error, "无音频流");
    case Audio::Failure::NoDecoder:
        return fail(error, "找不到音频解码器");
    case Audio::Failure::DecoderAlloc:
        return fail(error, "alloc 解码器上下文失败");
    case Audio::Failure::DecoderParameters:
        return fail(error, "parameters_to_context 失败");
    case Audio::Failure::DecoderOpen:
        return fail(error, "avcodec_open2 失败");
    case Audio::Failure::Memory:
        return fail(error, "内存不足");
    default:
        return fail(error, "swr 初始化失败");
    }
    const int rate = audio.rate();
    // Samples per window, at least one because Accumulator would never complete a window of zero.
    // At 48000 Hz and 50 ms this is 2400.
    const int windowSamples = rate * windowMs < 2000 ? 1 : rate * windowMs / 1000;
    Accumulator accumulator(windowSamples > 0 ? windowSamples : 1);
    // A read error in the middle of the file ends the sound there; the envelope keeps what came.
    audio.read([&accumulator](const void* samples, int count) {
        accumulator.add(static_cast<const float*>(samples), count);
        return true;
    });
    // Adds the partly filled window at the end, which add() leaves pending.
    accumulator.flush();
    if (error)
        *error = QString();
    return accumulator.envelope;
}

void SilenceDetector::detectAsync(int recordingId, const QString& path)
{
    // Copied before the job starts, so later changes to options cannot reach a decode in progress.
    const Options settings = options;
    fs::runOnPool(this, [this, recordingId, path, settings]() -> fs::PoolAnswer {
        DecodeResult result;
        QString error;
        result.envelope = decodeEnvelope(path, settings.windowMs, &error);
        // The error text alone marks failure. A file that decodes to no samples has an empty
        // envelope but still ends in silenceReady, with no regions.
        if (!error.isEmpty()) {
            result.error = error;
            result.envelope.clear();
        } else {
            result.regions = detectSilenceRegions(result.envelope, settings.windowMs, settings);
        }
        return [this, recordingId, result = std::move(result)] {
            m_lastEnvelope = result.envelope;
            if (!result.error.isEmpty()) {
                logWarning(QStringLiteral("SilenceDetector: id=%1 解码失败 · %2").arg(recordingId).arg(result.error));
                emit silenceFailed(recordingId, result.error);
                return;
            }
            logInfo(QStringLiteral("SilenceDetector: id=%1 检出 %2 个静音段").arg(recordingId).arg(result.regions.size()));
            emit silenceReady(recordingId, result.regions);
        };
    });
}

} // namespace orvanta::services::cut
