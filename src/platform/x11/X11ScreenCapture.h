#pragma once

#include "platform/capture/IScreenCapture.h"
#include "platform/capture/WorkerThread.h"

#include <QPointer>

#include <functional>

namespace orvanta::platform {



// Screen capturer of an X11 session. Each start() makes a capture QThread ("X11CaptureThread")
// and an X11CaptureWorker on it; the worker captures by MIT-SHM ("xshm") and falls back to plain
// GetImage ("ximage") as the back-end choice and ORVANTA_CAPTURE_BACKEND say.
// Lives on the thread that created it (the GUI thread): start(), stop() and the signals belong
// there. enumerateMonitors() may be called from any thread.
class X11ScreenCapture : public IScreenCapture {
    Q_OBJECT
public:
    using MonitorSource = std::function<QList<MonitorInfo>()>;

    explicit X11ScreenCapture(QObject* parent = nullptr);
    ~X11ScreenCapture() override;

    QString id() const override { return QStringLiteral("xshm"); }
    QString displayName() const override { return QStringLiteral("X11 MIT-SHM Capture"); }
    QList<MonitorInfo> enumerateMonitors() const override;
    void start(const ScreenCaptureSpec& spec) override;
    void stop() override;
    bool isCapturing() const override { return m_capturing; }
    QString activeBackend() const override { return m_backend; }

    // Replaces the RandR monitor list (for both enumerateMonitors and the output a run
    // captures), e.g. with a fixed layout in tests; empty restores RandR. Call while idle.
    void setMonitorSource(MonitorSource source);

private:
    WorkerThread m_worker;
    bool m_capturing = false;
    QString m_backend = QStringLiteral("xshm");
    MonitorSource m_monitorSource;
};

}  // namespace orvanta::platform
