#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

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

// Runs a program to its end and gives what it wrote on stdout, trimmed; a marker naming the
// program when it did not finish within a minute.
inline QString runProgram(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return QStringLiteral("<%1 did not finish>").arg(program);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace orvanta::test
