/*
 * Runs one recording at a time as a state machine, from Idle through Starting, Recording and
 * Paused to Stopping and back, between the capturers and an encoder on its own thread. start()
 * creates the file, makes a fresh run and wires the capturers; frames go straight to the feed on
 * the encoder thread, while sound passes through this object. The state becomes Recording only
 * once the encoder has opened for the first frame. stop() collects the last sound, waits for the
 * feed to finish the file and reports a file or an abort. Handlers compare their run with m_run,
 * so late calls do nothing.
 */
#include "recorder/RecordingService.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/Singleton.h"
#include "platform/capture/IAudioCapture.h"
#include "platform/capture/IScreenCapture.h"
#include "recorder/EncoderFeed.h"
#include "recorder/FfmpegEncoder.h"
#include "recorder/PcmConverter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QThread>

#include <chrono>
#include <utility>

#include <sys/stat.h>

namespace orvanta::services {

using platform::AudioCaptureMode;
using platform::AudioCaptureSpec;

namespace {
// Below this much free space the volume of the recording counts as full.
constexpr qint64 kDiskFullBytes = 1024 * 1024;
}  // namespace

// A monotonic clock: setting the system time during a recording changes no duration.
qint64 steadyNowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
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
    // Queued signals copy their arguments and need these types known to the meta-object system.
    qRegisterMetaType<RecordingState>();
    qRegisterMetaType<platform::FrameInfo>();
    qRegisterMetaType<platform::CapturedFrame>();
    if (m_encoder) {
        m_feed = new EncoderFeed(m_encoder, this);
        m_encoderThread = new QThread(this);
        m_encoderThread->setObjectName(QStringLiteral("EncoderThread"));
        // Qt moves only objects without a parent to another thread, so the encoder must be handed
        // in without one.
        m_encoder->moveToThread(m_encoderThread);
        m_feed->moveToThread(m_encoderThread);
        m_encoderThread->start(QThread::InheritPriority);
    }
}

RecordingService::~RecordingService()
{
    // The stop must come before the thread is shut down, because finishing the file needs the feed
    // and its event loop.
    if (m_state != RecordingState::Idle)
        stop();
    shutdownEncoderThread();
}

// An empty function brings the steady clock back. Each run copies the clock at start(), so change
// it only while Idle, or this object and its run would measure by different clocks. Its values are
// subtracted from the capturers' stamps and must share their time base.
void RecordingService::setClock(std::function<qint64()> nowUs)
{
    m_nowUs = nowUs ? std::move(nowUs) : std::function<qint64()>(steadyNowUs);
}

// Time since the start, less the credits of closed pauses, less the whole of an open one. With 10
// s since the start, 2000000 µs credited and a pause open for 3 s, the result is 10000 - 2000 -
// 3000 = 5000 ms. Without a run it is 0.
qint64 RecordingService::effectiveElapsedMs() const
{
    if (m_clockStartUs < 0 || !m_run)
        return 0;
    qint64 ms = elapsedMsSince(m_clockStartUs) - m_run->pauses.totalUs() / 1000;
    if (m_pauseSinceUs >= 0)
        ms -= elapsedMsSince(m_pauseSinceUs);  // a pause under way
    return ms < 0 ? 0 : ms;
}

// The encoder outlives the runs, so it is asked only after it has opened for the current one;
// otherwise an empty value is returned.
encode::WrittenVideo RecordingService::writtenVideo() const
{
    return m_run && m_encoderOpened ? m_encoder->writtenVideo() : encode::WrittenVideo {};
}

int RecordingService::outputHeight() const
{
    return m_run && m_encoderOpened ? m_encoder->outputHeight() : 0;
}

void RecordingService::setPreviewInterval(int intervalMs, int maxWidth)
{
    // Out-of-range requests are raised to the limits: -5 ms becomes 0, and a width of 10 becomes
    // 64.
    if (m_feed)
        m_feed->setPreview(std::max(intervalMs, 0), std::max(maxWidth, 64));
}

// The state is set before the signal goes out, so a receiver that asks for it gets the new one.
void RecordingService::transitionTo(RecordingState state)
{
    m_state = state;
    emit stateChanged(state);
}

