#pragma once

#include <QtGlobal>

#include <chrono>

namespace orvanta::platform {

// Steady-clock instant in microseconds (CLOCK_MONOTONIC nanoseconds / 1000, truncated): the
// time base of every capture timestamp. Thread-safe.
inline qint64 captureNowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace orvanta::platform
