#pragma once

#include <QProcess>

namespace orvanta::test {

// Ends a helper program the tests started: asked to terminate first, killed when it does not.
inline void stopChild(QProcess& process, int graceMs = 3000)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace orvanta::test