// Each lambda holds its own pointer to the run, which keeps the run alive until the connections
// and posted calls are gone. Old connections are removed first, so that no signal is handled
// twice.
void RecordingService::wireCapturers(const RunPtr& run)
{
    unwireCapturers();
    if (m_screen) {
        EncoderFeed* feed = m_feed;
        m_connections << connect(
            m_screen, &platform::IScreenCapture::started, this,
            [this, run](qint64 startedAtUs) {
                if (run == m_run)
                    m_captureStartUs = startedAtUs;
            },
            Qt::QueuedConnection);
        // Frames leave the capture thread for the encoder thread directly, never through this one.
        m_connections << connect(
            m_screen, &platform::IScreenCapture::started, feed,
            [feed, run](qint64 startedAtUs) { feed->onScreenStarted(run, startedAtUs); }, Qt::QueuedConnection);
        // The outer lambda runs on the emitting thread, so a frame is counted before it is posted.
        // With a queued connection it would be counted only on arrival, too late to hold back the
        // padding.
        m_connections << connect(
            m_screen, &platform::IScreenCapture::frameReady, feed,
            [feed, run](const platform::CapturedFrame& frame) {
                // Counted while on its way, so that padding never takes the place of a frame
                // that is still coming.
                ++run->framesPending;
                QMetaObject::invokeMethod(
                    feed,
                    [feed, run, frame] {
                        // The count drops before onFrame() runs, so the feed does not see the
                        // frame in hand as one still to come.
                        --run->framesPending;
                        feed->onFrame(run, frame);
                    },
                    Qt::QueuedConnection);
            },
            Qt::DirectConnection);
        m_connections << connect(
            m_screen, &platform::IScreenCapture::errorOccurred, this,
            [this, run](const QString& message, int code) {
                if (run == m_run)
                    onScreenError(message, code);
            },
            Qt::QueuedConnection);
        m_connections << connect(
            m_screen, &platform::IScreenCapture::stopped, this,
            [this, run] {
                if (run == m_run)
                    onScreenStopped();
            },
            Qt::QueuedConnection);
    }
    // `origin` points at a member of this object and so stays valid as long as the connections.
    // `run` is a reference only within this lambda; the inner ones copy it.
    auto wireAudio = [this, &run](platform::IAudioCapture* capturer, qint64* origin, bool mic) {
        if (!capturer)
            return;
        // Audio capturers emit on this thread. Their start and their blocks are taken at once:
        // the last blocks, which a capturer's stop() emits, then still reach the run being
        // stopped (a queued call would arrive after it ended).
        m_connections << connect(
            capturer, &platform::IAudioCapture::started, this,
            [this, run, origin](qint64 startedAtUs) {
                if (run == m_run)
                    *origin = startedAtUs;
            },
            Qt::DirectConnection);
        m_connections << connect(
            capturer, &platform::IAudioCapture::pcmReady, this,
            [this, run, mic](const QByteArray& pcm, int frames, qint64 ptsUs) {
                if (mic)
                    onMicPcm(run, pcm, frames, ptsUs);
                else
                    onLoopbackPcm(run, pcm, frames, ptsUs);
            },
            Qt::DirectConnection);
        // Queued, unlike the start and the blocks, so an error raised inside a capturer's start()
        // is handled once this object's start() has returned.
        m_connections << connect(
            capturer, &platform::IAudioCapture::errorOccurred, this,
            [this, run, mic](const QString& message, int code) {
                if (run == m_run)
                    onAudioLost(mic, message, code);
            },
            Qt::QueuedConnection);
        m_connections << connect(
            capturer, &platform::IAudioCapture::sourceChanged, this,
            [this, run](const QString& note) {
                if (run == m_run && m_state != RecordingState::Stopping) {
                    logInfo(QStringLiteral("RecordingService: 声音来源变化，录制继续 · ") + note);
                    emit audioInterrupted(note);
                }
            },
            Qt::QueuedConnection);
    };
    wireAudio(m_mic, &m_micOriginUs, true);
    wireAudio(m_loopback, &m_loopbackOriginUs, false);
}

