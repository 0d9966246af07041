/*
 * Reads the wall and steady clocks and maps a steady stamp to Unix time by subtracting its age
 * from the present wall time.
 */
#include "platform/capture/Clocks.h"

#include <chrono>

#include <time.h>

namespace orvanta::platform {

qint64 preciseEpochMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000 + qint64(ts.tv_nsec) / 1000000;
}

qint64 steadyNowUs()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return qint64(ns.count() / 1000);
}

qint64 steadyUsToEpochMs(qint64 steadyUs)
{
    // Both clocks are read back to back because any delay between the readings shifts the result.
    const qint64 nowUs = steadyNowUs();
    const qint64 epochMs = preciseEpochMs();
    return steadyUsToEpochMsAt(steadyUs, nowUs, epochMs);
}

} // namespace orvanta::platform
