#include "platform/pulse/PulseCaptureWorker.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "platform/capture/CaptureClock.h"
#include "platform/pulse/PulseSession.h"

#include <pulse/pulseaudio.h>

#include <QThread>

#include <algorithm>
#include <cstring>

namespace orvanta::platform {

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr qint64 kIdleWaitUs = 10000;
constexpr qint64 kGapUs = 100000;
constexpr qint64 kGapLeadUs = 20000;
constexpr qint64 kMaxSilenceFrames = 48000;
// Some sources hand their sound over in blocks of up to two seconds (PulseAudio's sine source
// does); a stop waits that long for the last one, inside the owner's wait for the thread.
constexpr qint64 kDrainUs = 2500000;
// While the source is gone: how often it is tried again, how long one try may take (inside the
// owner's wait at a stop), and how often the silence is handed on meanwhile.
constexpr qint64 kRetryUs = 500000;
constexpr int kRetryConnectMs = 1000;
constexpr unsigned long kSilenceStepMs = 20;
// A source that sends nothing for this long while not suspended is told once.
constexpr qint64 kTellSilenceUs = 2000000;
// How long a source that has sent nothing yet may still be holding its first sound.
constexpr qint64 kFirstHoldUs = AudioTimeline::kLateUs;

struct StreamDeleter {
    void operator()(pa_stream* s) const
    {
        if (pa_stream_get_state(s) == PA_STREAM_READY || pa_stream_get_state(s) == PA_STREAM_CREATING)
            pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};

}  // namespace

struct PulseCaptureWorker::Impl {
    PulseSession session;
    std::unique_ptr<pa_stream, StreamDeleter> stream;
    QString sourceName;
    QString description;  // the device's name for people
};

PulseCaptureWorker::PulseCaptureWorker(AudioCaptureMode mode, std::shared_ptr<std::atomic<bool>> stopFlag)
    : m_mode(mode), m_stop(std::move(stopFlag)), d(std::make_unique<Impl>())
{
}

PulseCaptureWorker::~PulseCaptureWorker()
{
    d->stream.reset();
}

AudioCaptureSpec PulseCaptureWorker::negotiatedFormat(const AudioCaptureSpec& spec)
{
    AudioCaptureSpec f = spec;
    f.sampleFormat = spec.sampleFormat == 1 ? 1 : 0;
    f.channels = spec.channels >= 1 && spec.channels <= 8 ? spec.channels : 2;
    f.sampleRate = spec.sampleRate >= 8000 && spec.sampleRate <= 192000 ? spec.sampleRate : 48000;
    return f;
}

void PulseCaptureWorker::startWork(AudioCaptureSpec spec)
{
    m_spec = negotiatedFormat(spec);
    QString error;
    if (!setupClient(kConnectTimeoutMs, &error)) {
        emit errorOccurred(error, 0);
    } else {
        m_startUs = captureNowUs();
        m_timeline = AudioTimeline(m_sampleRate);
        emit started(m_startUs);
        while (runCaptureLoop() == LoopEnd::SourceLost && resumeCapture()) {
        }
    }
    d->stream.reset();
    d = std::make_unique<Impl>();
    emit stopped();
}

bool PulseCaptureWorker::setupClient(int timeoutMs, QString* error)
{
    if (!d->session.connect(QStringLiteral("Orvanta"), timeoutMs, error))
        return false;
    // Recording "the default device": a change of the default moves the recording to the new
    // one, instead of recording the old device silently.
    if (m_spec.deviceId.isEmpty() && !d->session.watchDefault(m_mode, error))
        return false;
    if (!d->session.resolveSource(m_mode, m_spec.deviceId, &d->sourceName, error, &d->description))
        return false;

    pa_sample_spec ss;
    ss.format = m_spec.sampleFormat == 1 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
    ss.channels = quint8(m_spec.channels);
    ss.rate = quint32(m_spec.sampleRate);
    m_sampleRate = m_spec.sampleRate;
    m_bytesPerFrame = int(pa_frame_size(&ss));

    pa_context* c = d->session.context();
    const char* streamName = m_mode == AudioCaptureMode::Loopback ? "Orvanta system sound" : "Orvanta microphone";
    d->stream.reset(pa_stream_new(c, streamName, &ss, nullptr));
    if (!d->stream) {
        *error = QStringLiteral("pa_stream_new 失败: %1").arg(d->session.lastError());
        return false;
    }
    pa_buffer_attr attr;
    attr.maxlength = quint32(-1);
    attr.tlength = quint32(-1);
    attr.prebuf = quint32(-1);
    attr.minreq = quint32(-1);
    attr.fragsize = quint32(pa_usec_to_bytes(10000, &ss));  // about 10 ms per block
    const QByteArray source = d->sourceName.toUtf8();
    pa_stream* s = d->stream.get();
    // Pinned to its device: when the device goes away the server kills the stream instead of
    // moving it elsewhere, so the loss is seen and told rather than another source recorded
    // silently.
    // Timing updates let every block be stamped with when it was captured, not when it was read.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE
                                         | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(s, source.constData(), &attr, flags) < 0) {
        *error = QStringLiteral("pa_stream_connect_record(%1) 失败: %2").arg(d->sourceName, d->session.lastError());
        return false;
    }
    const bool ready = d->session.runUntil(
        [s] {
            const pa_stream_state_t st = pa_stream_get_state(s);
            return st == PA_STREAM_READY || st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED;
        },
        timeoutMs);
    if (!ready || pa_stream_get_state(s) != PA_STREAM_READY) {
        const int err = pa_context_errno(c);
        *error = QStringLiteral("pa_stream_connect_record(%1) 失败: %2")
                     .arg(d->sourceName, pulseErrorName(err ? err : PA_ERR_TIMEOUT));
        return false;
    }
    // The first timing report, before any block is read: a source that hands over a burst of
    // buffered audio at the start must not have it stamped as captured now.
    bool timingKnown = false;
    pa_operation* timing = pa_stream_update_timing_info(
        s, [](pa_stream*, int, void* flag) { *static_cast<bool*>(flag) = true; }, &timingKnown);
    if (timing) {
        d->session.runUntil([&timingKnown] { return timingKnown; }, timeoutMs);
        pa_operation_unref(timing);
    }
    logInfo(QStringLiteral("PulseAudioCapture: %1 ← %2（%3 Hz, %4 ch, %5）")
                .arg(m_mode == AudioCaptureMode::Loopback ? QStringLiteral("loopback") : QStringLiteral("microphone"),
                     d->sourceName)
                .arg(m_spec.sampleRate)
                .arg(m_spec.channels)
                .arg(m_spec.sampleFormat == 1 ? QStringLiteral("float32le") : QStringLiteral("s16le")));
    return true;
}

