// Peak resident memory of a process, for the benchmark programs.
#pragma once

#include <QFile>
#include <QString>

namespace orvanta::bench {

// Peak resident memory (VmHWM) of a process in MB (pid 0 = this process).
inline double peakMemoryMb(qint64 pid)
{
    QFile f(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

}  // namespace orvanta::bench
