#include "recorder/RecordingService.h"

#include "core/Logger.h"
#include "platform/IAudioCapture.h"
#include "platform/IScreenCapture.h"
#include "recorder/FfmpegEncoder.h"
#include "recorder/PcmConverter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace orvanta::services {

using platform::AudioCaptureMode;
using platform::AudioCaptureSpec;

qint64 steadyNowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 pauseCreditUs(qint64 pauseUs, int fps)
{
    const qint64 frameUs = fps >= 1 ? 1000000 / fps : 33333;
    const qint64 credit = pauseUs - frameUs;
    return credit > 0 ? credit : 0;
}

RecordingService::RecordingService(platform::IScreenCapture* screen, platform::IAudioCapture* mic,
                                   platform::IAudioCapture* loopback, encode::FfmpegEncoder* encoder,
                                   QObject* parent)
    : QObject(parent)
    , m_screen(screen)
    , m_mic(mic)
    , m_loopback(loopback)
    , m_encoder(encoder)
    , m_nowUs(steadyNowUs)
{
    qRegisterMetaType<RecordingState>();
    qRegisterMetaType<platform::FrameInfo>();
    if (m_encoder) {
        m_encoderThread = new QThread(this);
        m_encoderThread->setObjectName(QStringLiteral("EncoderThread"));
        m_encoder->moveToThread(m_encoderThread);
        connect(m_encoder, &encode::FfmpegEncoder::errorOccurred, this, &RecordingService::onEncoderError,
                Qt::QueuedConnection);
        connect(m_encoder, &encode::FfmpegEncoder::videoEncoded, this, &RecordingService::onVideoEncoded,
                Qt::QueuedConnection);
        connect(m_encoder, &encode::FfmpegEncoder::videoPadded, this, &RecordingService::onVideoPadded,
                Qt::QueuedConnection);
        m_encoderThread->start(QThread::InheritPriority);
    }
    m_padTimer = new QTimer(this);
    m_padTimer->setInterval(250);
    connect(m_padTimer, &QTimer::timeout, this, &RecordingService::onPadHeartbeat);
}

RecordingService::~RecordingService()
{
    if (m_state != RecordingState::Idle)
        stop();
    shutdownEncoderThread();
}

void RecordingService::setClock(std::function<qint64()> nowUs)
{
    m_nowUs = nowUs ? std::move(nowUs) : std::function<qint64()>(steadyNowUs);
}

qint64 RecordingService::effectiveElapsedMs() const
{
    if (m_clockStartUs < 0)
        return 0;
    qint64 ms = elapsedMsSince(m_clockStartUs) - m_pausedTotalUs / 1000;
    if (m_pauseStartUs >= 0)
        ms -= elapsedMsSince(m_pauseStartUs);
    return ms < 0 ? 0 : ms;
}

void RecordingService::transitionTo(RecordingState state)
{
    m_state = state;
    emit stateChanged(state);
}

void RecordingService::wireCapturers()
{
    unwireCapturers();
    if (m_screen) {
        m_connections << connect(m_screen, &platform::IScreenCapture::started, this,
                                 [this](qint64 startedAtUs) { m_captureStartUs = startedAtUs; }, Qt::QueuedConnection);
        m_connections << connect(m_screen, &platform::IScreenCapture::frameReady, this,
                                 &RecordingService::onVideoFrame, Qt::QueuedConnection);
        m_connections << connect(m_screen, &platform::IScreenCapture::errorOccurred, this,
                                 &RecordingService::onScreenError, Qt::QueuedConnection);
        m_connections << connect(m_screen, &platform::IScreenCapture::stopped, this,
                                 &RecordingService::onScreenStopped, Qt::QueuedConnection);
    }
    if (m_mic) {
        m_connections << connect(m_mic, &platform::IAudioCapture::pcmReady, this, &RecordingService::onMicPcm,
                                 Qt::QueuedConnection);
        m_connections << connect(m_mic, &platform::IAudioCapture::errorOccurred, this,
                                 &RecordingService::onAudioError, Qt::QueuedConnection);
    }
    if (m_loopback) {
        m_connections << connect(m_loopback, &platform::IAudioCapture::pcmReady, this,
                                 &RecordingService::onLoopbackPcm, Qt::QueuedConnection);
        m_connections << connect(m_loopback, &platform::IAudioCapture::errorOccurred, this,
                                 &RecordingService::onAudioError, Qt::QueuedConnection);
    }
}