qint64 PulseCaptureWorker::framesToUs(qint64 frames) const
{
    return m_sampleRate > 0 ? frames * 1000000 / m_sampleRate : 0;
}

qint64 PulseCaptureWorker::usToFrames(qint64 us) const
{
    return us > 0 ? us * m_sampleRate / 1000000 : 0;
}

QString PulseCaptureWorker::deviceKind() const
{
    return m_mode == AudioCaptureMode::Loopback ? QStringLiteral("系统声音") : QStringLiteral("麦克风");
}

void PulseCaptureWorker::emitBlock(const QByteArray& pcm, int frames)
{
    // Stamped where the stream stands, counted: the end of what the block holds.
    m_timeline.advance(frames);
    emit pcmReady(pcm, frames, m_timeline.positionUs());
}

void PulseCaptureWorker::emitSilence(qint64 frames)
{
    while (frames > 0) {
        const qint64 n = std::min(frames, kMaxSilenceFrames);
        frames -= n;
        emitBlock(QByteArray(qsizetype(n * m_bytesPerFrame), '\0'), int(n));
    }
}

void PulseCaptureWorker::fillSilence(qint64 untilUs, bool suspended)
{
    const qint64 frames = m_timeline.silenceUntil(untilUs - m_startUs);
    if (frames <= 0)
        return;
    emitSilence(frames);
    // The source's next block starts wherever its stamp puts it.
    m_timeline.breakHere();
    m_silentSinceUs = m_silentSinceUs < 0 ? captureNowUs() : m_silentSinceUs;
    // An idle sink is no news: nothing plays. A microphone that sends nothing, or any suspended
    // source, is told once per silence.
    const bool news = suspended || m_mode == AudioCaptureMode::Microphone;
    if (news && !m_toldSilent && (suspended || captureNowUs() - m_silentSinceUs >= kTellSilenceUs)) {
        m_toldSilent = true;
        const QString note = suspended
                                 ? QStringLiteral("%1已被挂起，没有声音传来，录制继续，期间为静音").arg(deviceKind())
                                 : QStringLiteral("%1没有声音传来，录制继续，期间为静音").arg(deviceKind());
        logWarning(QStringLiteral("PulseAudioCapture: ") + note);
        emit sourceChanged(note);
    }
}

