/*
 * Stands in for screen and sound capture by making pictures and sine samples in memory. In both
 * capturers start() marks the run as active and queues a lambda, and that lambda fixes the time
 * origin, emits started and sets a timer going if automatic output was asked for. The run counter
 * and the capturing flag tie queued lambdas to the run they came from, so a quick stop and restart
 * gives no signals of the earlier run. Timer ticks then pass through emitFrame() or tick(), which
 * stamp their output relative to that origin.
 */
#include "support/ScriptedCapture.h"

#include <QtEndian>

#include <chrono>
#include <cmath>
#include <cstring>

namespace orvanta::test {

namespace {

// stopped() from the event loop, as from a capturer whose thread winds down; dropped when a new
// run has started by then. run and capturing are the capturer's own members.
template <typename Capture>
void emitStoppedLater(Capture* capture, const int& run, const bool& capturing)
{
    // stoppedRun is a copy while run is read live: if stop() ends run 3 and start() makes it 4
    // before the event loop returns, 4 differs from 3 and nothing is emitted. With capture as the
    // context object, the timer is dropped when the capturer is destroyed, so the two references
    // can't dangle.
    QTimer::singleShot(0, capture, [capture, &run, &capturing, stoppedRun = run] {
        if (run == stoppedRun && !capturing)
            emit capture->stopped();
    });
}

}  // namespace

qint64 scriptedNowUs()
{
    using namespace std::chrono;
    // The steady clock has an arbitrary origin and doesn't jump with the wall clock, so only
    // differences between two readings mean anything.
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

ScriptedScreenCapture::ScriptedScreenCapture(QObject* parent)
    : platform::IScreenCapture(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        emitFrame(m_autoSize, sinceStartUs(), m_autoSeed++);
    });
}

void ScriptedScreenCapture::setAutoFrames(QSize size, int fps)
{
    m_autoSize = size;
    m_autoFps = fps;
}

void ScriptedScreenCapture::start(const platform::ScreenCaptureSpec& spec)
{
    if (m_capturing)
        return;
    m_capturing = true;
    m_lastSpec = spec;
    ++m_startCount;
    // The count goes up for a silent start too, so a later stop() still reports stopped for it.
    const int run = ++m_run;
    if (m_silent)
        return;
    QTimer::singleShot(0, this, [this, run] {
        if (run != m_run || !m_capturing)
            return;
        m_startedAtUs = scriptedNowUs();
        emit backendChanged(id());
        emit started(m_startedAtUs);
        if (m_autoFps > 0) {
            // The interval is in whole milliseconds, so 30 fps gives 1000 / 30 = 33 ms. The first
            // frame goes out by hand at time 0, as the timer first fires one interval later.
            m_timer.start(1000 / m_autoFps);
            emitFrame(m_autoSize, 0, m_autoSeed++);
        }
    });
}

void ScriptedScreenCapture::stop()
{
    if (!m_capturing)
        return;
    m_capturing = false;
    m_timer.stop();
    emitStoppedLater(this, m_run, m_capturing);
}

void ScriptedScreenCapture::finishRun()
{
    m_capturing = false;
    m_timer.stop();
    emit stopped();
}

void ScriptedScreenCapture::failAndStop(const QString& message)
{
    // The error goes out first, so isCapturing() is still true in slots that are called directly.
    emit errorOccurred(message, 0);
    finishRun();
}

void ScriptedScreenCapture::stopByItself()
{
    finishRun();
}

QByteArray ScriptedScreenCapture::frameFor(QSize size, int seed)
{
    // At most 16 pictures per size are kept for seeds from 0 up. The key holds the width from bit
    // 40, the height from bit 8 and the seed below it.
    seed %= 16;
    const quint64 key = (quint64(size.width()) << 40) | (quint64(size.height()) << 8) | quint64(seed);
    auto it = m_frames.constFind(key);
    if (it != m_frames.constEnd())
        return *it;
    const int w = size.width();
    const int h = size.height();
    // One gradient row with a bright bar, shifted per row and per seed: cheap to build, and
    // every frame differs from the last.
    QByteArray row(qsizetype(w) * 8, Qt::Uninitialized);
    auto* r = reinterpret_cast<uchar*>(row.data());
    // The row is drawn twice side by side, 2 * w pixels of 4 bytes, so a copy of w pixels can
    // begin at any shift below w without wrapping round.
    for (int x = 0; x < 2 * w; ++x) {
        const int px = x % w;
        const bool inBar = px < w / 8;
        r[x * 4 + 0] = uchar(inBar ? 240 : (px * 255) / std::max(1, w));
        r[x * 4 + 1] = uchar((px * 7 + seed * 40) & 0xff);
        r[x * 4 + 2] = uchar(inBar ? 30 : 255 - (px * 255) / std::max(1, w));
        r[x * 4 + 3] = 255;
    }
    QByteArray pixels(qsizetype(w) * h * 4, Qt::Uninitialized);
    for (int y = 0; y < h; ++y) {
        // The pattern slips one pixel every 4 rows and a sixteenth of the width per seed: with w =
        // 320 and seed 1, rows 0 to 3 start at pixel 20 and row 4 at 21.
        const int shift = (y / 4 + seed * w / 16) % w;
        std::memcpy(pixels.data() + qsizetype(y) * w * 4, row.constData() + qsizetype(shift) * 4, size_t(w) * 4);
    }
    m_frames.insert(key, pixels);
    return pixels;
}

