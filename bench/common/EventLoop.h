// Waiting in the benchmark programs that drive pages: the event loop runs while they wait.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace orvanta::bench {

// Runs the event loop until `condition` holds (true) or `timeoutMs` has passed (false).
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the event loop for `ms`.
inline void settle(int ms)
{
    waitFor([] { return false; }, ms);
}

} // namespace orvanta::bench