bool PulseCaptureWorker::resumeCapture()
{
    const bool followsDefault = m_spec.deviceId.isEmpty();
    const QString before = d->sourceName;
    d = std::make_unique<Impl>();
    bool toldLost = false;
    qint64 nextTryUs = captureNowUs();
    for (;;) {
        // Silence up to a little behind now, as for an idle sink; at the stop, up to the stop.
        const bool stopping = m_stop->load();
        emitSilence(m_timeline.silenceUntil(captureNowUs() - (stopping ? 0 : kGapLeadUs) - m_startUs));
        m_timeline.breakHere();
        m_silentSinceUs = -1;  // a lost device is told by its own note
        if (stopping)
            return false;
        if (captureNowUs() >= nextTryUs) {
            QString error;
            if (setupClient(kRetryConnectMs, &error)) {
                const QString device = shownPeerName(d->description);
                QString note;
                if (toldLost)
                    note = QStringLiteral("%1已接回「%2」，录制继续").arg(deviceKind(), device);
                else if (followsDefault && d->sourceName != before)
                    note = QStringLiteral("%1已切换到「%2」，录制继续").arg(deviceKind(), device);
                else
                    note = QStringLiteral("%1「%2」已重新连上，录制继续").arg(deviceKind(), device);
                logInfo(QStringLiteral("PulseAudioCapture: ") + note);
                emit sourceChanged(note);
                return true;
            }
            d = std::make_unique<Impl>();
            if (!toldLost) {
                toldLost = true;
                logWarning(QStringLiteral("PulseAudioCapture: %1 不可用，先录静音并每 %2 ms 重试 · %3")
                               .arg(deviceKind())
                               .arg(kRetryUs / 1000)
                               .arg(error));
                emit sourceChanged(QStringLiteral("%1已断开，录制继续，断开期间为静音").arg(deviceKind()));
            }
            nextTryUs = captureNowUs() + kRetryUs;
        }
        QThread::msleep(kSilenceStepMs);
    }
}

