/*
 * Carries out one capture run on the calling thread, from choosing a back-end to the final stopped
 * signal. startWork tries shared memory first unless the plan says otherwise, and changes to
 * XImage if setup or the frame loop fails and the plan allows it. The shared-memory loop repeats
 * the same sequence: stop flag, followed window, wait for the due time and for a change, grab,
 * emit. Failures that end the run emit errorOccurred before stopped.
 */
#include "platform/x11/X11CaptureWorker.h"

#include "core/Logger.h"
#include "platform/capture/CaptureClock.h"
#include "platform/capture/CaptureGeometry.h"
#include "platform/x11/X11Grabber.h"
#include "platform/x11/X11WindowProbe.h"

#include <thread>

namespace orvanta::platform {

namespace {
constexpr qint64 kWindowCheckUs = 100000;
constexpr qint64 kFirstFrameLimitUs = 1000000;
// Slightly below the 100 ms event wait in the frame loop, so a wait that runs its full time passes
// this limit and triggers the pointer check.
constexpr qint64 kPointerCheckUs = 90000;
const QString kWindowClosed = QStringLiteral("目标窗口已关闭，录制自动停止");
}  // namespace

X11CaptureWorker::X11CaptureWorker(std::shared_ptr<std::atomic<bool>> stopFlag, MonitorSource monitors)
    : m_stop(std::move(stopFlag)), m_monitorSource(std::move(monitors))
{
}

X11CaptureWorker::~X11CaptureWorker() = default;

// Blocks until the run ends, so this thread handles no queued calls meanwhile; the atomic stop
// flag is what ends a run from outside. Every path emits stopped once, but started comes only
// after a back-end is ready.
void X11CaptureWorker::startWork(ScreenCaptureSpec spec)
{
    const qint64 t0 = captureNowUs();
    m_spec = spec;
    m_outputRect = QRect();
    // Zero makes the frame loop probe a followed window on its first pass, before any grab uses
    // the region.
    m_lastWindowCheckUs = 0;
    m_windowMinimized = false;
    m_monitors = m_monitorSource ? m_monitorSource() : QList<MonitorInfo>();
    m_plan = planCaptureBackend();

    bool plain = m_plan.startPlain;
    QString error;
    if (!plain) {
        if (setupShm(&error)) {
            emit backendChanged(QStringLiteral("xshm"));
            logInfo(QStringLiteral("屏幕采集后端：xshm"));
        } else {
            // setupShm may fail with the grabber already created, so it is dropped before XImage
            // takes over.
            m_shm.reset();
            if (!m_plan.fallbackAllowed) {
                emit errorOccurred(error, 0);
                emit stopped();
                return;
            }
            logWarning(QStringLiteral("屏幕采集：XSHM 初始化失败（%1），改用 XImage").arg(error));
            plain = true;
        }
    }
    if (plain && !switchToPlain(&error)) {
        emit errorOccurred(error, 0);
        emit stopped();
        return;
    }

    // Zero point of the frame timestamps. It is taken after setup, so start-up time is not
    // counted, and it stays the same if the run later changes back-end.
    m_runStartUs = captureNowUs();
    logInfo(QStringLiteral("屏幕采集：后端初始化 %1ms（%2）")
                .arg((m_runStartUs - t0) / 1000)
                .arg(plain ? QStringLiteral("ximage") : QStringLiteral("xshm")));
    emit started(m_runStartUs);

    bool fellBack = false;
    if (plain) {
        runPlainLoop();
    } else if (runShmLoop()) {
        fellBack = true;
        // The shared-memory grabber is released before the plain back-end is set up.
        m_shm.reset();
        if (switchToPlain(&error))
            runPlainLoop();
        else
            emit errorOccurred(error, 0);
    }
    // The two flags tell different cases apart: plain covers a planned XImage start and a failed
    // setup, while fellBack is set only when the shared-memory loop gave way during the run.
    recordRunVerdict(m_plan, plain, fellBack);
    m_shm.reset();
    emit stopped();
}

bool X11CaptureWorker::resolveOutput(const QRect& rootRect, QString* error)
{
    if (m_spec.windowHandle != 0) {
        // A followed window may sit on any monitor: its rectangle is taken in root coordinates.
        m_outputRect = rootRect;
        return true;
    }
    // The output index comes first, then the monitor index, then 0: output -1 with monitor 2 looks
    // for output 2.
    const int output = m_spec.outputIndex >= 0 ? m_spec.outputIndex : (m_spec.monitorIndex >= 0 ? m_spec.monitorIndex : 0);
    for (const MonitorInfo& m : m_monitors) {
        // A negative adapter index matches any adapter.
        if (m.outputIndex == output && (m_spec.adapterIndex < 0 || m.adapterIndex == m_spec.adapterIndex)) {
            // Clipped to the root window; a monitor lying wholly outside it is reported as an
            // output that does not exist.
            m_outputRect = m.geometry.intersected(rootRect);
            if (m_outputRect.isEmpty())
                break;
            return true;
        }
    }
    *error = QStringLiteral("RandR 输出 (adapter=%1, output=%2) 不存在 — 该 adapter 上不存在该序号的输出")
                 .arg(m_spec.adapterIndex)
                 .arg(output);
    return false;
}

bool X11CaptureWorker::setupShm(QString* error)
{
    // The grabber must be open before resolveOutput, which needs its root rectangle. On failure
    // the grabber stays in m_shm for the caller to reset.
    m_shm = std::make_unique<X11Grabber>();
    if (!m_shm->open(X11Grabber::Method::SharedMemory, m_spec.adapterIndex, true, m_spec.captureCursor, error))
        return false;
    if (!resolveOutput(m_shm->rootRect(), error))
        return false;
    // Whether the server can write into our segments shows at the first grabs: the frame loop
    // gives way to "ximage" when none succeeds within the first second.
    const int output = m_spec.outputIndex >= 0 ? m_spec.outputIndex : qMax(m_spec.monitorIndex, 0);
    QString name;
    for (const MonitorInfo& m : m_monitors) {
        if (m.outputIndex == output)
            name = m.deviceName;
    }
    logInfo(QStringLiteral("XSHM: adapter=%1 output=%2 %3 rect=(%4,%5 %6x%7) ShmAttach=OK")
                .arg(m_spec.adapterIndex)
                .arg(m_spec.windowHandle ? -1 : output)
                .arg(m_spec.windowHandle ? QStringLiteral("root") : name)
                .arg(m_outputRect.left())
                .arg(m_outputRect.top())
                .arg(m_outputRect.width())
                .arg(m_outputRect.height()));
    return true;
}

// The result is handed to the loop's finish: true asks for XImage after a logged warning, false
// ends the run after the error has been emitted.
bool X11CaptureWorker::endShmWithReason(const QString& reason)
{
    if (!m_plan.fallbackAllowed) {
        emit errorOccurred(reason, 0);
        return false;
    }
    logWarning(QStringLiteral("XSHM: %1，改用 XImage").arg(reason));
    return true;
}

bool X11CaptureWorker::runShmLoop()
{
    // Frames go out on a fixed grid (base + k * interval): a change waits for the next due
    // time in one sleep, so the mean rate holds at the asked rate whatever wakes the thread.
    const qint64 interval = m_spec.fps > 0 ? 1000000 / m_spec.fps : 0;
    // Borrows the grabber's connection. As a local it is gone when the loop returns, before
    // startWork resets m_shm.
    X11WindowProbe windowProbe(m_shm->connection(), m_shm->rootWindow());
    RefreshWatchdog watchdog;
    qint64 gridBaseUs = -1;
    qint64 nextDueUs = 0;
    qint64 sent = 0;
    qint64 drops = 0;
    qint64 startupDrops = 0; // while the encoder warms up
    int failedGrabs = 0;
    // Sets the next due time to the first grid point after now. At 30 fps the interval is 33333
    // us: 70000 us after the base, 70000 / 33333 + 1 = 3, so the next frame is due at 99999.
    // Missed points are skipped, not made up in a burst, and lateness does not shift the grid.
    // Without a frame rate there is no grid.
    auto advanceGrid = [&](qint64 now) {
        if (interval <= 0)
            return;
        if (gridBaseUs < 0)
            gridBaseUs = now;
        nextDueUs = gridBaseUs + ((now - gridBaseUs) / interval + 1) * interval;
    };
    auto finish = [&](bool fallBack) {
        const double seconds = (captureNowUs() - m_runStartUs) / 1000000.0;
        logInfo(QStringLiteral("XSHM 采集结束：%1s 发出 %2 帧，缓冲全被占用而跳过 %3 帧（首秒内 %4 帧）")
                    .arg(seconds, 0, 'f', 2)
                    .arg(sent)
                    .arg(drops)
                    .arg(startupDrops));
        return fallBack;
    };

    for (;;) {
        if (stopRequested())
            return finish(false);
        qint64 now = captureNowUs();

        if (m_spec.windowHandle != 0) {
            // Probing is limited to once per 100 ms; between probes the last region and minimized
            // state are reused.
            if (m_lastWindowCheckUs <= 0 || now - m_lastWindowCheckUs >= kWindowCheckUs) {
                m_lastWindowCheckUs = now;
                QRect rect;
                const X11WindowProbe::State state = windowProbe.probe(m_spec.windowHandle, &rect);
                // A closed window ends the run even where a fallback is allowed, since XImage
                // would have nothing to follow either.
                if (state == X11WindowProbe::State::Gone) {
                    emit errorOccurred(kWindowClosed, 0);
                    return finish(false);
                }
                m_windowMinimized = state == X11WindowProbe::State::Minimized;
                if (!m_windowMinimized)
                    m_spec.region = QRect(rect.left(), rect.top(), rect.width(), rect.height());
            }
            // No frames go out while minimized. The short sleep keeps the loop from spinning and
            // still lets it see the stop flag and a restored window.
            if (m_windowMinimized) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
        }

        if (m_plan.fallbackAllowed && watchdog.tick(now))
            return finish(true);
        if (m_shm->connectionBroken())
            return finish(endShmWithReason(QStringLiteral("X 连接已断开")));

        // Sleep to the next due time first and then read what arrived meanwhile: while the
        // screen keeps changing, that is one wake-up and one read per frame.
        if (interval > 0 && sent > 0 && now < nextDueUs) {
            std::this_thread::sleep_for(std::chrono::microseconds(nextDueUs - now));
            now = captureNowUs();
            m_shm->waitForEvents(0);
        }
        // The first frame goes out at once; later ones only when something changed.
        if (sent > 0 && !m_shm->hasChanges()) {
            // The timeout is 100 ms in both cases, so a still screen does not keep the loop from
            // its stop and window checks. now is left as it was before the wait, so the time
            // elapsed since then shows whether the wait ran out.
            m_shm->waitForEvents(m_spec.windowHandle != 0 ? int(kWindowCheckUs / 1000) : 100);
            // Nothing woke us for a while: a warped pointer sends no event, so look once.
            if (m_spec.captureCursor && !m_shm->hasChanges() && captureNowUs() - now >= kPointerCheckUs)
                m_shm->checkPointerMoved();
            continue;
        }

        const QRect area = shmSourceRect(m_spec.region, m_outputRect);
        CapturedFrame frame;
        QString error;
        const X11Grabber::Grab result = m_shm->grab(area, m_spec.captureCursor, &frame, &error);
        if (result == X11Grabber::Grab::NoBuffer) {
            // Every frame is still held downstream (the encoder is behind): skip this one.
            ++drops;
            if (now - m_runStartUs < kFirstFrameLimitUs)
                ++startupDrops;
            // A skipped frame uses up its grid point like a sent one, so the next try waits for
            // the next due time.
            advanceGrid(now);
            // With no frame rate there is no due time to sleep to, so this wait spaces out the
            // retries.
            if (interval <= 0)
                m_shm->waitForEvents(10);
            continue;
        }
        if (result == X11Grabber::Grab::Failed) {
            // Once a frame has been delivered, or when no fallback is allowed, a failed grab is
            // not retried.
            if (sent > 0 || !m_plan.fallbackAllowed)
                return finish(endShmWithReason(error));
            // Nothing delivered yet: keep trying for the first second, then give way.
            if (++failedGrabs == 1)
                logWarning(QStringLiteral("XSHM: 首帧抓取失败（%1），重试").arg(error));
            if (now - m_runStartUs > kFirstFrameLimitUs) {
                logWarning(QStringLiteral("XSHM: %1ms 内一帧未到（该输出没有在呈现？），改用 XImage")
                               .arg(kFirstFrameLimitUs / 1000));
                return finish(true);
            }
            // Spaces the retries, which allows at most about 50 in the first second.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // now was read before the grab, so the timestamp marks when the frame was asked for and
        // leaves out the time spent copying.
        emit frameReady(frame.withTimestamp(now - m_runStartUs));
        ++sent;
        advanceGrid(now);
    }
}

}  // namespace orvanta::platform