// Disconnecting does not take back calls already posted to an event loop, which is why the
// handlers still compare runs.
void RecordingService::unwireCapturers()
{
    for (const auto& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
}

bool RecordingService::createOutputFile(const QString& path, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Created here, exclusively: an existing file is never overwritten, and the encoder later
    // opens this one without truncating it.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = QStringLiteral("无法创建输出文件 %1：%2").arg(path, file.errorString());
        return false;
    }
    // Device and inode are read from the open handle, so they identify the file just made even if
    // its name is moved meanwhile. isCreatedOutput() compares them before stop() deletes anything.
    struct stat st {};
    m_createdOutputId = ::fstat(file.handle(), &st) == 0 ? std::pair<quint64, quint64>(st.st_dev, st.st_ino)
                                                         : std::pair<quint64, quint64>(0, 0);
    return true;
}

bool RecordingService::isCreatedOutput(const QString& path) const
{
    // Only the file made at start: one renamed away and another put at its name meanwhile stays.
    struct stat st {};
    // lstat() does not follow a symbolic link, so a link put at this path fails the regular-file
    // test and is left alone.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)
           && std::pair<quint64, quint64>(st.st_dev, st.st_ino) == m_createdOutputId;
}

// The checks come before the file is created, so a refused start leaves no new file behind and the
// state unchanged. An existing file at the output path is a refusal too.
void RecordingService::start(const RecordingSpec& spec)
{
    if (m_state != RecordingState::Idle) {
        emit errorOccurred(QStringLiteral("RecordingService::start 失败：当前状态 %1，要求 Idle")
                               .arg(recordingStateLogName(m_state)));
        return;
    }
    if (!m_screen || !m_encoder || !m_feed) {
        emit errorOccurred(QStringLiteral("RecordingService 未注入 screen / encoder"));
        return;
    }
    if (spec.outputPath.isEmpty()) {
        emit errorOccurred(QStringLiteral("RecordingSpec.outputPath 不能为空"));
        return;
    }
    QString fileError;
    if (!createOutputFile(spec.outputPath, &fileError)) {
        emit errorOccurred(fileError);
        return;
    }
    m_createdOutput = true;
    m_spec = spec;
    m_currentOutputPath = spec.outputPath;

    // The values of the previous recording are cleared here and not in stop(), so those such as
    // the frame count stay readable until the next start.
    m_stopping = false;
    m_encoderOpened = false;
    m_marks.clear();
    m_lastFramesEncoded = 0;
    m_mix = SoundMix();
    m_mixPadWarned = false;
    m_micClock = StreamClock();
    m_loopbackClock = StreamClock();
    m_pauseSinceUs = -1;
    m_captureStartUs = -1;
    m_micOriginUs = -1;
    m_loopbackOriginUs = -1;
    m_startUs = nowUs();
    m_micConverter.reset();
    m_loopbackConverter.reset();
    m_audioFormatWarned = false;
    m_stopError.clear();
    m_errorReported = false;

    // The run takes its own copies of the spec and the clock; later changes to m_spec do not reach
    // it.
    m_run = std::make_shared<RecordingRun>(++m_generation, spec, m_nowUs);
    if (m_encoderThread && m_encoderThread->isRunning()) {
        // The call blocks so that the feed knows the run before a capturer can send it a frame.
        // Without a running thread a blocking queued call would never return, hence the direct
        // call in the other branch.
        QMetaObject::invokeMethod(m_feed, [feed = m_feed, run = m_run] { feed->beginRun(run); },
                                  Qt::BlockingQueuedConnection);
    } else {
        m_feed->beginRun(m_run);
    }
    // State and connections are in place before any capturer starts, because one may report from
    // inside its start().
    transitionTo(RecordingState::Starting);
    wireCapturers(m_run);
    m_screen->start(spec.screen);

    using Source = RecordingSpec::AudioSource;
    // A mix adds two streams, so both are asked for in one fixed format of 48000 Hz and two
    // channels, whatever the spec says. A single source is asked for in the spec's format.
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
        // A mix with one capturer missing records no sound at all, not the remaining side alone.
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
    // Takes Loopback and also any value outside the enum, which the second condition turns into a
    // warning.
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
    // Provisional: onEncoderOpened() moves this origin to the capture of the first frame.
    m_clockStartUs = nowUs();
    logInfo(QStringLiteral("RecordingService starting → %1 (waiting for first frame)").arg(spec.outputPath));
}