void RecordingService::unwireCapturers()
{
    for (const auto& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
}

void RecordingService::start(const RecordingSpec& spec)
{
    if (m_state != RecordingState::Idle) {
        emit errorOccurred(QStringLiteral("RecordingService::start 失败：当前状态 %1，要求 Idle")
                               .arg(recordingStateLogName(m_state)));
        return;
    }
    if (!m_screen || !m_encoder) {
        emit errorOccurred(QStringLiteral("RecordingService 未注入 screen / encoder"));
        return;
    }
    if (spec.outputPath.isEmpty()) {
        emit errorOccurred(QStringLiteral("RecordingSpec.outputPath 不能为空"));
        return;
    }
    m_spec = spec;
    m_currentOutputPath = spec.outputPath;

    m_stopping = false;
    m_encoderOpened = false;
    m_marks.clear();
    m_framesEncoded = 0;
    m_micBuffer.clear();
    m_loopbackBuffer.clear();
    m_mixedPtsUs = 0;
    m_pausedTotalUs = 0;
    m_pauseStartUs = -1;
    m_padPending = false;
    m_captureStartUs = -1;
    m_firstFrameUs = -1;
    m_firstFramePtsUs = 0;
    m_startUs = nowUs();
    m_micConverter.reset();
    m_loopbackConverter.reset();
    m_audioFormatWarned = false;

    QDir().mkpath(QFileInfo(spec.outputPath).absolutePath());
    transitionTo(RecordingState::Starting);
    wireCapturers();
    m_screen->start(spec.screen);

    using Source = RecordingSpec::AudioSource;
    auto askedFor = [&spec](AudioCaptureMode mode, bool mixed) {
        AudioCaptureSpec a;
        a.deviceId = spec.audio.deviceId;
        a.mode = mode;
        a.sampleRate = mixed ? 48000 : spec.audio.sampleRate;
        a.channels = mixed ? 2 : spec.audio.channels;
        a.sampleFormat = mixed ? 1 : spec.audio.sampleFormat;
        return a;
    };
    switch (spec.audioSource) {
    case Source::None:
        break;
    case Source::Mixed:
        if (!m_mic || !m_loopback) {
            logWarning(QStringLiteral("Mixed 模式要求 mic + loop 均存在，将跳过音频"));
            break;
        }
        m_micAsked = askedFor(AudioCaptureMode::Microphone, true);
        m_loopbackAsked = askedFor(AudioCaptureMode::Loopback, true);
        m_mic->start(m_micAsked);
        m_loopback->start(m_loopbackAsked);
        break;
    case Source::Microphone:
        if (!m_mic) {
            logWarning(QStringLiteral("RecordingSpec 要求录 %1 但 service 未注入对应 capturer，跳过音频")
                           .arg(QStringLiteral("Microphone")));
            break;
        }
        m_micAsked = askedFor(AudioCaptureMode::Microphone, false);
        m_mic->start(m_micAsked);
        break;
    default:
        if (!m_loopback || spec.audioSource != Source::Loopback) {
            logWarning(QStringLiteral("RecordingSpec 要求录 %1 但 service 未注入对应 capturer，跳过音频")
                           .arg(QStringLiteral("Loopback")));
            break;
        }
        m_loopbackAsked = askedFor(AudioCaptureMode::Loopback, false);
        m_loopback->start(m_loopbackAsked);
        break;
    }
    m_clockStartUs = nowUs();
    logInfo(QStringLiteral("RecordingService starting → %1 (waiting for first frame)").arg(spec.outputPath));
}

bool RecordingService::openEncoderForFirstFrame(const platform::FrameInfo& info)
{
    const qint64 arrivalUs = nowUs();
    if (m_captureStartUs < 0) {
        m_firstFrameUs = arrivalUs;
    } else {
        const qint64 t = m_captureStartUs + info.timestampUs;
        m_firstFrameUs = (t < 0 || t > arrivalUs || arrivalUs - t >= 5000000) ? arrivalUs : t;
    }

    encode::EncoderSpec es;
    es.outputPath = m_spec.outputPath;
    es.sourceWidth = info.width;
    es.sourceHeight = info.height;
    const QSize out = encode::fitOutputSize(QSize(info.width, info.height), m_spec.maxOutputSize);
    es.outputWidth = out.width();
    es.outputHeight = out.height();
    es.fps = m_spec.screen.fps;
    es.videoBitrate = m_spec.videoBitrate;
    es.videoEncoder = m_spec.videoEncoder;
    es.audioBitrate = m_spec.audioBitrate;
    es.fragmented = m_spec.fragmented;
    es.hasAudio = m_spec.audioSource != RecordingSpec::AudioSource::None;
    // Captured audio is converted to this one format before it reaches the encoder.
    es.sampleRate = PcmConverter::kRate;
    es.channels = PcmConverter::kChannels;
    es.sampleFormat = 1;

    bool ok = false;
    QString error;
    if (m_encoderThread && m_encoderThread->isRunning()) {
        QMetaObject::invokeMethod(m_encoder, [&] { ok = m_encoder->open(es, &error); }, Qt::BlockingQueuedConnection);
    } else {
        ok = m_encoder->open(es, &error);
    }
    if (!ok) {
        logWarning(QStringLiteral("Encoder lazy open 失败: ") + error);
        emit errorOccurred(QStringLiteral("Encoder open 失败：") + error);
        stop();
        return false;
    }
    const qint64 openedUs = nowUs();
    m_spec.videoEncoder = m_encoder->activeVideoEncoder();
    m_encoderOpened = true;
    m_firstFramePtsUs = info.timestampUs - m_pausedTotalUs;
    logInfo(QStringLiteral("Encoder lazy opened: %1x%2@%3fps").arg(info.width).arg(info.height).arg(m_spec.screen.fps));
    auto span = [](qint64 from, qint64 to) -> qint64 { return (from < 0 || to < from) ? -1 : (to - from) / 1000; };
    logInfo(QStringLiteral("首帧耗时分解（ms）：开录→采集后端就绪 %1 · →首帧采到 %2 · →送达 %3 · 编码器打开 %4 · 合计 %5")
                .arg(span(m_startUs, m_captureStartUs))
                .arg(span(m_captureStartUs, m_firstFrameUs))
                .arg(span(m_firstFrameUs, arrivalUs))
                .arg(span(arrivalUs, openedUs))
                .arg(span(m_startUs, openedUs)));

    if (m_state == RecordingState::Starting) {
        // Recorded time counts from the first frame's capture, the origin of the video, not
        // from the end of the open: marks and the duration then line up with the picture.
        m_clockStartUs = m_firstFrameUs;
        transitionTo(RecordingState::Recording);
        m_padTimer->start();
        emit started(m_spec.outputPath);
    }
    return true;
}

void RecordingService::pause()
{
    if (m_state != RecordingState::Recording) {
        logWarning(QStringLiteral("RecordingService::pause() 被忽略 — 当前非 Recording"));
        return;
    }
    m_pauseStartUs = nowUs();
    transitionTo(RecordingState::Paused);
    logInfo(QStringLiteral("RecordingService paused @ offset=%1us").arg(m_pausedTotalUs));
}

void RecordingService::resume()
{
    if (m_state != RecordingState::Paused) {
        logWarning(QStringLiteral("RecordingService::resume() 被忽略 — 当前非 Paused"));
        return;
    }
    const qint64 pauseUs = m_pauseStartUs >= 0 ? elapsedMsSince(m_pauseStartUs) * 1000 : 0;
    m_pausedTotalUs += pauseCreditUs(pauseUs, m_spec.screen.fps);
    m_pauseStartUs = -1;
    transitionTo(RecordingState::Recording);
    logInfo(QStringLiteral("RecordingService resumed (paused %1ms, new offset=%2us)")
                .arg(pauseUs / 1000)
                .arg(m_pausedTotalUs));
}

void RecordingService::stop()
{
    if (m_stopping.exchange(true))
        return;
    if (m_state != RecordingState::Starting && m_state != RecordingState::Recording
        && m_state != RecordingState::Paused) {
        m_stopping = false;
        return;
    }
    const qint64 durationMs = effectiveElapsedMs();
    if (m_state == RecordingState::Paused)
        m_pauseStartUs = -1;
    transitionTo(RecordingState::Stopping);
    m_padTimer->stop();
    if (m_screen)
        m_screen->stop();
    if (m_mic)
        m_mic->stop();
    if (m_loopback)
        m_loopback->stop();
    unwireCapturers();

    if (m_encoder && m_encoder->isOpen()) {
        const qint64 endUs = m_firstFramePtsUs + durationMs * 1000;
        const bool threaded = m_encoderThread && m_encoderThread->isRunning();
        auto finish = [this, endUs, threaded] {
            QString error;
            if (!m_encoder->padVideoUntil(endUs, &error))
                logWarning((threaded ? QStringLiteral("Encoder 补尾失败: ") : QStringLiteral("Encoder 补尾(兜底) 失败: ")) + error);
            error.clear();
            if (!m_encoder->close(&error))
                logWarning((threaded ? QStringLiteral("Encoder close 失败: ") : QStringLiteral("Encoder close(兜底) 失败: ")) + error);
        };
        if (threaded)
            QMetaObject::invokeMethod(m_encoder, finish, Qt::BlockingQueuedConnection);
        else
            finish();
    }
    m_inFlightFrames = 0;
    m_padPending = false;
    transitionTo(RecordingState::Idle);
    m_stopping = false;

    if (m_encoderOpened) {
        logInfo(QStringLiteral("RecordingService stopped → %1 (durationMs=%2, fileSize=%3)")
                    .arg(m_currentOutputPath)
                    .arg(durationMs)
                    .arg(QFileInfo(m_currentOutputPath).size()));
        emit stopped(m_currentOutputPath, durationMs);
    } else {
        logInfo(QStringLiteral("RecordingService aborted before first frame (no output file)"));
        emit aborted(QStringLiteral("首帧到达前已停止，没有产生文件"));
    }
}

void RecordingService::shutdownEncoderThread()
{
    if (!m_encoderThread)
        return;
    if (m_encoder && m_encoderThread->isRunning()) {
        QThread* mainThread = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : thread();
        QMetaObject::invokeMethod(m_encoder, [this, mainThread] { m_encoder->moveToThread(mainThread); },
                                  Qt::BlockingQueuedConnection);
    }
    m_encoderThread->quit();
    m_encoderThread->wait();
    delete m_encoderThread;
    m_encoderThread = nullptr;
}

void RecordingService::onScreenError(QString message, int code)
{
    logWarning(QStringLiteral("Screen capture error (code=%1): %2").arg(code).arg(message));
    emit errorOccurred(QStringLiteral("屏幕捕获错误：") + message);
    // A fatal capture error ends the recording in every running state; nothing else would.
    if (m_state == RecordingState::Starting || m_state == RecordingState::Recording
        || m_state == RecordingState::Paused)
        stop();
}

void RecordingService::onScreenStopped()
{
    // A stopped capturer delivers nothing more: end the recording rather than wait forever. A
    // late `stopped` of an earlier run, after the capturer was started again, is ignored.
    if (m_screen && m_screen->isCapturing())
        return;
    if (m_state == RecordingState::Starting || m_state == RecordingState::Recording
        || m_state == RecordingState::Paused) {
        logWarning(QStringLiteral("Screen capture stopped by itself — 结束录制"));
        stop();
    }
}

void RecordingService::onAudioError(QString message, int code)
{
    logWarning(QStringLiteral("Audio capture error (code=%1): %2").arg(code).arg(message));
    emit errorOccurred(QStringLiteral("音频捕获错误（仍继续录视频）：") + message);
}

void RecordingService::onEncoderError(QString message)
{
    logWarning(QStringLiteral("Encoder error: ") + message);
    emit errorOccurred(message);
    if (m_state == RecordingState::Recording || m_state == RecordingState::Starting)
        stop();
}

}  // namespace orvanta::services