void ScriptedScreenCapture::emitFrame(QSize size, qint64 timestampUs, int seed)
{
    platform::FrameInfo info;
    info.width = size.width();
    info.height = size.height();
    info.stride = size.width() * 4;
    info.timestampUs = timestampUs;
    info.pixelFormat = 0;
    emit frameReady(platform::CapturedFrame::fromBytes(frameFor(size, seed), info));
}

ScriptedAudioCapture::ScriptedAudioCapture(platform::AudioCaptureMode mode, QObject* parent)
    : platform::IAudioCapture(parent)
    , m_mode(mode)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ScriptedAudioCapture::tick);
}

QString ScriptedAudioCapture::id() const
{
    return m_mode == platform::AudioCaptureMode::Loopback ? QStringLiteral("scripted-loopback")
                                                          : QStringLiteral("scripted-microphone");
}

QList<platform::AudioDeviceInfo> ScriptedAudioCapture::enumerateDevices(platform::AudioCaptureMode mode) const
{
    return {platform::AudioDeviceInfo{QStringLiteral("scripted"), QStringLiteral("Scripted"), mode, true}};
}

void ScriptedAudioCapture::start(const platform::AudioCaptureSpec& spec)
{
    if (m_capturing)
        return;
    m_capturing = true;
    m_asked = spec;
    // The mode given to the constructor wins over the one in the spec, also in what lastSpec()
    // returns.
    m_asked.mode = m_mode;
    ++m_startCount;
    const int run = ++m_run;
    QTimer::singleShot(0, this, [this, run] {
        if (run != m_run || !m_capturing)
            return;
        m_startedAtUs = scriptedNowUs();
        // Reset together with the time origin, since tick() compares the two.
        m_emittedFrames = 0;
        emit started(m_startedAtUs);
        if (m_frequency > 0)
            m_timer.start(10);
    });
}

void ScriptedAudioCapture::stop()
{
    if (!m_capturing)
        return;
    m_capturing = false;
    m_timer.stop();
    emitStoppedLater(this, m_run, m_capturing);
}

void ScriptedAudioCapture::tick()
{
    const platform::AudioCaptureSpec format = m_delivered.value_or(m_asked);
    const qint64 now = scriptedNowUs() - m_startedAtUs;
    // Frames are counted from the elapsed time, not per tick, so a late tick catches up and
    // rounding doesn't add up. At 48000 Hz, 25 ms after the start with 480 frames sent, 1200 - 480
    // = 720 are due.
    const qint64 due = qint64(format.sampleRate) * now / 1000000 - m_emittedFrames;
    if (due <= 0)
        return;
    emit pcmReady(sine(format, m_emittedFrames, int(due), m_frequency), int(due), now);
    m_emittedFrames += due;
}

QByteArray ScriptedAudioCapture::sine(const platform::AudioCaptureSpec& format, qint64 first, int frames,
                                      double frequencyHz)
{
    const bool isFloat = format.sampleFormat == 1;
    const int channels = std::max(1, format.channels);
    QByteArray out(qsizetype(frames) * channels * (isFloat ? 4 : 2), Qt::Uninitialized);
    char* p = out.data();
    for (int i = 0; i < frames; ++i) {
        // The phase comes from the absolute frame number, so consecutive blocks join without a
        // click. Half amplitude peaks at 16383 in 16-bit samples, and each channel gets the same
        // value.
        const double v = 0.5 * std::sin(2 * M_PI * frequencyHz * double(first + i) / format.sampleRate);
        for (int c = 0; c < channels; ++c) {
            if (isFloat) {
                const float f = float(v);
                std::memcpy(p, &f, 4);
                p += 4;
            } else {
                const qint16 s = qint16(v * 32767);
                std::memcpy(p, &s, 2);
                p += 2;
            }
        }
    }
    return out;
}

}  // namespace orvanta::test

#include "moc_ScriptedCapture.cpp"