void RecordingService::onEncoderOpened(const RunPtr& run, const platform::FrameInfo& info, qint64 arrivalUs,
                                       qint64 openedUs)
{
    if (run != m_run || m_stopping)
        return;
    // From here on m_spec names the encoder in use, which need not be the one asked for.
    m_spec.videoEncoder = m_encoder->activeVideoEncoder();
    m_encoderOpened = true;
    const qint64 firstFrameUs = run->firstFrameUs.load();
    logInfo(QStringLiteral("Encoder lazy opened: %1x%2@%3fps").arg(info.width).arg(info.height).arg(m_spec.screen.fps));
    // Microseconds to milliseconds: 1000000 to 1250000 gives 250. An unknown start or a reversed
    // pair gives -1, so the log shows a missing stage instead of a false length.
    auto span = [](qint64 from, qint64 to) -> qint64 { return (from < 0 || to < from) ? -1 : (to - from) / 1000; };
    logInfo(QStringLiteral("首帧耗时分解（ms）：开录→采集后端就绪 %1 · →首帧采到 %2 · →送达 %3 · 编码器打开 %4 · 合计 %5")
                .arg(span(m_startUs, m_captureStartUs))
                .arg(span(m_captureStartUs, firstFrameUs))
                .arg(span(firstFrameUs, arrivalUs))
                .arg(span(arrivalUs, openedUs))
                .arg(span(m_startUs, openedUs)));
    const QString encoderName = encode::displayNameForFfmpegEncoder(m_encoder->activeEncoderName());
    // An empty name leaves the last known one in the settings.
    if (!encoderName.isEmpty())
        Singleton<ConfigManager>::instance().setValue(QStringLiteral("recording/lastActiveEncoderName"), encoderName);

    if (m_state == RecordingState::Starting) {
        // Recorded time counts from the first frame's capture, the origin of the video.
        m_clockStartUs = firstFrameUs;
        transitionTo(RecordingState::Recording);
        // A copy, because a receiver may stop this recording and start another, which overwrites
        // m_spec.
        const QString path = m_spec.outputPath;
        emit started(path);
    }
}

void RecordingService::onEncoderOpenFailed(const RunPtr& run, const QString& error)
{
    if (run != m_run)
        return;
    logWarning(QStringLiteral("Encoder lazy open 失败: ") + error);
    stopForError(QStringLiteral("Encoder open 失败：") + error);
}

void RecordingService::onEncoderError(const RunPtr& run, const QString& message)
{
    if (run != m_run)
        return;
    logWarning(QStringLiteral("Encoder error: ") + message);
    // An encoder error ends the recording while it is Starting or Recording. In other states it is
    // only reported, once per run.
    if (m_state == RecordingState::Recording || m_state == RecordingState::Starting) {
        stopForError(message);
    } else if (!m_errorReported) {
        // Paused: the recording goes on, and its next error adds nothing.
        m_errorReported = true;
        emit errorOccurred(message);
    }
}

void RecordingService::stopForError(const QString& message)
{
    // Errors that arrive while a stop is under way add nothing: the first cause stands.
    if (m_stopping)
        return;
    // A full disk fails whichever write comes first; say what the user can act on.
    QString text = message;
    const QStorageInfo volume(QFileInfo(m_currentOutputPath).absolutePath());
    if (volume.isValid() && volume.bytesAvailable() < kDiskFullBytes)
        text = QStringLiteral("保存录制的磁盘已满（%1）").arg(QDir::toNativeSeparators(volume.rootPath()));
    m_stopError = text;
    // Read before stop(), whose signals may lead a receiver to start the next recording and so
    // clear m_errorReported. The local `text` is emitted for the same reason, since m_stopError
    // may be cleared by then.
    const bool report = !m_errorReported;
    m_errorReported = true;
    // The stop comes first: a receiver that waits on the report (a box with its own event loop)
    // must find the recording ended and its file closed, not the next error of the same run.
    stop();
    if (report)
        emit errorOccurred(text);
}

void RecordingService::onPreview(const RunPtr& run, const QByteArray& pixels, const platform::FrameInfo& info)
{
    // A preview still on its way when the pause begins is dropped, so the picture stands still
    // while paused.
    if (run == m_run && (m_state == RecordingState::Starting || m_state == RecordingState::Recording))
        emit previewFrame(pixels, info);
}

