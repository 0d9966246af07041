/*
 * Runs short synchronous queries over the asynchronous libpulse API. Each query starts an
 * operation whose callback fills a small struct, then turns the loop in runUntil until that struct
 * says done, the time is up or the context has failed. Callbacks run inside iterate on the calling
 * thread, so the flags they set need no lock. connect must succeed before the queries and the
 * watch, which use the context it makes. The watch on the default device has no loop of its own:
 * its events arrive while the caller iterates for other reasons.
 */
#include "platform/pulse/PulseSession.h"

#include "platform/capture/CaptureClock.h"

#include <pulse/pulseaudio.h>

namespace orvanta::platform {

namespace {

// The limit for one query, not for one method: resolveSource without a device id makes two queries
// and can take up to 10 s.
constexpr int kQueryTimeoutMs = 5000;

struct MainloopDeleter {
    void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
// Disconnects before dropping the reference, so the connection is closed even if something else
// still holds the context.
struct ContextDeleter {
    void operator()(pa_context* c) const
    {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct OperationDeleter {
    void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
using Operation = std::unique_ptr<pa_operation, OperationDeleter>;

// libpulse may hand over a null name or description; it becomes a null QString, which the
// isEmpty() checks below treat as absent.
QString fromUtf8(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

}  // namespace

QString pulseErrorName(int code)
{
    // The index is the numeric libpulse error code, so the order must stay that of pa_error_code.
    // For example, 6 gives PA_ERR_CONNECTIONREFUSED and 26, the last entry, PA_ERR_BUSY; 27 or a
    // negative code takes the numbered fallback text.
    static const char* const names[] = {
        "PA_OK", "PA_ERR_ACCESS", "PA_ERR_COMMAND", "PA_ERR_INVALID", "PA_ERR_EXIST", "PA_ERR_NOENTITY",
        "PA_ERR_CONNECTIONREFUSED", "PA_ERR_PROTOCOL", "PA_ERR_TIMEOUT", "PA_ERR_AUTHKEY", "PA_ERR_INTERNAL",
        "PA_ERR_CONNECTIONTERMINATED", "PA_ERR_KILLED", "PA_ERR_INVALIDSERVER", "PA_ERR_MODINITFAILED",
        "PA_ERR_BADSTATE", "PA_ERR_NODATA", "PA_ERR_VERSION", "PA_ERR_TOOLARGE", "PA_ERR_NOTSUPPORTED",
        "PA_ERR_UNKNOWN", "PA_ERR_NOEXTENSION", "PA_ERR_OBSOLETE", "PA_ERR_NOTIMPLEMENTED", "PA_ERR_FORKED",
        "PA_ERR_IO", "PA_ERR_BUSY"};
    const QString name = code >= 0 && code < int(sizeof(names) / sizeof(names[0]))
                             ? QString::fromLatin1(names[code])
                             : QStringLiteral("(pulse error %1)").arg(code);
    return QStringLiteral("%1 (%2)").arg(name, fromUtf8(pa_strerror(code)));
}

// Its address is handed to the subscription callback as user data, so it must stay put for as long
// as the context can deliver events.
struct PulseSession::Impl {
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop;
    std::unique_ptr<pa_context, ContextDeleter> context;
    // The default device being watched (sink for loopback, source for the microphone).
    bool watchLoopback = false;
    // The name as watchDefault found it. Later events are compared with it but do not update it.
    QString watchedDefault;
    bool defaultChanged = false;
};

PulseSession::PulseSession() : d(std::make_unique<Impl>()) {}

PulseSession::~PulseSession()
{
    // The context goes first: it was built on the loop's API and still uses it while
    // disconnecting.
    d->context.reset();
    d->loop.reset();
}

pa_mainloop* PulseSession::mainloop() const { return d->loop.get(); }
pa_context* PulseSession::context() const { return d->context.get(); }

// A session without a context counts as failed, so runUntil gives up at once instead of waiting
// out its timeout.
bool PulseSession::contextFailed() const
{
    if (!d->context)
        return true;
    const pa_context_state_t s = pa_context_get_state(d->context.get());
    return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
}

QString PulseSession::lastError() const
{
    return pulseErrorName(d->context ? pa_context_errno(d->context.get()) : PA_ERR_BADSTATE);
}

// Prepare, poll and dispatch are the three steps of a libpulse loop pass and must run in this
// order; callbacks are called from dispatch. The timeout is in microseconds and is narrowed to
// int, so callers have to keep it within that range.
bool PulseSession::iterate(qint64 timeoutUs)
{
    pa_mainloop* m = d->loop.get();
    if (!m || pa_mainloop_prepare(m, int(timeoutUs)) < 0)
        return false;
    if (pa_mainloop_poll(m) < 0)
        return false;
    // Dispatch returns the number of sources it served, so 0 is a pass in which nothing happened,
    // not an error.
    return pa_mainloop_dispatch(m) >= 0;
}

// done() is tested before anything else, so a condition that already holds succeeds even with a
// zero timeout or a failed context.
bool PulseSession::runUntil(const std::function<bool()>& done, int timeoutMs)
{
    const qint64 deadline = captureNowUs() + qint64(timeoutMs) * 1000;
    while (!done()) {
        if (contextFailed())
            return false;
        const qint64 left = deadline - captureNowUs();
        // A pass waits 50 ms at most, so the context's state and the deadline are looked at again
        // even when the server stays quiet. With 120 ms left and no events, the waits are about
        // 50, 50 and 20 ms.
        if (left <= 0 || !iterate(qMin<qint64>(left, 50000)))
            return false;
    }
    return true;
}

bool PulseSession::connect(const QString& clientName, int timeoutMs, QString* error)
{
    d->loop.reset(pa_mainloop_new());
    if (!d->loop) {
        *error = QStringLiteral("pa_context_connect 失败: %1").arg(pulseErrorName(PA_ERR_INTERNAL));
        return false;
    }
    d->context.reset(pa_context_new(pa_mainloop_get_api(d->loop.get()), clientName.toUtf8().constData()));
    if (!d->context) {
        *error = QStringLiteral("pa_context_connect 失败: %1").arg(pulseErrorName(PA_ERR_INTERNAL));
        return false;
    }
    // This only starts the connection. The handshake advances while the loop runs, so success here
    // still needs the wait for PA_CONTEXT_READY below.
    if (pa_context_connect(d->context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        *error = QStringLiteral("pa_context_connect 失败: %1").arg(lastError());
        return false;
    }
    pa_context* c = d->context.get();
    const bool ready = runUntil([c] { return pa_context_get_state(c) == PA_CONTEXT_READY; }, timeoutMs);
    if (!ready) {
        // A plain timeout leaves the context without an error (0, PA_OK), which would read as
        // success in the message; PA_ERR_TIMEOUT takes its place. A refused connection keeps its
        // own code.
        const int err = pa_context_errno(c);
        *error = QStringLiteral("pa_context_connect 失败: %1").arg(pulseErrorName(err ? err : PA_ERR_TIMEOUT));
        return false;
    }
    return true;
}

namespace {

// Both names stay empty if the server answers without info; done is set all the same, so the wait
// ends and the caller has to check the name.
struct ServerDefaults {
    bool done = false;
    QString sink;
    QString source;
};

// done and found are separate because a lookup can finish without a match: the end or error call
// sets done alone.
struct SinkQuery {
    bool done = false;
    bool found = false;
    QString monitor;
    QString description;
};

struct SourceQuery {
    bool done = false;
    bool found = false;
    bool isMonitor = false;
    QString description;
};

struct DeviceList {
    bool done = false;
    bool wantMonitors = false;
    QList<AudioDeviceInfo> items;
    AudioCaptureMode mode = AudioCaptureMode::Microphone;

    // Called from the list callbacks once per device. The strings belong to libpulse and are
    // converted here, while the callback runs; a device with no description, or an empty one,
    // shows its id as its name.
    void add(const char* name, const char* description)
    {
        AudioDeviceInfo dev;
        dev.id = fromUtf8(name);
        dev.name = description && *description ? fromUtf8(description) : dev.id;
        dev.mode = mode;
        items.append(dev);
    }
};

// Asks for the default sink and source; the answer lands in *out.
pa_operation* requestServerDefaults(pa_context* c, ServerDefaults* out)
{
    // The lambdas given to libpulse capture nothing, since they must convert to C function
    // pointers; their state travels through the user data pointer.
    return pa_context_get_server_info(
        c,
        [](pa_context*, const pa_server_info* i, void* ud) {
            auto* s = static_cast<ServerDefaults*>(ud);
            if (i) {
                s->sink = fromUtf8(i->default_sink_name);
                s->source = fromUtf8(i->default_source_name);
            }
            s->done = true;
        },
        out);
}

}  // namespace

// Takes the current default as the reference, then subscribes to server events. Calling it again
// takes a new reference and clears the flag, which otherwise stays set once raised, even if the
// old default comes back.
bool PulseSession::watchDefault(AudioCaptureMode mode, QString* error)
{
    pa_context* c = d->context.get();
    d->watchLoopback = mode == AudioCaptureMode::Loopback;
    ServerDefaults defaults;
    Operation op(requestServerDefaults(c, &defaults));
    if (!op || !runUntil([&] { return defaults.done; }, kQueryTimeoutMs)) {
        *error = QStringLiteral("pa_context_get_server_info 失败: %1").arg(lastError());
        return false;
    }
    d->watchedDefault = d->watchLoopback ? defaults.sink : defaults.source;
    d->defaultChanged = false;
    pa_context_set_subscribe_callback(
        c,
        [](pa_context* ctx, pa_subscription_event_type_t t, uint32_t, void* ud) {
            // The event type packs facility and kind of change into one value, so the facility has
            // to be masked out before comparing.
            if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER)
                return;
            // The server changed (a new default among others): ask which devices are default now.
            pa_operation* o = pa_context_get_server_info(
                ctx,
                [](pa_context*, const pa_server_info* i, void* impl) {
                    auto* self = static_cast<Impl*>(impl);
                    // A failed query says nothing about the default, so the flag is left as it is.
                    if (!i)
                        return;
                    const QString now = fromUtf8(self->watchLoopback ? i->default_sink_name : i->default_source_name);
                    if (now != self->watchedDefault)
                        self->defaultChanged = true;
                },
                ud);
            // Drops only this reference; the context keeps the pending query alive until its
            // answer comes.
            if (o)
                pa_operation_unref(o);
        },
        d.get());
    Operation subscribe(pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
    if (!subscribe) {
        *error = QStringLiteral("pa_context_subscribe 失败: %1").arg(lastError());
        return false;
    }
    return true;
}

bool PulseSession::defaultChanged() const { return d->defaultChanged; }

// Works in two steps: an empty deviceId is first replaced by the server's default name, then that
// name is looked up. An explicit id goes through the same lookup, so a device that has gone is
// reported here.
bool PulseSession::resolveSource(AudioCaptureMode mode, const QString& deviceId, QString* source, QString* error,
                                 QString* description)
{
    pa_context* c = d->context.get();
    const bool loopback = mode == AudioCaptureMode::Loopback;
    QString name = deviceId;
    if (name.isEmpty()) {
        ServerDefaults defaults;
        Operation op(requestServerDefaults(c, &defaults));
        const QString kind = loopback ? QStringLiteral("sink") : QStringLiteral("source");
        if (!op || !runUntil([&] { return defaults.done; }, kQueryTimeoutMs)) {
            *error = QStringLiteral("pa_context_get_server_info(default %1) 失败: %2").arg(kind, lastError());
            return false;
        }
        name = loopback ? defaults.sink : defaults.source;
        if (name.isEmpty()) {
            *error = QStringLiteral("pa_context_get_server_info(default %1) 失败: %2")
                         .arg(kind, pulseErrorName(PA_ERR_NOENTITY));
            return false;
        }
    }
    const QByteArray utf8 = name.toUtf8();
    // A sink cannot be recorded directly; its monitor source carries what it plays. The sink's
    // name therefore leads to the monitor's name, and a sink without a monitor is an error.
    if (loopback) {
        SinkQuery q;
        Operation op(pa_context_get_sink_info_by_name(
            c, utf8.constData(),
            [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
                auto* s = static_cast<SinkQuery*>(ud);
                if (i) {
                    s->found = true;
                    s->monitor = fromUtf8(i->monitor_source_name);
                    s->description = fromUtf8(i->description);
                }
                // libpulse calls back with eol 0 for an entry, then with a positive eol at the end
                // or a negative one on error. Any nonzero value ends the wait, and found tells
                // whether an entry came.
                if (eol != 0)
                    s->done = true;
            },
            &q));
        if (!op || !runUntil([&] { return q.done; }, kQueryTimeoutMs) || !q.found || q.monitor.isEmpty()) {
            *error = QStringLiteral("pa_context_get_sink_info_by_name(%1) 失败: %2").arg(name, lastError());
            return false;
        }
        *source = q.monitor;
        if (description)
            *description = q.description.isEmpty() ? name : q.description;
        return true;
    }
    SourceQuery q;
    Operation op(pa_context_get_source_info_by_name(
        c, utf8.constData(),
        [](pa_context*, const pa_source_info* i, int eol, void* ud) {
            auto* s = static_cast<SourceQuery*>(ud);
            if (i) {
                s->found = true;
                s->isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
                s->description = fromUtf8(i->description);
            }
            if (eol != 0)
                s->done = true;
        },
        &q));
    if (!op || !runUntil([&] { return q.done; }, kQueryTimeoutMs) || !q.found) {
        *error = QStringLiteral("pa_context_get_source_info_by_name(%1) 失败: %2").arg(name, lastError());
        return false;
    }
    *source = name;
    if (description)
        *description = q.description.isEmpty() ? name : q.description;
    return true;
}

bool PulseSession::listDevices(AudioCaptureMode mode, QList<AudioDeviceInfo>* devices, QString* error)
{
    pa_context* c = d->context.get();
    ServerDefaults defaults;
    Operation info(requestServerDefaults(c, &defaults));
    // A failed default lookup only leaves the default name empty.
    if (info)
        runUntil([&] { return defaults.done; }, kQueryTimeoutMs);

    DeviceList list;
    list.mode = mode;
    Operation op;
    // For loopback the ids are sink names, not monitor names, which is the form resolveSource
    // expects as deviceId in that mode.
    if (mode == AudioCaptureMode::Loopback) {
        op.reset(pa_context_get_sink_info_list(
            c,
            [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
                auto* l = static_cast<DeviceList*>(ud);
                if (i)
                    l->add(i->name, i->description);
                if (eol != 0)
                    l->done = true;
            },
            &list));
    } else {
        op.reset(pa_context_get_source_info_list(
            c,
            [](pa_context*, const pa_source_info* i, int eol, void* ud) {
                auto* l = static_cast<DeviceList*>(ud);
                // Monitors of sinks are left out, so a microphone list does not offer the system's
                // own output.
                if (i && i->monitor_of_sink == PA_INVALID_INDEX)
                    l->add(i->name, i->description);
                if (eol != 0)
                    l->done = true;
            },
            &list));
    }
    if (!op || !runUntil([&] { return list.done; }, kQueryTimeoutMs)) {
        *error = QStringLiteral("%1 失败: %2")
                     .arg(mode == AudioCaptureMode::Loopback ? QStringLiteral("pa_context_get_sink_info_list")
                                                              : QStringLiteral("pa_context_get_source_info_list"),
                          lastError());
        return false;
    }
    // Defaults are marked once the list is complete, by comparing ids; with no default name known,
    // no device is marked.
    const QString defaultName = mode == AudioCaptureMode::Loopback ? defaults.sink : defaults.source;
    for (AudioDeviceInfo& dev : list.items)
        dev.isDefault = !defaultName.isEmpty() && dev.id == defaultName;
    *devices = list.items;
    return true;
}

}  // namespace orvanta::platform
