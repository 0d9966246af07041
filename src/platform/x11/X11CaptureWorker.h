#pragma once

#include "platform/capture/DisplayPipeline.h"
#include "platform/capture/FallbackPacing.h"
#include "platform/capture/IScreenCapture.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QRect>

#include <atomic>
#include <functional>
#include <memory>

namespace orvanta::platform {

class X11Grabber;

// Performs one capture run of X11ScreenCapture on its capture thread: chooses the back-end,
// then captures by MIT-SHM paced to the frame rate and woken by XDamage ("xshm"), or by plain
// GetImage in two paced slots ("ximage"), following a window when asked. Created without a
// parent for every run, moved to the capture thread, deleted when that thread finishes.
// Pacing ("xshm"): frames go out on a fixed grid of the frame rate; the thread sleeps once to the
// next due time and only then reads what arrived meanwhile (damage, pointer motion), so a screen
// that keeps changing costs one wake-up and one grab per frame. A grab while every lent frame is
// still held downstream (X11Grabber::kMaxFramesLent) is skipped and counted as a drop.
// Everything except the shared stop flag belongs to the capture thread; the "ximage" slot
// thread shares the fields guarded by m_plainMutex.
class X11CaptureWorker : public QObject {
    Q_OBJECT
public:
    using MonitorSource = std::function<QList<MonitorInfo>()>;

    X11CaptureWorker(std::shared_ptr<std::atomic<bool>> stopFlag, MonitorSource monitors);
    ~X11CaptureWorker() override;

    // Runs the whole capture run on the calling (capture) thread; invoked by a queued call.
    Q_INVOKABLE void startWork(orvanta::platform::ScreenCaptureSpec spec);

signals:
    void started(qint64 startedAtUs);
    void frameReady(const orvanta::platform::CapturedFrame& frame);
    void stopped();
    void errorOccurred(QString msg, int code);
    void backendChanged(const QString& backend);

private:
    bool stopRequested() const { return m_stop->load(); }
    bool resolveOutput(const QRect& rootRect, QString* error);
    bool setupShm(QString* error);
    // true = give way to "ximage"; false = the run is over.
    bool runShmLoop();
    bool endShmWithReason(const QString& reason);

    bool switchToPlain(QString* error);
    void runPlainLoop();
    void plainSlotLoop(int slot, qint64 baseUs);

    std::shared_ptr<std::atomic<bool>> m_stop;
    MonitorSource m_monitorSource;
    ScreenCaptureSpec m_spec;
    CaptureBackendPlan m_plan;
    QList<MonitorInfo> m_monitors;
    qint64 m_runStartUs = 0;
    QRect m_outputRect;  // desktop rectangle of the captured output; null until known
    int m_plainScreen = -1;  // X screen the "ximage" slots open
    std::unique_ptr<X11Grabber> m_shm;

    // Followed window and "ximage" ordering, guarded by m_plainMutex while two slots run.
    QMutex m_plainMutex;
    qint64 m_lastWindowCheckUs = 0;
    bool m_windowMinimized = false;
    FrameOrderGate m_order;
    std::atomic<int> m_getImageFailures{0};
    std::atomic<qint64> m_getImageCount{0};
    std::atomic<qint64> m_getImageTotalUs{0};
    std::atomic<qint64> m_plainDrops{0};
};

}  // namespace orvanta::platform
