#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace orvanta::platform {

// Whether the display pipeline refreshes at all, and which capture back-end a capture run
// starts with. The verdict is process-wide: written by capture threads and the prewarm thread,
// read by any thread (each value read and written whole).
//
// X11 has no counter of display refreshes, so the built-in refresh source is "unavailable":
// every sample fails, the check before a recording yields no verdict and the refresh watchdog
// stays idle. setRefreshSampler() plugs in another source (tests inject one).

// Fills the number of display refreshes so far and the nominal rate; false when unavailable.
using RefreshSampler = std::function<bool(quint64& refreshCount, double& hz)>;

// Replaces the refresh source for the whole process; an empty function restores the built-in
// one. Call while no capture runs.
void setRefreshSampler(RefreshSampler sampler);
// "unavailable" for the built-in source, "injected" otherwise.
QString displayRefreshSource();
// One sample; true only when a source answered with a rate above 1 Hz.
bool sampleDisplayRefresh(quint64& refreshCount, double& hz);

// Two samples 300 ms apart on the calling thread: 1 = stalled (fewer than a quarter of the
// expected refreshes), 0 = refreshing, -1 = no measurement. Records the verdict when measured.
int runPipelinePrecheck();

// Measures the verdict on a detached thread ahead of a recording, unless a verdict at most
// 30 s old exists or a measurement is already running. Any thread.
void prewarmScreenCaptureAsync();

struct PipelineVerdict {
    qint64 atMs = -1;  // steady-clock ms of the verdict; -1 = none
    bool stalled = false;
};
PipelineVerdict pipelineVerdict();
void setPipelineVerdict(bool stalled);
void clearPipelineVerdict();

// ORVANTA_CAPTURE_BACKEND, trimmed and lower-cased: "xshm" forces the shared-memory back-end
// without fallback, "ximage" the plain GetImage back-end, anything else is automatic.
enum class CaptureBackendMode { Automatic, SharedMemoryOnly, PlainOnly };
CaptureBackendMode captureBackendModeFromEnvironment();

// How a capture run starts. Called on the capture thread at the start of each run; may run the
// 300 ms precheck there.
struct CaptureBackendPlan {
    bool startPlain = false;      // start with the plain GetImage back-end
    bool fallbackAllowed = true;  // the shared-memory back-end may give way to the plain one
    bool fromVerdict = false;     // automatic mode with a reused or measured verdict
};
CaptureBackendPlan planCaptureBackend();

// Records the verdict when a run that started a back-end ends: a fallback while running means
// stalled; otherwise a run planned from a verdict records whether it started plain.
void recordRunVerdict(const CaptureBackendPlan& plan, bool startedPlain, bool fellBackWhileRunning);

// Refresh watchdog of the shared-memory frame loop: one sample per second; two consecutive
// one-second windows with fewer than a quarter of the expected refreshes ask for the fallback.
// Used on one capture thread.
class RefreshWatchdog {
public:
    // Returns true when the capture should switch to the plain back-end.
    bool tick(qint64 nowUs);
    int stalledWindows() const { return m_stalledWindows; }

private:
    qint64 m_lastSampleUs = 0;
    quint64 m_lastCount = 0;
    int m_stalledWindows = 0;
};

}  // namespace orvanta::platform
