/*
 * Chooses between the shared-memory and the plain back-end by comparing counted display refreshes
 * with the nominal rate. Samples come from a replaceable function behind a mutex. The precheck
 * turns two of them into a verdict held in atomics, which planCaptureBackend() reuses while it is
 * fresh and recordRunVerdict() can renew after a run. RefreshWatchdog makes the same quarter-rate
 * comparison during a run, but keeps its own counts and leaves the verdict alone.
 */
#include "platform/capture/DisplayPipeline.h"

#include "core/Logger.h"
#include "platform/capture/CaptureClock.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <mutex>
#include <thread>

namespace orvanta::platform {

namespace {

constexpr qint64 kVerdictMaxAgeMs = 30000;
constexpr int kPrecheckMs = 300;

std::atomic<qint64> g_pipelineVerdictAtMs{-1};
std::atomic<bool> g_pipelineStalled{false};
std::atomic<bool> g_prewarmRunning{false};

QMutex& samplerMutex()
{
    static QMutex m;
    return m;
}

RefreshSampler& samplerSlot()
{
    static RefreshSampler sampler;
    return sampler;
}

qint64 nowMs() { return captureNowUs() / 1000; }

}  // namespace

void setRefreshSampler(RefreshSampler sampler)
{
    QMutexLocker lock(&samplerMutex());
    samplerSlot() = std::move(sampler);
}

QString displayRefreshSource()
{
    QMutexLocker lock(&samplerMutex());
    return samplerSlot() ? QStringLiteral("injected") : QStringLiteral("unavailable");
}

bool sampleDisplayRefresh(quint64& refreshCount, double& hz)
{
    // The function is copied out so that the lock is not held while it runs: a slow sampler does
    // not block the other users of the slot, and one that calls back into them does not deadlock.
    RefreshSampler sampler;
    {
        QMutexLocker lock(&samplerMutex());
        sampler = samplerSlot();
    }
    if (!sampler) {
        static std::once_flag once;
        std::call_once(once, [] {
            logInfo(QStringLiteral("屏幕采集：显示刷新计数 unavailable（X11 没有这一来源），跳过显示管线检查"));
        });
        return false;
    }
    quint64 count = 0;
    double rate = 0.0;
    // Written as a negation so that a NaN rate is refused too. The caller's variables are left
    // untouched on failure.
    if (!sampler(count, rate) || !(rate > 1.0))
        return false;
    refreshCount = count;
    hz = rate;
    return true;
}

int runPipelinePrecheck()
{
    quint64 first = 0;
    quint64 second = 0;
    double hz = 0.0;
    if (!sampleDisplayRefresh(first, hz))
        return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPrecheckMs));
    if (!sampleDisplayRefresh(second, hz))
        return -1;
    const quint64 vblanks = second - first;
    const double expected = kPrecheckMs * hz / 1000.0;
    // At 60 Hz, 300 ms should bring 18 refreshes and the limit is 4.5, so 4 count as stalled and 5
    // do not.
    const bool stalled = 0.25 * expected > double(vblanks);
    if (stalled) {
        logWarning(QStringLiteral("屏幕采集：开录前 %1ms 内 vblank %2 次（标称 %3Hz 应约 %4 次），"
                                  "显示管线没在正常刷新，XSHM 拿不到帧，直接用 XImage")
                       .arg(kPrecheckMs)
                       .arg(qulonglong(vblanks))
                       .arg(hz, 0, 'f', 2)
                       .arg(expected, 0, 'f', 0));
    }
    setPipelineVerdict(stalled);
    return stalled ? 1 : 0;
}

void prewarmScreenCaptureAsync()
{
    const qint64 at = g_pipelineVerdictAtMs.load();
    if (at >= 0 && nowMs() - at <= kVerdictMaxAgeMs)
        return;
    // The exchange lets one caller through; the others return without waiting for its result.
    if (g_prewarmRunning.exchange(true))
        return;
    std::thread([] {
        runPipelinePrecheck();
        g_prewarmRunning.store(false, std::memory_order_release);
    }).detach();
}

PipelineVerdict pipelineVerdict()
{
    return {g_pipelineVerdictAtMs.load(), g_pipelineStalled.load()};
}

void setPipelineVerdict(bool stalled)
{
    // The flag is stored before the time, while pipelineVerdict() loads the time first. A reader
    // that sees this new time therefore cannot pair it with the flag from before.
    g_pipelineStalled.store(stalled);
    g_pipelineVerdictAtMs.store(nowMs());
}

