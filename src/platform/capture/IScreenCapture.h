#pragma once

#include "platform/capture/CapturedFrame.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QRect>
#include <QString>

namespace orvanta::platform {

// What to capture. Filled by the recording preferences and the recording facade.
struct ScreenCaptureSpec {
    int adapterIndex = -1;  // display adapter (X11: the screen); -1 = the default one
    int outputIndex = -1;   // output within the adapter; -1 = use monitorIndex
    int monitorIndex = -1;  // MonitorInfo::index chosen by the user; -1 = output 0
    int fps = 30;           // target frame rate; <= 0 means 30 for paced capture
    QRect region;           // crop relative to the output's top-left, physical pixels;
                            // an invalid rectangle means the whole output
    bool captureCursor = true;
    quint64 windowHandle = 0;  // native window to follow (X11 window id); 0 = none
};

// One output (monitor) of the desktop.
struct MonitorInfo {
    int index = 0;         // running number over all outputs, from 0
    int adapterIndex = 0;
    int outputIndex = 0;
    QString deviceName;
    QString name;          // same text as deviceName
    QRect geometry;        // desktop rectangle in physical pixels
    double scale = 1.0;    // effective DPI / 96
    bool primary = false;  // the desktop rectangle starts at (0, 0)
};

// Screen capturer. Lives on the thread that created it (the GUI thread); start() and stop()
// are called there and every signal but frameReady is emitted there. frameReady is emitted on
// the capture thread, frames in capture order with increasing timestampUs, so that they can go
// straight to the thread that consumes them: connect it queued (or to thread-safe code).
// enumerateMonitors() may be called from any thread.
//
// Signal order of one capture run: backendChanged(starting backend), started, frames; a
// fallback while running emits backendChanged once more and frames go on without a new
// started; at the end stopped. A run that cannot start emits errorOccurred then stopped;
// fatal errors while running emit errorOccurred before stopped.
class IScreenCapture : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~IScreenCapture() override = default;

    virtual QString id() const = 0;
    virtual QString displayName() const = 0;
    virtual QList<MonitorInfo> enumerateMonitors() const = 0;
    // Ignored while capturing. Reports nothing synchronously.
    virtual void start(const ScreenCaptureSpec& spec) = 0;
    // Ends the run at once (isCapturing() false on return); stopped follows from the event loop.
    // Does nothing when idle.
    virtual void stop() = 0;
    virtual bool isCapturing() const = 0;
    virtual QString activeBackend() const { return id(); }

signals:
    // The backend is ready; startedAtUs (steady clock, µs) is the origin of every timestampUs.
    // Emitted on the capture thread, before the first frameReady.
    void started(qint64 startedAtUs);
    // Emitted on the capture thread. The capturer never writes into a frame it has sent; its
    // memory returns to the capturer when the last copy is dropped. A capturer whose frames are
    // all still held skips grabs (and counts drops) instead of allocating more.
    void frameReady(const orvanta::platform::CapturedFrame& frame);
    // The capture thread has finished.
    void stopped();
    // A fatal capture error, text in Chinese.
    void errorOccurred(QString msg, int code);
    void backendChanged(const QString& backend);
};

}  // namespace orvanta::platform

Q_DECLARE_METATYPE(orvanta::platform::ScreenCaptureSpec)
Q_DECLARE_METATYPE(orvanta::platform::MonitorInfo)