PulseCaptureWorker::LoopEnd PulseCaptureWorker::runCaptureLoop()
{
    pa_stream* s = d->stream.get();
    pa_context* c = d->session.context();
    qint64 lastPacketUs = captureNowUs();
    // How old the sound is when it is read (the source's latency; PulseAudio's sine source hands
    // two seconds at a time): a silence is only stood in for where no block can still come. A
    // loopback source is timely; a microphone may hold its first sound that long.
    qint64 holdUs = m_mode == AudioCaptureMode::Loopback ? 0 : kFirstHoldUs;
    bool holdMeasured = false;
    QByteArray carry;  // a partial frame left over from the last fragment
    // The server hands a block over some time after it was captured. At the stop, the blocks
    // captured up to the stop are still read (for at most kDrainUs) and what follows it is cut.
    qint64 stopAtUs = -1;
    qint64 capturedUntilUs = -1;  // the end of the last block read

    for (;;) {
        if (stopAtUs < 0 && m_stop->load())
            stopAtUs = captureNowUs();
        if (stopAtUs >= 0 && (capturedUntilUs >= stopAtUs || captureNowUs() - stopAtUs > kDrainUs))
            return LoopEnd::Stopped;
        if (stopAtUs < 0 && d->session.defaultChanged()) {
            logWarning(QStringLiteral("PulseAudioCapture: 默认%1已切换，改录新的默认设备")
                           .arg(m_mode == AudioCaptureMode::Loopback ? QStringLiteral("输出设备") : QStringLiteral("输入设备")));
            return LoopEnd::SourceLost;
        }
        const pa_stream_state_t st = pa_stream_get_state(s);
        if (st != PA_STREAM_READY || d->session.contextFailed()) {
            const int err = pa_context_errno(c);
            logWarning(QStringLiteral("PulseAudioCapture: %1 的录音流已断（%2）").arg(d->sourceName, pulseErrorName(err)));
            if (stopAtUs >= 0)
                return LoopEnd::Stopped;
            return LoopEnd::SourceLost;
        }

        bool gotData = false;
        while ((stopAtUs < 0 || capturedUntilUs < stopAtUs) && pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t nbytes = 0;
            if (pa_stream_peek(s, &data, &nbytes) < 0) {
                logWarning(QStringLiteral("PulseAudioCapture: pa_stream_peek 失败: %1").arg(d->session.lastError()));
                return stopAtUs >= 0 ? LoopEnd::Stopped : LoopEnd::SourceLost;
            }
            if (nbytes == 0)
                break;
            // When the oldest unread sample was captured: the stream's latency is the span
            // between it and the newest sample captured, i.e. now.
            const qint64 readAtUs = captureNowUs();
            pa_usec_t latency = 0;
            int negative = 0;
            const bool timed = pa_stream_get_latency(s, &latency, &negative) == 0;
            const qint64 fragmentStartUs = timed ? readAtUs - (negative ? 0 : qint64(latency))
                                                 : readAtUs - framesToUs(qint64(nbytes) / m_bytesPerFrame);
            // A hole (no data for this span) arrives as silence of the same length.
            if (data)
                carry.append(static_cast<const char*>(data), qsizetype(nbytes));
            else
                carry.append(QByteArray(qsizetype(nbytes), '\0'));
            pa_stream_drop(s);

            const qsizetype whole = carry.size() - carry.size() % m_bytesPerFrame;
            if (whole <= 0)
                continue;
            int frames = int(whole / m_bytesPerFrame);
            lastPacketUs = readAtUs;
            gotData = true;
            const qint64 ageUs = readAtUs - fragmentStartUs;
            holdUs = std::clamp<qint64>(holdMeasured ? std::max(holdUs, ageUs) : ageUs, 0, AudioTimeline::kLateUs);
            holdMeasured = true;
            // The block ends where this fragment ends (a carried partial frame is older by less
            // than one sample). Its stamp, like every stamp here, is the end of what it holds.
            const qint64 fragmentFrames = qint64(nbytes) / m_bytesPerFrame;
            qint64 blockEndUs = fragmentStartUs + framesToUs(fragmentFrames);
            capturedUntilUs = blockEndUs;
            // What was captured before this run started belongs to no recording, nor does what
            // was captured after the stop.
            const qint64 before = std::min<qint64>(frames, usToFrames(m_startUs - (blockEndUs - framesToUs(frames))));
            const qint64 after = stopAtUs >= 0 ? std::min<qint64>(frames, usToFrames(blockEndUs - stopAtUs)) : 0;
            if (before + after >= frames) {
                carry.remove(0, whole);
                continue;
            }
            if (before > 0) {
                carry.remove(0, qsizetype(before) * m_bytesPerFrame);
                frames -= int(before);
            }
            if (after > 0) {
                carry.truncate(qsizetype(frames - after) * m_bytesPerFrame);
                frames -= int(after);
                blockEndUs -= framesToUs(after);
            }
            // The block joins the stream where the clock puts it: what overlaps the sound handed
            // on already goes (a new device's first blocks, a burst held back), a gap is silence.
            const AudioTimeline::Join join = m_timeline.join(blockEndUs - m_startUs, frames);
            if (join.dropFrames >= frames) {
                carry.remove(0, qsizetype(frames) * m_bytesPerFrame);
                continue;
            }
            if (join.dropFrames > 0) {
                carry.remove(0, qsizetype(join.dropFrames) * m_bytesPerFrame);
                frames -= int(join.dropFrames);
            }
            emitSilence(join.silenceFrames);
            const qsizetype kept = qsizetype(frames) * m_bytesPerFrame;
            QByteArray block = carry.left(kept);
            carry.remove(0, kept);
            if (join.stretchFrames != 0) {
                // The device's clock drifts from the recording's: a few samples more or less.
                block = stretchPcm(block, frames, frames + join.stretchFrames, m_spec.channels, m_spec.sampleFormat == 1);
                frames += int(join.stretchFrames);
            }
            m_silentSinceUs = -1;
            m_toldSilent = false;
            emitBlock(block, frames);
        }

        if (!gotData && m_sampleRate > 0 && m_bytesPerFrame > 0) {
            // A source that sends nothing (an idle sink, a suspended or stalled microphone):
            // silence stands in for it on the recording's clock, up to where no block of it can
            // still come; at a stop, up to the stop.
            const qint64 now = captureNowUs();
            const bool suspended = pa_stream_is_suspended(s) == 1;
            if (suspended || now - lastPacketUs > holdUs + kGapUs) {
                if (stopAtUs >= 0) {
                    fillSilence(stopAtUs, suspended);
                    return LoopEnd::Stopped;
                }
                fillSilence(now - (suspended ? 0 : holdUs) - kGapLeadUs, suspended);
            }
        }
        if (!d->session.iterate(kIdleWaitUs)) {
            if (stopAtUs < 0 && !m_stop->load()) {
                logWarning(QStringLiteral("PulseAudioCapture: 与声音服务的连接已断"));
                return LoopEnd::SourceLost;
            }
            return LoopEnd::Stopped;
        }
    }
}

}  // namespace orvanta::platform