void clearPipelineVerdict()
{
    g_pipelineStalled.store(false);
    g_pipelineVerdictAtMs.store(-1);
}

CaptureBackendMode captureBackendModeFromEnvironment()
{
    const QString v = qEnvironmentVariable("ORVANTA_CAPTURE_BACKEND").trimmed().toLower();
    if (v == QLatin1String("xshm"))
        return CaptureBackendMode::SharedMemoryOnly;
    if (v == QLatin1String("ximage"))
        return CaptureBackendMode::PlainOnly;
    return CaptureBackendMode::Automatic;
}

CaptureBackendPlan planCaptureBackend()
{
    CaptureBackendPlan plan;
    switch (captureBackendModeFromEnvironment()) {
    case CaptureBackendMode::SharedMemoryOnly:
        // Both forced modes return before any verdict is read or measured, and fromVerdict stays
        // false, so an ordinary end of such a run records nothing.
        plan.fallbackAllowed = false;
        return plan;
    case CaptureBackendMode::PlainOnly:
        plan.startPlain = true;
        return plan;
    case CaptureBackendMode::Automatic:
        break;
    }
    const PipelineVerdict verdict = pipelineVerdict();
    const qint64 age = nowMs() - verdict.atMs;
    if (verdict.atMs >= 0 && age <= kVerdictMaxAgeMs) {
        logInfo(QStringLiteral("屏幕采集：沿用 %1ms 前的显示管线结论（%2），跳过开录前检查")
                    .arg(age)
                    .arg(verdict.stalled ? QStringLiteral("不刷新 → ximage") : QStringLiteral("正常 → xshm")));
        plan.startPlain = verdict.stalled;
        plan.fromVerdict = true;
        return plan;
    }
    const int measured = runPipelinePrecheck();
    // Without a measurement (-1) the run starts with shared memory, and fallbackAllowed keeps its
    // default of true.
    plan.startPlain = measured == 1;
    plan.fromVerdict = measured >= 0;
    return plan;
}

void recordRunVerdict(const CaptureBackendPlan& plan, bool startedPlain, bool fellBackWhileRunning)
{
    if (fellBackWhileRunning)
        setPipelineVerdict(true);
    else if (plan.fromVerdict)
        setPipelineVerdict(startedPlain);
}

bool RefreshWatchdog::tick(qint64 nowUs)
{
    quint64 count = 0;
    double hz = 0.0;
    // Zero means there is no baseline yet; the first successful sample only sets it, and judging
    // starts with a later one.
    if (m_lastSampleUs == 0) {
        if (sampleDisplayRefresh(count, hz)) {
            m_lastSampleUs = nowUs;
            m_lastCount = count;
        }
        return false;
    }
    const qint64 elapsed = nowUs - m_lastSampleUs;
    // A failed sample keeps the old baseline, so the next window is longer. The expected count
    // grows with it: 2 s at 60 Hz expect 120 refreshes, with the limit at 30.
    if (elapsed < 1000000 || !sampleDisplayRefresh(count, hz))
        return false;
    const double seconds = elapsed / 1000000.0;
    const quint64 vblanks = count - m_lastCount;
    m_lastSampleUs = nowUs;
    m_lastCount = count;
    const double expected = seconds * hz;
    if (double(vblanks) < 0.25 * expected) {
        ++m_stalledWindows;
        logWarning(QStringLiteral("XSHM: 显示管线刷新异常 %1s 内 vblank %2 次（标称 %3Hz 应约 %4 次），第 %5 个窗口")
                       .arg(seconds, 0, 'f', 2)
                       .arg(double(vblanks), 0, 'f', 0)
                       .arg(hz, 0, 'f', 2)
                       .arg(expected, 0, 'f', 0)
                       .arg(m_stalledWindows));
        // The count is not cleared here, so further stalled windows keep returning true until a
        // normal one resets it.
        if (m_stalledWindows > 1) {
            logWarning(QStringLiteral("XSHM: 输出没有在正常刷新（显示器省电 / 关闭 / 输入源不在本机？），"
                                      "MIT-SHM 只能拿到零星几帧，改用 XImage"));
            return true;
        }
    } else {
        m_stalledWindows = 0;
    }
    return false;
}

}  // namespace orvanta::platform