void RecordingService::pause()
{
    if (m_state != RecordingState::Recording) {
        logWarning(QStringLiteral("RecordingService::pause() 被忽略 — 当前非 Recording"));
        return;
    }
    // One clock reading serves both the displayed time and the ledger, so they cut at the same
    // instant. The capturers keep running; the ledger tells by the stamps what falls into the
    // pause.
    m_pauseSinceUs = nowUs();
    m_run->pauses.begin(m_pauseSinceUs);
    transitionTo(RecordingState::Paused);
    logInfo(QStringLiteral("RecordingService paused @ offset=%1us").arg(m_run->pauses.totalUs()));
}

void RecordingService::resume()
{
    if (m_state != RecordingState::Paused) {
        logWarning(QStringLiteral("RecordingService::resume() 被忽略 — 当前非 Paused"));
        return;
    }
    const qint64 now = nowUs();
    const qint64 pauseUs = m_pauseSinceUs >= 0 ? now - m_pauseSinceUs : 0;
    // The ledger takes over the pause here: at 30 fps a pause of 2000000 µs adds 1966667 to its
    // total. m_pauseSinceUs must then be cleared, or effectiveElapsedMs() would subtract the same
    // pause twice.
    m_run->pauses.end(now, m_spec.screen.fps);
    m_pauseSinceUs = -1;
    transitionTo(RecordingState::Recording);
    logInfo(QStringLiteral("RecordingService resumed (paused %1ms, new offset=%2us)")
                .arg(pauseUs / 1000)
                .arg(m_run->pauses.totalUs()));
}

void RecordingService::stop()
{
    // A nested call, for example from a receiver of stateChanged, finds the flag set and returns
    // at once.
    if (m_stopping.exchange(true))
        return;
    if (m_state != RecordingState::Starting && m_state != RecordingState::Recording
        && m_state != RecordingState::Paused) {
        m_stopping = false;
        return;
    }
    m_run->stopAtUs = nowUs();
    // Measured before the capturers stop and the file is finished, so the time they take is not
    // counted. A pause still open is subtracted in full, because m_pauseSinceUs is cleared only
    // further down.
    qint64 durationMs = effectiveElapsedMs();
    transitionTo(RecordingState::Stopping);
    if (m_screen)
        m_screen->stop();
    if (m_mic)
        m_mic->stop();
    if (m_loopback)
        m_loopback->stop();
    // Must follow the stop() calls above: the last audio blocks arrive through these connections
    // during them. The mix is drained afterwards, when no more sound can come in.
    unwireCapturers();
    if (m_spec.audioSource == RecordingSpec::AudioSource::Mixed) {
        // The capturers handed over the sound captured up to the stop: all of it is mixed, the
        // side that ended earlier padded with silence.
        drainMixedAudio(true);
        const qint64 padded = m_mix.paddedFrames(SoundMix::Mic) + m_mix.paddedFrames(SoundMix::Loopback);
        if (padded > 0)
            logInfo(QStringLiteral("PCM 混音: 本次录制共以静音补齐 %1 ms（mic %2 ms · loopback %3 ms）")
                        .arg(padded * 1000 / PcmConverter::kRate)
                        .arg(m_mix.paddedFrames(SoundMix::Mic) * 1000 / PcmConverter::kRate)
                        .arg(m_mix.paddedFrames(SoundMix::Loopback) * 1000 / PcmConverter::kRate));
    }

    // The feed finishes the file after the frames already on their way; later ones of this run
    // are dropped there.
    const RunPtr run = m_run;
    const bool threaded = m_encoderThread && m_encoderThread->isRunning();
    RunFile file = RunFile::None;
    if (threaded) {
        // `file` may be captured by reference only because the call blocks until the lambda has
        // run. For the same reason stop() must not be called on the encoder thread, where it would
        // wait for itself.
        QMetaObject::invokeMethod(
            m_feed, [&file, feed = m_feed, run, durationMs] { file = feed->finishRun(run, durationMs, true); },
            Qt::BlockingQueuedConnection);
    } else if (m_feed) {
        file = m_feed->finishRun(run, durationMs, false);
    } else if (run->encoderOpened.load()) {
        file = RunFile::Recorded;
    }
    // Read after the feed has finished, so that frames encoded during the stop are included.
    m_lastFramesEncoded = run->framesEncoded.load();
    m_pauseSinceUs = -1;
    m_run.reset();  // whatever of this run is still on its way is dropped from here on
    transitionTo(RecordingState::Idle);
    m_stopping = false;

    // Copies: a receiver may start the next recording before later receivers run.
    const QString path = m_currentOutputPath;
    // A file cut back after a failed write (a full disk) lasts as long as what it kept, not as
    // long as the recording ran.
    const qint64 keptMs = file == RunFile::Recorded && m_encoder ? m_encoder->keptLengthMs() : -1;
    // A negative kept length leaves the measured duration alone. If 60000 ms were recorded and
    // 42000 kept, receivers are told 42000.
    if (keptMs >= 0 && keptMs != durationMs) {
        logInfo(QStringLiteral("RecordingService: 文件截回后保留 %1 ms（录了 %2 ms）").arg(keptMs).arg(durationMs));
        durationMs = keptMs;
    }
    if (file == RunFile::Recorded) {
        logInfo(QStringLiteral("RecordingService stopped → %1 (durationMs=%2, fileSize=%3)")
                    .arg(path)
                    .arg(durationMs)
                    .arg(QFileInfo(path).size()));
        emit stopped(path, durationMs);
    } else {
        // No encoder opened for it, or a write failed before anything whole reached the disk:
        // the file made (exclusively) at start holds nothing of use.
        if (m_createdOutput && isCreatedOutput(path))
            QFile::remove(path);
        // Both cases end in `aborted`; the text tells a failed write from a stop before the first
        // frame.
        if (file == RunFile::Empty) {
            logInfo(QStringLiteral("RecordingService aborted: nothing whole was written (no output file)"));
            emit aborted(QStringLiteral("出错前没有录下可保存的内容，没有产生文件"));
        } else {
            logInfo(QStringLiteral("RecordingService aborted before first frame (no output file)"));
            emit aborted(QStringLiteral("首帧到达前已停止，没有产生文件"));
        }
    }
    m_createdOutput = false;
}

