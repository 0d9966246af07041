#pragma once

#include <QtGlobal>

namespace orvanta::platform {

// Wall and steady clocks. Free of shared state: callable from any thread.

// Milliseconds since 1970-01-01 UTC from the precise real-time clock (truncated).
qint64 preciseEpochMs();

// Monotonic microseconds: the steady clock's nanoseconds ÷ 1000, truncated. The capture
// workers stamp their start with this clock.
qint64 steadyNowUs();

// The Unix milliseconds of a steady-clock stamp, taking its age to the nearest millisecond.
qint64 steadyUsToEpochMs(qint64 steadyUs);

// The arithmetic of steadyUsToEpochMs for a given reading of both clocks:
// epochMs − (nowUs − steadyUs + 500) ÷ 1000, the division truncating toward zero.
constexpr qint64 steadyUsToEpochMsAt(qint64 steadyUs, qint64 nowUs, qint64 epochMs)
{
    return epochMs - (nowUs - steadyUs + 500) / 1000;
}

} // namespace orvanta::platform
