#pragma once

#include "platform/capture/IAudioCapture.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

struct pa_context;
struct pa_mainloop;

namespace orvanta::platform {

// "PA_ERR_KILLED (Stream killed)": the symbolic name of a libpulse error code and its text.
QString pulseErrorName(int code);

// A libpulse context on a pa_mainloop driven by the calling thread (never auto-spawns a
// server). Every call belongs to the thread that made the session.
class PulseSession {
public:
    PulseSession();
    ~PulseSession();
    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;

    // Connects to the default server; false with "pa_context_connect 失败: ..." otherwise.
    bool connect(const QString& clientName, int timeoutMs, QString* error);
    pa_mainloop* mainloop() const;
    pa_context* context() const;
    bool contextFailed() const;
    // The context's last error as pulseErrorName().
    QString lastError() const;

    // One pass of the loop, waiting at most timeoutUs for something to do. False when the
    // loop can no longer run.
    bool iterate(qint64 timeoutUs);
    // Iterates until done() or the deadline; false on timeout or a failed context.
    bool runUntil(const std::function<bool()>& done, int timeoutMs);

    // Name of the source to record: a microphone (default or deviceId) or the monitor of a
    // sink (the default sink, or deviceId naming a sink). Error texts name the failed query.
    // `description` (may be null) gets the device's own name for people (the sink's for a
    // monitor), as the server has it.
    bool resolveSource(AudioCaptureMode mode, const QString& deviceId, QString* source, QString* error,
                       QString* description = nullptr);
    // Watches the server's default sink (Loopback) or source (Microphone) as it is now; from
    // then on, iterating the loop notes when the server names another default.
    bool watchDefault(AudioCaptureMode mode, QString* error);
    bool defaultChanged() const;
    // Sources that are not monitors (Microphone) or sinks (Loopback), in server order.
    bool listDevices(AudioCaptureMode mode, QList<AudioDeviceInfo>* devices, QString* error);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace orvanta::platform