// A second call finds no thread and returns.
void RecordingService::shutdownEncoderThread()
{
    if (!m_encoderThread)
        return;
    if (m_encoderThread->isRunning()) {
        // An object can be moved only from the thread it lives in, so the encoder is sent back
        // from within the encoder thread, while its event loop still runs. Without an application
        // object, this object's own thread takes it.
        QThread* mainThread = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : thread();
        QMetaObject::invokeMethod(
            m_feed,
            [this, mainThread] {
                delete m_feed;
                if (m_encoder)
                    m_encoder->moveToThread(mainThread);
            },
            Qt::BlockingQueuedConnection);
    } else {
        delete m_feed;
    }
    m_feed = nullptr;
    m_encoderThread->quit();
    // Destroying a QThread that still runs ends the program, so the wait has to come before the
    // delete.
    m_encoderThread->wait();
    delete m_encoderThread;
    m_encoderThread = nullptr;
}

void RecordingService::onScreenError(QString message, int code)
{
    logWarning(QStringLiteral("Screen capture error (code=%1): %2").arg(code).arg(message));
    // A fatal capture error ends the recording in every running state; nothing else would.
    if (m_state == RecordingState::Starting || m_state == RecordingState::Recording
        || m_state == RecordingState::Paused)
        stopForError(QStringLiteral("屏幕捕获错误：") + message);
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
        // A plain stop, not stopForError(): what was recorded is kept and no error is emitted.
        stop();
    }
}

void RecordingService::onAudioLost(bool mic, const QString& message, int code)
{
    logWarning(QStringLiteral("Audio capture error (code=%1): %2").arg(code).arg(message));
    // Once the recording is stopping or over, a lost stream needs no more than the log entry.
    if (m_state == RecordingState::Stopping || m_state == RecordingState::Idle)
        return;
    // The video goes on; a mix goes on with the other stream, this one silent.
    m_mix.setLost(mic ? SoundMix::Mic : SoundMix::Loopback);
    // Reported as an interruption and not as an error: the state and m_stopError stay as they are.
    emit audioInterrupted(QStringLiteral("%1中断，录制继续（之后为静音）：%2")
                              .arg(mic ? QStringLiteral("麦克风") : QStringLiteral("系统声音"), message));
}

}  // namespace orvanta::services
