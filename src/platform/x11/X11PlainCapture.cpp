// The plain GetImage back-end of X11CaptureWorker ("ximage"): two slots copy alternate frame
// numbers of a fixed schedule, one on the capture thread and one on an extra thread, and a lock
// puts their frames back in order.
#include "platform/x11/X11CaptureWorker.h"

#include "core/Logger.h"
#include "platform/capture/CaptureClock.h"
#include "platform/capture/CaptureGeometry.h"
#include "platform/x11/X11Grabber.h"
#include "platform/x11/X11WindowProbe.h"

#include <QMutexLocker>

#include <thread>

namespace orvanta::platform {

// Settles the screen number and output rectangle that both slots use, and must succeed before they
// run. A rectangle that is already valid is kept; otherwise a short-lived grabber reads the root
// window's size. The single errors on the way are dropped, since the check at the end reports one
// failure for all of them.
bool X11CaptureWorker::switchToPlain(QString* error)
{
    if (!m_outputRect.isValid()) {
        // The configured screen and output, else the whole default screen.
        X11Grabber probe;
        QString ignored;
        m_plainScreen = qMax(m_spec.adapterIndex, 0);
        if (probe.open(X11Grabber::Method::Plain, m_plainScreen, false, false, &ignored)) {
            if (!resolveOutput(probe.rootRect(), &ignored))
                m_outputRect = probe.rootRect();
        } else if (probe.open(X11Grabber::Method::Plain, -1, false, false, &ignored)) {
            // Reached only when the configured screen would not open; the slots then open the
            // default screen too, matching the rectangle taken here.
            m_plainScreen = -1;
            m_outputRect = probe.rootRect();
        }
    } else {
        m_plainScreen = m_spec.adapterIndex;
    }
    if (!m_outputRect.isValid()) {
        *error = QStringLiteral("XImage 采集：取不到显示器矩形");
        return false;
    }
    emit backendChanged(QStringLiteral("ximage"));
    logInfo(QStringLiteral("屏幕采集后端：ximage（输出 %1,%2 %3x%4）")
                .arg(m_outputRect.left())
                .arg(m_outputRect.top())
                .arg(m_outputRect.width())
                .arg(m_outputRect.height()));
    return true;
}

// Runs until both slots have ended, with slot 0 on the calling thread. The counters and the order
// are reset before the second thread exists, and both slots get the same base time, so their frame
// numbers lie on one schedule.
void X11CaptureWorker::runPlainLoop()
{
    {
        QMutexLocker lock(&m_plainMutex);
        m_order.reset();
    }
    m_getImageCount = 0;
    m_getImageTotalUs = 0;
    m_plainDrops = 0;
    const qint64 base = captureNowUs();
    std::thread second([this, base] { plainSlotLoop(1, base); });
    plainSlotLoop(0, base);
    // Set before the join, which returns only once the other slot has left its loop.
    m_stop->store(true);
    second.join();

    const double seconds = (captureNowUs() - base) / 1000000.0;
    const qint64 count = m_getImageCount.load();
    qint64 emitted = 0;
    qint64 drops = 0;
    {
        QMutexLocker lock(&m_plainMutex);
        emitted = m_order.framesEmitted();
        drops = m_order.outOfOrderDrops();
    }
    logInfo(QStringLiteral("XImage 采集结束：%1s 发出 %2 帧（%3 帧/秒），乱序丢弃 %4，缓冲全被占用而跳过 %7，GetImage %5 次平均 %6ms")
                .arg(seconds, 0, 'f', 2)
                .arg(emitted)
                .arg(seconds > 0 ? emitted / seconds : 0.0, 0, 'f', 1)
                .arg(drops)
                .arg(count)
                .arg(count >= 1 ? m_getImageTotalUs.load() / 1000.0 / double(count) : 0.0, 0, 'f', 1)
                .arg(m_plainDrops.load()));
}

// Slot 0 takes frames 0, 2, 4 and slot 1 takes 1, 3, 5, so one slow copy can overlap the next
// frame's. Each slot has its own grabber and connection, because a grabber serves one thread at a
// time.
void X11CaptureWorker::plainSlotLoop(int slot, qint64 baseUs)
{
    const qint64 interval = FallbackSchedule::intervalUs(m_spec.fps);
    const qint64 tolerance = FallbackSchedule::toleranceUs(m_spec.fps);
    X11Grabber grabber;
    std::unique_ptr<X11WindowProbe> windowProbe;
    qint64 n = slot;

    while (!stopRequested()) {
        const qint64 now = captureNowUs();
        const qint64 due = FallbackSchedule::dueUs(baseUs, n, interval);
        if (now < due) {
            const qint64 ahead = due - now;
            // Whole milliseconds, rounded down so as not to ask for more than is left: 5400 us
            // ahead sleeps 5 ms, then the loop looks again and ends in steps of 1 ms.
            std::this_thread::sleep_for(ahead > 1999 ? std::chrono::milliseconds(ahead / 1000)
                                                     : std::chrono::milliseconds(1));
            continue;
        }
        // A frame this late is given up rather than captured behind time, and the schedule names
        // the number to go on with.
        if (now - due > tolerance) {
            n = FallbackSchedule::resumeAfterLate(now, baseUs, interval, slot);
            continue;
        }
        const qint64 frameNo = n;
        // Advanced before anything can fail, so each continue below gives up this frame instead of
        // trying it again.
        n += 2;

        if (!grabber.isOpen()) {
            QString error;
            if (!grabber.open(X11Grabber::Method::Plain, m_plainScreen, false, m_spec.captureCursor, &error)) {
                emit errorOccurred(QStringLiteral("XImage 采集：打开 X 连接失败：%1").arg(error), 0);
                m_stop->store(true);
                return;
            }
            // The probe borrows the grabber's connection, so it can only be made once that is
            // open.
            windowProbe = std::make_unique<X11WindowProbe>(grabber.connection(), grabber.rootWindow());
        }
        if (grabber.connectionBroken()) {
            emit errorOccurred(QStringLiteral("XImage 采集：X 连接已断开"), 0);
            m_stop->store(true);
            return;
        }

        QRect source;
        {
            // The region and the minimized flag are shared by the slots. Slot 0 alone probes the
            // window, again only after 100 ms; slot 1 copies whatever region was stored last.
            QMutexLocker lock(&m_plainMutex);
            if (slot == 0 && m_spec.windowHandle != 0
                && (m_lastWindowCheckUs <= 0 || now - m_lastWindowCheckUs > 99999)) {
                m_lastWindowCheckUs = now;
                QRect rect;
                const X11WindowProbe::State state = windowProbe->probe(m_spec.windowHandle, &rect);
                if (state == X11WindowProbe::State::Gone) {
                    emit errorOccurred(QStringLiteral("目标窗口已关闭，录制自动停止"), 0);
                    m_stop->store(true);
                    return;
                }
                m_windowMinimized = state == X11WindowProbe::State::Minimized;
                if (!m_windowMinimized)
                    m_spec.region = rect;
            }
            // The region keeps its last value while the window is minimized, and frames are
            // skipped until a later probe finds it back.
            if (m_windowMinimized)
                continue;
            source = plainSourceRect(m_spec.region, m_outputRect);
        }
        if (source.width() <= 0 || source.height() <= 0)
            continue;

        const qint64 t0 = captureNowUs();
        CapturedFrame frame;
        QString error;
        const X11Grabber::Grab result = grabber.grab(source, m_spec.captureCursor, &frame, &error);
        if (result == X11Grabber::Grab::NoBuffer) {
            ++m_plainDrops;
            continue;
        }
        if (result == X11Grabber::Grab::Failed) {
            // The count is shared by both slots; failures 1, 300, 600 and so on are logged, so a
            // lasting failure does not flood the log.
            const int f = ++m_getImageFailures;
            if (f == 1 || f % 300 == 0)
                logWarning(QStringLiteral("XImage 采集：GetImage 失败 (%1)，第 %2 次").arg(error).arg(f));
            continue;
        }
        const qint64 t1 = captureNowUs();
        m_getImageTotalUs += t1 - t0;
        ++m_getImageCount;

        // The lock covers both the decision and the emit. Released in between, it would let the
        // other slot send a later frame first. Receivers connected directly run on this slot's
        // thread with the lock held, so a slow one holds up the other slot as well. A frame that
        // is not admitted is dropped here.
        QMutexLocker lock(&m_plainMutex);
        if (const std::optional<qint64> ts = m_order.admit(frameNo, t1 - m_runStartUs))
            emit frameReady(frame.withTimestamp(*ts));
    }
}

}  // namespace orvanta::platform
